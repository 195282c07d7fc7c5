/*
 * Finds the state folder and writes each log line first to the console, then to the day's file, so
 * a folder that cannot be created costs only the file copy.
 */
#include "motore/stato/stato.hpp"

#include <fmt/format.h>

#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::stato {

namespace pf = piattaforma;

std::string cartella_stato() {
  auto& s = pf::sistema();
  if (auto v = s.variabile("TARVO_STATO")) return *v;
  if (auto locale = s.cartella_nota(pf::CartellaNota::DatiLocali)) return pf::unisci(*locale, "Tarvo");
  if (auto profilo = s.cartella_nota(pf::CartellaNota::Profilo)) return pf::unisci(*profilo, "Tarvo");
  return "Tarvo";
}

std::string percorso_stato(std::string_view nome) { return pf::unisci(cartella_stato(), nome); }

std::string riga_log(std::string_view tempo, std::string_view livello, std::string_view messaggio) {
  // Pads but never cuts: INFO is followed by two blanks, ERR by three.
  return fmt::format("{} {:<5} {}\n", tempo, livello, messaggio);
}

void scrivi_riga_console(bool su_errore, std::string_view riga) {
  auto& s = pf::sistema();
  std::string testo = s.uscita_su_terminale(su_errore) ? testo::per_terminale(riga) : std::string(riga);
  testo.push_back('\n');
  s.scrivi_console(su_errore, testo);
}

void scrivi_log(std::string_view livello, std::string_view messaggio) {
  auto& s = pf::sistema();
  // One clock reading gives both the line's time and the file's name, so a line stamped just
  // before midnight UTC stays in that day's file.
  Istante ora = s.adesso();
  std::string riga = riga_log(testo_log(ora), livello, messaggio);
  // Drops the line feed riga_log put last, since scrivi_riga_console adds its own.
  scrivi_riga_console(livello == "WARN" || livello == "ERR", std::string_view(riga).substr(0, riga.size() - 1));
  std::string cartella = pf::unisci(cartella_stato(), "log");
  if (!s.crea_cartelle(cartella)) return;
  (void)s.aggiungi_a_file(pf::unisci(cartella, testo_data(ora) + ".log"), riga);
}

}  // namespace motore::stato
