/*
 * Runs the whole program through esegui_app on a fake host and checks what it asks of that host,
 * and in what order. The host records its calls as text, and the tests compare that list, the exit
 * code and the values left in App. The fixture's avvia plays a script on the handlers the program
 * gave the host and then picks "esci", so a run ends by itself. What varies between runs is the
 * arguments, TARVO_STATO, the configuration file and the presence of the secrets file.
 */
#include "tarvo_lib/avvio.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "motore/segreti/file.hpp"
#include "supporto/banco_app.hpp"

namespace tarvo_lib {
namespace {

using namespace std::chrono_literals;
using prove::BancoApp;

class Avvio : public BancoApp {
 protected:
  // Runs the program on the fake host; the script ends with "Esci".
  int avvia(
      const std::vector<std::string>& argomenti, std::function<void(Gestori&)> copione = [](Gestori&) {}) {
    // The script is copied into the lambda because the host keeps it in a member that outlives
    // this call. "esci" is sent after the script, which is why the call lists below end with "esci
    // 0".
    ospite.copione = [copione](Gestori& g, prove::OspiteFinto&) {
      copione(g);
      g.voce_scelta("esci");
    };
    return esegui_app(ospite, argomenti, servizi);
  }
  // The presence of this file is enough for the start to count as configured: its content is a
  // mere "x", and the cases that use it still expect the "ok" icon.
  void configura_dove_si_trova() {
    std::filesystem::create_directories(std::filesystem::path(motore::segreti::percorso_file()).parent_path());
    prove::scrivi(motore::segreti::percorso_file(), "x");
  }
};

TEST_F(Avvio, AvvioNascostoEIstanzaUnica) {
  struct Caso {
    std::vector<std::string> argomenti;
    bool nascosto;
  };
  // The flag must match a whole argument, case included, but may stand at any position, even the
  // first, where the program's name usually is.
  const Caso casi[] = {
      {{"tarvo"}, false},
      {{}, false},
      {{"tarvo", "--nascosto"}, true},
      {{"--nascosto"}, true},
      {{"tarvo", "--x", "--nascosto", "y"}, true},
      {{"tarvo", "--NASCOSTO"}, false},
      {{"tarvo", "--nascosto=1"}, false},
      {{"tarvo", "nascosto"}, false},
      {{"tarvo", "-nascosto"}, false},
      {{"tarvo", "--nascosto "}, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.argomenti.size() > 1 ? c.argomenti[1] : "");
    EXPECT_EQ(avvia(c.argomenti), 0);
    // The first run is due 300 seconds after a hidden start and 120 seconds after a normal one.
    // The fake clock allows an exact comparison.
    EXPECT_EQ(app()->prossimo_giro.leggi() - finta.adesso_monotono(), c.nascosto ? 300s : 120s);
    EXPECT_EQ(ospite.quante("mostra_finestra"), 1u) << "not configured: always shown";
    // Without this the count of "mostra_finestra" would add up over the cases and the check for
    // exactly one would fail from the second case on.
    ospite.cancella();
  }
  // TARVO_STATO set, even empty: no single-instance guard.
  ASSERT_TRUE(ospite.opzioni);
  EXPECT_FALSE(ospite.opzioni->istanza_unica);
  finta.variabili["TARVO_STATO"] = "";
  avvia({"tarvo"});
  EXPECT_FALSE(ospite.opzioni->istanza_unica);
  finta.variabili.erase("TARVO_STATO");
  // With TARVO_STATO gone the program needs a local data folder, and this one keeps it inside the
  // bench's folder.
  finta.cartelle[piattaforma::CartellaNota::DatiLocali] = cartella / "locale";
  avvia({"tarvo"});
  EXPECT_TRUE(ospite.opzioni->istanza_unica);
}

TEST_F(Avvio, IPassiDellaPreparazione) {
  struct Caso {
    const char* nome;
    bool stato_dichiarato;
    std::optional<std::string> configurazione;  // none: the default one
    bool configurato;
    bool nascosto;
    std::vector<std::string> attese;
  };
  const std::vector<std::string> vassoio_ok = {"crea_vassoio Tarvo", "icona ok",
                                               "suggerimento Tarvo: nessun salvataggio ancora"};
  const std::vector<std::string> vassoio_da_configurare = {"crea_vassoio Tarvo", "icona errore",
                                                           "suggerimento Tarvo: da configurare"};
  // con appends and dopo prepends. Both take the list by value, so the two shared tray lists stay
  // unchanged from one case to the next.
  auto con = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  auto dopo = [](std::string primo, std::vector<std::string> a) {
    a.insert(a.begin(), std::move(primo));
    return a;
  };
  const std::string no = R"({"bucket":"b","sorgenti":[],"avvioAutomatico":false})";
  // The expected order is autostart, tray, window, scheduler. Autostart is enabled unless the
  // configuration turns it off or TARVO_STATO is set; a configuration that cannot be read counts
  // as not turning it off. The window is left out in one case alone, hidden and configured
  // together.
  const Caso casi[] = {
      {"avvio automatico predefinito", false, std::nullopt, false, false,
       dopo("abilita_avvio_automatico", con(vassoio_da_configurare, {"mostra_finestra", "avvia_pianificatore"}))},
      {"avvio automatico spento", false, no, false, false,
       con(vassoio_da_configurare, {"mostra_finestra", "avvia_pianificatore"})},
      {"configurazione illeggibile", false, "{", false, false,
       dopo("abilita_avvio_automatico", con(vassoio_da_configurare, {"mostra_finestra", "avvia_pianificatore"}))},
      {"TARVO_STATO dichiarato", true, std::nullopt, false, false,
       con(vassoio_da_configurare, {"mostra_finestra", "avvia_pianificatore"})},
      {"nascosto e configurato: solo il vassoio", true, no, true, true, con(vassoio_ok, {"avvia_pianificatore"})},
      {"nascosto ma da configurare", true, no, false, true,
       con(vassoio_da_configurare, {"mostra_finestra", "avvia_pianificatore"})},
      {"configurato, non nascosto", true, no, true, false, con(vassoio_ok, {"mostra_finestra", "avvia_pianificatore"})},
  };
  finta.cartelle[piattaforma::CartellaNota::DatiLocali] = cartella / "locale";
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Both possible state folders and the configuration go before each case. A secrets file left
    // by an earlier case would make the next one look configured.
    std::filesystem::remove_all(stato());
    std::filesystem::remove_all(cartella / "locale");
    std::filesystem::remove(cartella / "tarvo.config.json");
    if (c.stato_dichiarato) {
      finta.variabili["TARVO_STATO"] = stato();
    } else {
      finta.variabili.erase("TARVO_STATO");
    }
    if (c.configurazione) prove::scrivi(cartella / "tarvo.config.json", *c.configurazione);
    // Runs after TARVO_STATO has been settled, so the path it asks for is the one that holds
    // during the run.
    if (c.configurato) configura_dove_si_trova();
    ospite.cancella();
    EXPECT_EQ(avvia(c.nascosto ? std::vector<std::string>{"tarvo", "--nascosto"} : std::vector<std::string>{"tarvo"}),
              0);
    EXPECT_EQ(ospite.chiamate(), con(c.attese, {"esci 0"}));
    EXPECT_EQ(app()->voce_pausa.leggi(), "pausa");
  }
}

// The tray call is recorded even though it fails, and it is the last one: no icon, window or
// scheduler follows. The host gets the message and the exit code becomes 1.
TEST_F(Avvio, UnVassoioMancatoFermaLAvvio) {
  ospite.errore_vassoio = "menu del vassoio non creato";
  EXPECT_EQ(esegui_app(ospite, {"tarvo"}, servizi), 1);
  EXPECT_EQ(ospite.errore_preparazione, "menu del vassoio non creato");
  EXPECT_EQ(ospite.chiamate(), std::vector<std::string>{"crea_vassoio Tarvo"});
}

TEST_F(Avvio, IGestoriDellOspite) {
  std::vector<Risposta> risposte;
  auto rispondi = [&](Risposta r) { risposte.push_back(std::move(r)); };
  avvia({"tarvo"}, [&](Gestori& g) {
    // Drops the calls made during preparation, so the list below holds what the handlers did. Four
    // events give three calls, because an unknown menu item does nothing.
    ospite.cancella();
    g.chiusura_richiesta();
    g.seconda_istanza();
    g.clic_vassoio();
    g.voce_scelta("nessuna");
    g.comando("info", "{}", rispondi);
    g.comando("Info", "{}", rispondi);
    g.comando("r2_leggi", "{}", rispondi);
  });
  EXPECT_EQ(ospite.chiamate(),
            (std::vector<std::string>{"nascondi_finestra", "mostra_finestra", "mostra_finestra", "esci 0"}));
  ASSERT_EQ(risposte.size(), 3u);
  EXPECT_TRUE(risposte[0].ok);
  EXPECT_FALSE(risposte[1].ok);
  EXPECT_EQ(risposte[1].testo, "command Info not found");
  EXPECT_TRUE(risposte[2].ok);
  EXPECT_EQ(risposte[2].testo, R"({"bucket":"","endpoint":"","accessKeyId":"","secretSalvato":false})");
}

// A broken invariant met on the UI thread stops the UI thread, and so the
// program, with the message.
TEST_F(Avvio, UnInvarianteRottoSulThreadDellInterfacciaFermaIlProgramma) {
  // In this style the child runs the test binary again up to this point instead of continuing from
  // a bare fork. The fixture is therefore built a second time, with a folder of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(avvia({"tarvo"},
                     [this](Gestori& g) {
                       // The child dies here, before any destructor: its
                       // own folder goes first.
                       std::filesystem::remove_all(cartella.percorso());
                       // Takes the managed App away, so the pausa command finds no state and stops
                       // with the message below. That text is matched as a regular expression,
                       // hence the escaped parentheses.
                       togli_app();
                       g.comando("pausa", R"({"attiva":true})", [](Risposta) {});
                     }),
               "state\\(\\) called before manage\\(\\) for tarvo_lib::App");
}

}  // namespace
}  // namespace tarvo_lib
