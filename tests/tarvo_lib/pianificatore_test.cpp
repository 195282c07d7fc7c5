/*
 * Drives the scheduler by hand, one wake-up at a time, and checks when a run starts and what it
 * leaves behind. A wake-up weighs configuration, pause, the planned time and the age of the
 * reports file; a run works on its own thread and writes its results into App, so tests wait for
 * that thread before reading them. Two clocks matter: finta.ora is held against the file's
 * modification time, the monotonic one against the schedule and the end of the last run. Both move
 * only when a test moves them, which lets limits be tested to the second.
 */
#include "tarvo_lib/pianificatore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "motore/ripristino/manifest.hpp"
#include "supporto/banco_app.hpp"

namespace tarvo_lib {
namespace {

using namespace std::chrono_literals;
using prove::BancoApp;
using Secondi = std::chrono::seconds;

class Pianificatore : public BancoApp {
 protected:
  // Writes segnalazioni.jsonl and sets the system clock eta after its
  // last change (negative: before it).
  void segnalazioni(std::string_view testo, Secondi eta) {
    // The file is written first and the clock is then set from its modification time, so the age
    // is exact whatever the real time is.
    scrivi_stato("segnalazioni.jsonl", testo);
    auto m = finta.metadati(stato() + "/segnalazioni.jsonl");
    // In a helper, a failed ASSERT returns from the helper alone and the calling test goes on.
    ASSERT_TRUE(m);
    finta.ora = m->modificato + eta;
  }
  // One wake-up; whether it started a run (which is let finish).
  bool passo(uint32_t passi_prima = 0) {
    unsigned prima = iniziati();
    StatoPianificatore s{passi_prima};
    passo_pianificatore(maniglia(), s);
    EXPECT_EQ(s.passi, passi_prima + 1);
    // Must hold as well when no run was started. Waiting here leaves no thread behind for the next
    // case and makes the count below final.
    EXPECT_TRUE(attendi_thread());
    return iniziati() > prima;
  }
};

// Two things start a run: the planned time has come, or a reports file that is not empty has been
// quiet for 60 s and no run ended within the last 600 s. A missing configuration or a pause blocks
// both. The last case shows that the 600 s hold back only the reports: a run that ended 300 s ago
// does not delay one that is due.
TEST_F(Pianificatore, QuandoUnPassoAvviaUnGiro) {
  struct Caso {
    const char* nome;
    bool configurato = true;
    bool pausa = false;
    std::optional<Secondi> prossimo;  // from now; absent: far off
    std::optional<std::string> segnalazioni;
    Secondi eta_segnalazioni{0};
    std::optional<Secondi> fine_ultimo;  // how long ago the last run ended
    bool giro;
  };
  const Caso casi[] = {
      {"all'ora prevista", true, false, 0s, {}, 0s, {}, true},
      {"dopo l'ora prevista", true, false, -1s, {}, 0s, {}, true},
      {"prima dell'ora prevista", true, false, 1s, {}, 0s, {}, false},
      {"non configurato", false, false, -1000s, "{}\n", 1000s, {}, false},
      {"in pausa", true, true, -1000s, "{}\n", 1000s, {}, false},
      {"segnalazioni vuote", true, false, {}, "", 1000s, {}, false},
      {"segnalazioni di 59 s", true, false, {}, "{}\n", 59s, {}, false},
      {"segnalazioni di 60 s, nessun giro finito", true, false, {}, "{}\n", 60s, {}, true},
      {"segnalazioni nel futuro", true, false, {}, "{}\n", -10s, {}, false},
      {"segnalazioni, giro finito 599 s fa", true, false, {}, "{}\n", 60s, 599s, false},
      {"segnalazioni, giro finito 600 s fa", true, false, {}, "{}\n", 60s, 600s, true},
      {"segnalazioni, giro finito 300 s fa, ora prevista", true, false, 0s, "{}\n", 60s, 300s, true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // The case that is not configured comes after configured ones, so this removal also has to
    // undo configura().
    std::filesystem::remove_all(stato());
    if (c.configurato) configura();
    if (c.segnalazioni) segnalazioni(*c.segnalazioni, c.eta_segnalazioni);
    // Read once and used for both the schedule and the end of the last run, so that limits such as
    // 599 s and 600 s are exact.
    IstanteMonotono ora = finta.adesso_monotono();
    // A new App for each case carries over no field from the one before. It must be registered
    // before the wake-up, which looks the App up by itself.
    applicazione = std::make_shared<App>(ora + c.prossimo.value_or(Secondi(100000)));
    registra_app(applicazione);
    applicazione->condiviso->pausa.store(c.pausa);
    if (c.fine_ultimo) applicazione->fine_ultimo_giro.scrivi(ora - *c.fine_ultimo);
    EXPECT_EQ(passo(), c.giro);
  }
}

TEST_F(Pianificatore, LaScansioneDiCodexOgniSeiPassi) {
  applicazione->prossimo_giro.scrivi(finta.adesso_monotono() - 1s);
  // Not configured, then paused: no run, but the scan every sixth wake-up.
  StatoPianificatore s;
  // The same state goes through all the calls, since the scan depends on its counter: 12 wake-ups
  // give 2 scans, and the 6 paused ones below bring them to 18 and 3.
  for (int i = 0; i < 12; ++i) passo_pianificatore(maniglia(), s);
  EXPECT_EQ(scansioni.load(), 2u);
  configura();
  applicazione->condiviso->pausa.store(true);
  for (int i = 0; i < 6; ++i) passo_pianificatore(maniglia(), s);
  EXPECT_EQ(scansioni.load(), 3u);
  EXPECT_EQ(iniziati(), 0u);
  EXPECT_EQ(s.passi, 18u);
  // During a run, none.
  applicazione->in_corso.store(true);
  // Six wake-ups in a row would normally include one scan; with a run in progress the total stays
  // at 3.
  for (int i = 0; i < 6; ++i) passo_pianificatore(maniglia(), s);
  EXPECT_EQ(scansioni.load(), 3u);
  applicazione->in_corso.store(false);
  // The counter wraps.
  s.passi = UINT32_MAX;
  passo_pianificatore(maniglia(), s);
  EXPECT_EQ(s.passi, 0u);
}

// At most one run thread: a second start, and every wake-up during a run,
// start nothing. Reports that arrive during a run wait for 600 s after its
// end.
TEST_F(Pianificatore, UnGiroAllaVolta) {
  configura();
  // Holds the first run open, so that the second start and the three wake-ups really meet a run in
  // progress. The wake-ups have every reason to start one: the time is past and the reports have
  // settled.
  trattieni = true;
  avvia_giro(maniglia());
  attendi_giro_in_corso();
  EXPECT_TRUE(applicazione->in_corso.load());
  avvia_giro(maniglia());
  applicazione->prossimo_giro.scrivi(finta.adesso_monotono() - 1s);
  segnalazioni("{}\n", 60s);
  StatoPianificatore s;
  for (int i = 0; i < 3; ++i) passo_pianificatore(maniglia(), s);
  rilascia();
  ASSERT_TRUE(attendi_thread());
  EXPECT_EQ(iniziati(), 1u);
  EXPECT_FALSE(applicazione->in_corso.load());
  // The waits below count from this instant, so the test stops here if it is wrong.
  ASSERT_EQ(applicazione->fine_ultimo_giro.leggi(), finta.adesso_monotono());

  // The run moved the schedule an hour on; the reports have settled, but
  // the last run ended just now.
  EXPECT_FALSE(passo());
  // The schedule is now far off, so only the reports can start a run: 599 s after the end is too
  // early, and one second more reaches the 600.
  finta.dormi(599s);
  EXPECT_FALSE(passo());
  finta.dormi(1s);
  EXPECT_TRUE(passo());
}

// A returned record clears the last error and drops the manifest held in memory, even when it
// lists errors; those bring one notification with their number. An empty result changes neither
// field. A failure stores its text, keeps the manifest and sends no notification.
TEST_F(Pianificatore, IlGiroESuoiEsiti) {
  configura();
  motore::stato::Riepilogo pulito;
  pulito.quando = "2026-03-05T08:07:00+00:00";
  pulito.esito = "ok";
  motore::stato::Riepilogo con_errori = pulito;
  con_errori.esito = "con errori";
  con_errori.errori = {"a", "b", "c"};
  const std::string notifica = "notifica Tarvo: alcuni file non salvati | 3 errori. Apri Tarvo per i dettagli.";
  const std::vector<std::string> inizio = {"icona corso", "suggerimento Tarvo: salvataggio in corso",
                                           "evento tarvo-aggiornato null"};
  const std::vector<std::string> fine = {"icona ok", "suggerimento Tarvo: nessun salvataggio ancora",
                                         "evento tarvo-aggiornato null"};
  struct Caso {
    const char* nome;
    motore::stato::EsitoGiro esito;
    std::optional<std::string> errore_dopo;
    bool manifest_dopo;
    bool notifica;
  };
  const Caso casi[] = {
      {"un record senza errori", std::optional(pulito), std::nullopt, false, false},
      {"un record con tre errori", std::optional(con_errori), std::nullopt, false, true},
      {"nulla: il blocco era preso", std::optional<motore::stato::Riepilogo>{}, "prima", true, false},
      {"un errore", motore::fallimento("manca il bucket R2: apri Impostazioni"),
       "manca il bucket R2: apri Impostazioni", true, false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // The host's calls are compared as a whole list, so those of the previous case must go first.
    ospite.cancella();
    esito_giro = c.esito;
    applicazione->ultimo_errore.scrivi("prima");
    applicazione->manifest_in_memoria.scrivi(std::make_shared<motore::ripristino::Manifest>());
    // Moves the clock so that the instants left by the previous case cannot satisfy the checks on
    // the next run and on the end of this one.
    finta.dormi(1h);
    avvia_giro(maniglia());
    ASSERT_TRUE(attendi_thread());
    EXPECT_EQ(condiviso_ricevuto, applicazione->condiviso);
    EXPECT_EQ(applicazione->ultimo_errore.leggi(), c.errore_dopo);
    EXPECT_EQ(applicazione->manifest_in_memoria.leggi() != nullptr, c.manifest_dopo);
    // The order counts: the signs of the start, then the notification if there is one, then the
    // signs of the end.
    std::vector<std::string> attese = inizio;
    if (c.notifica) attese.push_back(notifica);
    attese.insert(attese.end(), fine.begin(), fine.end());
    EXPECT_EQ(ospite.chiamate(), attese);
    // Whatever the outcome, the next run one interval after the end.
    EXPECT_EQ(applicazione->prossimo_giro.leggi(), finta.adesso_monotono() + 60min);
    EXPECT_EQ(applicazione->fine_ultimo_giro.leggi(), finta.adesso_monotono());
    EXPECT_FALSE(applicazione->in_corso.load());
  }
}

// The interval is kept between 5 minutes and 100 years of 365 days: 0 and 1 become 5, and the
// largest 64-bit number is cut to the upper limit, which still fits a 64-bit count of nanoseconds.
// A configuration that does not parse gives 60 minutes.
TEST_F(Pianificatore, IlProssimoGiroDopoUnIntervallo) {
  struct Caso {
    const char* configurazione;
    std::chrono::nanoseconds dopo;
  };
  const Caso casi[] = {
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":1})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":0})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":5})", 5min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":1440})", 1440min},
      {R"({"bucket":"b","sorgenti":[],"intervalloMinuti":18446744073709551615})", 100 * 365 * 24h},
      {R"({"bucket":"b")", 60min},
  };
  for (const Caso& c : casi) {
    prove::scrivi(cartella / "tarvo.config.json", c.configurazione);
    // The configuration is replaced before each start, and the run plans its successor from the
    // new text.
    avvia_giro(maniglia());
    ASSERT_TRUE(attendi_thread());
    EXPECT_EQ(applicazione->prossimo_giro.leggi() - finta.adesso_monotono(), c.dopo) << c.configurazione;
  }
}

// A broken mutex of App and a missing App stop the thread that meets them;
// the scheduler thread ends, the message on standard error.
TEST_F(Pianificatore, UnInvarianteRottoFermaIlThread) {
  // The exception leaves the update halfway, and from then on each read or write of this field
  // stops the calling thread.
  EXPECT_THROW(applicazione->prossimo_giro.aggiorna([](IstanteMonotono&) { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_THROW(applicazione->prossimo_giro.leggi(), ThreadFermato);
  EXPECT_THROW(applicazione->prossimo_giro.scrivi(IstanteMonotono{}), ThreadFermato);
  configura();
  StatoPianificatore s;
  EXPECT_THROW(passo_pianificatore(maniglia(), s), ThreadFermato);
  // The loop does not let ThreadFermato out, unlike the single step above, so the test can go on.
  ciclo_pianificatore(maniglia());  // returns: the thread has stopped
  togli_app();
  ciclo_pianificatore(maniglia());
  std::vector<std::string> errori = finta.errori();
  // One message for each stop: the read, the write, the single step, the loop on the broken field
  // and the loop without an App.
  ASSERT_EQ(errori.size(), 5u);
  EXPECT_EQ(errori[0], "il mutex di prossimo_giro è rotto: chi lo teneva si è fermato\n");
  EXPECT_EQ(errori[4], "state() called before manage() for tarvo_lib::App\n");
  // Another field is not affected.
  EXPECT_EQ(applicazione->ultimo_errore.leggi(), std::nullopt);
  // Puts back the registration that togli_app() removed above.
  registra_app(applicazione);
}

}  // namespace
}  // namespace tarvo_lib
