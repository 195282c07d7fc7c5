// What the program says about itself: its version and the about text that
// both programs show (the console's "info", the window's about page).
//
// Constant data; any thread may read it.

#pragma once

#include <string_view>

namespace motore {

// The product's version, as the about text and the key metadata name it.
inline constexpr std::string_view VERSIONE = "0.5.0";

// The about text: five lines joined by single line feeds, no line feed at
// the end: the name and version, what the program does, its licence, the
// components from other makers that it contains with their licences, and
// the credits.
std::string_view informazioni();

}  // namespace motore
