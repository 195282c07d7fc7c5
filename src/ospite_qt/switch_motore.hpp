// What the web engine makes of the Chromium flags the program runs with
// (QTWEBENGINE_CHROMIUM_FLAGS), read as the engine reads them, so that the
// host can fit Qt's side of the window to them before anything starts.
// Pure functions, no state: any thread.

#pragma once

#include <string_view>

namespace ospite_qt {

// Whether the flags tell the engine to use no GPU, so that it paints the
// page in software: a --disable-gpu switch among them. The engine splits
// the flags at spaces outside double quotes and drops the quotes; a switch
// is an argument after "--" or "-", its name ending at "=".
bool gpu_spenta(std::string_view flag);

}  // namespace ospite_qt
