/*
 * Checks the streaming JSON reader along its two routes: skipping a whole value while validating
 * it, and pulling events one by one. Skipping is reduced to an error string that tables compare
 * exactly, position included. Pulling is reduced to a compact trace, so that reading from memory
 * and reading from a source that delivers small pieces can be compared for equality. The last test
 * mutates valid documents at random and takes nlohmann's verdict as the reference.
 */
#include "motore/json/lettore.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace motore::json {
namespace {

// Reads the whole text as one value, checking it; the error text or "".
std::string controlla(std::string_view testo) {
  // salta_valore consumes one value and fine then requires that nothing but blanks follows;
  // without the second call "{} {}" would pass. The reader reports faults by throwing, and since
  // no expected error text is empty, "" can stand for acceptance.
  try {
    Lettore l(testo);
    l.salta_valore();
    l.fine();
    return "";
  } catch (const ErroreLettura& e) {
    return e.testo();
  }
}

// A stream that hands out its text a few bytes at a time.
class FonteAPezzi : public Fonte {
 public:
  // A piece size of 0 would make leggi return 0 at once, which is also how it reports the end of
  // the text.
  FonteAPezzi(std::string testo, std::size_t pezzo) : testo_(std::move(testo)), pezzo_(pezzo) {}
  std::ptrdiff_t leggi(char* d, std::size_t n) override {
    // The smallest of three bounds: the caller's buffer, the piece size and what is left. Five
    // bytes in pieces of two come out as 2, 2, 1 and then 0. pos_ never passes the size, so the
    // unsigned subtraction cannot wrap.
    std::size_t k = std::min({n, pezzo_, testo_.size() - pos_});
    std::copy_n(testo_.data() + pos_, k, d);
    pos_ += k;
    return static_cast<std::ptrdiff_t>(k);
  }
  std::string errore() const override { return "guasto"; }

 private:
  std::string testo_;
  std::size_t pezzo_;
  std::size_t pos_ = 0;
};

// Every event of the text, as a compact trace.
std::string traccia(Lettore& l) {
  // The text {"a":[1,true]} becomes {K(a)[N(1)T]}. The loop ends only at FineTesto or when the
  // reader throws, and the strings are copied into the trace before the next event is pulled.
  std::string t;
  for (;;) {
    Evento e = l.prossimo();
    switch (e) {
      case Evento::InizioOggetto: t += "{"; break;
      case Evento::FineOggetto: t += "}"; break;
      case Evento::InizioLista: t += "["; break;
      case Evento::FineLista: t += "]"; break;
      case Evento::Chiave: t += "K(" + l.testo() + ")"; break;
      case Evento::Testo: t += "S(" + l.testo() + ")"; break;
      case Evento::Numero: t += "N(" + std::string(l.numero()) + ")"; break;
      case Evento::Vero: t += "T"; break;
      case Evento::Falso: t += "F"; break;
      case Evento::Nullo: t += "0"; break;
      case Evento::FineTesto: return t;
    }
  }
}

TEST(LettoreJson, AccettaJsonValido) {
  // The number one above the largest uint64 is still valid syntax, because range matters only on
  // conversion. Byte 0x7F may stand unescaped, since JSON forbids raw control characters only
  // below 0x20.
  const char* validi[] = {
      "0", "-0", "1.5e-3", "-12.0E+7", "true", "false", "null", "\"\"", "[]", "{}", " \t\r\n[1 , 2]\n",
      R"({"a":{"b":[1,{"c":null}]},"d":"\u00e8\ud83d\ude00\/\b\f\n\r\t\"\\"})", "\"caff\xC3\xA8 \xF0\x9F\x98\x80\"",
      "18446744073709551616", "\"\x7F\"",
  };
  for (const char* t : validi) EXPECT_EQ(controlla(t), "") << t;
}

TEST(LettoreJson, RifiutaJsonNonValido) {
  struct Caso {
    std::string testo;
    std::string errore;
  };
  const std::vector<Caso> casi = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xC0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xE2\x82\"", "invalid UTF-8 in string at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,\n2,\n{\"x\":tru}]", "expected ident at line 3 column 9"},
      {"// no\n1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[[1]", "EOF while parsing a list at line 1 column 4"},
  };
  for (const Caso& c : casi) EXPECT_EQ(controlla(c.testo), c.errore) << c.testo;
}

TEST(LettoreJson, LimitaLaProfondita) {
  // The limit is 128 open brackets. The 129th is refused as soon as it is read, at column 129,
  // before any closing bracket is seen.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  std::string troppo = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(controlla(ok), "");
  EXPECT_EQ(controlla(troppo), "recursion limit exceeded at line 1 column 129");
  // Deep input must not exhaust the stack.
  EXPECT_NE(controlla(std::string(1'000'000, '[')), "");
}

TEST(LettoreJson, ClassificaINumeri) {
  struct Caso {
    const char* testo;
    TipoNumero tipo;
  };
  // The spelling decides the type before the value does: a fraction or exponent makes a number
  // Reale even if it is whole, and a minus sign makes "-0" Negativo. Integers that fit neither
  // uint64 nor, with a minus sign, int64 fall back to Reale.
  const Caso casi[] = {
      {"0", TipoNumero::Naturale},  {"18446744073709551615", TipoNumero::Naturale},
      {"18446744073709551616", TipoNumero::Reale}, {"-9223372036854775808", TipoNumero::Negativo},
      {"-9223372036854775809", TipoNumero::Reale}, {"-0", TipoNumero::Negativo},
      {"4096.0", TipoNumero::Reale}, {"1e3", TipoNumero::Reale},
  };
  for (const Caso& c : casi) {
    Lettore l(c.testo);
    ASSERT_EQ(l.prossimo(), Evento::Numero);
    EXPECT_EQ(l.tipo_numero(), c.tipo) << c.testo;
    EXPECT_EQ(l.numero(), c.testo);
  }
  Lettore massimo("18446744073709551615");
  massimo.prossimo();
  EXPECT_EQ(massimo.naturale(), UINT64_MAX);
  Lettore minimo("-9223372036854775808");
  minimo.prossimo();
  EXPECT_EQ(minimo.negativo(), INT64_MIN);
}

TEST(LettoreJson, UnFlussoAPezziDaGliStessiEventi) {
  // The samples put keys, escapes, raw multi-byte characters, literals and a long number where a
  // piece can end inside them. The last one, at 200,000 letters, is longer than the largest piece.
  const std::string testi[] = {
      R"({"chiave lunga \u00e8":["caff\u00e8",12345678901234567890,-1.5e10,true,false,null],"x":{}})",
      "[\"\xF0\x9F\x98\x80\xC3\xA8\", \"\\ud83d\\ude00\"]\n\n  ",
      std::string("\"") + std::string(200'000, 'a') + "\"",
  };
  for (const std::string& t : testi) {
    Lettore intero(t);
    std::string attesa = traccia(intero);
    // With pieces of one byte every token is split at every possible place; 65536 hands over each
    // of the two short texts in one go.
    for (std::size_t pezzo : {1u, 2u, 3u, 7u, 65536u}) {
      FonteAPezzi fonte(t, pezzo);
      Lettore l(fonte);
      EXPECT_EQ(traccia(l), attesa) << "pezzo " << pezzo;
    }
  }
  // Positions are counted across pieces too.
  FonteAPezzi fonte("[1,\n2,\n{\"x\":tru}]", 2);
  Lettore l(fonte);
  try {
    l.salta_valore();
    FAIL();
  } catch (const ErroreLettura& e) {
    EXPECT_EQ(e.testo(), "expected ident at line 3 column 9");
  }
}

TEST(LettoreJson, UnGuastoDellaFonteEUnErrore) {
  class Guasta : public Fonte {
   public:
    std::ptrdiff_t leggi(char* d, std::size_t) override {
      // The first call delivers "[" and later ones fail, so the fault arrives in the middle of a
      // list. Taken for an end of input, it would be reported as a truncated list instead of a
      // read error.
      if (volte_++ > 0) return -1;
      *d = '[';
      return 1;
    }
    std::string errore() const override { return "disco rotto"; }
    int volte_ = 0;
  } fonte;
  Lettore l(fonte);
  try {
    l.salta_valore();
    FAIL();
  } catch (const ErroreLettura& e) {
    EXPECT_EQ(e.messaggio, "read error: disco rotto");
  }
}

// Our reader accepts exactly what a conforming reader accepts: mutations of
// valid documents, checked against nlohmann's strict parser.
TEST(LettoreJson, AccettaLoStessoDiUnLettoreConforme) {
  const std::string semi[] = {
      R"({"bucket":"b","sorgenti":[{"nome":"a","percorso":"~/x","soloFile":null}],"n":-1.25e-3})",
      R"([0,1,-0,"\u00e8\ud83d\ude00",true,false,null,{"":[]}])",
      "{\"\xC3\xA8\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\",\"k\":\"a\\\"b\\\\c\\/\\n\"}",
  };
  // Besides punctuation, digits and the letters of the literals, the alphabet holds a control
  // character and single bytes of UTF-8 sequences, so that mutations also break the encoding.
  const std::string alfabeto = "{}[]:,\"\\/-+.0123456789eEtrufalsn \t\r\nx\x01\x80\xC3\xA8\xED\xF0";
  // The fixed seed and the plain modulo give the same documents on every run, since the standard
  // fixes the output of mt19937 but not that of its distributions.
  std::mt19937 caso(20261221);
  for (int i = 0; i < 30000; ++i) {
    std::string t = semi[caso() % 3];
    int modifiche = 1 + static_cast<int>(caso() % 3);
    // The check for an empty text guards the modulo below against division by zero, should
    // erasures ever use up a short seed.
    for (int m = 0; m < modifiche && !t.empty(); ++m) {
      std::size_t pos = caso() % t.size();
      char c = alfabeto[caso() % alfabeto.size()];
      switch (caso() % 3) {
        case 0: t[pos] = c; break;
        case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
        default: t.erase(pos, 1);
      }
    }
    // Only acceptance is compared, not the error text. Three edits add at most three levels of
    // nesting, so the reader's depth limit cannot cause a disagreement here.
    bool nostro = controlla(t).empty();
    bool conforme = nlohmann::json::accept(t);
    ASSERT_EQ(nostro, conforme) << "testo: " << t;
  }
}

}  // namespace
}  // namespace motore::json
