#include "motore/salvataggio/manifest.hpp"

#include "motore/ripristino/manifest.hpp"
#include "motore/stato/tempo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

Esito<void, r2::ErroreR2> scrivi_manifest(const config::Config& config, const r2::ClientR2& client,
                                          const cifratura::Chiave& chiave, const stato::Indice& indice) {
  auto& sistema = piattaforma::sistema();
  std::string aggiornato = stato::testo_rfc3339(sistema.adesso());
  // The computer's own name, as the user's Windows knows it. A Linux
  // session seldom sets it: then the field stays empty rather than taking
  // a name the user never gave.
  std::string computer = sistema.variabile("COMPUTERNAME").value_or("");
  std::string chiaro = ripristino::testo_manifest(aggiornato, computer, indice);
  std::string contenitore = cifratura::cifra_buffer(chiave, chiaro);
  chiaro = std::string();  // the plain text is no longer needed during the upload
  return client.metti_oggetto(ripristino::chiave_manifest(config.prefisso), contenitore, {});
}

}  // namespace motore::salvataggio
