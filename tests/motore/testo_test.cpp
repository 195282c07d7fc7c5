#include "motore/testo.hpp"

#include <gtest/gtest.h>

namespace motore::testo {
namespace {

TEST(Testo, Minuscolo) {
  struct Caso {
    const char* testo;
    const char* atteso;
  };
  const Caso casi[] = {
      {"Node_Modules", "node_modules"},
      {"", ""},
      {"ÀÉÎ Ω", "àéî ω"},
      {"\xC4\xB0", "i\xCC\x87"},     // İ: full mapping, two characters
      {"\xE1\xBA\x9E", "\xC3\x9F"},  // ẞ
      {"ΣΑΣ", "σας"},                // final sigma
      {"a\xff", "a\xEF\xBF\xBD"},
  };
  for (const Caso& c : casi) EXPECT_EQ(minuscolo(c.testo), c.atteso) << c.testo;
  EXPECT_EQ(minuscolo(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Testo, Maiuscolo) {
  struct Caso {
    const char* testo;
    const char* atteso;
  };
  const Caso casi[] = {
      {"c", "C"},
      {"\\\\?\\c", "\\\\?\\C"},
      {"", ""},
      {"àéî ω", "ÀÉÎ Ω"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},        // ß: full mapping, two characters
      {"\xC4\xB1", "I"},  // dotless ı
      {"z\xff", "Z\xEF\xBF\xBD"},
  };
  for (const Caso& c : casi) EXPECT_EQ(maiuscolo(c.testo), c.atteso) << c.testo;
}

TEST(Testo, SenzaSpazi) {
  EXPECT_EQ(senza_spazi("  a b \t\r\n"), "a b");
  EXPECT_EQ(senza_spazi("\xE3\x80\x80x\xC2\xA0\xE2\x80\xA9"), "x");  // U+3000, U+00A0, U+2029
  EXPECT_EQ(senza_spazi("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");          // U+200B is not white space
  EXPECT_EQ(senza_spazi(" \xff "), "\xff");
  EXPECT_EQ(senza_spazi("   "), "");
  EXPECT_EQ(senza_spazi(""), "");
}

}  // namespace
}  // namespace motore::testo
