// Small text helpers shared by the engine: UTF-8 checks and conversions,
// hexadecimal and percent-encoded text of bytes.
// Pure functions, safe from any thread.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The UTF-8 sequence that starts at s[i]: how many bytes it takes (1 to 4)
// and whether it is well-formed. An ill-formed one is its maximal subpart,
// the bytes one U+FFFD stands for in the lossy conversions above.
// REQUIRES: i < s.size().
struct SequenzaUtf8 {
  std::size_t lunghezza = 1;
  bool valida = true;
};
SequenzaUtf8 sequenza_utf8(std::string_view s, std::size_t i);

// The first n characters (Unicode scalar values) of the text: it is cut on a
// character boundary, never inside one. Ill-formed sequences count as one
// character each and are kept as they are.
std::string_view primi_caratteri(std::string_view s, std::size_t n);

// How many characters of an outside value an error text quotes at most.
inline constexpr std::size_t MASSIMO_CITAZIONE = 200;
// What an error text quotes of a value read from outside (a file, an answer
// of the server): the whole value when it has at most MASSIMO_CITAZIONE
// characters, else its first MASSIMO_CITAZIONE followed by "…" (U+2026), so
// that a huge value never makes a huge text. Always valid UTF-8 (ill-formed
// sequences become U+FFFD).
std::string citazione(std::string_view valore);

// A line as a terminal may show it: every control character (C0, U+0000
// to U+001F, line feed and tab included; DEL, U+007F; C1, U+0080 to
// U+009F) and every byte of an ill-formed UTF-8 sequence is written as
// "\xNN", two lower-case hexadecimal digits for each of its bytes (U+009B
// is "\xc2\x9b", a lone byte 0x9B "\x9b"), so that a name cannot move
// the cursor, recolour or retitle the terminal, nor pass for another line;
// everything else stays as it is (a backslash too).
std::string per_terminale(std::string_view riga);

// Bytes as lower-case hexadecimal text, high half first, no separators:
// digests, signatures, random labels.
std::string esadecimale(std::string_view byte);

// The value of a hexadecimal digit (either case); -1 for any other
// character.
int cifra_esadecimale(char c);

// Bytes as percent-encoded text (RFC 3986): every byte but the unreserved
// A-Z, a-z, 0-9, "-", ".", "_" and "~" (and "/" too when barre_libere) as
// "%" and two upper-case hexadecimal digits, non-ASCII text byte by byte in
// UTF-8: " " is "%20", "+" "%2B", "%" "%25".
std::string codifica_percento(std::string_view byte, bool barre_libere = false);

// The bytes of percent-encoded text: "%" and two hexadecimal digits (either
// case) give that byte, "+" gives a blank when piu_spazio (the form S3 and
// HTML forms use for query texts), anything else stands for itself. Nothing
// for a "%" not followed by two hexadecimal digits. The result is bytes, not
// checked as UTF-8.
std::optional<std::string> decodifica_percento(std::string_view codificato, bool piu_spazio);

// The Unicode default lower case of the text (full mappings, root locale, so
// a character may become several); ill-formed sequences become U+FFFD.
std::string minuscolo(std::string_view s);
// The Unicode default upper case, by the same rules ("ß" becomes "SS").
std::string maiuscolo(std::string_view s);

// The text without the Unicode white space (the White_Space property) at its
// start and end.
std::string_view senza_spazi(std::string_view s);

}  // namespace motore::testo
