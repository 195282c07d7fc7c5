/*
 * Turns byte strings into escaped, repaired, shortened or case-mapped text. Validation,
 * replacement, truncation and terminal escaping share one step, sequenza_utf8, which measures a
 * single sequence; the caller then advances by that length, so they agree on where an ill-formed
 * sequence ends. citazione chains truncation and replacement, while case mapping and white-space
 * trimming call ICU directly. primi_caratteri and senza_spazi return views into the caller's
 * bytes, which must outlive the result; the other text results own their storage.
 */
#include "motore/testo.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace motore::testo {

std::string esadecimale(std::string_view byte) {
  static constexpr char CIFRE[] = "0123456789abcdef";
  std::string fuori;
  fuori.reserve(byte.size() * 2);
  // Reading each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the table. 0xAF gives "af".
  for (unsigned char c : byte) {
    fuori.push_back(CIFRE[c >> 4]);
    fuori.push_back(CIFRE[c & 0x0f]);
  }
  return fuori;
}

namespace {

// Plain ASCII ranges, so the answer does not depend on the C locale and a byte from 0x80 up is
// never unreserved.
bool non_riservato(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

int cifra_esadecimale(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string codifica_percento(std::string_view byte, bool barre_libere) {
  static constexpr char CIFRE[] = "0123456789ABCDEF";
  std::string fuori;
  // A lower bound only: each escaped byte takes three characters, and the string grows when
  // needed.
  fuori.reserve(byte.size());
  for (unsigned char c : byte) {
    if (non_riservato(c) || (barre_libere && c == '/')) {
      fuori.push_back(static_cast<char>(c));
    } else {
      fuori.push_back('%');
      fuori.push_back(CIFRE[c >> 4]);
      fuori.push_back(CIFRE[c & 0x0f]);
    }
  }
  return fuori;
}

std::optional<std::string> decodifica_percento(std::string_view codificato, bool piu_spazio) {
  std::string fuori;
  fuori.reserve(codificato.size());
  for (std::size_t i = 0; i < codificato.size(); ++i) {
    char c = codificato[i];
    if (c == '+' && piu_spazio) {
      fuori.push_back(' ');
    } else if (c != '%') {
      fuori.push_back(c);
    } else {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
      // "%41" passes and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= codificato.size()) return std::nullopt;
      int alta = cifra_esadecimale(codificato[i + 1]);
      int bassa = cifra_esadecimale(codificato[i + 2]);
      if (alta < 0 || bassa < 0) return std::nullopt;
      fuori.push_back(static_cast<char>(alta * 16 + bassa));
      // Skips the two digits; the loop's own ++i then passes the "%". Decoded bytes are not
      // scanned again, so "%2541" gives "%41".
      i += 2;
    }
  }
  return fuori;
}

std::string per_terminale(std::string_view riga) {
  static constexpr char CIFRE[] = "0123456789abcdef";
  std::string fuori;
  fuori.reserve(riga.size());
  auto come_byte = [&](std::string_view byte) {
    for (unsigned char c : byte) {
      fuori.append("\\x");
      fuori.push_back(CIFRE[c >> 4]);
      fuori.push_back(CIFRE[c & 0x0f]);
    }
  };
  for (std::size_t i = 0; i < riga.size();) {
    auto c = static_cast<unsigned char>(riga[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        come_byte(riga.substr(i, 1));
      } else {
        fuori.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    SequenzaUtf8 q = sequenza_utf8(riga, i);
    std::string_view pezzo = riga.substr(i, q.lunghezza);
    // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F; 0xC2 0xA0, the no-break
    // space, is already printable text. Testing q.valida first guarantees that pezzo[1] exists.
    bool c1 = q.valida && c == 0xC2 && static_cast<unsigned char>(pezzo[1]) < 0xA0;
    if (!q.valida || c1) {
      come_byte(pezzo);
    } else {
      fuori.append(pezzo);
    }
    i += q.lunghezza;
  }
  return fuori;
}

// The leading byte carries the length and the top bits, each following byte six more. U+20AC takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, that is E2 82 AC.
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

SequenzaUtf8 sequenza_utf8(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + i);
  if (p[0] < 0x80) return {};
  // No sequence is longer than 4 bytes: ICU's int32 offsets stay small
  // however long the text is.
  auto n = static_cast<int32_t>(std::min<std::size_t>(4, s.size() - i));
  int32_t j = 0;
  UChar32 c;
  // U8_NEXT moves j past the sequence, or past the ill-formed part, and makes c negative on error.
  // j ends at 1 or more, so callers that advance by lunghezza always make progress.
  U8_NEXT(p, j, n, c);
  return SequenzaUtf8{static_cast<std::size_t>(j), c >= 0};
}

bool utf8_valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    SequenzaUtf8 q = sequenza_utf8(s, i);
    if (!q.valida) return false;
    i += q.lunghezza;
  }
  return true;
}

std::string utf8_con_sostituzione(std::string_view s) {
  // Well-formed text is copied whole; only text with an error is rebuilt piece by piece.
  if (utf8_valido(s)) return std::string(s);
  std::string fuori;
  fuori.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    SequenzaUtf8 q = sequenza_utf8(s, i);
    if (q.valida) {
      fuori.append(s.data() + i, q.lunghezza);
    } else {
      fuori.append("\xEF\xBF\xBD");
    }
    i += q.lunghezza;
  }
  return fuori;
}

std::string_view primi_caratteri(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Stops at the end of the text when n is larger than its character count. With "aé" and n = 2, i
  // goes 1, then 3, since "é" takes two bytes.
  for (std::size_t contati = 0; i < s.size() && contati < n; ++contati) i += sequenza_utf8(s, i).lunghezza;
  return s.substr(0, i);
}

std::string citazione(std::string_view valore) {
  std::string_view tenuto = primi_caratteri(valore, MASSIMO_CITAZIONE);
  std::string fuori = utf8_con_sostituzione(tenuto);
  // Compares byte sizes before replacement, because U+FFFD can be longer than the bytes it
  // replaces and would hide a cut.
  if (tenuto.size() < valore.size()) fuori.append("\xE2\x80\xA6");  // …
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
      // da + 25 is the last letter of the source case, so digits and punctuation stay unchanged.
      if (c >= da && c <= da + 25) c = static_cast<char>(c - da + a);
    }
    return fuori;
  }
  // ICU maps UTF-16, so the text is converted there and back; fromUTF8 already puts U+FFFD in
  // place of ill-formed sequences.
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
    // An ill-formed sequence is not white space: trimming stops there and keeps it. inizio moves
    // only after a character is accepted.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    inizio = i;
  }
  int32_t fine = n;
  while (fine > inizio) {
    int32_t i = fine;
    UChar32 c;
    // inizio is the lower limit for stepping back, so the scan never re-enters the trimmed start.
    // Text made only of white space leaves fine equal to inizio and gives an empty view.
    U8_PREV(p, inizio, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fine = i;
  }
  return s.substr(static_cast<std::size_t>(inizio), static_cast<std::size_t>(fine - inizio));
}

}  // namespace motore::testo
