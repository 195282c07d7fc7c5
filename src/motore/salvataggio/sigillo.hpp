// The container of one file, sealed while the file is read: the road of an
// upload's bytes from the disk to the parts that go to the bucket.
//
// sigilla reads a file from its start to its end in pieces of at most
// PEZZO bytes, hashes the plain bytes (SHA-256), charges them to the run's
// rate limit, compresses them when asked (the container's gzip member) and
// encrypts them into the container (header, AES-256-GCM body, tag). The
// container leaves in parts through a DestinazioneParti: every part but the
// last exactly r2::DIMENSIONE_PARTE bytes, the last never larger and never
// empty, and a container that fits in one part leaves whole in one call.
// So an upload holds its Banco and nothing that grows with the file.
//
// The network is not part of it: the upload worker's destination sends the
// parts to the bucket, a benchmark's counts them.
//
// A large compressed file is deflated in pieces on the run's compression
// workers (SquadraCompressione) while its thread reads, hashes, encrypts and
// hands on parts; the bytes of the container keep the file's order.
//
// Threading: a Banco belongs to one upload thread and serves one file at a
// time; sigilla runs on any number of threads at once, each with its own
// Banco, file and destination. The limiter, the exit flag and the squadra
// are shared.

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/esito.hpp"
#include "motore/salvataggio/compressione.hpp"
#include "motore/salvataggio/limitatore.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

// The most plain bytes read at once.
inline constexpr std::size_t PEZZO = 1024 * 1024;
// What the part buffer holds from the start: a part, the piece that
// crossed its end, and what the compressor may add to it.
inline constexpr std::size_t CAPIENZA_PARTE = 17 * 1024 * 1024;

// The message of a file that another program holds (Windows' sharing and
// lock violations, a lease or a mandatory lock on Linux).
inline constexpr std::string_view TESTO_IN_USO = "in uso da un altro programma";
// The message of a file abandoned because the run was asked to stop.
inline constexpr std::string_view TESTO_INTERROTTO = "interrotto";

// A file's message for a failure to open or read it: TESTO_IN_USO when
// another program holds it, else the system's text.
std::string messaggio_file(const piattaforma::ErroreSistema& e);

// The extensions compressed when the configuration lists none, compared
// exactly with the lower-cased candidate.
inline constexpr std::array<std::string_view, 29> ESTENSIONI_COMPRESSE = {
    ".json", ".jsonl", ".md",  ".txt", ".js",   ".ts",  ".tsx", ".jsx",   ".mjs",  ".cjs",
    ".css",  ".html",  ".py",  ".sql", ".csv",  ".yaml", ".yml", ".toml", ".xml",  ".svg",
    ".log",  ".env",   ".ps1", ".sh",  ".prisma", ".pack", ".idx", ".rs", ".sqlite",
};

// The text a relative path's name is compared by: "." and the extension of
// its last component (what follows its last "."), in Unicode lower case.
// Empty when the name has no extension: ".." and names whose only "." is
// their first character (".env"); "." alone for a name ending in ".".
std::string estensione_candidata(std::string_view rel);

// Whether the file at rel is stored compressed: with a configured list, when
// an entry has the candidate's length and equals it with ASCII letters
// compared without case (so "" compresses every name without extension);
// with an empty list, when the candidate is one of ESTENSIONI_COMPRESSE.
bool da_comprimere(std::string_view rel, const std::vector<std::string>& configurate);

// The buffers of one upload thread: the part buffer (CAPIENZA_PARTE bytes),
// the read buffer (PEZZO bytes) and the compressor's output. Made once per
// thread and reused for every file; its memory is reserved, and touched
// only as files fill it.
class Banco {
 public:
  Banco();
  ~Banco();
  Banco(const Banco&) = delete;
  Banco& operator=(const Banco&) = delete;

  // The read buffer, for reading a file outside sigilla (hashing it).
  std::span<char> lettura();

 private:
  friend struct Sigillatura;
  struct Stato;
  std::unique_ptr<Stato> s_;
};

// Where a container goes. A failure's text becomes the file's message, and
// sigilla stops there.
class DestinazioneParti {
 public:
  virtual ~DestinazioneParti() = default;
  // The next part: exactly r2::DIMENSIONE_PARTE bytes, and more follow.
  virtual Esito<void> parte(std::string_view byte) = 0;
  // The end: the whole container when no part came before (then at most
  // r2::DIMENSIONE_PARTE bytes), else the last part (1 to
  // r2::DIMENSIONE_PARTE bytes).
  virtual Esito<void> fine(std::string_view byte) = 0;
};

// What a sealed container holds: the plain bytes read, to the file's end,
// and their SHA-256 as 64 lower-case hexadecimal digits.
struct Sigillato {
  uint64_t letti = 0;
  std::string sha256;
};

// A compressed file expected larger than this is deflated in pieces on the
// run's workers, when it has some.
inline constexpr uint64_t SOGLIA_IN_PEZZI = 4 * PEZZO_COMPRESSIONE;

// Reads file to its end and hands its container to destinazione, as the
// header says. Before each read it looks at uscita: set, the sealing stops
// with TESTO_INTERROTTO. Every piece read is charged to limitatore (which
// may sleep). Failure: the file's message (messaggio_file of a read error,
// the compressor's or the cipher's text, or destinazione's failure); what
// destinazione took before it stays taken.
//
// A compressed file whose expected size (dimensione_attesa, as scanned) is
// above SOGLIA_IN_PEZZI is deflated on squadra's workers when squadra is
// given, else on the calling thread; the stored container is the same kind
// either way (one gzip member with the same header), and the size is only
// a hint: whatever the file holds when read is what is sealed.
Esito<Sigillato> sigilla(piattaforma::FileInLettura& file, const cifratura::Chiave& chiave, bool compresso,
                         LimitatoreBanda& limitatore, const std::atomic<bool>& uscita, Banco& banco,
                         DestinazioneParti& destinazione, SquadraCompressione* squadra = nullptr,
                         uint64_t dimensione_attesa = 0);

}  // namespace motore::salvataggio
