/*
 * Tests the settings commands: reading and saving the configuration, turning autostart on and off,
 * and opening a path in the file manager. They share tarvo.config.json in the bench's folder, and
 * the expected texts are mostly built with the engine's own parser and printer. Saving also moves
 * prossimo_giro, the time of the next run, so those tests check the file and the schedule
 * together. The autostart and file manager tests derive from the same fixture and add what they
 * need: folders for the desktop entry, and a small script that stands in for xdg-open.
 */
#include "tarvo_lib/comandi_impostazioni.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "motore/config.hpp"
#include "motore/json/record.hpp"
#include "supporto/banco_app.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using prove::BancoApp;

class Impostazioni : public BancoApp {
 protected:
  std::string file_config() const { return cartella / "tarvo.config.json"; }
  std::string letta() const { return prove::leggi(file_config()); }
  // The file as config::salva writes a record.
  static std::string come_salvata(std::string_view json) {
    // Passing through the record fills in the defaults, so a case can give just the keys it cares
    // about and still be compared with the whole file.
    auto c = motore::config::interpreta(json);
    EXPECT_TRUE(c) << c.errore();
    return motore::config::testo_indentato(*c);
  }
};

// ---- config_leggi ----------------------------------------------------------------

TEST_F(Impostazioni, LeggeLaConfigurazioneIntera) {
  // The keys are out of order, one is unknown and most are missing. The answer follows the record
  // instead: fixed order, unknown key dropped, defaults added, 0 parallel uploads read as 1.
  // "soloFile" shows up just for the source that has it.
  prove::scrivi(file_config(), R"({"prefisso":"p/","bucket":"b","sconosciuto":[1],"sorgenti":[)"
                               R"({"nome":"a","percorso":"~/x","soloFile":["f"]},)"
                               R"({"nome":"c","percorso":"/y","attiva":false,"escludi":["*.o"]}],)"
                               R"("caricamentiInParallelo":0,"limiteMBs":1.5})");
  Risposta r = comando("config_leggi");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo,
            R"({"bucket":"b","prefisso":"p/","sorgenti":[{"nome":"a","percorso":"~/x","escludi":[],"soloFile":["f"],)"
            R"("attiva":true},{"nome":"c","percorso":"/y","escludi":["*.o"],"attiva":false}],)"
            R"("esclusi":{"cartelle":[],"file":[]},"caricamentiInParallelo":1,"sogliaCpu":75,"fileGrandiAttivi":true,)"
            R"("maxFileMB":4096,"limiteMBs":1.5,"maxCancellazioniPercento":30.0,"grandiMB":50,"grandiOgniOre":6,)"
            R"("versioniFinoAMB":50,"istantaneaSistema":false,"estensioniDaComprimere":[],"intervalloMinuti":60,)"
            R"("soloACorrente":true,"avvioAutomatico":true})");

  prove::scrivi(file_config(), R"({"bucket":)");
  r = comando("config_leggi");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, motore::config::carica().errore());
  EXPECT_EQ(r.testo.rfind("configurazione non valida: ", 0), 0u) << r.testo;
}

TEST_F(Impostazioni, SenzaFileLoCreaDalPredefinito) {
  ASSERT_FALSE(fs::exists(file_config()));
  Risposta r = comando("config_leggi");
  EXPECT_TRUE(r.ok);
  ASSERT_TRUE(fs::exists(file_config()));
  // The file is indented and the answer is compact, so the file is parsed and written again in
  // compact form before the comparison.
  auto c = motore::config::interpreta(letta());
  ASSERT_TRUE(c);
  EXPECT_EQ(r.testo, motore::json::scrivi_testo(*c));
  EXPECT_NE(r.testo.find(R"("nome":"sistema")"), std::string::npos) << r.testo;
}

// ---- config_salva ----------------------------------------------------------------

TEST_F(Impostazioni, SalvaEFissaIlProssimoGiro) {
  struct Caso {
    std::string nuova;
    std::chrono::minutes dopo;
  };
  // The schedule has a floor of five minutes: intervals of 0, 1 and 2 all give now plus 5 minutes,
  // while 120 gives 120. A missing interval takes the default of 60.
  const Caso casi[] = {
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":2})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":1})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":0})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":5})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":120})", 120min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":1440})", 1440min},
      {R"({"bucket":"b","sorgenti":[]})", 60min},
  };
  for (const Caso& c : casi) {
    // Sooner than the new interval: the whole interval counts from now.
    applicazione->prossimo_giro.scrivi(finta.adesso_monotono() + 1s);
    Risposta r = comando("config_salva", R"({"nuova":)" + c.nuova + "}");
    EXPECT_TRUE(r.ok) << r.testo;
    EXPECT_EQ(r.testo, "null");
    // The floor acts on the schedule and not on the file: for an interval of 0 the next run is in
    // 5 minutes and the stored value remains 0.
    EXPECT_EQ(applicazione->prossimo_giro.leggi(), finta.adesso_monotono() + c.dopo) << c.nuova;
    // Saved as sent: 1 stays 1.
    EXPECT_EQ(letta(), come_salvata(c.nuova)) << c.nuova;
  }
}

TEST_F(Impostazioni, SalvaCioCheLaConfigurazioneDice) {
  struct Caso {
    std::string nuova;
    std::string salvata;  // as the record then reads
  };
  // The expected side goes through come_salvata as well, so these rows compare records and not
  // spelling. The second one writes out the default of maxFileMB to show which value fills the
  // gap.
  const Caso casi[] = {
      // 0 uploads saved as 1.
      {R"({"bucket":"b","sorgenti":[],"caricamentiInParallelo":0})",
       R"({"bucket":"b","sorgenti":[],"caricamentiInParallelo":1})"},
      // Defaults of the record, not of the built-in text; unknown keys gone.
      {R"({"bucket":"b","sorgenti":[],"altro":{"x":1}})", R"({"bucket":"b","sorgenti":[],"maxFileMB":4096})"},
      // A folder with blanks around it is saved as sent.
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"  /x  "}]})",
       R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"  /x  "}]})"},
  };
  for (const Caso& c : casi) {
    Risposta r = comando("config_salva", R"({"nuova":)" + c.nuova + "}");
    EXPECT_EQ(r.testo, "null") << c.nuova;
    EXPECT_EQ(letta(), come_salvata(c.salvata)) << c.nuova;
  }
  // The last case did not mention this key, so the value comes from the record's default. The
  // blank after the colon belongs to the indented form.
  EXPECT_NE(letta().find(R"("istantaneaSistema": false)"), std::string::npos);
}

TEST_F(Impostazioni, UnaConfigurazioneRifiutataNonCambiaNulla) {
  const std::string prima = R"({"bucket":"prima","sorgenti":[]})";
  ASSERT_EQ(comando("config_salva", R"({"nuova":)" + prima + "}").testo, "null");
  const std::string file_prima = letta();
  // 77 seconds is below the five-minute floor, so a save that went through could not have left
  // this value. Finding it again proves that the schedule was not touched.
  const IstanteMonotono prossimo = finta.adesso_monotono() + 77s;
  applicazione->prossimo_giro.scrivi(prossimo);
  struct Caso {
    std::string nuova;
    std::string errore;
  };
  // A path made of blanks counts as empty, including the no-break and ideographic spaces, which
  // the JSON parser decodes from their escapes. With several bad sources the first is named: "b"
  // and not "c". Errors that start with "invalid args" arise while the argument is turned into a
  // record, before the checks on names and paths.
  const Caso casi[] = {
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"   "}]})", "la cartella 'a' non ha un percorso"},
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"\t\n"}]})", "la cartella 'a' non ha un percorso"},
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"\u00a0\u3000"}]})", "la cartella 'a' non ha un percorso"},
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"/x"},{"nome":"b","percorso":""},)"
       R"({"nome":"c","percorso":" "}]})",
       "la cartella 'b' non ha un percorso"},
      // The names are checked first.
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":""},{"nome":"x y","percorso":"/x"}]})",
       "config: nome sorgente non valido: x y"},
      {R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"/x"},{"nome":"a","percorso":"/y"}]})",
       "config: sorgente doppia: a"},
      {R"({"sorgenti":[]})", "invalid args `nuova` for command `config_salva`: missing field `bucket`"},
      {R"(null)", "invalid args `nuova` for command `config_salva`: invalid type: null, expected struct Config"},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":7.5})",
       "invalid args `nuova` for command `config_salva`: invalid type: floating point `7.5`, expected u64"},
      {R"({"bucket":"b","sorgenti":[],"sogliaCpu":"75"})",
       "invalid args `nuova` for command `config_salva`: invalid type: string \"75\", expected u32"},
  };
  for (const Caso& c : casi) {
    Risposta r = comando("config_salva", R"({"nuova":)" + c.nuova + "}");
    EXPECT_FALSE(r.ok) << c.nuova;
    EXPECT_EQ(r.testo, c.errore) << c.nuova;
  }
  // Checked once after the whole table, which is enough: a single case that wrote would have left
  // a different file or time behind.
  EXPECT_EQ(letta(), file_prima);
  EXPECT_EQ(applicazione->prossimo_giro.leggi(), prossimo);

  // A file that cannot be written: its text, and the schedule as it was.
  fs::remove(file_config());
  // A folder that is not empty stands where the file goes, so the write has to fail. The schedule
  // may move only after a successful write.
  fs::create_directories(cartella / "tarvo.config.json/dentro");
  Risposta r = comando("config_salva", R"({"nuova":{"bucket":"b","sorgenti":[]}})");
  EXPECT_FALSE(r.ok);
  // The expected text comes from making the engine's own save fail on the same obstacle, so it is
  // not tied to the system's wording.
  EXPECT_EQ(r.testo, motore::config::salva(motore::config::Config{}).errore());
  EXPECT_EQ(applicazione->prossimo_giro.leggi(), prossimo);
}

TEST_F(Impostazioni, UnaRiletturaFallitaSpostaIlGiroDiUnOra) {
  // Refuses reads of this one path while writes still work. The save succeeds, but the interval of
  // 10 minutes cannot be read back, so the next run falls to 60 minutes from now and the command
  // still answers "null".
  finta.lettura_negata = [&](const std::string& p) { return p == file_config(); };
  Risposta r = comando("config_salva", R"({"nuova":{"bucket":"b","sorgenti":[],"intervalloMinuti":10}})");
  finta.lettura_negata = nullptr;
  EXPECT_EQ(r.testo, "null");
  EXPECT_EQ(applicazione->prossimo_giro.leggi(), finta.adesso_monotono() + 60min);
  EXPECT_EQ(letta(), come_salvata(R"({"bucket":"b","sorgenti":[],"intervalloMinuti":10})"));
}

// ---- avvio_automatico ----------------------------------------------------------------

class AvvioAutomatico : public Impostazioni {
 protected:
  AvvioAutomatico() {
    finta.cartelle[piattaforma::CartellaNota::DatiRoaming] = cartella / "xdg";
    finta.cartelle[piattaforma::CartellaNota::DatiLocali] = cartella / "dati";
    fs::create_directories(cartella / R"(50% "nuovo" e altro)");
    // The path has blanks, a percent sign and quotes, the characters an Exec line must escape. The
    // percent sign is doubled. A quote gets a backslash for the command line, and that backslash
    // is doubled for the format's strings, so the file reads 50%% \\"nuovo\\". TryExec takes the
    // path as it is.
    finta.programma = cartella / R"(50% "nuovo" e altro/tarvo)";
    prove::scrivi(file_config(), R"({"bucket":"b","sorgenti":[],"avvioAutomatico":false})");
  }
  std::string voce() const { return cartella / "xdg/autostart/it.tarvo.Tarvo.desktop"; }
  // Loads the file again at each call, so it shows what was stored and not a copy in memory.
  bool avvio_in_config() const { return motore::config::carica()->avvioAutomatico; }
};

TEST_F(AvvioAutomatico, ConTarvoStatoNonToccaNulla) {
  // A precondition: the bench sets the variable, and the whole test rests on it.
  ASSERT_TRUE(finta.variabile("TARVO_STATO"));
  const std::string config = letta();
  // With TARVO_STATO set the command just echoes the request, and a missing or null value gives
  // "false". Not even the folder for the entry may appear, and the configuration stays byte for
  // byte the same.
  for (auto [argomenti, risposta] :
       {std::pair{R"({})", "false"}, std::pair{R"({"attiva":null})", "false"}, std::pair{R"({"attiva":true})", "true"},
        std::pair{R"({"attiva":false})", "false"}}) {
    EXPECT_EQ(comando("avvio_automatico", argomenti).testo, risposta) << argomenti;
  }
  EXPECT_FALSE(fs::exists(cartella / "xdg"));
  EXPECT_EQ(letta(), config);
  // Even empty, it counts as set.
  finta.variabili["TARVO_STATO"] = "";
  EXPECT_EQ(comando("avvio_automatico", R"({"attiva":true})").testo, "true");
  EXPECT_FALSE(fs::exists(cartella / "xdg"));
}

TEST_F(AvvioAutomatico, AccesoSpentoEChiesto) {
  // From here the command really acts, on the folders the fixture placed inside the bench's
  // folder.
  finta.variabili.erase("TARVO_STATO");
  EXPECT_EQ(comando("avvio_automatico").testo, "false");

  Risposta r = comando("avvio_automatico", R"({"attiva":true})");
  EXPECT_TRUE(r.ok) << r.testo;
  EXPECT_EQ(r.testo, "true");
  // The running program's own path, quoted for the command line and for the
  // format's strings, and the hidden start.
  EXPECT_EQ(prove::leggi(voce()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarvo\n"
            "Exec=\"" +
                cartella.percorso() +
                "/50%% \\\\\"nuovo\\\\\" e altro/tarvo\" --nascosto\n"
                "TryExec=" +
                cartella.percorso() +
                "/50% \"nuovo\" e altro/tarvo\n"
                "Icon=it.tarvo.Tarvo\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n"
                "X-KDE-autostart-after=panel\n"
                "X-LXQt-Need-Tray=true\n");
  // The configuration started with false, so turning autostart on has updated both the entry and
  // the file.
  EXPECT_TRUE(avvio_in_config());
  // A null value asks without changing anything, and the answer now reflects the entry just made.
  EXPECT_EQ(comando("avvio_automatico", R"({"attiva":null})").testo, "true");

  r = comando("avvio_automatico", R"({"attiva":false})");
  EXPECT_EQ(r.testo, "false");
  EXPECT_FALSE(fs::exists(voce()));
  EXPECT_FALSE(avvio_in_config());
  EXPECT_EQ(comando("avvio_automatico").testo, "false");
  // Switched off again: nothing there, nothing to do.
  EXPECT_EQ(comando("avvio_automatico", R"({"attiva":false})").testo, "false");
}

TEST_F(AvvioAutomatico, UnaVoceCheNonSiScriveLasciaStareLaConfigurazione) {
  finta.variabili.erase("TARVO_STATO");
  fs::create_directories(voce());  // a folder where the entry goes
  // The entry is written before the configuration. If the entry fails, the stored choice must not
  // say that autostart is on.
  const std::string config = letta();
  Risposta r = comando("avvio_automatico", R"({"attiva":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo.rfind(voce() + ": ", 0), 0u) << r.testo;
  EXPECT_NE(r.testo.find("Is a directory"), std::string::npos) << r.testo;
  EXPECT_EQ(letta(), config);

  // The entry made, then the configuration that does not load: its text;
  // the entry stays made.
  fs::remove(voce());
  prove::scrivi(file_config(), R"({"bucket":)");
  // The second step fails this time. The command reports it and does not undo the first one, so a
  // later attempt finds the entry already there.
  r = comando("avvio_automatico", R"({"attiva":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo.rfind("configurazione non valida: ", 0), 0u) << r.testo;
  EXPECT_TRUE(fs::exists(voce()));
}

// ---- apri_in_esplora ----------------------------------------------------------------

class ApriInEsplora : public Impostazioni {
 protected:
  ApriInEsplora() {
    // A stand-in for the file manager on the bench's search path: it
    // writes the arguments it received.
    fs::create_directories(cartella / "bin");
    // The script writes the number of arguments and then each argument, with a bar after each one,
    // so a single argument X reads "1|X|". It writes to arg.tmp and renames it, because apri polls
    // for arg and could otherwise read it half written. /bin/mv is given in full so that it does
    // not depend on the search path.
    prove::scrivi_programma(cartella / "bin/xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + (cartella / "arg.tmp") +
                                                           "'; /bin/mv '" + (cartella / "arg.tmp") + "' '" +
                                                           (cartella / "arg") + "'\n");
  }
  // The answer and the arguments the file manager received.
  std::pair<std::string, std::string> apri(const std::string& percorso) {
    // The result of the previous call has to go first, or the wait below would end at once with
    // the old arguments.
    fs::remove(cartella / "arg");
    Risposta r = comando("apri_in_esplora",
                         motore::json::scrivi_testo(std::map<std::string, std::string>{{"percorso", percorso}}));
    EXPECT_TRUE(r.ok) << r.testo;
    // The script may finish after the command has answered. The wait is up to 6000 times 10 ms,
    // one minute; after that the arguments read as empty and the comparison in the caller fails.
    for (int i = 0; i < 6000 && !fs::exists(cartella / "arg"); ++i) std::this_thread::sleep_for(10ms);
    return {r.testo, fs::exists(cartella / "arg") ? prove::leggi(cartella / "arg") : ""};
  }
  // The leading 1 is part of the check: the path must arrive as one argument, whatever blanks it
  // holds.
  std::string uri(const std::string& p) const { return "1|" + piattaforma::uri_file(p) + "|"; }
};

TEST_F(ApriInEsplora, UnSoloArgomentoPerOgniPercorso) {
  // Blank, # and % must be percent-encoded: left as they are, # would start a fragment and %d
  // would read as a broken escape.
  const std::string strana = cartella / "a b#c%d";
  fs::create_directories(strana);
  prove::scrivi(strana + "/nota.txt", "x");
  const std::string corrente = fs::current_path().string();
  struct Caso {
    std::string percorso;
    std::string ricevuto;
  };
  // Whatever the text looks like, it is treated as a path. "--help" becomes an address under the
  // working folder, so xdg-open cannot take it for an option. A web address is also resolved
  // there, and its double slash shrinks to one as in any path.
  const Caso casi[] = {
      {strana + "/nota.txt", "1|file://" + cartella.percorso() + "/a%20b%23c%25d|"},  // a file: its folder
      {strana, uri(strana)},
      {strana + "/", uri(strana)},
      {cartella / "non esiste/x.txt", uri(cartella / "non esiste/x.txt")},  // the file manager's business
      {"--help", uri(corrente + "/--help")},
      {"https://esempio.it/x?y", uri(corrente + "/https:/esempio.it/x?y")},
  };
  for (const Caso& c : casi) {
    auto [risposta, ricevuto] = apri(c.percorso);
    EXPECT_EQ(risposta, "null") << c.percorso;
    EXPECT_EQ(ricevuto, c.ricevuto) << c.percorso;
  }
  // The file's own name must not reach the file manager in any form, just its folder.
  EXPECT_EQ(apri(strana + "/nota.txt").second.find("nota"), std::string::npos);
}

// A file is never handed to the file manager, which would open it with a
// program of its own: a bare name in the working folder, a FIFO, a link to
// a file all show the folder that holds them. So does a path through a link
// to a folder and "..": the file manager is shown the path with ".." taken
// away by its text, so that path is the one looked at.
TEST_F(ApriInEsplora, MaiUnFileAlGestore) {
  const fs::path prima = fs::current_path();
  // Bare names are resolved against the working folder, which belongs to the whole process. It is
  // therefore put back right after the calls, before the results are compared.
  fs::current_path(cartella.percorso());
  prove::scrivi(cartella / "script.desktop", "[Desktop Entry]\nExec=/bin/false\n");
  // A FIFO is neither a folder nor a regular file. It shows that the test to pass is being a
  // folder, so that anything else leads to the folder above.
  ASSERT_EQ(::mkfifo((cartella / "tubo").c_str(), 0600), 0);
  fs::create_symlink(cartella / "script.desktop", cartella / "collegamento");
  fs::create_directories(cartella / "altrove/sotto");
  fs::create_directories(cartella / "altrove/script.desktop");  // a folder where the link leads
  // Here the two readings of ".." part. On disk verso leads to altrove/sotto, so
  // verso/../script.desktop is the folder altrove/script.desktop. By its text the same path is
  // script.desktop in the bench's folder, a file. Looking at the disk's reading would find a
  // folder and then hand over the path of the file.
  fs::create_symlink(cartella / "altrove/sotto", cartella / "verso");
  const std::string qui = uri(cartella.percorso());
  auto [r1, a1] = apri("script.desktop");
  auto [r2, a2] = apri(cartella / "tubo");
  auto [r3, a3] = apri(cartella / "collegamento");
  auto [r4, a4] = apri(cartella / "verso/../script.desktop");
  auto [r5, a5] = apri("verso/../script.desktop");
  fs::current_path(prima);
  EXPECT_EQ(r1, "null");
  EXPECT_EQ(a1, qui);
  EXPECT_EQ(a2, qui);
  EXPECT_EQ(a3, qui);
  EXPECT_EQ(r4, "null");
  EXPECT_EQ(a4, qui);
  EXPECT_EQ(a5, qui);
}

// Uses the plain fixture, which puts no xdg-open on the bench's search path. The failed start must
// come back as an error naming the program, not as "null".
TEST_F(Impostazioni, ApriInEsploraSenzaGestoreDiFile) {
  Risposta r = comando("apri_in_esplora", R"({"percorso":"/tmp"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarvo_lib
