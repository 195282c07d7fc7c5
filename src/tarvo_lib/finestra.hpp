// The main window "principale" as the program's logic sees it: shown,
// hidden instead of closed, brought up by a second launch.
//
// The window lives in the host; these are the program's decisions about
// it. Called on the UI thread.

#pragma once

#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

// Shows the window, restores it from the minimised state and focuses it
// (each step's failure ignored; no window: nothing). Called by setup, a
// second launch, the tray item "apri" and a left click on the tray icon.
void mostra_finestra(const ManigliaApp& m);

// A close request (the host has prevented the close already): the window is
// hidden, the program and a run in progress go on in the tray.
void chiudi_in_vassoio(const ManigliaApp& m);

// Another launch found this instance holding the single-instance guard: the
// window comes up, whatever that launch's arguments (--nascosto too).
void seconda_istanza(const ManigliaApp& m);

}  // namespace tarvo_lib
