// The local index: what is already stored in the bucket, per source.
//
// One file per configured prefix in the state folder (percorso_indice),
// holding one Indice as compact JSON. The run loads it at its start, updates
// it as files are stored and saves it; the window's index summary loads it.
// The manifest in the bucket carries the same sources map, written by
// Indice::serializza and read back by the same record descriptions.
//
// The index is never a source of errors: a missing or damaged file loads as
// an empty index and a failed save leaves the previous file as it was (its
// text is handed back for a caller that records it). Files
// are read and written as streams, so memory holds the maps and a fixed
// buffer, nothing more. An Indice is a plain value: its owner serialises
// concurrent use; the functions here take no lock and may run on any thread.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/json/record.hpp"

namespace motore::stato {

// One stored file as it was when it was stored.
struct InfoFile {
  uint64_t size = 0;
  int64_t mtimeMs = 0;                // last-write time, ms since 1970 (0 before)
  std::optional<std::string> sha256;  // 64 lower-case hex digits of the plain content
  std::optional<int64_t> caricatoIl;  // when it was last stored, ms since 1970 (UTC)
};

// A junction or symbolic link found in a source.
struct Collegamento {
  std::string rel;  // inside the source, "/" separated, like the keys of file
  std::string destinazione;
};

// One source: the folder it was taken from, its files by relative path
// ("/" separated, no leading separator) and its links in the scan's order.
struct IndiceSorgente {
  std::string percorso;
  std::map<std::string, InfoFile> file;
  std::vector<Collegamento> collegamenti;
};

struct Indice {
  std::map<std::string, IndiceSorgente> sorgenti;  // by source name

  // Writes the member "sorgenti" with its map into a compact object the
  // caller has opened (the writer puts the comma before it when it is not
  // the first member). Returns false when the writer failed (only its
  // scarica can fail it).
  [[nodiscard]] static bool serializza(json::Scrittore& w, const Indice& indice);
};

template <class V>
void descrivi(V& v, InfoFile& f) {
  v.record("InfoFile");
  v.campo("size", f.size, json::richiesto);
  v.campo("mtimeMs", f.mtimeMs, json::richiesto);
  v.campo("sha256", f.sha256);
  v.campo("caricatoIl", f.caricatoIl);
}

template <class V>
void descrivi(V& v, Collegamento& c) {
  v.record("Collegamento");
  v.campo("rel", c.rel, json::richiesto);
  v.campo("destinazione", c.destinazione, json::richiesto);
}

template <class V>
void descrivi(V& v, IndiceSorgente& s) {
  v.record("IndiceSorgente");
  v.campo("percorso", s.percorso, json::richiesto);
  v.campo("file", s.file);
  v.campo("collegamenti", s.collegamenti);
}

// A missing "sorgenti" is an empty map. The manifest reader reads its own
// "sorgenti" as std::map<std::string, IndiceSorgente> with json::leggi.
template <class V>
void descrivi(V& v, Indice& i) {
  v.record("Indice");
  v.campo("sorgenti", i.sorgenti);
}

// The index file of a prefix in the state folder: "indice-{}.json" with the
// prefix's ASCII letters and digits in place of {} (case kept, every other
// character dropped), or "indice.json" when none remain. The same name
// serves loading, saving and setting the index aside.
std::string percorso_indice(std::string_view prefisso);

// The index of the prefix. Never fails: a file that is missing, unreadable,
// not JSON, or not an index anywhere gives an empty index (the whole file is
// dropped, not only the damaged entry).
Indice carica_indice(std::string_view prefisso);

// Replaces the index file of the prefix with the compact form of the index,
// through a sibling "indice-x.json.nuovo-{label}" of its own (written,
// flushed to the disk, renamed over the file), creating the state folder;
// saves of one prefix may overlap, and the last rename wins. On any failure the
// previous file stays as it was, the sibling is removed, and the system's
// text comes back; nothing is logged. A caller that must go on whatever
// happens ignores the result: the next save tries again.
Esito<void> salva_indice(std::string_view prefisso, const Indice& indice);

}  // namespace motore::stato
