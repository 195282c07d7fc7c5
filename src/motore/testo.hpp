// Small text helpers shared by the engine: UTF-8 checks and conversions.
// Pure functions, safe from any thread.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace motore::testo {

// Appends the UTF-8 form of a Unicode scalar value.
// REQUIRES: cp <= 0x10FFFF and cp is not a surrogate.
void aggiungi_utf8(std::string& fuori, uint32_t cp);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool utf8_valido(std::string_view s);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string utf8_con_sostituzione(std::string_view s);

// The Unicode default lower case of the text (full mappings, root locale, so
// a character may become several); ill-formed sequences become U+FFFD.
std::string minuscolo(std::string_view s);
// The Unicode default upper case, by the same rules ("ß" becomes "SS").
std::string maiuscolo(std::string_view s);

// The text without the Unicode white space (the White_Space property) at its
// start and end.
std::string_view senza_spazi(std::string_view s);

}  // namespace motore::testo
