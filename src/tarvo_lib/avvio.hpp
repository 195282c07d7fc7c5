// Start-up of the desktop program: tarvo_lib::run, which the program's
// entry point calls and which never gives control back, and the setup step
// that the host calls once its event loop runs.
//
// What only a toolkit can do (the loop, the window, the tray, the
// single-instance guard) is the host's (ospite.hpp); the decisions are made
// here. run is called once, on the main thread; prepara_app runs on the UI
// thread.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "motore/esito.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/ospite.hpp"

namespace tarvo_lib {

// The launch argument of a hidden start (the start-at-login entry gives
// it): an argument exactly equal to it, case-sensitive.
inline constexpr std::string_view ARGOMENTO_NASCOSTO = "--nascosto";

// Runs the program with the host until the tray's "Esci" (or a failed
// setup) ends the event loop, then ends the process with the loop's code at
// once (piattaforma::termina_subito: standard output and error flushed, no
// static destructor run under the threads still at work). It does not
// return. argomenti: the command line (the program's own name first or
// not: only an exact "--nascosto" counts).
int run(Ospite& ospite, const std::vector<std::string>& argomenti);
// The same with other services (tests).
int run(Ospite& ospite, const std::vector<std::string>& argomenti, std::shared_ptr<const Servizi> servizi);

// What run does before it ends the process: the hidden start read from the
// arguments; the single-instance guard asked of the host unless TARVO_STATO
// is set (even empty); App made, its first run due 120 seconds from now
// (300 after a hidden start), and registered; the host's event loop run
// with the program's handlers. Returns the loop's exit code.
int esegui_app(Ospite& ospite, const std::vector<std::string>& argomenti, std::shared_ptr<const Servizi> servizi);

// The setup step, in this order: unless TARVO_STATO is set, the
// start-at-login entry turned on when the configuration loads with
// avvioAutomatico true or does not load at all (never turned off); the tray
// built (its error ends setup with it); the tray set from the stored state;
// the window shown unless the start is hidden and segreti.dat exists; the
// scheduler thread started.
motore::Esito<void> prepara_app(const ManigliaApp& m, bool nascosto);

}  // namespace tarvo_lib
