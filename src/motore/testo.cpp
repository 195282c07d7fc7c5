#include "motore/testo.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace motore::testo {

bool utf8_valido(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_con_sostituzione(std::string_view s) {
  if (utf8_valido(s)) return std::string(s);
  std::string fuori;
  fuori.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    int32_t inizio = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      fuori.append("\xEF\xBF\xBD");
    } else {
      fuori.append(s.data() + inizio, static_cast<std::size_t>(i - inizio));
    }
  }
  return fuori;
}

}  // namespace motore::testo
