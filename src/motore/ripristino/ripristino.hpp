// The restore: stored files brought back from the bucket.
//
// esegui_ripristino reads the manifest and, source after source, plans which
// stored object becomes which file (the jobs) and carries the jobs out: each
// object is downloaded, decrypted and authenticated as a stream into a
// temporary file beside its destination ("<destination>.tarvo-temp"),
// checked against the recorded digest, and only then moved over the
// destination. Below the destination root no existing link is crossed: a
// file or link whose path goes through one is its own error ("percorso
// attraverso un collegamento: {}"), and nothing is written for it. The root
// is the folder the source was backed up from, or the folder given to
// restore into, whose subfolder named after the source is below the root
// like any other. A temporary file that a stopped restore left (one no
// writer holds) is taken at once. With
// overwrite off, a file that appears at the destination meanwhile is never
// replaced. A whole source also gets its links back. Three modes: the
// files as they are now, as they were at an instant, or one chosen version;
// to the places they were backed up from, or into another folder.
//
// Each file succeeds or fails by itself: a failure is an entry of `errori`
// (and an ERR log line) and the restore goes on. Only a manifest that cannot
// be read, an unknown source, a failed version listing or a failed HeadObject
// of the date mode end the call as a whole.
//
// Threading: a restore takes no lock (not the run lock either) and may run
// beside a backup. It runs on the caller's thread, except that the next
// jobs run ahead on threads of its own, reading on at most
// CONNESSIONI_RIPRISTINO connections at once (a thread that flushes its file
// to the disk holds none); everything it reports (counts, errori, log lines)
// keeps the order of the jobs. Memory does not depend on the size of the
// objects: no object is held whole, and each connection has at most one
// piece of 1 MiB in flight.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/impronta.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "motore/r2/client.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/stato/indice.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::ripristino {

// Objects read at once during a restore (connections of the client).
inline constexpr unsigned CONNESSIONI_RIPRISTINO = 8;

// What the caller asks for.
struct RichiestaRipristino {
  std::string percorso;                     // inside the source, "/" or "\" separated; empty: everything
  std::optional<std::string> sorgente;      // one source of the manifest; absent: all of them
  std::optional<std::string> versione;      // a version stamp: that version of each file that has one
  std::optional<std::string> destinazione;  // a folder to restore into, one subfolder per source
  std::optional<piattaforma::Istante> data; // the state at that instant (ignored with versione)
  bool sovrascrivi = false;                 // replace what already exists at a destination
  bool interaSorgente = false;              // with an empty percorso: recreate the links too
};

// What a restore did, over all its sources.
struct EsitoRipristino {
  uint64_t ripristinati = 0;         // files written
  uint64_t giaPresenti = 0;          // skipped: something exists there and sovrascrivi is false
  uint64_t collegamenti = 0;         // links created
  std::vector<std::string> errori;   // one per failed file, link or source, in the order they failed
};

template <class V>
void descrivi(V& v, EsitoRipristino& e) {
  v.record("EsitoRipristino");
  v.campo("ripristinati", e.ripristinati, json::richiesto);
  v.campo("giaPresenti", e.giaPresenti, json::richiesto);
  v.campo("collegamenti", e.collegamenti, json::richiesto);
  v.campo("errori", e.errori, json::richiesto);
}

// One job: the file at a relative path is made from one stored object.
struct DaScaricare {
  std::string chiave;                  // the object to download
  std::optional<std::string> sha256;   // the digest the content must have; absent: no check
  std::optional<int64_t> mtimeMs;      // the last-write time to give; absent: the object's x-amz-meta-mtime
  // The recorded plain size (a current copy): no more than this is ever
  // written, and an object holding more is not the file recorded.
  std::optional<uint64_t> size;
  // The listed object size (a version): with its size metadata it bounds
  // what is written before the object's tag is known good.
  std::optional<uint64_t> dimensioneCifrata;
};

// The jobs of one source by relative path ("/" separated), in byte order.
using Lavori = std::map<std::string, DaScaricare>;

using VoceFile = std::pair<const std::string, stato::InfoFile>;

// The entries of a source's file map whose path equals percorso or lies
// under it (begins with it and "/"); every entry for an empty percorso. In
// map order, byte-wise and case-sensitive; the entries are not copied.
std::vector<const VoceFile*> filtra_sotto_percorso(const std::map<std::string, stato::InfoFile>& file,
                                                   std::string_view percorso);

// The user metadata of an answer: for every header named "x-amz-meta-..."
// (one pair per value, in order), the name without that prefix and the
// value, or an empty text when the value holds anything but visible ASCII
// and TAB.
r2::Coppie metadati_utente(const r2::Coppie& intestazioni);

// The request's percorso as the manifest writes paths: every "\" becomes
// "/", every trailing "/" goes ("/" alone becomes empty; a leading "/"
// stays, and then matches nothing).
std::string normalizza_percorso(std::string_view percorso);

// A signed 64-bit decimal: an optional "+" or "-", then digits only; nothing
// for anything else (blanks, an empty text, overflow).
std::optional<int64_t> leggi_intero(std::string_view testo);

// Whether a relative path taken from the manifest or from an object key may
// be joined under a destination: not empty, not absolute, no NUL, and no
// part that is empty, "." or "..". The Windows form also splits at "\" and
// refuses a part holding ":" (a drive or a stream).
bool percorso_relativo_sicuro(std::string_view rel, piattaforma::Forma forma = piattaforma::forma_locale());

// radice with the "/"-separated parts of rel appended one at a time, in the
// platform's form.
std::string unisci_relativo(std::string_view radice, std::string_view rel);

// The short name of a temporary file for a destination whose name is too
// long to take ".tarvo-temp" as well: the name's beginning (cut at a
// character boundary), "-", 16 hex digits of the SHA-256 of the whole name,
// and ".tarvo-temp", no longer than the name itself when that has more than
// 28 bytes.
std::string nome_temporaneo_corto(std::string_view nome);

// Restores the bucket's files as asked. Failure (nothing is returned of the
// counts gathered so far; files already written stay): the manifest's error
// text, "sorgente sconosciuta: {}", the text of a failed version listing or
// of a failed HeadObject of the date mode. A source that cannot be placed
// (without destinazione, a recorded folder that is not an absolute path of
// this system; with it, a name that cannot be a folder) is an entry of
// errori and the others go on. Logs one INFO line per restored file and one
// ERR line per failed one; prints nothing else.
Esito<EsitoRipristino> esegui_ripristino(const config::Config& config, const r2::ClientR2& client,
                                         const cifratura::Chiave& chiave, const RichiestaRipristino& richiesta);

namespace dettaglio {
// esegui_ripristino with the figures of the download time-out replaced
// (tests).
Esito<EsitoRipristino> esegui_ripristino(const config::Config& config, const r2::ClientR2& client,
                                         const cifratura::Chiave& chiave, const RichiestaRipristino& richiesta,
                                         const r2::TempoScaricamento& tempo);
}  // namespace dettaglio

// Makes the file at destinazione from the job's object: GetObject (its
// time-out grown with the object's size), the folders above it, a temporary
// file created anew beside it, the container opened into it as a stream,
// the digest compared, its time given, then the move over whatever file is
// there. The folder holding destinazione counts as the root: no link below
// it is crossed. A file that is overwritten keeps its permission bits; a new
// one is readable by its owner only. No more plain data than the job's size
// is written (past it: "impronta diversa da quella registrata"), and a
// version writes no more than its stored size less the container's frame
// (its size metadata narrows that, never widens it) before its tag is
// known good; an authentic one that holds more is read once more. On any failure the destination is as it was
// and no temporary file remains; the text is the store's, the container's,
// the system's or "impronta diversa da quella registrata". Safe to call from
// several threads for different destinations.
Esito<void> scarica_voce(const r2::ClientR2& client, const cifratura::Chiave& chiave, const DaScaricare& voce,
                         const std::string& destinazione);

// The writer of restored content: an 8 KiB buffer over the temporary file
// and the SHA-256 of every byte it accepted. One thread at a time.
class ScrittoreConImpronta final : public cifratura::Destinazione {
 public:
  static constexpr std::size_t CAPACITA = 8192;

  explicit ScrittoreConImpronta(piattaforma::Sostituzione& file);

  // Takes all of dati (buffered, or written straight through when it is at
  // least as large as the buffer) and adds it to the digest; on a write
  // error nothing is taken, the digest is unchanged, and the system's text
  // comes back.
  Esito<std::size_t> scrivi(std::string_view dati) override;
  // Writes out what the buffer holds.
  Esito<void> svuota() override;
  // The digest of everything taken, 64 lower-case hex digits. Ends the
  // writer: nothing may be written afterwards.
  std::string impronta() &&;

 private:
  Esito<void> scrivi_nel_file(std::string_view dati);

  piattaforma::Sostituzione& file_;
  std::string buffer_;
  cifratura::Sha256 impronta_;
};

// The reparse data of a Windows mount point (a directory junction) to the
// absolute target, as FSCTL_SET_REPARSE_POINT takes it: tag 0xA0000003, the
// substitute name "\??\" + target and the print name, both UTF-16LE with a
// terminator, S + P + 20 bytes in all. Failure "`target` is too long" when
// S + 2 + P exceeds 16,366 bytes (the 16 KiB buffer). A target that is not
// valid UTF-8 has its bad sequences replaced by U+FFFD.
Esito<std::string> dati_punto_di_montaggio(std::string_view bersaglio);

}  // namespace motore::ripristino
