#include "tarvo_lib/avvio.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "motore/config.hpp"
#include "motore/segreti/file.hpp"
#include "motore/segreto.hpp"
#include "tarvo_lib/finestra.hpp"
#include "tarvo_lib/smistamento.hpp"
#include "tarvo_lib/vassoio.hpp"

namespace tarvo_lib {

namespace pf = piattaforma;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds PRIMO_GIRO{120};
constexpr std::chrono::seconds PRIMO_GIRO_NASCOSTO{300};

bool stato_dichiarato() { return pf::sistema().variabile("TARVO_STATO").has_value(); }

// Runs one handler on the UI thread. A broken invariant met there stops
// the UI thread, and with it the program.
template <class F>
auto sul_thread_ui(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ThreadFermato& e) {
    motore::programma_rotto("Tarvo si ferma: " + e.messaggio);
  } catch (const std::exception& e) {
    motore::programma_rotto(std::string("Tarvo si ferma: ") + e.what());
  } catch (...) {
    motore::programma_rotto("Tarvo si ferma: un'eccezione inattesa sul thread dell'interfaccia");
  }
}

// The handlers the host calls.
class Programma final : public Gestori {
 public:
  Programma(ManigliaApp m, bool nascosto) : m_(std::move(m)), nascosto_(nascosto) {}

  motore::Esito<void> prepara() override {
    return sul_thread_ui([&] { return prepara_app(m_, nascosto_); });
  }

  void comando(std::string nome, std::string argomenti_json, Rispondi rispondi) override {
    // The arguments may hold the secret or the passphrase: this copy is
    // wiped once the command has them.
    motore::TestoSegreto argomenti(std::move(argomenti_json));
    sul_thread_ui([&] {
      if (!smista_comando(m_, nome, argomenti, rispondi)) {
        rispondi(Risposta::errore(comando_non_trovato(nome)));
      }
    });
  }

  void voce_scelta(std::string_view id) override {
    sul_thread_ui([&] { evento_menu(m_, id); });
  }

  void clic_vassoio() override {
    sul_thread_ui([&] { tarvo_lib::clic_vassoio(m_); });
  }

  void chiusura_richiesta() override {
    sul_thread_ui([&] { chiudi_in_vassoio(m_); });
  }

  void seconda_istanza() override {
    sul_thread_ui([&] { tarvo_lib::seconda_istanza(m_); });
  }

 private:
  ManigliaApp m_;
  bool nascosto_;
};

}  // namespace

motore::Esito<void> prepara_app(const ManigliaApp& m, bool nascosto) {
  if (!stato_dichiarato()) {
    motore::Esito<motore::config::Config> configurazione = motore::config::carica();
    if (!configurazione || configurazione->avvioAutomatico) m.servizi->abilita_avvio_automatico();
  }
  if (motore::Esito<void> vassoio = crea_vassoio(m); !vassoio) return vassoio;
  aggiorna_stato_vassoio(m);
  if (!(nascosto && motore::segreti::presenti())) mostra_finestra(m);
  m.servizi->avvia_pianificatore(m);
  return {};
}

int esegui_app(Ospite& ospite, const std::vector<std::string>& argomenti, std::shared_ptr<const Servizi> servizi) {
  bool nascosto = std::find(argomenti.begin(), argomenti.end(), ARGOMENTO_NASCOSTO) != argomenti.end();
  OpzioniCiclo opzioni;
  opzioni.istanza_unica = !stato_dichiarato();
  registra_app(std::make_shared<App>(pf::sistema().adesso_monotono() + (nascosto ? PRIMO_GIRO_NASCOSTO : PRIMO_GIRO)));
  Programma gestori(ManigliaApp{&ospite, std::move(servizi)}, nascosto);
  return ospite.esegui(gestori, opzioni);
}

int run(Ospite& ospite, const std::vector<std::string>& argomenti) { return run(ospite, argomenti, servizi_reali()); }

int run(Ospite& ospite, const std::vector<std::string>& argomenti, std::shared_ptr<const Servizi> servizi) {
  pf::ignora_sigpipe();
  // No core file, and no other process of the user reads the keys out of
  // this one; the program works the same when the system refuses.
  (void)pf::proteggi_processo();
  int codice = esegui_app(ospite, argomenti, std::move(servizi));
  pf::termina_subito(codice);
}

}  // namespace tarvo_lib
