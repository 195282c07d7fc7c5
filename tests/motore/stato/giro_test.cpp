/*
 * Runs whole rounds through esegui_giro with the backup itself replaced by a lambda, and checks
 * what surrounds it: lock, configuration, agents' reports, secrets, snapshot, log and the two
 * record files. The fixture prepares a state in which a round succeeds, and a test changes files
 * or fields before it calls giro(). The lambda notes what it was handed in chiamate, runs the
 * durante hook, then answers with esito_salvataggio or, if that is empty, with errore_salvataggio.
 * Reports are consumed after the configuration is accepted and before the secrets are needed, the
 * snapshot comes before the backup, and the records are written while the lock is held.
 */
#include "motore/stato/giro.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "motore/ai/percorsi.hpp"
#include "motore/ai/sorgenti.hpp"
#include "motore/salvataggio/salvataggio.hpp"
#include "motore/stato/blocco.hpp"
#include "supporto/segreti.hpp"
#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using prove::istante;
using V = std::vector<std::string>;

// The system's text for a program that is not found on the scripted search path, as it ends up in
// a snapshot warning.
const std::string MANCA = "No such file or directory (os error 2)";

// The real system with scripted folders, clock and search path; the lock
// file can be refused (root would open it anyway), and a hook runs when the
// history line is appended.
class PiattaformaGiro : public prove::PiattaformaFinta {
 public:
  pf::Esito<std::unique_ptr<pf::BloccoFile>> blocca_file(const std::string& percorso) override {
    // Refused before the real lock is tried, so the outcome does not depend on who runs the tests.
    if (blocco_rifiutato) return motore::fallimento(pf::errore_sistema(EACCES));
    return Piattaforma::blocca_file(percorso);
  }
  pf::Esito<void> aggiungi_a_file(const std::string& percorso, std::string_view dati) override {
    // Runs before the line is written and only for the history file, so the hook sees the state of
    // the run at that very moment.
    if (al_storico && pf::nome_file(percorso) == "storico.jsonl") al_storico();
    return Piattaforma::aggiungi_a_file(percorso, dati);
  }
  bool blocco_rifiutato = false;
  std::function<void()> al_storico;
};

// What the backup was handed.
struct Chiamata {
  V sorgenti;  // names, in order
  bool forza = false;
  // Starts as true, the opposite of what the run should hand over, so the check for false cannot
  // pass on a field that was never filled.
  bool uscita = true;
  std::string bucket;
  cifratura::Chiave chiave{};
  bool istantanea_fatta = false;  // aggiornato.txt was there already
};

class Giro : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the fake platform is already in place
  // when salva_segreti writes through it.
  Giro() {
    finta.variabili["TARVO_STATO"] = t / "stato";
    finta.variabili["TARVO_CONFIG"] = t / "config.json";
    finta.variabili["TARVO_CASA_AI"] = t / "casa";
    // The folder stays empty unless a test puts scripts in it, so by default no snapshot tool is
    // found.
    finta.variabili["PATH"] = t / "bin";
    finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
    finta.cartelle[pf::CartellaNota::Documenti] = t / "casa/Documenti";
    finta.cartelle[pf::CartellaNota::DatiRoaming] = t / "casa/.config";
    finta.cartelle[pf::CartellaNota::DatiLocali] = t / "dati";
    // log() reads the file named after this day, so a test that moves the clock to another day
    // cannot use it.
    finta.ora = istante(2026, 5, 1, 12, 0, 0);
    fs::create_directories(t / "bin");
    fs::create_directories(t / "doc");
    configura(R"("bucket":"b","prefisso":"p/")");
    // The key's name is bucket, slash and prefix, and has to match the configuration just written:
    // "b" and "p/" give "b/p/".
    salva_segreti("b/p/");
  }

  // A configuration with one source "doc" and the given members.
  void configura(const std::string& membri) {
    // A comma follows membri, so it must hold at least one member. The path goes in without
    // escaping.
    prove::scrivi(t / "config.json",
                  "{" + membri + R"(,"sorgenti":[{"nome":"doc","percorso":")" + t / "doc" + R"("}]})");
  }
  static void salva_segreti(const std::string& nome_chiave) {
    prove::salva_segreti({.nome_chiave = nome_chiave, .byte_chiave = 7});
  }
  // One waiting report of an agent.
  void segnala(const std::string& tipo, const std::string& percorso) {
    fs::create_directories(t / "stato");
    // One JSON object on one line, ended by a newline. The path is not escaped, so it must hold no
    // quote or backslash.
    prove::scrivi(t / "stato/segnalazioni.jsonl", R"({"tipo":")" + tipo + R"(","percorso":")" + percorso +
                                                      R"(","da":"claude","quando":"2026-05-01T11:59:00+00:00"})"
                                                      "\n");
  }

  EsitoGiro giro(bool forza = false) {
    dettaglio::OpzioniGiro o;
    // Stands in for the backup. It copies what it needs out of the context, so tests can look at
    // it after the run has ended.
    o.salvataggio = [this](const salvataggio::ContestoGiro& c) -> Esito<Riepilogo> {
      Chiamata ch;
      for (const auto& s : c.config.sorgenti) ch.sorgenti.push_back(s.nome);
      ch.forza = c.forza;
      ch.uscita = c.stato.uscita;
      ch.bucket = c.client.bucket();
      ch.chiave = c.chiave;
      // Looked up from inside the backup, which is what proves that the snapshot came first and
      // not merely that it was taken.
      ch.istantanea_fatta = fs::exists(t / "casa/Documenti/tarvo-sistema/aggiornato.txt");
      chiamate.push_back(std::move(ch));
      // Called after the call is noted and before the answer, so the hook acts while the run still
      // holds its lock.
      if (durante) durante();
      // An empty outcome stands for a backup that could not start, not for one that ended with
      // errors in its record.
      if (!esito_salvataggio) return fallimento(errore_salvataggio);
      return *esito_salvataggio;
    };
    return dettaglio::esegui_giro(condiviso, forza, o);
  }

  // The log file's lines without their time: "{level:<5} {message}".
  V log() const {
    V righe;
    std::string testo = fs::exists(t / "stato/log/2026-05-01.log") ? prove::leggi(t / "stato/log/2026-05-01.log") : "";
    // Relies on a newline at the end of each line, because the next line starts at fine + 1.
    for (std::size_t da = 0; da < testo.size();) {
      std::size_t fine = testo.find('\n', da);
      // The first 25 characters are the time and what separates it from the level.
      righe.push_back(testo.substr(da + 25, fine - da - 25));
      da = fine + 1;
    }
    return righe;
  }
  // The level is padded to five characters and a space follows, so "ERR" is followed by three
  // spaces and "INFO" by two.
  static std::string riga(const std::string& livello, const std::string& messaggio) {
    return fmt::format("{:<5} {}", livello, messaggio);
  }
  // One of the two files is enough to count as written, so a false result means that neither
  // exists.
  bool record_scritti() const { return fs::exists(t / "stato/ultimo-giro.json") || fs::exists(t / "stato/storico.jsonl"); }

  prove::CartellaTemporanea t;
  PiattaformaGiro finta;
  // Declared after t and finta, so it is destroyed before the platform it refers to.
  pf::Sostituto sostituto{finta};
  std::shared_ptr<StatoCondiviso> condiviso = std::make_shared<StatoCondiviso>();
  std::vector<Chiamata> chiamate;
  // An empty record by default, so a test that sets nothing gets a successful backup.
  std::optional<Riepilogo> esito_salvataggio = Riepilogo{};
  std::string errore_salvataggio;
  std::function<void()> durante;  // runs inside the backup
};

// The entries are numbered from 0, so a test can tell which ones were kept and in what order. A
// single error is enough to turn esito into "con errori".
Riepilogo con_avvisi(std::size_t errori, std::size_t avvisi) {
  Riepilogo r;
  r.quando = "2026-05-01T12:00:05+00:00";
  r.esito = errori > 0 ? "con errori" : "ok";
  for (std::size_t i = 0; i < errori; ++i) r.errori.push_back(fmt::format("errore {}", i));
  for (std::size_t i = 0; i < avvisi; ++i) r.avvisi.push_back(fmt::format("avviso {}", i));
  return r;
}

TEST_F(Giro, TestiDiInizioEFine) {
  EXPECT_EQ(testo_inizio_giro("b", ""), "giro iniziato (bucket b)");
  EXPECT_EQ(testo_inizio_giro("b", "p"), "giro iniziato (bucket b, prefisso p)");
  EXPECT_EQ(testo_inizio_giro("b", "casa/"), "giro iniziato (bucket b, prefisso casa/)");

  struct Caso {
    uint64_t byte;
    const char* mb;
  };
  // A MB is 1048576 bytes, shown with one decimal: 1572864 / 1048576 = 1.5. 786432 is exactly 0.75
  // and its tie goes up to the even 0.8. The largest value shows as 2^44, since 2^64 / 2^20 =
  // 2^44.
  const Caso casi[] = {
      {0, "0.0"},
      {1, "0.0"},
      {1572864, "1.5"},
      {1048576, "1.0"},
      {262144, "0.2"},  // 0.25 exactly: the tie goes to the even digit
      {786432, "0.8"},
      {1048575, "1.0"},
      {UINT64_MAX, "17592186044416.0"},
  };
  for (const Caso& c : casi) {
    Riepilogo r = con_avvisi(0, 0);
    r.byte = c.byte;
    EXPECT_EQ(testo_fine_giro(r), fmt::format("giro finito: caricati 0 (0 nuovi, {} MB), invariati 0, rimandati 0, "
                                              "cancellati 0, saltati 0, errori 0, avvisi 0, 0s, CPU media 0% del PC",
                                              c.mb))
        << c.byte;
  }
  // The error and warning counts in the text are the lengths of the two lists, here 3 and 2.
  Riepilogo r = con_avvisi(3, 2);
  r.caricati = 7;
  r.nuovi = 4;
  r.invariati = 10;
  r.rimandati = 1;
  r.cancellati = 2;
  r.saltati = 5;
  r.secondi = 61;
  r.cpuMediaPercento = 12;
  EXPECT_EQ(testo_fine_giro(r),
            "giro finito: caricati 7 (4 nuovi, 0.0 MB), invariati 10, rimandati 1, cancellati 2, saltati 5, errori 3, "
            "avvisi 2, 61s, CPU media 12% del PC");
}

TEST_F(Giro, RecordInteroEStoricoTagliato) {
  // 23 warnings of the backup and 2 of the snapshot (no tool on the search
  // path): 25 in all, and 25 errors.
  configura(R"("bucket":"b","prefisso":"p/","istantaneaSistema":true)");
  esito_salvataggio = con_avvisi(25, 23);
  esito_salvataggio->byte = 1572864;
  esito_salvataggio->caricati = 3;

  EsitoGiro e = giro();
  ASSERT_TRUE(e) << e.errore();
  // Two levels to tell apart: the outer result says whether the run failed, the optional inside is
  // empty when another run held the lock.
  ASSERT_TRUE(e->has_value());
  const Riepilogo& r = **e;
  ASSERT_EQ(r.errori.size(), 25u);
  ASSERT_EQ(r.avvisi.size(), 25u);
  // The snapshot's warnings come after the backup's, in their order.
  EXPECT_EQ(r.avvisi[22], "avviso 22");
  EXPECT_EQ(r.avvisi[23], "apt-mark showmanual: " + MANCA);
  EXPECT_EQ(r.avvisi[24], "elenco programmi installati non riuscito: dpkg-query: " + MANCA);
  ASSERT_EQ(chiamate.size(), 1u);
  EXPECT_TRUE(chiamate[0].istantanea_fatta);  // before the backup

  // ultimo-giro.json holds the whole record; the history line the first 20
  // of each list.
  EXPECT_EQ(prove::leggi(t / "stato/ultimo-giro.json"), testo_indentato(r));
  Riepilogo tagliato = r;
  // Of the 25 entries, 0 to 19 stay. The two snapshot warnings, at 23 and 24, are therefore in the
  // last record but not in the history.
  tagliato.errori.resize(20);
  tagliato.avvisi.resize(20);
  EXPECT_EQ(prove::leggi(t / "stato/storico.jsonl"), tagliato.serializza() + "\n");

  // Each warning once at WARN, in list order, then the end line.
  V atteso = {riga("INFO", "giro iniziato (bucket b, prefisso p/)")};
  // The log gets all 25 warnings, not the shortened list. The errors have no line of their own and
  // appear only as a count in the end line.
  for (const std::string& a : r.avvisi) atteso.push_back(riga("WARN", a));
  atteso.push_back(riga("INFO",
                        "giro finito: caricati 3 (0 nuovi, 1.5 MB), invariati 0, rimandati 0, cancellati 0, saltati 0, "
                        "errori 25, avvisi 25, 0s, CPU media 0% del PC"));
  EXPECT_EQ(log(), atteso);
  EXPECT_EQ(finta.errori().size(), 25u);  // WARN lines on standard error
  // The start and the end line, the only two at INFO.
  EXPECT_EQ(finta.uscita().size(), 2u);

  // Another run appends its line; the last record is replaced.
  esito_salvataggio = con_avvisi(0, 0);
  // The expected record below has no warnings, so this run must not take the snapshot again
  // although the tools are still missing.
  ASSERT_TRUE(giro());
  EXPECT_EQ(prove::leggi(t / "stato/ultimo-giro.json"), testo_indentato(con_avvisi(0, 0)));
  EXPECT_EQ(prove::leggi(t / "stato/storico.jsonl"), tagliato.serializza() + "\n" + con_avvisi(0, 0).serializza() + "\n");
  // The lock file stays, empty.
  EXPECT_EQ(fs::file_size(t / "stato/tarvo.lock"), 0u);
}

TEST_F(Giro, ContestoDelSalvataggio) {
  // A report of an agent becomes an extra source of this very run.
  fs::create_directories(t / "progetto");
  // The report must be read before the list of sources is handed to the backup, or the folder
  // would have to wait for the next run.
  segnala("cartella", t / "progetto");
  condiviso->uscita = true;  // asked of an earlier run

  EsitoGiro e = giro(true);
  ASSERT_TRUE(e && e->has_value());
  ASSERT_EQ(chiamate.size(), 1u);
  // A copy, because the second run below appends to chiamate and may move its elements.
  const Chiamata c = chiamate[0];
  EXPECT_EQ(c.sorgenti, (V{"doc", ai::nome_sorgente_cartella(t / "progetto", pf::Forma::Posix)}));
  EXPECT_TRUE(c.forza);
  EXPECT_FALSE(c.uscita);  // cleared before the backup
  EXPECT_EQ(c.bucket, "b");
  // The key arrives decoded: 32 bytes of value 7, as salva_segreti stored it.
  EXPECT_EQ(std::vector<uint8_t>(c.chiave.begin(), c.chiave.end()), std::vector<uint8_t>(32, 7));
  EXPECT_FALSE(c.istantanea_fatta);  // istantaneaSistema is off
  EXPECT_FALSE(fs::exists(t / "casa/Documenti/tarvo-sistema"));
  EXPECT_EQ(log().front(), riga("INFO", "1 percorsi nuovi segnalati dalle AI"));
  EXPECT_EQ(log()[1], riga("INFO", "giro iniziato (bucket b, prefisso p/)"));
  // The run kept its reference to the shared record only while it ran.
  EXPECT_EQ(condiviso.use_count(), 1);

  // The consumed report stays consumed; the next run reports nothing new.
  EXPECT_FALSE(fs::exists(t / "stato/segnalazioni.jsonl"));
  ASSERT_TRUE(giro(false));
  EXPECT_FALSE(chiamate[1].forza);
  // The folder is still a source although its report is gone, so it was remembered outside the
  // report file.
  EXPECT_EQ(chiamate[1].sorgenti, c.sorgenti);
  // The first run left three lines, report, start and end, so index 3 is the first line of the
  // second run. Nothing about new paths comes before it.
  EXPECT_EQ(log()[3], riga("INFO", "giro iniziato (bucket b, prefisso p/)"));
}

TEST_F(Giro, IstantaneaConStrumentiFinti) {
  configura(R"("bucket":"b","istantaneaSistema":true)");
  // The configuration above has no prefix, so the key has to be saved again under "b/".
  salva_segreti("b/");
  for (const char* nome : {"apt-mark", "dpkg-query", "crontab"}) {
    // Each script prints a text with its own name, so a tool's output that landed in the wrong
    // file would show.
    prove::scrivi_programma(t / ("bin/" + std::string(nome)), std::string("echo 'elenco di ") + nome + "'\n");
  }
  esito_salvataggio = con_avvisi(0, 1);
  EsitoGiro e = giro();
  ASSERT_TRUE(e && e->has_value());
  EXPECT_EQ((*e)->avvisi, V{"avviso 0"});  // every tool answered
  ASSERT_EQ(chiamate.size(), 1u);
  EXPECT_TRUE(chiamate[0].istantanea_fatta);
  std::string cartella = t / "casa/Documenti/tarvo-sistema/";
  EXPECT_EQ(prove::leggi(cartella + "programmi-apt.txt"), "elenco di apt-mark\n");
  EXPECT_EQ(prove::leggi(cartella + "programmi-installati.txt"), "elenco di dpkg-query\n");
  EXPECT_EQ(prove::leggi(cartella + "attivita/crontab.txt"), "elenco di crontab\n");
  // The content is the scripted clock's time, while the age of the snapshot is measured below from
  // the file's modification time.
  EXPECT_EQ(prove::leggi(cartella + "aggiornato.txt"), "2026-05-01T12:00:00+00:00");
  EXPECT_EQ(log().front(), riga("INFO", "giro iniziato (bucket b)"));

  // Within 20 hours the next run takes none: a tool that now fails is not run.
  prove::scrivi_programma(t / "bin/apt-mark", "exit 3\n");
  pf::Istante scritto = finta.metadati(cartella + "aggiornato.txt")->modificato;
  // The limit is tested on both sides: one second short of 20 hours the snapshot still counts, at
  // exactly 20 hours it is due again.
  finta.ora = scritto + std::chrono::hours(20) - std::chrono::seconds(1);
  e = giro();
  ASSERT_TRUE(e && e->has_value());
  EXPECT_EQ((*e)->avvisi, V{"avviso 0"});
  finta.ora = scritto + std::chrono::hours(20);
  e = giro();
  ASSERT_TRUE(e && e->has_value());
  EXPECT_EQ((*e)->avvisi, (V{"avviso 0", "apt-mark showmanual: codice 3"}));
}

TEST_F(Giro, FinePrimaDelSalvataggio) {
  struct Caso {
    const char* nome;
    std::function<void()> prepara;
    std::string errore;
    bool segnalazioni_consumate;
  };
  const std::string cartella = t / "progetto";
  // The first three cases stop at the configuration, a missing file counting like an empty bucket,
  // and leave the reports alone. The others have a valid configuration and stop at the secrets or
  // the key, after the reports were taken in. The saved key is "b/p/", so another prefix, no
  // prefix or another bucket finds none.
  const Caso casi[] = {
      {"configurazione non valida", [&] { prove::scrivi(t / "config.json", "{"); },
       "configurazione non valida: EOF while parsing an object at line 1 column 1", false},
      {"bucket vuoto", [&] { configura(R"("bucket":"")"); }, std::string(MANCA_IL_BUCKET), false},
      {"nessuna configurazione", [&] { fs::remove(t / "config.json"); }, std::string(MANCA_IL_BUCKET), false},
      {"nessun segreto", [&] { fs::remove(t / "stato/segreti.dat"); },
       "Tarvo non è ancora configurato (mancano token e chiave)", true},
      {"chiave di un altro prefisso", [&] { configura(R"("bucket":"b","prefisso":"q/")"); }, "nessuna chiave per b/q/",
       true},
      {"chiave senza prefisso", [&] { configura(R"("bucket":"b")"); }, "nessuna chiave per b/", true},
      {"chiave di un altro bucket", [&] { configura(R"("bucket":"c","prefisso":"p/")"); }, "nessuna chiave per c/p/",
       true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Each case starts from a state that would succeed, so the one thing prepara breaks is the
    // reason for the failure.
    configura(R"("bucket":"b","prefisso":"p/")");
    salva_segreti("b/p/");
    fs::remove_all(cartella);
    fs::create_directories(cartella);
    // Left from an earlier case, this file would fail the check that it does not exist, and the
    // old log lines would mix with the new ones.
    fs::remove(t / "stato/ai-scoperte.json");
    fs::remove_all(t / "stato/log");
    segnala("cartella", cartella);
    // Kept as exact text before prepara, to show afterwards that an unconsumed report file was not
    // rewritten.
    std::string segnalazioni = prove::leggi(t / "stato/segnalazioni.jsonl");
    c.prepara();

    EsitoGiro e = giro();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.errore(), c.errore);
    // Never cleared between cases, so it also shows that no earlier case reached the backup.
    EXPECT_TRUE(chiamate.empty());
    EXPECT_FALSE(record_scritti());
    if (c.segnalazioni_consumate) {
      EXPECT_FALSE(fs::exists(t / "stato/segnalazioni.jsonl"));
      // The reported path is kept even though the run failed, so consuming the report does not
      // lose it.
      EXPECT_NE(prove::leggi(t / "stato/ai-scoperte.json").find(cartella), std::string::npos);
      // The error is only returned here: the expected log has neither a start line nor an ERR
      // line.
      EXPECT_EQ(log(), V{riga("INFO", "1 percorsi nuovi segnalati dalle AI")});
    } else {
      EXPECT_EQ(prove::leggi(t / "stato/segnalazioni.jsonl"), segnalazioni);
      EXPECT_FALSE(fs::exists(t / "stato/segnalazioni.jsonl.lavoro"));
      EXPECT_FALSE(fs::exists(t / "stato/ai-scoperte.json"));
      EXPECT_EQ(log(), V{});
    }
    // The lock was released on the way out.
    EXPECT_EQ(prendi_blocco_giro().stato, BloccoGiro::Stato::Preso);
  }
  EXPECT_EQ(condiviso.use_count(), 1);
}

TEST_F(Giro, SalvataggioCheNonParte) {
  configura(R"("bucket":"b","prefisso":"p/","istantaneaSistema":true)");
  // The lambda now answers with errore_salvataggio. The run has already logged its start, so this
  // error is logged at ERR as well as returned, and still no record is written.
  esito_salvataggio.reset();
  errore_salvataggio = "manifest illeggibile";
  EsitoGiro e = giro();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.errore(), "manifest illeggibile");
  EXPECT_FALSE(record_scritti());
  // The log says why the run it had seen start ended, the snapshot's
  // warnings included.
  EXPECT_EQ(log(), (V{riga("INFO", "giro iniziato (bucket b, prefisso p/)"),
                      riga("WARN", "apt-mark showmanual: " + MANCA),
                      riga("WARN", "elenco programmi installati non riuscito: dpkg-query: " + MANCA),
                      riga("ERR", "manifest illeggibile")}));
  EXPECT_EQ(prendi_blocco_giro().stato, BloccoGiro::Stato::Preso);
}

TEST_F(Giro, UnGiroAllaVolta) {
  // While this run is in its backup, a run in another process ends at once
  // with nothing: no backup, no record, only the busy line.
  std::vector<std::string> guasti;
  // The outer run is inside its backup and holds the lock when this starts the second one. What
  // the other process finds wrong comes back as texts, because a failed expectation there would
  // not count in this one.
  durante = [&] {
    guasti = prove::in_processi(1, [&](int) {
      V g;
      std::size_t righe_prima = finta.uscita().size();
      // Drops the outer run's call, noted before the hook. This happens in the other process, so
      // the outer run's own list is untouched.
      chiamate.clear();
      // Keeps the history hook out of the other process, should its run get as far as writing a
      // record.
      finta.al_storico = nullptr;
      EsitoGiro e = giro();
      if (!e) g.push_back("errore: " + e.errore());
      if (e && e->has_value()) g.push_back("ha fatto un giro");
      if (!chiamate.empty()) g.push_back("salvataggio chiamato");
      if (record_scritti()) g.push_back("record scritti");
      // The log file is shared: its first line is the outer run's, and the second run may add only
      // the busy line.
      if (log() != V{riga("INFO", "giro iniziato (bucket b, prefisso p/)"),
                     riga("INFO", std::string(GIRO_GIA_IN_CORSO))}) {
        g.push_back("log inatteso");
      }
      if (finta.uscita().size() != righe_prima + 1 || !finta.errori().empty()) g.push_back("console inattesa");
      return g;
    });
  };
  // The records are written while the lock is still held.
  std::optional<BloccoGiro::Stato> durante_storico;
  finta.al_storico = [&] {
    auto g = prove::in_processi(1, [](int) {
      return prendi_blocco_giro().stato == BloccoGiro::Stato::Occupato ? V{} : V{"blocco libero"};
    });
    // An empty list means that the other process found the lock held, so the history line is
    // appended before the release.
    durante_storico = g.empty() ? BloccoGiro::Stato::Occupato : BloccoGiro::Stato::Preso;
  };
  EsitoGiro e = giro();
  ASSERT_TRUE(e && e->has_value());
  EXPECT_EQ(guasti, V{});
  EXPECT_EQ(durante_storico, BloccoGiro::Stato::Occupato);
  // Released at the end.
  EXPECT_TRUE(prove::in_processi(1, [](int) {
                return prendi_blocco_giro().stato == BloccoGiro::Stato::Preso ? V{} : V{"ancora preso"};
              }).empty());
}

TEST_F(Giro, OccupatoNelloStessoProcesso) {
  // Held until the end of the test. The lock also excludes a second run of the same process, not
  // only one of another.
  BloccoGiro altro = prendi_blocco_giro();
  ASSERT_EQ(altro.stato, BloccoGiro::Stato::Preso);
  segnala("cartella", t / "doc");
  EsitoGiro e = giro();
  ASSERT_TRUE(e) << e.errore();
  // A busy lock is no error: the run succeeds without a record and leaves the report for a later
  // one.
  EXPECT_FALSE(e->has_value());
  EXPECT_TRUE(chiamate.empty());
  EXPECT_FALSE(record_scritti());
  EXPECT_TRUE(fs::exists(t / "stato/segnalazioni.jsonl"));  // not consumed
  EXPECT_EQ(log(), V{riga("INFO", std::string(GIRO_GIA_IN_CORSO))});
  EXPECT_EQ(finta.uscita().size(), 1u);  // INFO on standard output
  EXPECT_EQ(condiviso.use_count(), 1);
}

TEST_F(Giro, BloccoCheNonSiApre) {
  // Not the busy ending: an error naming the file, logged at ERR.
  finta.blocco_rifiutato = true;
  // Unlike a busy lock, a lock that cannot be opened makes the run fail, with the same text
  // returned and logged.
  EsitoGiro e = giro();
  ASSERT_FALSE(e);
  std::string atteso = t / "stato/tarvo.lock" + ": Permission denied (os error 13)";
  EXPECT_EQ(e.errore(), atteso);
  EXPECT_TRUE(chiamate.empty());
  EXPECT_FALSE(record_scritti());
  EXPECT_EQ(log(), V{riga("ERR", atteso)});
  EXPECT_EQ(finta.errori().size(), 1u);
  EXPECT_TRUE(finta.uscita().empty());

  // A state folder that cannot be made: its path and the system's text.
  finta.blocco_rifiutato = false;
  prove::scrivi(t / "file", "x");
  // The parent is a regular file, so the state folder cannot be created below it and the error
  // names that folder, not the lock file.
  finta.variabili["TARVO_STATO"] = t / "file/Tarvo";
  e = giro();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.errore(), t / "file/Tarvo" + ": Not a directory (os error 20)");
  EXPECT_TRUE(chiamate.empty());
}

}  // namespace
}  // namespace motore::stato
