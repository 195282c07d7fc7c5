// The versions kept in the bucket for a path of a source, read straight from
// the listing: only keys and sizes, so neither the manifest nor the bucket
// key is needed.
//
// A version is the object "{prefisso}versioni/{sorgente}/{rel}@{ts}", made
// when a stored file was replaced or deleted; ts is the compact stamp of the
// run that made it, so text order is time order.
//
// Pure functions and one listing; safe from any thread.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "motore/r2/client.hpp"

namespace motore::ripristino {

struct VoceVersione {
  std::string rel;                 // the file's relative path: the key between the source's prefix and the last "@"
  std::string ts;                  // the key after its last "@" (may be empty)
  std::string chiave;              // the whole object key
  uint64_t dimensioneCifrata = 0;  // the listed size: of the container, not of the file
};

template <class V>
void descrivi(V& v, VoceVersione& e) {
  v.record("VoceVersione");
  v.campo("rel", e.rel, json::richiesto);
  v.campo("ts", e.ts, json::richiesto);
  v.campo("chiave", e.chiave, json::richiesto);
  v.campo("dimensioneCifrata", e.dimensioneCifrata, json::richiesto);
}

// "{prefisso}versioni/{sorgente}/{percorso}": with an empty percorso, the
// prefix of every version of the source.
std::string prefisso_versioni(std::string_view prefisso, std::string_view sorgente, std::string_view percorso);

// The listed (key, size) pairs that are versions of percorso, in listing
// order: keys that begin with prefisso_sorgente and whose rest holds an "@"
// (split at the last one), kept when percorso is empty, or rel equals it, or
// rel begins with percorso (its trailing "/" removed) followed by "/".
std::vector<VoceVersione> chiavi_sotto_prefisso(const std::vector<std::pair<std::string, uint64_t>>& elenco,
                                                std::string_view prefisso_sorgente, std::string_view percorso);

// The versions of the file or folder percorso ("/" separators, used as it
// is; empty: the whole source) of the source, sorted by ts byte by byte,
// stable (versions of one run keep the listing order). Finding none is an
// empty list. Failure: the listing's "R2 {} {}: {}" or "rete: {}" text; no
// partial list.
Esito<std::vector<VoceVersione>> elenca_versioni(const config::Config& config, const r2::ClientR2& client,
                                                 std::string_view sorgente, std::string_view percorso);

}  // namespace motore::ripristino
