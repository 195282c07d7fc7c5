#include "tarvo_cli/locali.hpp"

#include <fmt/format.h>

#include "motore/ai/codex.hpp"
#include "motore/informazioni.hpp"

namespace tarvo_cli {

std::string stampa_riepilogo(const motore::stato::Riepilogo& r) { return motore::stato::testo_indentato(r); }

Risultato stato(const Argomenti&) {
  std::optional<motore::stato::Riepilogo> r = motore::stato::leggi_ultimo_giro();
  stampa(r ? stampa_riepilogo(*r) : std::string(NESSUN_GIRO));
  return 0;
}

Risultato info(const Argomenti&) {
  stampa(motore::informazioni());
  return 0;
}

Risultato ai_sessioni(const Argomenti&) {
  stampa(fmt::format("Azioni di Codex esaminate: {}", motore::ai::scansiona_sessioni_codex()));
  return 0;
}

}  // namespace tarvo_cli
