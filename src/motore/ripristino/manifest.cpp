/*
 * Writes the manifest's JSON into memory, and reads a manifest back in three stages: download,
 * unsealing with the key, parsing. Each stage runs only when the one before succeeded, and store
 * and container errors are turned into plain text on the way.
 */
#include "motore/ripristino/manifest.hpp"

#include <fmt/format.h>

namespace motore::ripristino {

Manifest Manifest::clona() const { return *this; }

std::string chiave_manifest(std::string_view prefisso) { return fmt::format("{}manifest.tarvo", prefisso); }

std::string testo_manifest(std::string_view aggiornato, std::string_view computer, const stato::Indice& indice) {
  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("versione");
  w.naturale(VERSIONE_MANIFEST);
  w.chiave("aggiornato");
  w.testo(aggiornato);
  w.chiave("computer");
  w.testo(computer);
  // Writing into memory cannot fail.
  (void)stato::Indice::serializza(w, indice);
  // The object stays open until here because serializza adds sorgenti to it, after the three keys
  // above.
  w.fine_oggetto();
  return fuori;
}

Esito<Manifest> interpreta_manifest(std::string_view testo) { return json::leggi_testo<Manifest>(testo); }

Esito<Manifest> leggi_manifest(const config::Config& config, const r2::ClientR2& client,
                               const cifratura::Chiave& chiave) {
  return dettaglio::leggi_manifest(config, client, chiave, DIMENSIONE_MASSIMA_MANIFEST);
}

Esito<Manifest> dettaglio::leggi_manifest(const config::Config& config, const r2::ClientR2& client,
                                          const cifratura::Chiave& chiave, uint64_t massimo) {
  auto contenitore = client.scarica_oggetto(chiave_manifest(config.prefisso), massimo);
  if (!contenitore) {
    // Tested before the general case: a 404 means no manifest exists under this prefix yet, while
    // a 403, say, keeps the client's own description.
    if (contenitore.errore().stato == 404) return fallimento(std::string(NESSUN_SALVATAGGIO));
    return fallimento(contenitore.errore().descrivi());
  }
  auto chiaro = cifratura::apri_contenitore(chiave, contenitore.valore());
  if (!chiaro) return fallimento(chiaro.errore().descrivi());
  // A parse error is returned as it is, already text.
  return interpreta_manifest(chiaro.valore());
}

}  // namespace motore::ripristino
