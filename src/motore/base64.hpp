// Standard Base64 (RFC 4648, alphabet with "+" and "/", "=" padding).
//
// The decoder accepts only the canonical text: a length that is a multiple
// of 4, padding exactly where the standard puts it (at most two "=", only at
// the end), the unused low bits of the last symbol zero, and nothing else (no
// blanks, no line breaks, no URL-safe alphabet). So a text decodes only when
// it is what codifica would write for its bytes. Pure functions, any thread.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "motore/esito.hpp"

namespace motore::base64 {

std::string codifica(std::string_view byte);

// The bytes of testo, or nothing when it is not canonical standard Base64.
std::optional<std::string> decodifica(std::string_view testo);

// The same with the reason of a refusal: "invalid Base64 length N",
// "invalid Base64 symbol S at offset I" or "invalid Base64 last symbol S at
// offset I: unused bits not zero", where S is a printable ASCII character in
// quotes or a byte in hexadecimal. The text quotes one symbol of testo: use
// decodifica for secrets.
Esito<std::string> decodifica_spiegata(std::string_view testo);

}  // namespace motore::base64
