/*
 * Finds one configured source by name, scans its folder and returns the counts as a JSON object
 * built in memory.
 */
#include "tarvo_lib/anteprima.hpp"

#include <algorithm>

#include "motore/config.hpp"
#include "motore/json/record.hpp"
#include "motore/scansione/scansione.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/sfoglia.hpp"

namespace tarvo_lib {

motore::Esito<std::string> anteprima(std::string_view nome) {
  auto config = motore::config::carica();
  if (!config) return motore::fallimento(std::move(config).errore());
  // The first match wins when a name is repeated. The iterator points into config, which must stay
  // unchanged until the scan is done.
  auto trovata = std::find_if(config->sorgenti.begin(), config->sorgenti.end(),
                              [&](const motore::config::Sorgente& s) { return s.nome == nome; });
  if (trovata == config->sorgenti.end()) return motore::fallimento(std::string(CARTELLA_SCONOSCIUTA));
  // An absent folder is a normal answer for the page, unlike an unknown name, which is a failure.
  // Checking first also keeps it distinct from an existing folder with zero files.
  if (!piattaforma::sistema().metadati(motore::config::espandi_tilde(trovata->percorso))) {
    return std::string(R"({"esiste":false})");
  }
  motore::scansione::Conteggio c = motore::scansione::conta(motore::scansione::scansiona_sorgente(*config, *trovata));
  std::string fuori;
  // The writer fills fuori directly, so the object has to be closed before the text is returned.
  motore::json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("esiste");
  w.booleano(true);
  w.chiave("file");
  w.naturale(c.file);
  w.chiave("byte");
  w.naturale(c.byte);
  w.chiave("collegamenti");
  w.naturale(c.collegamenti);
  w.chiave("nonLeggibili");
  w.naturale(c.nonLeggibili);
  w.fine_oggetto();
  return fuori;
}

}  // namespace tarvo_lib
