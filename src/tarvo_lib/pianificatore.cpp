/*
 * Starts the program's background runs and carries each one out on its own thread. A long-lived
 * loop sleeps, checks whether a run is due and calls avvia_giro, which claims in_corso and hands
 * the work to esegui_giro_app on a new thread. The loop and the run communicate through App: the
 * run stores when it ended and when the next is due, and a later wake-up reads both.
 */
#include "tarvo_lib/pianificatore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "motore/ai/segnalazioni.hpp"
#include "motore/aritmetica.hpp"
#include "motore/segreti/file.hpp"
#include "motore/stato/stato.hpp"
#include "tarvo_lib/vassoio.hpp"

namespace tarvo_lib {

namespace pf = piattaforma;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t PASSI_PER_SCANSIONE_CODEX = 6;             // every 120 seconds
constexpr std::chrono::seconds QUIETE_SEGNALAZIONI{60};       // reports untouched this long have settled
constexpr std::chrono::seconds DISTANZA_DA_ULTIMO_GIRO{600};  // a report-driven run waits this long after a run
constexpr uint64_t MINUTI_MINIMI = 5;
constexpr uint64_t MINUTI_SENZA_CONFIGURAZIONE = 60;

// Whether the agents' reports wait for a run: the file is there, not empty,
// and has not changed for QUIETE_SEGNALAZIONI (a time in the future does not
// count). Two metadata reads at most per wake-up: this one and segreti.dat.
bool segnalazioni_pronte() {
  pf::Piattaforma& s = pf::sistema();
  pf::Esito<pf::Metadati> m = s.metadati(motore::stato::percorso_stato(motore::ai::FILE_SEGNALAZIONI));
  // A failed metadata read counts as nothing waiting; the next wake-up asks again.
  if (!m || m->dimensione == 0) return false;
  pf::Istante ora = s.adesso();
  // Each new write restarts the wait: reports written at 0 s and again at 50 s are ready at 110 s,
  // not at 60 s.
  return m->modificato <= ora && ora - m->modificato >= QUIETE_SEGNALAZIONI;
}

}  // namespace

void emetti_aggiornato(const ManigliaApp& m) { m.host().emetti_evento(EVENTO_AGGIORNATO, "null"); }

IstanteMonotono prossimo_dopo(IstanteMonotono t, const motore::Esito<motore::config::Config>& configurazione) {
  // The minimum keeps an interval of 0 from making a run due at every wake-up. A setting of 2
  // gives t + 300 s, 30 gives t + 1800 s, an unreadable configuration t + 3600 s.
  uint64_t minuti =
      configurazione ? std::max(configurazione->intervalloMinuti, MINUTI_MINIMI) : MINUTI_SENZA_CONFIGURAZIONE;
  return t + motore::aritmetica::secondi_limitati(motore::aritmetica::minuti_in_secondi(minuti));
}

void passo_pianificatore(const ManigliaApp& m, StatoPianificatore& stato) {
  std::shared_ptr<App> a = app();
  ++stato.passi;
  // A scan that falls during a run is skipped, not postponed: the next chance comes six wake-ups
  // later.
  if (stato.passi % PASSI_PER_SCANSIONE_CODEX == 0 && !a->in_corso.load()) m.servizi->scansiona_codex();
  // This look at in_corso is only an early exit; the exchange in avvia_giro is what settles a race
  // with another caller.
  if (a->condiviso->pausa.load() || a->in_corso.load()) return;
  if (!motore::segreti::presenti()) return;
  if (segnalazioni_pronte()) {
    std::optional<IstanteMonotono> fine = a->fine_ultimo_giro.leggi();
    // Too soon after a run, control falls through to the scheduled time below, which can still
    // start one.
    if (!fine || pf::sistema().adesso_monotono() - *fine >= DISTANZA_DA_ULTIMO_GIRO) {
      avvia_giro(m);
      return;
    }
  }
  IstanteMonotono prossimo = a->prossimo_giro.leggi();
  if (pf::sistema().adesso_monotono() >= prossimo) avvia_giro(m);
}

void ciclo_pianificatore(ManigliaApp m) {
  corpo_di_thread([&] {
    StatoPianificatore stato;
    for (;;) {
      pf::sistema().dormi(PAUSA_PIANIFICATORE);
      passo_pianificatore(m, stato);
    }
  });
}

void avvia_pianificatore(const ManigliaApp& m) {
  try {
    // The lambda holds its own copy of m, because the detached thread outlives the caller's
    // reference.
    avvia_thread([m] { ciclo_pianificatore(m); });
  } catch (const std::system_error& e) {
    ferma_thread(fmt::format("il thread del pianificatore non parte: {}", e.what()));
  }
}

void avvia_giro(const ManigliaApp& m) {
  std::shared_ptr<App> a = app();
  // exchange returns the previous value, so of two simultaneous callers just one sees false and
  // goes on.
  if (a->in_corso.exchange(true)) return;
  try {
    avvia_thread([m] { esegui_giro_app(m); });
  } catch (const std::system_error& e) {
    a->in_corso.store(false);
    ferma_thread(fmt::format("il thread del giro non parte: {}", e.what()));
  }
}

void esegui_giro_app(const ManigliaApp& m) {
  aggiorna_vassoio(m, STATO_CORSO, SUGGERIMENTO_CORSO);
  emetti_aggiornato(m);
  std::shared_ptr<App> a = app();
  motore::stato::EsitoGiro esito = m.servizi->esegui_giro(a->condiviso);
  if (!esito) {
    a->ultimo_errore.scrivi(std::move(esito).errore());
  } else if (const std::optional<motore::stato::Riepilogo>& record = *esito) {
    a->ultimo_errore.scrivi(std::nullopt);
    a->manifest_in_memoria.scrivi(nullptr);
    if (!record->errori.empty()) {
      m.host().notifica(TITOLO_NOTIFICA, fmt::format(fmt::runtime(CORPO_NOTIFICA), record->errori.size()));
    }
  }
  IstanteMonotono ora = pf::sistema().adesso_monotono();
  // The configuration is read again after each run, so a changed interval counts from here,
  // measured from the run's end.
  IstanteMonotono prossimo = prossimo_dopo(ora, motore::config::carica());
  a->prossimo_giro.scrivi(prossimo);
  a->fine_ultimo_giro.scrivi(pf::sistema().adesso_monotono());
  // Cleared only after both times are stored. Otherwise a wake-up in between could find the old,
  // already passed prossimo_giro and start another run at once.
  a->in_corso.store(false);
  aggiorna_stato_vassoio(m);
  emetti_aggiornato(m);
}

}  // namespace tarvo_lib
