// The start-at-login entry of the desktop program: what makes the session
// start "tarvo --nascosto" when the user logs in.
//
// The entry is the platform's (on Linux an XDG autostart file named by the
// program's id, see piattaforma.hpp): the current user's only, also when
// the program runs as an administrator. It starts the running program's
// own executable, by its absolute path. Safe from any thread.

#pragma once

#include <string_view>

#include "motore/esito.hpp"
#include "tarvo_lib/ospite.hpp"

namespace tarvo_lib {

// The entry is named by ID_APPLICAZIONE (ospite.hpp). The name the
// desktop shows for it:
inline constexpr std::string_view NOME_APPLICAZIONE = "Tarvo";

// Turns the entry on for the running program (created, or rewritten when it
// names another program). On failure, the system's text; callers at
// start-up ignore it.
motore::Esito<void> abilita_avvio_automatico();

// Turns the entry off (removes it; none there is success). On failure, the
// system's text.
motore::Esito<void> disabilita_avvio_automatico();

// Whether the entry is there and switched on. On failure, the system's text.
motore::Esito<bool> avvio_automatico_attivo();

}  // namespace tarvo_lib
