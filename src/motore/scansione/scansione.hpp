// The scan of one source: what a source folder holds now.
//
// scansiona_sorgente walks the folder of a configured or extra source and
// returns its files (size and last-write time), the links met in it, and a
// text for every entry it could not read. It only reads the file system: it
// writes nothing, opens no file's content, logs nothing and never fails as a
// whole.
//
// What a walk keeps:
// - only regular files are files; FIFOs, sockets and devices are passed
//   over without trace;
// - a symbolic link is recorded (its target as text) and never followed,
//   whatever it points to, and never stored as a file;
// - folders and files that the exclusion matcher names are skipped, a
//   folder with all it holds;
// - a folder met again (the same device and inode, as through a bind mount)
//   is not walked again;
// - an entry whose name is not valid UTF-8 cannot be stored under a text
//   key: it becomes a nonLeggibili entry (the name with U+FFFD in place of
//   each bad sequence, and the system's EILSEQ text) unless the matcher
//   would skip it anyway; a folder so named is not walked.
// A source with a soloFile list is not walked: only the listed files are
// read, links followed, without exclusions.
//
// Relative paths are "/"-separated, with no leading or trailing "/". The
// walk uses an explicit stack, so the depth of a tree is bounded by memory
// only. Which order the file system lists a folder in decides the order of
// collegamenti and nonLeggibili, nothing else.
//
// Every function here may run on any thread at the same time; each call
// works on its own data and reads the file system through
// piattaforma::sistema().

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/config.hpp"
#include "motore/stato/indice.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::scansione {

// A file as the scan found it: its size and mtimeMs (no sha256, no
// caricatoIl), and the file on the machine, so that the upload reads that
// file and no other one put at its path meanwhile.
struct FileTrovato : stato::InfoFile {
  uint64_t dispositivo = 0;
  uint64_t inode = 0;  // 0: not known (the file system gives none)
};

// The result of scanning one source.
struct EsitoScansione {
  // By relative path, in the byte order of the UTF-8 text.
  std::map<std::string, FileTrovato> file;
  // The links met, in the order met: rel its relative path, destinazione
  // its target as text (U+FFFD for bad UTF-8). Empty for a soloFile source.
  std::vector<stato::Collegamento> collegamenti;
  // One "{path}: {system's error text}" per thing that could not be read,
  // in the order met; the source folder itself is written ".".
  std::vector<std::string> nonLeggibili;
  // The relative paths whose content the scan could not learn, the source
  // folder itself as "": a folder it could not list (or list to its end),
  // an entry whose metadata it could not read, a soloFile entry it could not
  // look at. What was stored at or below them is unknown, not gone. A path
  // that was found missing is not one of them (it is gone). In byte order,
  // each once.
  std::vector<std::string> nonLetti;
};

// Whether rel is one of the paths or lies below one of them ("" holds
// every path). REQUIRES: percorsi in byte order (as nonLetti is).
bool sotto_uno_di(std::string_view rel, const std::vector<std::string>& percorsi);

// Scans the source: its root is config::espandi_tilde of sorgente.percorso,
// the matcher prepara_esclusioni(config, sorgente.escludi).
//
// Always returns a result. A root that cannot be listed (missing, not a
// folder, no access) gives no files and the single nonLeggibili entry
// ".: {error}"; callers that must tell a missing source from an empty one
// look at the root themselves before scanning. A subfolder that cannot be
// listed, or an entry whose metadata cannot be read (it vanished meanwhile),
// is one nonLeggibili entry and the walk goes on; an error in the middle of
// a listing ends that folder's listing with what was met before, and is one
// nonLeggibili entry too. Each of them but a vanished one is in nonLetti
// (the root always is, when it cannot be listed). A link whose target
// cannot be read is dropped silently.
//
// With soloFile (the source's only files, in list order): each entry has
// every "\" turned into "/" (the key, see chiave_solo_file) and is read
// below the root with links followed. Nothing there, a folder, or anything
// that is not a regular file: skipped silently. Any other failure (no
// access, a link loop): a nonLeggibili entry "{key}: {error}", and the key
// in nonLetti. A later entry with the same key replaces an earlier one. An
// empty root finds nothing.
EsitoScansione scansiona_sorgente(const config::Config& config, const config::Sorgente& sorgente);

// What a scan holds, counted as the previews of both programs show it.
struct Conteggio {
  uint64_t file = 0;          // entries of file
  uint64_t byte = 0;          // the sum of their sizes (stopping at the largest value)
  uint64_t collegamenti = 0;  // entries of collegamenti
  uint64_t nonLeggibili = 0;  // entries of nonLeggibili
};
Conteggio conta(const EsitoScansione& esito);

// mtimeMs for a last-write time: whole milliseconds since 1970-01-01 UTC,
// the fraction dropped; any time before 1970 gives 0, never a negative.
int64_t millisecondi_dal_1970(piattaforma::Istante t);

// The key of a soloFile entry: the entry with every "\" turned into "/".
// Nothing for an entry that could name something outside the source or
// nothing at all: empty, absolute on this system after the turn ("/x",
// "\x"), holding NUL, or with an empty, "." or ".." segment ("a//b",
// "./a", "a/..", "a/").
std::optional<std::string> chiave_solo_file(std::string_view voce);

// A link's target as recorded: its text with each ill-formed UTF-8 sequence
// replaced by U+FFFD; in the Windows form a leading "\??\" (the native
// prefix of an absolute junction target) is removed as well.
std::string testo_destinazione(std::string_view grezzo, piattaforma::Forma forma);

}  // namespace motore::scansione
