#include "tarvo_lib/comandi_impostazioni.hpp"

#include <fmt/format.h>

#include "motore/json/record.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/avvio_automatico.hpp"
#include "tarvo_lib/pianificatore.hpp"

namespace tarvo_lib {

namespace pf = piattaforma;
using motore::Esito;
using motore::fallimento;

namespace {

constexpr std::string_view NULLO = "null";

std::string booleano(bool b) { return b ? "true" : "false"; }

}  // namespace

Esito<std::string> config_leggi() {
  auto c = motore::config::carica();
  if (!c) return fallimento(std::move(c).errore());
  return motore::json::scrivi_testo(*c);
}

Esito<std::string> config_salva(motore::config::Config nuova) {
  if (auto v = motore::config::valida(nuova); !v) return fallimento(std::move(v).errore());
  for (const motore::config::Sorgente& s : nuova.sorgenti) {
    if (motore::testo::senza_spazi(s.percorso).empty()) {
      return fallimento(fmt::format(fmt::runtime(CARTELLA_SENZA_PERCORSO), motore::testo::citazione(s.nome)));
    }
  }
  if (auto r = motore::config::salva(nuova); !r) return fallimento(std::move(r).errore());
  IstanteMonotono ora = pf::sistema().adesso_monotono();
  IstanteMonotono prossimo = prossimo_dopo(ora, motore::config::carica());
  app()->prossimo_giro.scrivi(prossimo);
  return std::string(NULLO);
}

Esito<std::string> avvio_automatico(std::optional<bool> attiva) {
  if (pf::sistema().variabile("TARVO_STATO")) return booleano(attiva.value_or(false));
  if (attiva) {
    auto cambiato = *attiva ? abilita_avvio_automatico() : disabilita_avvio_automatico();
    if (!cambiato) return fallimento(std::move(cambiato).errore());
    auto c = motore::config::carica();
    if (!c) return fallimento(std::move(c).errore());
    c->avvioAutomatico = *attiva;
    if (auto r = motore::config::salva(*c); !r) return fallimento(std::move(r).errore());
  }
  auto acceso = avvio_automatico_attivo();
  if (!acceso) return fallimento(std::move(acceso).errore());
  return booleano(*acceso);
}

Esito<std::string> apri_in_esplora(const std::string& percorso) {
  pf::Piattaforma& s = pf::sistema();
  // The file manager is shown the absolute path with "." and ".." taken
  // away by its text; that path, not the one the system would resolve
  // through a link before a "..", is the one looked at.
  std::string cartella = percorso;
  if (!pf::e_assoluto(percorso)) {
    auto corrente = s.cartella_corrente();
    if (!corrente) return fallimento(std::move(corrente).errore().testo);
    cartella = pf::assoluto_lessicale(percorso, *corrente);
  } else {
    cartella = pf::assoluto_lessicale(percorso, "/");
  }
  // Anything there but a folder (a file, a FIFO) is shown in its folder:
  // the file manager is never handed something it would open with a program
  // of its own.
  if (auto m = s.metadati(cartella); m && m->tipo != pf::TipoVoce::Cartella) cartella = pf::genitore(cartella);
  if (auto r = s.apri_nel_gestore_file(cartella); !r) return fallimento(std::move(r).errore().testo);
  return std::string(NULLO);
}

}  // namespace tarvo_lib
