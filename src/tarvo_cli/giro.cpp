#include "tarvo_cli/giro.hpp"

#include <memory>

#include "motore/stato/avanzamento.hpp"
#include "motore/stato/giro.hpp"

namespace tarvo_cli {

Risultato salva(const Argomenti& a) {
  auto esito = motore::stato::esegui_giro(std::make_shared<motore::stato::StatoCondiviso>(),
                                          a.ha(FORZA_CANCELLAZIONI));
  if (!esito) return motore::fallimento(std::move(esito).errore());
  // Another run holds the lock: it logged so, and that is no failure.
  if (!esito->has_value()) return 0;
  return (*esito)->errori.empty() ? 0 : CODICE_CON_ERRORI;
}

}  // namespace tarvo_cli
