/*
 * Checks what the tray shows and what its menu does, mostly by comparing the ordered list of calls
 * that the bench's host records. The state is derived from the pause flag, the stored
 * configuration and ultimo-giro.json, and during a run from the run itself. Tests that need a run
 * in progress set trattieni before starting it, wait for it to begin, and later call rilascia and
 * attendi_thread. The last test runs a separate program, because leaving during a run ends the
 * whole process.
 */
#include "tarvo_lib/vassoio.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "supporto/banco_app.hpp"
#include "supporto/processo.hpp"
#include "tarvo_lib/pianificatore.hpp"

namespace tarvo_lib {
namespace {

using prove::BancoApp;

class Vassoio : public BancoApp {};

// A POSIX time zone rule, where the sign is reversed: "CET-1" is one hour ahead of UTC. Summer
// time adds one more hour, from the last Sunday of March to the last Sunday of October. Spelling
// out the rule avoids depending on installed zone files.
constexpr const char* ROMA = "CET-1CEST,M3.5.0,M10.5.0/3";

// The tray state from what is stored, each rule with the ones before it
// failing, and the local time of the last run.
TEST_F(Vassoio, StatiESuggerimenti) {
  prove::FusoOrario fuso(ROMA);
  struct Caso {
    const char* nome;
    bool pausa;
    bool configurato;
    std::optional<std::string> ultimo;  // the text of ultimo-giro.json
    const char* stato;
    const char* suggerimento;
  };
  // The values are pasted in unescaped, so errori must already be a JSON array and the other two
  // must not contain quotes.
  auto record = [](std::string_view quando, std::string_view esito, std::string_view errori) {
    return R"({"quando":")" + std::string(quando) + R"(","esito":")" + std::string(esito) +
           R"(","caricati":0,"nuovi":0,"invariati":0,"rimandati":0,"cancellati":0,"saltati":0,"errori":)" +
           std::string(errori) + R"(,"avvisi":[],"byte":0,"secondi":0,"cpuMediaPercento":0})";
  };
  const std::string tre = R"(["a","b","c"])";
  // Times are shown in local time. In March 08:07 UTC is 09:07, and 10:07+02:00 is the same
  // instant. On 31 July 23:30 UTC plus two hours falls on 1 August at 01:30, so the date changes
  // as well. An unknown outcome without listed errors still counts as 1 error, while an
  // interrupted run counts as saved even with three.
  const Caso casi[] = {
      {"in pausa, anche senza configurazione", true, false, record("x", "con errori", tre), "pausa", "Tarvo: in pausa"},
      {"da configurare", false, false, record("2026-03-05T08:07:00+00:00", "ok", "[]"), "errore",
       "Tarvo: da configurare"},
      {"nessun giro ancora", false, true, std::nullopt, "ok", "Tarvo: nessun salvataggio ancora"},
      {"un record illeggibile", false, true, "{\"quando\":", "ok", "Tarvo: nessun salvataggio ancora"},
      {"tre errori", false, true, record("2026-03-05T08:07:00+00:00", "con errori", tre), "errore",
       "Tarvo: 3 errori nell'ultimo giro"},
      {"un esito ignoto senza errori", false, true, record("2026-03-05T08:07:00+00:00", "strano", "[]"), "errore",
       "Tarvo: 1 errori nell'ultimo giro"},
      {"tutto salvato, ora di Roma", false, true, record("2026-03-05T08:07:00+00:00", "ok", "[]"), "ok",
       "Tarvo: tutto salvato (05/03 09:07)"},
      {"un giro interrotto conta come salvato", false, true, record("2026-07-31T23:30:59.9+00:00", "interrotto", tre),
       "ok", "Tarvo: tutto salvato (01/08 01:30)"},
      {"un'altra zona nel testo", false, true, record("2026-03-05T10:07:00+02:00", "ok", "[]"), "ok",
       "Tarvo: tutto salvato (05/03 09:07)"},
      {"un'ora illeggibile", false, true, record("ieri", "ok", "[]"), "ok", "Tarvo: tutto salvato ()"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Each row starts from an empty state. Without this, "nessun giro ancora" would find the
    // record written by the row before it and report a finished save.
    std::filesystem::remove_all(stato());
    if (c.configurato) configura();
    if (c.ultimo) scrivi_stato("ultimo-giro.json", *c.ultimo);
    // The flag is stored as well as passed, because aggiorna_stato_vassoio receives just the
    // handle and has to find the pause state by itself.
    applicazione->condiviso->pausa.store(c.pausa);
    StatoVassoio s = stato_dal_salvato(c.pausa);
    EXPECT_EQ(s.nome, c.stato);
    EXPECT_EQ(s.suggerimento, c.suggerimento);
    // Drops earlier calls so that the comparison sees one refresh: first the icon, then the
    // tooltip.
    ospite.cancella();
    aggiorna_stato_vassoio(maniglia());
    EXPECT_EQ(ospite.chiamate(), (std::vector<std::string>{std::string("icona ") + c.stato,
                                                           std::string("suggerimento ") + c.suggerimento}));
  }
}

TEST_F(Vassoio, IconeEMenu) {
  EXPECT_EQ(icona_di("ok"), IconaVassoio::ok);
  EXPECT_EQ(icona_di("corso"), IconaVassoio::corso);
  EXPECT_EQ(icona_di("pausa"), IconaVassoio::pausa);
  EXPECT_EQ(icona_di("errore"), IconaVassoio::errore);
  // A name that is not recognised exactly, including one in another case, falls back to the ok
  // icon.
  for (const char* altro : {"inattivo", "", "OK", "Errore"}) EXPECT_EQ(icona_di(altro), IconaVassoio::ok) << altro;

  ASSERT_TRUE(crea_vassoio(maniglia()));
  EXPECT_EQ(ospite.chiamate(), std::vector<std::string>{"crea_vassoio Tarvo"});
  std::vector<std::tuple<std::string, std::string, bool>> voci;
  for (const VoceMenu& v : ospite.voci) voci.emplace_back(v.id, v.etichetta, v.separatore);
  EXPECT_EQ(voci, (std::vector<std::tuple<std::string, std::string, bool>>{
                      {"apri", "Apri Tarvo", false},
                      {"salva", "Salva adesso", false},
                      {"pausa", "Metti in pausa", false},
                      {"", "", true},
                      {"esci", "Esci", false},
                  }));
  // The id of the pause item is remembered so that its label can be changed later.
  EXPECT_EQ(applicazione->voce_pausa.leggi(), "pausa");

  // A tray that cannot be built is the setup's error; no item is kept.
  togli_app();
  // A fresh application starts without a remembered pause item. With the old one, the id stored by
  // the first, successful call would still be there and the last check would fail.
  applicazione = std::make_shared<App>(finta.adesso_monotono());
  registra_app(applicazione);
  ospite.errore_vassoio = "icona del vassoio non creata";
  motore::Esito<void> r = crea_vassoio(maniglia());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "icona del vassoio non creata");
  EXPECT_EQ(applicazione->voce_pausa.leggi(), std::nullopt);
}

TEST_F(Vassoio, LaPausa) {
  // With a configuration stored, resuming leads to "ok"; without one the tray would show "errore"
  // and "da configurare".
  configura();
  ASSERT_TRUE(crea_vassoio(maniglia()));
  // No run: the tray follows the stored state.
  ospite.cancella();
  imposta_pausa(maniglia(), true);
  EXPECT_TRUE(applicazione->condiviso->pausa.load());
  EXPECT_EQ(ospite.chiamate(),
            (std::vector<std::string>{"etichetta pausa Riprendi", "icona pausa", "suggerimento Tarvo: in pausa",
                                      "evento tarvo-aggiornato null"}));
  ospite.cancella();
  // The menu item toggles, so here it resumes, whereas imposta_pausa sets the value it is given.
  evento_menu(maniglia(), "pausa");
  EXPECT_FALSE(applicazione->condiviso->pausa.load());
  EXPECT_EQ(ospite.chiamate(), (std::vector<std::string>{"etichetta pausa Metti in pausa", "icona ok",
                                                         "suggerimento Tarvo: nessun salvataggio ancora",
                                                         "evento tarvo-aggiornato null"}));
  // The whole sequence also when nothing changes.
  ospite.cancella();
  imposta_pausa(maniglia(), false);
  EXPECT_EQ(ospite.chiamate().size(), 4u);

  // During a run: orange at once, blue again on resuming.
  trattieni = true;
  avvia_giro(maniglia());
  attendi_giro_in_corso();
  // Cleared after the run has begun, so its own tray updates do not mix with the eight calls
  // expected below.
  ospite.cancella();
  evento_menu(maniglia(), "pausa");
  imposta_pausa(maniglia(), false);
  EXPECT_EQ(ospite.chiamate(),
            (std::vector<std::string>{"etichetta pausa Riprendi", "icona pausa", "suggerimento Tarvo: in pausa",
                                      "evento tarvo-aggiornato null", "etichetta pausa Metti in pausa", "icona corso",
                                      "suggerimento Tarvo: salvataggio in corso", "evento tarvo-aggiornato null"}));
  rilascia();
  // The run has to be over before the application is replaced below.
  ASSERT_TRUE(attendi_thread());

  // Without a tray item (before setup) only the label is left out.
  togli_app();
  applicazione = std::make_shared<App>(finta.adesso_monotono());
  registra_app(applicazione);
  ospite.cancella();
  imposta_pausa(maniglia(), true);
  EXPECT_EQ(ospite.chiamate(),
            (std::vector<std::string>{"icona pausa", "suggerimento Tarvo: in pausa", "evento tarvo-aggiornato null"}));
}

TEST_F(Vassoio, SalvaAdessoRiprendeEAvviaUnGiroSolo) {
  configura();
  ASSERT_TRUE(crea_vassoio(maniglia()));
  // Starting from a paused state shows that "salva" lifts the pause before it starts the run.
  imposta_pausa(maniglia(), true);
  trattieni = true;
  ospite.cancella();
  evento_menu(maniglia(), "salva");
  EXPECT_FALSE(applicazione->condiviso->pausa.load());
  attendi_giro_in_corso();
  // Pressed again during the run: nothing more.
  evento_menu(maniglia(), "salva");
  rilascia();
  ASSERT_TRUE(attendi_thread());
  EXPECT_EQ(iniziati(), 1u);
  std::vector<std::string> c = ospite.chiamate();
  // Stops here if the list is shorter, because the range of five built below would otherwise go
  // past its end.
  ASSERT_GE(c.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 5),
            (std::vector<std::string>{"etichetta pausa Metti in pausa", "icona ok",
                                      "suggerimento Tarvo: nessun salvataggio ancora", "evento tarvo-aggiornato null",
                                      "icona corso"}));
  // One event comes from lifting the pause and is among the first five calls; the other two follow
  // once the run has begun.
  EXPECT_EQ(ospite.quante("evento tarvo-aggiornato null"), 3u);
}

TEST_F(Vassoio, LeVociDelMenuEIlClic) {
  evento_menu(maniglia(), "apri");
  clic_vassoio(maniglia());
  evento_menu(maniglia(), "Apri");
  evento_menu(maniglia(), "");
  // Two entries for four actions: the item and the click each open the window, while "Apri" and
  // the empty id of the separator do nothing.
  EXPECT_EQ(ospite.chiamate(), (std::vector<std::string>{"mostra_finestra", "mostra_finestra"}));
  EXPECT_FALSE(applicazione->condiviso->uscita.load());
  evento_menu(maniglia(), "esci");
  EXPECT_TRUE(applicazione->condiviso->uscita.load());
  // The bench's host records the exit request and does not carry it out, so the test can go on and
  // check it.
  EXPECT_EQ(ospite.chiamate().back(), "esci 0");
}

// "Esci" while a run thread is at work: the process ends at once with code
// 0, and nothing of the process is torn down under that thread (its run
// uses an object that a static destructor would destroy).
TEST(EsciDuranteUnGiro, IlProcessoFinisceConZero) {
  prove::CartellaTemporanea cartella;
  // State, configuration and home all point into the temporary folder, so the child program does
  // not touch the user's own files.
  prove::Ambiente ambiente = {
      {"TARVO_STATO", cartella / "stato"},
      {"TARVO_CONFIG", cartella / "tarvo.config.json"},
      {"HOME", cartella.percorso()},
  };
  prove::EsitoProcesso e = prove::esegui(TARVO_FINTO_PROGRAMMA, {}, ambiente, cartella.percorso());
  EXPECT_EQ(e.codice, 0) << e.errori;
  // The output must match exactly, so a program that returned 0 without printing its line would
  // not pass.
  EXPECT_EQ(e.uscita, "giro al lavoro\n");
}

}  // namespace
}  // namespace tarvo_lib
