/*
 * Checks the anteprima command, which counts the files, bytes, links and unreadable entries a
 * configured source would bring. The tests write a configuration and a folder tree under the
 * bench's folder, then ask through chiedi, which dispatches the command and runs the answer posted
 * back to the UI thread. One test compares whole JSON answers, the other checks which names are
 * refused and which error wins when several apply.
 */
#include "tarvo_lib/anteprima.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "motore/ai/scoperte.hpp"
#include "supporto/banco_app.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

namespace fs = std::filesystem;
using prove::BancoApp;

class AnteprimaFinestra : public BancoApp {
 protected:
  // The dispatcher must take the command and still leave r empty, because the answer comes later
  // as work posted to the UI thread. The lambda holds r by reference, so the post has to run
  // before this returns. With no answer, value_or gives an error the caller's checks can report.
  Risposta chiedi(std::string_view argomenti) {
    std::optional<Risposta> r;
    EXPECT_TRUE(smista_comando(maniglia(), "anteprima", argomenti, [&](Risposta x) { r = std::move(x); }));
    EXPECT_FALSE(r.has_value()) << "answered on the UI thread";
    EXPECT_TRUE(ospite.attendi_posta(1));
    ospite.esegui_posta();
    return r.value_or(Risposta::errore("nessuna risposta"));
  }
  std::string sorgente(std::string_view nome) { return fmt::format(R"({{"nome":"{}"}})", nome); }
};

TEST_F(AnteprimaFinestra, ComeLaScansioneDiUnGiro) {
  const std::string doc = cartella / "casa/documenti";
  fs::create_directories(doc + "/node_modules/pacchetto");
  fs::create_directories(doc + "/sotto");
  prove::scrivi(doc + "/a.txt", "12345");
  // With the 5 bytes of a.txt these 1000 make the 1005 expected below, in two files. The .tmp,
  // node_modules and .log files would raise both numbers if an exclusion failed.
  prove::scrivi(doc + "/sotto/b.bin", std::string(1000, 'x'));
  prove::scrivi(doc + "/sotto/escluso.tmp", "x");  // a built-in exclusion
  prove::scrivi(doc + "/node_modules/pacchetto/c.js", "xyz");
  prove::scrivi(doc + "/sotto/d.log", "globale");  // the configured exclusions
  fs::create_symlink("/etc", doc + "/collegamento");
  // Its whole content is excluded, so this source exists with zero files, an answer that must
  // differ from that of a missing folder.
  fs::create_directories(cartella / "casa/solo-moduli/node_modules");
  prove::scrivi(cartella / "casa/solo-moduli/node_modules/x", "x");
  prove::scrivi(cartella / "casa/un-file", "x");
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":"b","esclusi":{"file":["*.log"]},"sorgenti":[)"
                                                R"({"nome":"documenti","percorso":"~/documenti","attiva":false},)"
                                                R"({"nome":"moduli","percorso":"~/solo-moduli"},)"
                                                R"({"nome":"file","percorso":"~/un-file"},)"
                                                R"({"nome":"mancante","percorso":"~/non-c-e"}]})");
  struct Caso {
    std::string nome, risposta;
  };
  const Caso casi[] = {
      // A source switched off is previewed all the same; the link counted,
      // not followed.
      {"documenti", R"({"esiste":true,"file":2,"byte":1005,"collegamenti":1,"nonLeggibili":0})"},
      {"moduli", R"({"esiste":true,"file":0,"byte":0,"collegamenti":0,"nonLeggibili":0})"},
      // A file in place of the folder: its listing fails.
      {"file", R"({"esiste":true,"file":0,"byte":0,"collegamenti":0,"nonLeggibili":1})"},
      {"mancante", R"({"esiste":false})"},
  };
  for (const Caso& c : casi) {
    Risposta r = chiedi(sorgente(c.nome));
    EXPECT_TRUE(r.ok) << c.nome << ": " << r.testo;
    EXPECT_EQ(r.testo, c.risposta) << c.nome;
  }
}

TEST_F(AnteprimaFinestra, SoloLeSorgentiConfigurate) {
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":"b","sorgenti":[{"nome":"doc","percorso":"/"}]})");
  motore::ai::Scoperte sc;
  sc.cartelle = {{cartella / "casa", "claude", "t"}};
  ASSERT_TRUE(motore::ai::salva_scoperte(sc));
  // A name must match exactly: other case, a trailing blank and the empty name are refused. So is
  // ai-casa while casa is stored as a discovered folder.
  for (const char* nome : {"Doc", "doc ", "ai-casa", ""}) {
    Risposta r = chiedi(sorgente(nome));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.testo, "cartella sconosciuta") << nome;
  }
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":)");
  Risposta r = chiedi(sorgente("doc"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo.rfind("configurazione non valida: ", 0), 0u) << r.testo;
  // The configuration is still the broken one, so this also shows that a missing argument is
  // reported before the configuration is loaded.
  EXPECT_EQ(chiedi("{}").testo,
            "invalid args `nome` for command `anteprima`: command anteprima missing required key nome");
}

}  // namespace
}  // namespace tarvo_lib
