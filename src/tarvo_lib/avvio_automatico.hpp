// The start-at-login entry of the desktop program: what makes the session
// start "tarvo --nascosto" when the user logs in.
//
// On Linux the entry is an XDG autostart file written by the platform
// layer. Safe from any thread.

#pragma once

#include "motore/esito.hpp"

namespace tarvo_lib {

// Turns the entry on (creates or rewrites it for the running program). On
// failure, the system's text; callers at start-up ignore it.
// Not built yet: it does nothing and succeeds.
motore::Esito<void> abilita_avvio_automatico();

}  // namespace tarvo_lib
