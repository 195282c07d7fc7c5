// The browse command of the page: what the bucket holds as its last
// manifest describes it, the sources first, then one folder level at a time.
//
// The manifest is read from the bucket once and kept in App
// (manifest_in_memoria), shared and never changed, so that each folder the
// user opens costs no bucket access and no copy: a call takes the kept
// pointer under the mutex and lists from it. A reload (aggiorna) or a call
// with nothing kept reads it again and keeps the new one; a run that ends
// with a record and r2_salva drop it. The listing of a folder visits only
// the stored files under it (they are contiguous in the byte order of the
// file map). Runs on a worker thread (the dispatcher's task); several may
// run at once, beside a run and the other commands.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/stato/indice.hpp"

namespace tarvo_lib {

inline constexpr std::string_view CHIAVE_MANCANTE = "chiave mancante";
inline constexpr std::string_view CARTELLA_SCONOSCIUTA = "cartella sconosciuta";

// One entry of a folder's listing.
struct VoceSfoglia {
  std::string nome;  // one path component
  bool cartella = false;
  uint64_t file = 0;               // 1 for a file; a folder's stored files at any depth
  uint64_t byte = 0;               // the size, or the sum of the folder's sizes (stopping at the largest value)
  std::optional<int64_t> mtimeMs;  // the file's, or the largest of the folder's
};

// The entries directly inside cartella of the source's stored files:
// cartella is taken with every "/" at its end removed and one added (empty:
// the source's own folder); only "/" separates, case counts. Folders first,
// then files, each in byte order of the name. A cartella that names no
// stored folder gives none.
std::vector<VoceSfoglia> voci_cartella(const motore::stato::IndiceSorgente& sorgente, std::string_view cartella);

// The answer for a manifest: with sorgente none, {"aggiornato", "sorgenti":
// [{"nome", "percorso", "file", "byte"}, ...] in the manifest's order};
// with a source, {"aggiornato", "percorso", "voci": [{"nome", "cartella",
// "file", "byte", "mtimeMs"}, ...]}, or CARTELLA_SCONOSCIUTA when the
// manifest has no source of that exact name.
motore::Esito<std::string> risposta_sfoglia(const motore::ripristino::Manifest& manifest,
                                            const std::optional<std::string>& sorgente, std::string_view cartella);

// The command: the kept manifest unless aggiorna is set or none is kept;
// otherwise, in this order, the configuration, the saved secrets and the
// key of the bucket and prefix (CHIAVE_MANCANTE), and the manifest read
// from the bucket and kept; then risposta_sfoglia. Failures: the texts of
// those steps (ripristino::leggi_manifest's among them); a failed read
// keeps what was kept.
motore::Esito<std::string> sfoglia(const std::optional<std::string>& sorgente, const std::string& cartella,
                                   bool aggiorna);

}  // namespace tarvo_lib
