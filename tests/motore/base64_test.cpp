/*
 * Checks a strict Base64 codec: every byte string has one accepted text, and any other spelling is
 * refused. decodifica only says whether the text was valid, decodifica_spiegata also gives the
 * reason, and both must refuse the same inputs.
 */
#include "motore/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace motore::base64 {
namespace {

TEST(Base64, VettoriDelloStandard) {
  const std::pair<const char*, const char*> casi[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [byte, testo] : casi) {
    EXPECT_EQ(codifica(byte), testo);
    auto d = decodifica(testo);
    ASSERT_TRUE(d) << testo;
    EXPECT_EQ(*d, byte);
  }
}

TEST(Base64, SoloIlTestoCanonico) {
  const char* rifiutati[] = {
      "Zg",            // padding missing
      "Zg=",           // wrong length
      "Zm9",           // wrong length
      "Zh==",          // unused bits of the last symbol not zero
      "Zm9=",          // the same with one "="
      "Zg=a",          // "=" before the end
      "Z===",          // three "="
      "====",          // padding only
      "Zm9v====",      // a whole group of padding
      "Zg==Zg==",      // padding in the middle
      " Zg==",         // blanks
      "Zg==\n",        // line break
      "Zm 9v",         // blank inside
      "Zm-_",          // URL-safe alphabet
      "Zm9v\xc3\xa9",  // non-ASCII
  };
  for (const char* t : rifiutati) EXPECT_FALSE(decodifica(t)) << t;
  // The explicit length keeps the NUL in the text; as a C string it would end at "Zm9" and fail
  // for its length instead.
  EXPECT_FALSE(decodifica(std::string_view("Zm9\0", 4)));  // NUL
}

TEST(Base64, IlMotivoDelRifiuto) {
  // The length is judged first, then the symbols from left to right, so the offset names the first
  // bad one. Unused bits come last: "h" is 33, binary 100001, and before "==" its low four bits
  // must be zero; "9" is 61, binary 111101, and before "=" its low two bits must be.
  const std::pair<std::string_view, const char*> casi[] = {
      {"Zg=", "invalid Base64 length 3"},
      {"Zm9vY", "invalid Base64 length 5"},
      {"Zg=a", "invalid Base64 symbol '=' at offset 2"},
      {"Z===", "invalid Base64 symbol '=' at offset 1"},
      {"Zg==Zg==", "invalid Base64 symbol '=' at offset 2"},
      {"Zm 9", "invalid Base64 symbol 0x20 at offset 2"},
      {"Zm9v\xc3\xa9==", "invalid Base64 symbol 0xc3 at offset 4"},
      {"Zm-_", "invalid Base64 symbol '-' at offset 2"},
      {"Zh==", "invalid Base64 last symbol 'h' at offset 1: unused bits not zero"},
      {"Zm9vZm9=", "invalid Base64 last symbol '9' at offset 6: unused bits not zero"},
  };
  for (const auto& [testo, errore] : casi) {
    auto r = decodifica_spiegata(testo);
    ASSERT_FALSE(r) << testo;
    EXPECT_EQ(r.errore(), errore);
    EXPECT_FALSE(decodifica(testo));
  }
  EXPECT_EQ(decodifica_spiegata("Zm9vYg==").valore(), "foob");
}

TEST(Base64, AndataERitornoPerOgniLunghezza) {
  // The fixed seed repeats the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 gen(7);
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string byte(n, '\0');
    for (char& c : byte) c = static_cast<char>(gen());
    std::string t = codifica(byte);
    // Each started group of three bytes takes four symbols: 4 bytes give 6 / 3 * 4 = 8.
    EXPECT_EQ(t.size(), (n + 2) / 3 * 4);
    auto d = decodifica(t);
    ASSERT_TRUE(d) << n;
    EXPECT_EQ(*d, byte);
  }
  EXPECT_EQ(codifica(std::string(32, '\0')).size(), 44u);
}

}  // namespace
}  // namespace motore::base64
