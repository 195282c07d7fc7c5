#include "tarvo_lib/argomenti.hpp"

namespace tarvo_lib {

std::string errore_argomento(std::string_view chiave, std::string_view comando, std::string_view messaggio) {
  return fmt::format("invalid args `{}` for command `{}`: {}", chiave, comando, messaggio);
}

std::string chiave_mancante(std::string_view comando, std::string_view chiave) {
  return fmt::format("command {} missing required key {}", comando, chiave);
}

namespace dettaglio {

const motore::json::MembroGrezzo* LettoreArgomenti::trova(std::string_view chiave) {
  if (!letti_) {
    letti_ = true;
    // Syntax errors never quote a value, so the text is split with the
    // plain options.
    auto membri = motore::json::membri_grezzi(testo_, motore::json::OpzioniLettura{.posizioni = false});
    if (!membri) {
      errore_ = errore_argomento(chiave, comando_, membri.errore());
      return nullptr;
    }
    membri_ = std::move(membri).valore();
  }
  for (auto it = membri_.rbegin(); it != membri_.rend(); ++it) {
    if (it->chiave == chiave) return &*it;
  }
  return nullptr;
}

}  // namespace dettaglio

}  // namespace tarvo_lib
