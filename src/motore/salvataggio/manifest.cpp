#include "motore/salvataggio/manifest.hpp"

#include <fmt/format.h>

#include "motore/ripristino/manifest.hpp"
#include "motore/stato/tempo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

Esito<void> scrivi_manifest(const config::Config& config, const r2::ClientR2& client, const cifratura::Chiave& chiave,
                            const stato::Indice& indice) {
  return dettaglio::scrivi_manifest(config, client, chiave, indice, ripristino::DIMENSIONE_MASSIMA_MANIFEST);
}

Esito<void> dettaglio::scrivi_manifest(const config::Config& config, const r2::ClientR2& client,
                                       const cifratura::Chiave& chiave, const stato::Indice& indice,
                                       uint64_t massimo) {
  auto& sistema = piattaforma::sistema();
  std::string aggiornato = stato::testo_rfc3339(sistema.adesso());
  std::string computer = sistema.nome_computer();
  std::string chiaro = ripristino::testo_manifest(aggiornato, computer, indice);
  std::string contenitore = cifratura::cifra_buffer(chiave, chiaro);
  chiaro = std::string();  // the plain text is no longer needed during the upload
  // One that no restore would read is refused now, while the backup can
  // still say so, rather than found out on the day it is needed.
  if (contenitore.size() > massimo) {
    return fallimento(fmt::format("manifest di {} byte, oltre i {} byte che un ripristino può leggere: non caricato",
                                  contenitore.size(), massimo));
  }
  auto r = client.metti_oggetto(ripristino::chiave_manifest(config.prefisso), contenitore, {});
  if (!r) return fallimento(std::move(r).errore().in_testo());
  return {};
}

}  // namespace motore::salvataggio
