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

namespace motore::base64 {

std::string codifica(std::string_view byte);

// The bytes of testo, or nothing when it is not canonical standard Base64.
std::optional<std::string> decodifica(std::string_view testo);

}  // namespace motore::base64
