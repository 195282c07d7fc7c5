// What the web engine's remote-debugging switch may be set to.
//
// Qt WebEngine opens a debugging port (full control of the page, so of the
// page's bridge) when QTWEBENGINE_REMOTE_DEBUGGING is set, or when the
// Chromium flags name one. Tests drive the real page through that port; for
// anyone else it must stay closed, and never listen beyond this machine.
// Pure functions, no state: any thread.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ospite_qt {

// The value to give the web engine for QTWEBENGINE_REMOTE_DEBUGGING as the
// user set it: "PORT", "127.0.0.1:PORT" and "localhost:PORT" (PORT a decimal
// number from 1 to 65535) become "127.0.0.1:PORT"; anything else (another
// address, a malformed value) is refused: nullopt, and the port stays shut.
std::optional<std::string> indirizzo_debug_remoto(std::string_view valore);

// The Chromium flags (QTWEBENGINE_CHROMIUM_FLAGS, words separated by
// blanks) without any flag that opens a debugging port or picks its
// address (--remote-debugging-*, also written with one dash or with double
// quotes inside, as the engine reads those too); the other words keep
// their order.
std::string senza_debug_remoto(std::string_view flag);

}  // namespace ospite_qt
