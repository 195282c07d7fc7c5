#include "motore/testo.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace motore::testo {

void aggiungi_utf8(std::string& fuori, uint32_t cp) {
  if (cp < 0x80) {
    fuori.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    fuori.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    fuori.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    fuori.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    fuori.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    fuori.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    fuori.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    fuori.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    fuori.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    fuori.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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

std::string minuscolo(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string fuori;
  if (ascii) {
    // The root locale's lower case of ASCII is ASCII's own.
    fuori.assign(s);
    for (char& c : fuori) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return fuori;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(fuori);
  return fuori;
}

std::string_view senza_spazi(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  int32_t inizio = 0;
  while (inizio < n) {
    int32_t i = inizio;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    inizio = i;
  }
  int32_t fine = n;
  while (fine > inizio) {
    int32_t i = fine;
    UChar32 c;
    U8_PREV(p, inizio, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fine = i;
  }
  return s.substr(static_cast<std::size_t>(inizio), static_cast<std::size_t>(fine - inizio));
}

}  // namespace motore::testo
