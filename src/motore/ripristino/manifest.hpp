// The manifest: the bucket's own description of the backup.
//
// One object per prefix, "{prefisso}manifest.tarvo": a container (gzip
// flag set) sealed with the bucket key, holding compact JSON with the keys
// versione, aggiornato, computer and sorgenti in that order, where sorgenti
// is written exactly as the local index writes its own. The backup rewrites
// it whole at the end of every run (salvataggio::scrivi_manifest); a new PC,
// whose local index is empty, and everything that browses or restores read
// it here.
//
// A PutObject replaces the object whole, so a reader gets the previous or
// the new manifest, never a mixture. The functions here take no lock and may
// run on any thread at once; a Manifest is a plain value.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "motore/r2/client.hpp"
#include "motore/stato/indice.hpp"

namespace motore::ripristino {

// The format version written; a reader takes any value.
inline constexpr uint32_t VERSIONE_MANIFEST = 1;

// The largest manifest object read (container bytes). Far above what a
// backup of millions of files makes (the JSON compresses to a fraction of
// the local index), and low enough that a broken or hostile answer cannot
// fill the memory.
inline constexpr uint64_t DIMENSIONE_MASSIMA_MANIFEST = r2::SCARICAMENTO_MASSIMO;

inline constexpr std::string_view NESSUN_SALVATAGGIO = "nel bucket non c'è ancora nessun salvataggio";

struct Manifest {
  uint32_t versione = 0;
  std::string aggiornato;  // RFC 3339 UTC time text of the writing
  std::string computer;    // the PC's name at the writing (COMPUTERNAME, else the host name)
  std::map<std::string, stato::IndiceSorgente> sorgenti;  // by source name

  // An independent deep copy (the window keeps one for browsing).
  Manifest clona() const;
};

template <class V>
void descrivi(V& v, Manifest& m) {
  v.record("Manifest");
  v.campo("versione", m.versione, json::richiesto);
  v.campo("aggiornato", m.aggiornato, json::richiesto);
  v.campo("computer", m.computer);
  v.campo("sorgenti", m.sorgenti, json::richiesto);
}

// "{prefisso}manifest.tarvo".
std::string chiave_manifest(std::string_view prefisso);

// The plain JSON of a manifest of the index: versione 1, the two texts, and
// the index's sorgenti written by stato::Indice::serializza.
std::string testo_manifest(std::string_view aggiornato, std::string_view computer, const stato::Indice& indice);

// A manifest from its plain JSON, with the binder's rules: keys in any
// order, others skipped, "duplicate field `x`", "missing field `x`" for the
// first of versione, aggiornato, sorgenti that is missing, "struct
// Manifest" in a type error at the top; every text ends with " at line L
// column C".
Esito<Manifest> interpreta_manifest(std::string_view testo);

// The manifest in the bucket of config.prefisso, opened with the key. Error
// texts, shown to the user as they are: NESSUN_SALVATAGGIO when the object
// does not exist (404); any other store failure as "R2 {} {}: {}" or "rete:
// {}" (past DIMENSIONE_MASSIMA_MANIFEST the client's "rete: oggetto ...
// più grande di N byte: non scaricato"); the container's text (wrong key, altered or
// cut object); the JSON reader's text. Holds the object and its plain JSON
// in memory, nothing more.
Esito<Manifest> leggi_manifest(const config::Config& config, const r2::ClientR2& client,
                               const cifratura::Chiave& chiave);

namespace dettaglio {
// leggi_manifest with another size limit (tests).
Esito<Manifest> leggi_manifest(const config::Config& config, const r2::ClientR2& client,
                               const cifratura::Chiave& chiave, uint64_t massimo);
}  // namespace dettaglio

}  // namespace motore::ripristino
