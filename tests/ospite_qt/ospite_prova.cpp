// A program that runs the Qt host with a small fake of the desktop
// program's logic, so that the host's own behaviour (window, bridge, tray,
// single instance, notifications, lock-down) is tested apart from it. It
// writes one line to standard output for every call the host makes into
// it, for the test driving it to read.
//
// Commands: "info" (a text), "eco" (answers its arguments), "errore" (an
// error text), "lento" (answers after a second, from another thread),
// "evento" (sends "tarvo-aggiornato"), "notifica", "nascondi", "pausa"
// (what the menu's pausa does: label, icon and tooltip change); any other
// name: "command NAME not found". Menu: apri, salva, pausa, esci. With
// TARVO_STATO set there is no single-instance guard; with
// TARVO_PROVA_NASCOSTO set the window is not shown at setup.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ospite_qt/ospite_qt.hpp"

namespace {

void riga(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

class GestoriProva final : public tarvo_lib::Gestori {
 public:
  explicit GestoriProva(tarvo_lib::Ospite& o) : o_(o) {}

  motore::Esito<void> prepara() override {
    riga("prepara");
    std::vector<tarvo_lib::VoceMenu> voci = {
        {"apri", "Apri Tarvo", false}, {"salva", "Salva adesso", false}, {"pausa", "Metti in pausa", false},
        {"", "", true},                {"esci", "Esci", false},
    };
    if (auto e = o_.crea_vassoio(voci, "Tarvo"); !e) return e;
    if (std::getenv("TARVO_PROVA_NASCOSTO") == nullptr) o_.mostra_finestra();
    return {};
  }

  void comando(std::string nome, std::string argomenti, tarvo_lib::Rispondi rispondi) override {
    riga("comando " + nome + " " + argomenti);
    if (nome == "info") return rispondi(tarvo_lib::Risposta::valore("\"Tarvo di prova\""));
    if (nome == "eco") return rispondi(tarvo_lib::Risposta::valore(argomenti));
    if (nome == "errore") return rispondi(tarvo_lib::Risposta::errore("qualcosa è andato storto"));
    if (nome == "evento") {
      o_.emetti_evento("tarvo-aggiornato", "null");
      return rispondi(tarvo_lib::Risposta::valore("null"));
    }
    if (nome == "notifica") {
      o_.notifica("Tarvo: alcuni file non salvati", "3 errori. Apri Tarvo per i dettagli.");
      return rispondi(tarvo_lib::Risposta::valore("null"));
    }
    if (nome == "pausa") {
      cambia_pausa();
      return rispondi(tarvo_lib::Risposta::valore("null"));
    }
    if (nome == "nascondi") {
      o_.nascondi_finestra();
      return rispondi(tarvo_lib::Risposta::valore("null"));
    }
    if (nome == "lento") {
      std::thread([this, rispondi = std::move(rispondi)]() mutable {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        o_.posta([rispondi = std::move(rispondi)] { rispondi(tarvo_lib::Risposta::valore("{\"z\":1,\"a\":2}")); });
      }).detach();
      return;
    }
    rispondi(tarvo_lib::Risposta::errore("command " + nome + " not found"));
  }

  void voce_scelta(std::string_view id) override {
    riga("voce " + std::string(id));
    if (id == "esci") o_.esci(0);
    if (id == "apri") o_.mostra_finestra();
    if (id == "pausa") cambia_pausa();
  }
  void clic_vassoio() override {
    riga("clic");
    o_.mostra_finestra();
  }
  void chiusura_richiesta() override {
    riga("chiusura");
    o_.nascondi_finestra();
  }
  void seconda_istanza() override {
    riga("seconda");
    o_.mostra_finestra();
  }

 private:
  void cambia_pausa() {
    pausa_ = !pausa_;
    o_.imposta_etichetta("pausa", pausa_ ? "Riprendi" : "Metti in pausa");
    o_.imposta_icona(pausa_ ? tarvo_lib::IconaVassoio::pausa : tarvo_lib::IconaVassoio::ok);
    o_.imposta_suggerimento(pausa_ ? "Tarvo: in pausa" : "Tarvo");
  }

  tarvo_lib::Ospite& o_;
  bool pausa_ = false;
};

}  // namespace

int main(int, char** argv) {
  auto ospite = ospite_qt::crea(argv[0]);
  GestoriProva g(*ospite);
  tarvo_lib::OpzioniCiclo opzioni;
  opzioni.istanza_unica = std::getenv("TARVO_STATO") == nullptr;
  const int codice = ospite->esegui(g, opzioni);
  riga("fine " + std::to_string(codice));
  std::fflush(nullptr);
  std::_Exit(codice);
}
