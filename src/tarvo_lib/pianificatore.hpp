// The scheduler and the run thread of the desktop program.
//
// One scheduler thread, started by setup, wakes every 20 seconds and starts
// a run when one is due: at the scheduled time (prossimo_giro of App), or
// sooner when the coding agents' reports have settled. Every run, whoever
// asks for it (the scheduler, the tray's "Salva adesso", the page), goes
// through avvia_giro, whose exchange on in_corso lets at most one run
// thread exist; the run thread wraps the engine's run with the tray, the
// page event, the notification and the bookkeeping in App.
//
// Clocks: the monotonic clock and the system clock of the platform layer
// (piattaforma::sistema()), so that tests drive them. Threading: the
// functions here may be called from any thread; they take App's mutexes one
// at a time for one read or store each, never across the sleep, the Codex
// scan, a file check, the engine's run or a host call.

#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

// The event that tells the page to read the state again; its payload is
// the JSON null.
inline constexpr std::string_view EVENTO_AGGIORNATO = "tarvo-aggiornato";

// How long the scheduler sleeps between two wake-ups.
inline constexpr std::chrono::seconds PAUSA_PIANIFICATORE{20};

// The notification of a run that ended with errors: the title, and the body
// with the number of entries of errori in place of {}.
inline constexpr std::string_view TITOLO_NOTIFICA = "Tarvo: alcuni file non salvati";
inline constexpr std::string_view CORPO_NOTIFICA = "{} errori. Apri Tarvo per i dettagli.";

// The scheduler's own state: how many times it woke up (wrapping).
struct StatoPianificatore {
  uint32_t passi = 0;
};

// One wake-up of the scheduler, the sleep before it left out. In this
// order: App looked up; passi + 1; every sixth wake-up with no run in
// progress the Codex scan (also while paused or not configured); nothing
// more while paused, while a run is in progress or without segreti.dat;
// a run when segnalazioni.jsonl is not empty, was last changed at least 60
// seconds ago by the system clock (and not in the future) and no run ended
// in this process, or the last ended at least 600 seconds ago; else a run
// when the monotonic clock has reached prossimo_giro.
void passo_pianificatore(const ManigliaApp& m, StatoPianificatore& stato);

// The scheduler thread's body: sleeps PAUSA_PIANIFICATORE, then one
// passo_pianificatore, forever. Returns only when a broken invariant stops
// the thread.
void ciclo_pianificatore(ManigliaApp m);

// Starts the scheduler thread, detached (Servizi::avvia_pianificatore of
// the real program). A thread the system refuses is a broken invariant.
void avvia_pianificatore(const ManigliaApp& m);

// Starts a background run unless one is in progress (in_corso was true
// already: nothing happens), on a new detached thread running
// esegui_giro_app. Returns at once. A thread the system refuses is a broken
// invariant (in_corso is cleared first, so that later runs can start).
void avvia_giro(const ManigliaApp& m);

// The run thread's body, in this order: tray "corso" with "Tarvo:
// salvataggio in corso"; the event; the engine's run on App's condiviso;
// for a record: ultimo_errore and the kept manifest dropped, and the
// notification when errori is not empty; for an error text: ultimo_errore
// set; for nothing (the run lock was busy): neither; then prossimo_giro
// one interval after now, fine_ultimo_giro now, in_corso cleared, the tray
// set from the stored state, the event again.
void esegui_giro_app(const ManigliaApp& m);

// When the run after one ending at t is due: t plus max(intervalloMinuti, 5)
// minutes (the sum stopping at 100 years), or plus 60 minutes when the
// configuration could not be read.
IstanteMonotono prossimo_dopo(IstanteMonotono t, const motore::Esito<motore::config::Config>& configurazione);

// Sends EVENTO_AGGIORNATO with the payload null to the page.
void emetti_aggiornato(const ManigliaApp& m);

}  // namespace tarvo_lib
