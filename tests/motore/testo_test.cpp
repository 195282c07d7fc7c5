#include "motore/testo.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace motore::testo {
namespace {

TEST(Testo, Esadecimale) {
  EXPECT_EQ(esadecimale(std::string("\x00\xab\x0f\xf0", 4)), "00ab0ff0");
  EXPECT_EQ(esadecimale(""), "");
  std::string tutti;
  for (int i = 0; i < 256; ++i) tutti.push_back(static_cast<char>(i));
  std::string atteso;
  for (int i = 0; i < 256; ++i) atteso += fmt::format("{:02x}", i);
  EXPECT_EQ(esadecimale(tutti), atteso);
}

// Percent-encoding and back: "+" is a blank only where asked, a "%" without
// two hexadecimal digits after it does not decode.
TEST(Testo, Percento) {
  std::string tutti;
  for (int i = 0; i < 256; ++i) tutti.push_back(static_cast<char>(i));
  for (bool barre : {false, true}) {
    for (bool piu : {false, true}) EXPECT_EQ(decodifica_percento(codifica_percento(tutti, barre), piu), tutti);
  }
  EXPECT_EQ(codifica_percento("a/b c+"), "a%2Fb%20c%2B");
  EXPECT_EQ(codifica_percento("a/b c+", true), "a/b%20c%2B");
  EXPECT_EQ(decodifica_percento("a+b%2b%2F%c3%BC", false), "a+b+/\xc3\xbc");
  EXPECT_EQ(decodifica_percento("a+b%2b", true), "a b+");
  for (std::string_view rotto : {"%", "%4", "a%4", "%4g", "%g4", "% 41"}) {
    EXPECT_EQ(decodifica_percento(rotto, false), std::nullopt) << rotto;
  }
  EXPECT_EQ(cifra_esadecimale('0'), 0);
  EXPECT_EQ(cifra_esadecimale('f'), 15);
  EXPECT_EQ(cifra_esadecimale('F'), 15);
  EXPECT_EQ(cifra_esadecimale('g'), -1);
}

// On a terminal every control character and every byte that is not UTF-8
// shows as \xNN, byte by byte; the rest is left as it is.
TEST(Testo, PerTerminale) {
  struct Caso {
    std::string riga;
    std::string atteso;
  };
  const Caso casi[] = {
      {"documenti/a.txt", "documenti/a.txt"},
      {"", ""},
      {"caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "caff\xc3\xa8 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"C:\\Users\\x01", "C:\\Users\\x01"},
      {std::string("a\x00" "b", 3), "a\\x00b"},
      {"a\x01" "b", "a\\x01b"},
      {"\x1b[31mrosso\x1b[0m", "\\x1b[31mrosso\\x1b[0m"},
      {"\x1b]0;titolo\x07", "\\x1b]0;titolo\\x07"},
      {"riga\nfalsa\r\ttab", "riga\\x0afalsa\\x0d\\x09tab"},
      {"del\x7f", "del\\x7f"},
      // C1 controls, as UTF-8 code points.
      {"\xc2\x80\xc2\x9b" "2J\xc2\x9f", "\\xc2\\x80\\xc2\\x9b2J\\xc2\\x9f"},
      // Bytes that are not UTF-8: a lone 0x9B (the 8-bit CSI), a cut
      // sequence, an overlong form, a surrogate.
      {"\x9b" "2J", "\\x9b2J"},
      {"a\xff\xfe", "a\\xff\\xfe"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Caso& c : casi) EXPECT_EQ(per_terminale(c.riga), c.atteso) << c.atteso;
}

TEST(Testo, Minuscolo) {
  struct Caso {
    const char* testo;
    const char* atteso;
  };
  // The mapping can change the byte length both ways: U+0130 grows from two bytes to three, U+1E9E
  // shrinks from three to two. Sigma also depends on its place in the word.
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
  // The length is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(minuscolo(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Testo, Maiuscolo) {
  struct Caso {
    const char* testo;
    const char* atteso;
  };
  // The literal with the sharp s is split because a hex escape takes as many hex digits as follow,
  // and the e would be read as one.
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
  // Unlike the case mappings, trimming leaves a broken byte as it is.
  EXPECT_EQ(senza_spazi(" \xff "), "\xff");
  EXPECT_EQ(senza_spazi("   "), "");
  EXPECT_EQ(senza_spazi(""), "");
}

TEST(Testo, SequenzeUtf8) {
  struct Caso {
    const char* testo;
    std::size_t lunghezza;
    bool valida;
  };
  // For a broken sequence the length says how many bytes one replacement stands for. It is at
  // least 1 in these cases, so a loop over the text moves forward.
  const Caso casi[] = {
      {"a", 1, true},
      {"\xC3\xA8x", 2, true},
      {"\xE2\x82\xAC", 3, true},
      {"\xF0\x9F\x98\x80", 4, true},
      {"\xEF\xBF\xBF", 3, true},          // a noncharacter is still a character
      {"\xFF", 1, false},
      {"\x80", 1, false},                  // a lone continuation byte
      {"\xC3", 1, false},                  // cut at the end
      {"\xE2\x82x", 2, false},             // maximal subpart, then the next byte
      {"\xF0\x9F\x98", 3, false},
      {"\xC0\xAF", 1, false},              // overlong
      {"\xED\xA0\x80", 1, false},          // a surrogate
      {"\xF4\x90\x80\x80", 1, false},      // above U+10FFFF
  };
  for (const Caso& c : casi) {
    SequenzaUtf8 q = sequenza_utf8(c.testo, 0);
    EXPECT_EQ(q.lunghezza, c.lunghezza) << c.testo;
    EXPECT_EQ(q.valida, c.valida) << c.testo;
  }
  EXPECT_EQ(sequenza_utf8("ab\xC3\xA8", 2).lunghezza, 2u);
  // E2 82 is cut short by F0 and gives one replacement, the four-byte character stays, and C0 and
  // AF give one each.
  EXPECT_EQ(utf8_con_sostituzione("a\xE2\x82\xF0\x9F\x98\x80\xC0\xAF"),
            "a\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(utf8_valido("caff\xC3\xA8"));
  EXPECT_FALSE(utf8_valido("caff\xE8"));
}

TEST(Testo, CitazioniTagliateSuUnConfineDiCarattere) {
  const std::string PUNTINI = "\xE2\x80\xA6";
  const std::string E = "\xC3\xA8";  // two bytes
  std::string e200, e201;
  for (int i = 0; i < 200; ++i) e200 += E;
  e201 = e200 + E;
  struct Caso {
    std::string valore;
    std::string atteso;
  };
  // The limit counts characters, not bytes: 200 two-byte letters pass uncut, as do 199 letters and
  // one four-byte character. A broken byte counts as one character and is replaced. The ellipsis
  // comes on top of the 200.
  const Caso casi[] = {
      {"", ""},
      {"breve", "breve"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + PUNTINI},
      {e200, e200},
      {e201, e200 + PUNTINI},
      {std::string(199, 'x') + E + "y", std::string(199, 'x') + E + PUNTINI},
      {std::string(199, 'x') + "\xFF" + "y", std::string(199, 'x') + "\xEF\xBF\xBD" + PUNTINI},
      {std::string(199, 'x') + "\xF0\x9F\x98\x80", std::string(199, 'x') + "\xF0\x9F\x98\x80"},
  };
  for (const Caso& c : casi) EXPECT_EQ(citazione(c.valore), c.atteso) << c.valore.size();
  // A huge value gives a short text.
  EXPECT_EQ(citazione(std::string(5'000'000, 'a')), std::string(MASSIMO_CITAZIONE, 'a') + PUNTINI);
  EXPECT_EQ(primi_caratteri(e201, 3), E + E + E);
  EXPECT_EQ(primi_caratteri("ab", 5), "ab");
}

}  // namespace
}  // namespace motore::testo
