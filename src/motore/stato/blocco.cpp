/*
 * Creates the state folder, then tries the system lock on a file inside it, and returns the
 * outcome in a record that owns the lock.
 */
#include "motore/stato/blocco.hpp"

#include <fmt/format.h>

#include "motore/stato/stato.hpp"

namespace motore::stato {

namespace pf = piattaforma;

BloccoGiro prendi_blocco_giro() {
  auto& s = pf::sistema();
  // stato starts as Errore, so the failure paths below fill in only the text.
  BloccoGiro r;
  std::string cartella = cartella_stato();
  if (auto c = s.crea_cartelle(cartella); !c) {
    r.errore = fmt::format("{}: {}", cartella, c.errore().testo);
    return r;
  }
  std::string file = pf::unisci(cartella, FILE_BLOCCO);
  auto b = s.blocca_file(file);
  if (!b) {
    if (b.errore().occupato) {
      r.stato = BloccoGiro::Stato::Occupato;
    } else {
      r.errore = fmt::format("{}: {}", file, b.errore().testo);
    }
    return r;
  }
  r.stato = BloccoGiro::Stato::Preso;
  r.blocco = std::move(b).valore();
  return r;
}

}  // namespace motore::stato
