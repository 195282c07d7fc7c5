// The desktop program's shared state (App), where every thread finds it,
// the handle that its functions receive, and the services they call.
//
// Exactly one App exists in a running program: start-up makes it and
// registers it (registra_app); the UI thread, the scheduler, the run thread
// and the command tasks find it with app(). Asking before it is registered
// is a broken invariant that stops the asking thread.
//
// Lock discipline of App: each mutex (one per Custodito field) is held for
// one read, copy or assignment of its field, never across a file access, a
// call into the engine or into the host, and no code holds two at once.
// in_corso is changed only by an exchange to true (which starts at most one
// run thread) and a store of false; the flags of condiviso are plain
// atomics. Everything here may be used from any thread.

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "motore/stato/avanzamento.hpp"
#include "motore/stato/giro.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/invarianti.hpp"
#include "tarvo_lib/ospite.hpp"

namespace motore::ripristino {
struct Manifest;
}

namespace tarvo_lib {

using piattaforma::IstanteMonotono;

struct App {
  // The one record every run of this program receives: progress, pausa and
  // uscita.
  std::shared_ptr<motore::stato::StatoCondiviso> condiviso;
  // When the next scheduled run is due.
  Custodito<IstanteMonotono> prossimo_giro;
  // When the last run of this process ended; absent before the first.
  Custodito<std::optional<IstanteMonotono>> fine_ultimo_giro;
  // The manifest kept for browsing; null when none is kept. Shared and
  // never changed once kept, so that a reader's copy under the mutex is
  // one pointer, whatever the manifest's size.
  Custodito<std::shared_ptr<const motore::ripristino::Manifest>> manifest_in_memoria;
  // The id of the tray's pause item, once the tray is built.
  Custodito<std::optional<std::string>> voce_pausa;
  // The error text of the last run that failed.
  Custodito<std::optional<std::string>> ultimo_errore;
  // A run thread is active.
  std::atomic<bool> in_corso{false};

  // A new App: a new StatoCondiviso, the next run due at prossimo, the rest
  // absent and false.
  explicit App(IstanteMonotono prossimo);
};

// Hands the App to the process-wide store, in place of any earlier one.
void registra_app(std::shared_ptr<App> app);
// Empties the store (tests): from then on app() stops its caller.
void togli_app();
// The registered App. None registered: a broken invariant with the text
// "state() called before manage() for tarvo_lib::App".
std::shared_ptr<App> app();

struct Servizi;

// What the program's functions receive in place of the toolkit's
// application handle: the host, and the services of the engine they call.
// A plain value, copied into every thread; REQUIRES: the host outlives
// every copy (it lives as long as the process).
struct ManigliaApp {
  Ospite* ospite = nullptr;
  std::shared_ptr<const Servizi> servizi;

  Ospite& host() const { return *ospite; }
};

// The engine's operations that the desktop program's logic calls, as values
// so that tests put fakes in their place. servizi_reali() gives the real
// ones.
struct Servizi {
  // One backup run with the program's shared record (never forcing
  // deletions): stato::esegui_giro(condiviso, false).
  std::function<motore::stato::EsitoGiro(std::shared_ptr<motore::stato::StatoCondiviso>)> esegui_giro;
  // The scheduler's scan of the Codex session logs (result ignored).
  std::function<void()> scansiona_codex;
  // Turns the start-at-login entry on; its outcome is ignored.
  std::function<void()> abilita_avvio_automatico;
  // Starts the scheduler thread, detached, for the rest of the process.
  std::function<void(const ManigliaApp&)> avvia_pianificatore;
};

std::shared_ptr<const Servizi> servizi_reali();

}  // namespace tarvo_lib
