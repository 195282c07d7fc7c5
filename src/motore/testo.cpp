#include "motore/testo.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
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

namespace {

bool tutto_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The root locale's full case mapping of the text, one way or the other.
std::string cambia_caso(std::string_view s, bool in_maiuscolo) {
  std::string fuori;
  if (tutto_ascii(s)) {
    // The root locale's case mapping of ASCII is ASCII's own.
    fuori.assign(s);
    const char da = in_maiuscolo ? 'a' : 'A';
    const char a = in_maiuscolo ? 'A' : 'a';
    for (char& c : fuori) {
      if (c >= da && c <= da + 25) c = static_cast<char>(c - da + a);
    }
    return fuori;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (in_maiuscolo) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  u.toUTF8String(fuori);
  return fuori;
}

}  // namespace

std::string minuscolo(std::string_view s) { return cambia_caso(s, false); }
std::string maiuscolo(std::string_view s) { return cambia_caso(s, true); }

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
