/*
 * Turns bytes into Base64 text and back, three bytes to four symbols through a 24-bit group.
 * Encoding indexes the alphabet directly; decoding uses the inverse table, built from that same
 * alphabet at compile time. The plain decoder runs the explaining one and drops its reason, so
 * both accept exactly the same texts. Decoding stops at the first bad symbol and returns no
 * partial output.
 */
#include "motore/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace motore::base64 {

namespace {

constexpr std::string_view ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t FUORI = 0xFF;

// Bytes outside the alphabet keep FUORI, which cannot clash with a symbol's value because those
// stop at 63.
constexpr std::array<uint8_t, 256> valori() {
  std::array<uint8_t, 256> v{};
  for (auto& x : v) x = FUORI;
  for (std::size_t i = 0; i < ALFABETO.size(); ++i)
    v[static_cast<unsigned char>(ALFABETO[i])] = static_cast<uint8_t>(i);
  return v;
}
constexpr std::array<uint8_t, 256> VALORI = valori();

std::string simbolo(char c) {
  auto b = static_cast<unsigned char>(c);
  // Blanks, control characters and non-ASCII bytes are shown in hexadecimal, so a newline reads
  // 0x0a.
  if (b > 0x20 && b < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", b);
}

Fallimento<std::string> simbolo_errato(std::string_view testo, std::size_t i) {
  return fallimento(fmt::format("invalid Base64 symbol {} at offset {}", simbolo(testo[i]), i));
}

Fallimento<std::string> bit_non_nulli(std::string_view testo, std::size_t i) {
  return fallimento(
      fmt::format("invalid Base64 last symbol {} at offset {}: unused bits not zero", simbolo(testo[i]), i));
}

}  // namespace

std::string codifica(std::string_view byte) {
  std::string fuori;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  fuori.reserve((byte.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= byte.size(); i += 3) {
    uint32_t g = (uint32_t{static_cast<unsigned char>(byte[i])} << 16) |
                 (uint32_t{static_cast<unsigned char>(byte[i + 1])} << 8) | static_cast<unsigned char>(byte[i + 2]);
    fuori += ALFABETO[(g >> 18) & 63];
    fuori += ALFABETO[(g >> 12) & 63];
    fuori += ALFABETO[(g >> 6) & 63];
    fuori += ALFABETO[g & 63];
  }
  std::size_t resto = byte.size() - i;
  if (resto > 0) {
    // The missing bytes count as zero, which leaves the unused bits zero as the decoder demands:
    // the single byte 0x41 gives "QQ==".
    uint32_t g = uint32_t{static_cast<unsigned char>(byte[i])} << 16;
    if (resto == 2) g |= uint32_t{static_cast<unsigned char>(byte[i + 1])} << 8;
    fuori += ALFABETO[(g >> 18) & 63];
    fuori += ALFABETO[(g >> 12) & 63];
    fuori += resto == 2 ? ALFABETO[(g >> 6) & 63] : '=';
    fuori += '=';
  }
  return fuori;
}

std::optional<std::string> decodifica(std::string_view testo) {
  auto r = decodifica_spiegata(testo);
  if (!r) return std::nullopt;
  return std::move(r).valore();
}

Esito<std::string> decodifica_spiegata(std::string_view testo) {
  if (testo.size() % 4 != 0) return fallimento(fmt::format("invalid Base64 length {}", testo.size()));
  std::size_t pad = 0;
  // The length check makes a non-empty text at least 4 long, so size() - 2 stays in range.
  if (!testo.empty() && testo.back() == '=') pad = testo[testo.size() - 2] == '=' ? 2 : 1;
  std::string fuori;
  fuori.reserve(testo.size() / 4 * 3);
  for (std::size_t i = 0; i < testo.size(); i += 4) {
    bool ultimo = i + 4 == testo.size();
    std::size_t simboli = ultimo ? 4 - pad : 4;
    uint32_t g = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      uint8_t v = 0;
      if (j < simboli) {
        v = VALORI[static_cast<unsigned char>(testo[i + j])];
        if (v == FUORI) return simbolo_errato(testo, i + j);  // "=" inside the text lands here too
      }
      // Padding positions shift in zeros, so the output bytes sit at the same bits in every group.
      g = (g << 6) | v;
    }
    // The bits the padding leaves unused must be zero.
    if (simboli == 2 && (g & 0xFFFF) != 0) return bit_non_nulli(testo, i + 1);
    // Three symbols carry 18 bits for 16 of data: "QUI=" passes, while "QUJ=" leaves 0x40 in the
    // low byte and is refused.
    if (simboli == 3 && (g & 0xFF) != 0) return bit_non_nulli(testo, i + 2);
    fuori += static_cast<char>((g >> 16) & 0xFF);
    if (simboli >= 3) fuori += static_cast<char>((g >> 8) & 0xFF);
    if (simboli == 4) fuori += static_cast<char>(g & 0xFF);
  }
  return fuori;
}

}  // namespace motore::base64
