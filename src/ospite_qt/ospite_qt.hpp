// The Qt host of the desktop program: the one implementation of
// tarvo_lib::Ospite for a desktop, built on Qt Widgets, Qt WebEngine, Qt
// WebChannel and QtDBus.
//
// It gives the program the window "principale" with the embedded page
// (qrc:/ui/index.html, from the resources linked into the program), the
// page's bridge window.tarvo, the tray icon with its menu, desktop
// notifications over org.freedesktop.Notifications and the per-user
// single-instance guard. This header holds no Qt type, so that the
// program's main does not include Qt.
//
// Threading: as tarvo_lib::Ospite says. crea may be called from any thread;
// the host's esegui must then run on the program's main thread.

#pragma once

#include <memory>
#include <string>

#include "tarvo_lib/ospite.hpp"

namespace ospite_qt {

// Makes the host; nothing of Qt starts before esegui. programma is the
// program's own path as it was started (argv[0]); no other argument of the
// command line ever reaches Qt or the web engine.
std::unique_ptr<tarvo_lib::Ospite> crea(std::string programma);

}  // namespace ospite_qt
