#include "tarvo_lib/avvio_automatico.hpp"

#include <string>

#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/avvio.hpp"

namespace tarvo_lib {

namespace pf = piattaforma;

motore::Esito<void> abilita_avvio_automatico() {
  pf::Piattaforma& s = pf::sistema();
  auto programma = s.programma_corrente();
  if (!programma) return motore::fallimento(std::move(programma).errore().testo);
  pf::VoceAvvio voce{std::string(ID_APPLICAZIONE),
                     std::string(NOME_APPLICAZIONE),
                     std::move(programma).valore(),
                     {std::string(ARGOMENTO_NASCOSTO)}};
  auto r = s.abilita_avvio_al_login(voce);
  if (!r) return motore::fallimento(std::move(r).errore().testo);
  return {};
}

motore::Esito<void> disabilita_avvio_automatico() {
  auto r = pf::sistema().disabilita_avvio_al_login(ID_APPLICAZIONE);
  if (!r) return motore::fallimento(std::move(r).errore().testo);
  return {};
}

motore::Esito<bool> avvio_automatico_attivo() {
  auto r = pf::sistema().avvio_al_login_abilitato(ID_APPLICAZIONE);
  if (!r) return motore::fallimento(std::move(r).errore().testo);
  return *r;
}

}  // namespace tarvo_lib
