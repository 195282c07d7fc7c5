#include "motore/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace prova_record {

using namespace motore::json;

struct Voce {
  std::string nome;
  std::optional<std::string> nota;
  // An unusual default, so that a test can tell a field left untouched from one set to zero.
  int64_t quando = -5;
};

// The defaults 7, 75, 30.0 and true differ from zero values for the same reason. The number of
// fields shows in the errors of the positional form ("with 10 elements"), so adding one changes
// those expectations.
struct Tutto {
  std::string testo;
  uint64_t grande = 7;
  uint32_t piccolo = 75;
  int64_t con_segno = 0;
  double reale = 30.0;
  bool acceso = true;
  std::vector<std::string> lista;
  // Absent and null both leave this empty, and it is then left out when written; an empty list is
  // a value of its own and is written as [].
  std::optional<std::vector<std::string>> forse;
  std::map<std::string, Voce> mappa;
  std::vector<Voce> voci;
};

// Both descrivi templates live in the namespace of the structs, where argument-dependent lookup
// finds them from the library's own templates. The order of the calls is the order of the keys
// written and of the elements in the positional form.
template <class V>
void descrivi(V& v, Voce& x) {
  v.record("Voce");
  // With richiesto an absent key is an error; the other fields keep the value their initializer
  // gave them.
  v.campo("nome", x.nome, richiesto);
  v.campo("nota", x.nota);
  v.campo("quando", x.quando);
}

template <class V>
void descrivi(V& v, Tutto& t) {
  // This name is what errors quote, as in "expected struct Tutto", just as the key "conSegno"
  // below, not the member's name, is what the JSON text must contain.
  v.record("Tutto");
  v.campo("testo", t.testo, richiesto);
  v.campo("grande", t.grande);
  v.campo("piccolo", t.piccolo);
  v.campo("conSegno", t.con_segno);
  v.campo("reale", t.reale);
  v.campo("acceso", t.acceso);
  v.campo("lista", t.lista);
  v.campo("forse", t.forse);
  v.campo("mappa", t.mappa);
  v.campo("voci", t.voci);
}

// An empty result means the text was accepted, which lets tables mix good and bad cases.
std::string errore_di(std::string_view testo) {
  auto r = leggi_testo<Tutto>(testo);
  return r ? "" : r.errore();
}

TEST(RecordJson, ValoriPredefinitiEChiaviSconosciute) {
  // Unknown keys are skipped with all that is nested in them, and one may even be repeated: the
  // check for duplicates concerns described fields only.
  auto r = leggi_testo<Tutto>(R"({"altro":{"x":[1,{"y":null}]},"testo":"t","altro":3})");
  ASSERT_TRUE(r) << r.errore();
  EXPECT_EQ(r->testo, "t");
  EXPECT_EQ(r->grande, 7u);
  EXPECT_EQ(r->piccolo, 75u);
  EXPECT_EQ(r->reale, 30.0);
  EXPECT_TRUE(r->acceso);
  EXPECT_FALSE(r->forse.has_value());
  // The output lists the defaults too, empty list and map included. Only the empty optional is
  // missing, and the real keeps its ".0".
  EXPECT_EQ(scrivi_testo(*r), R"({"testo":"t","grande":7,"piccolo":75,"conSegno":0,"reale":30.0,"acceso":true,)"
                              R"("lista":[],"mappa":{},"voci":[]})");
}

TEST(RecordJson, ErroriDelRecord) {
  struct Caso {
    const char* testo;
    const char* errore;
  };
  // A missing field can be known only at the closing brace, so its error points there: column 2
  // for "{}". Keys are compared with case, so "Testo" is merely an unknown key. A duplicate is
  // refused at the colon after the second key, before its value is read. Values of unknown keys
  // are still checked as JSON, hence the trailing comma error, and null is accepted only where the
  // field is optional.
  const Caso casi[] = {
      {R"({})", "missing field `testo` at line 1 column 2"},
      {R"({"Testo":"x"})", "missing field `testo` at line 1 column 13"},
      {R"({"testo":"a","testo":"a"})", "duplicate field `testo` at line 1 column 21"},
      {R"({"testo":"a","voci":[{"nota":"n"}]})", "missing field `nome` at line 1 column 33"},
      {R"({"testo":"a","altro":[1,]})", "trailing comma at line 1 column 25"},
      {R"("x")", "invalid type: string \"x\", expected struct Tutto at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Tutto at line 1 column 4"},
      {R"({"testo":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"testo":"a","lista":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"testo":"a","lista":[1]})", "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"({"testo":"a","mappa":[]})", "invalid type: sequence, expected a map at line 1 column 22"},
      {R"({"testo":"a","acceso":1})", "invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {R"({"testo":"a","acceso":null})", "invalid type: null, expected a boolean at line 1 column 26"},
      {R"({"testo":"a"} x)", "trailing characters at line 1 column 15"},
  };
  for (const Caso& c : casi) EXPECT_EQ(errore_di(c.testo), c.errore) << c.testo;
}

// A huge value in the wrong place gives a short error text: the quotation
// is cut after 200 characters, on a character boundary, marked with "…".
TEST(RecordJson, GliErroriCitanoAlPiuDuecentoCaratteri) {
  const std::string PUNTINI = "\xE2\x80\xA6";
  std::string cento_e;
  // One hundred characters but two hundred bytes. After a hundred "a" they reach exactly 200
  // characters in 300 bytes, so a cut counted in bytes would drop half of them and fail the third
  // case.
  for (int i = 0; i < 100; ++i) cento_e += "\xC3\xA8";
  struct Caso {
    std::string campo_valore;
    std::string errore;
  };
  const std::string enorme(2'000'000, 'z');
  // A string of exactly 200 characters is quoted whole, without the ellipsis. Numbers are quoted
  // as they were spelled, digits and point counted alike: "1" with 199 zeros, or "0." with 198
  // fives. The huge exponent gives a type error and not a range error, because a number where a
  // string is expected is never converted.
  const std::vector<Caso> casi = {
      {"\"grande\":\"" + enorme + "\"",
       "invalid type: string \"" + std::string(200, 'z') + PUNTINI + "\", expected u64"},
      {"\"grande\":\"" + std::string(200, 'z') + "\"",
       "invalid type: string \"" + std::string(200, 'z') + "\", expected u64"},
      {"\"acceso\":\"" + std::string(100, 'a') + cento_e + "\\n" + enorme + "\"",
       "invalid type: string \"" + std::string(100, 'a') + cento_e + PUNTINI + "\", expected a boolean"},
      {"\"grande\":1" + std::string(1'000'000, '0'),
       "invalid type: floating point `1" + std::string(199, '0') + PUNTINI + "`, expected u64"},
      {"\"lista\":[0." + std::string(300, '5') + "]",
       "invalid type: floating point `0." + std::string(198, '5') + PUNTINI + "`, expected a string"},
      {"\"lista\":[1e" + std::string(300, '9') + "]",
       "invalid type: floating point `1e" + std::string(198, '9') + PUNTINI + "`, expected a string"},
  };
  for (const Caso& c : casi) {
    std::string e = errore_di("{\"testo\":\"a\"," + c.campo_valore + "}");
    // Only the message is compared, since the position depends on the length of the input. The
    // printed case is cut to 40 characters to keep a failure readable.
    EXPECT_EQ(e.substr(0, e.find(" at line")), c.errore) << c.campo_valore.substr(0, 40);
  }
}

TEST(RecordJson, NumeriStretti) {
  struct Caso {
    std::string campo_valore;
    std::string errore;  // "" when accepted
  };
  // Two kinds of refusal: "invalid type" when the number is not an integer, or is too large for
  // both 64-bit types and so counts as floating point, and "invalid value" when an integer does
  // not fit the field. That is why 18446744073709551616 is a type error for u64 while 4294967296
  // is a value error for u32. "-0" is refused for unsigned fields because of its sign. A real
  // field takes integers, lets 1e-400 underflow and refuses 1e400.
  const std::vector<Caso> casi = {
      {R"("grande":18446744073709551615)", ""},
      {R"("grande":18446744073709551616)", "invalid type: floating point `18446744073709551616`, expected u64"},
      {R"("grande":4096.0)", "invalid type: floating point `4096.0`, expected u64"},
      {R"("grande":1e3)", "invalid type: floating point `1e3`, expected u64"},
      {R"("grande":-1)", "invalid value: integer `-1`, expected u64"},
      {R"("grande":-0)", "invalid value: integer `-0`, expected u64"},
      {R"("grande":"5")", "invalid type: string \"5\", expected u64"},
      {R"("piccolo":4294967295)", ""},
      {R"("piccolo":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("piccolo":5000000000)", "invalid value: integer `5000000000`, expected u32"},
      {R"("conSegno":-9223372036854775808)", ""},
      {R"("conSegno":9223372036854775807)", ""},
      {R"("conSegno":9223372036854775808)", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("conSegno":1.5)", "invalid type: floating point `1.5`, expected i64"},
      {R"("reale":2)", ""},
      {R"("reale":-7)", ""},
      {R"("reale":1e-400)", ""},
      {R"("reale":1e400)", "number out of range"},
      {R"("reale":-1e400)", "number out of range"},
      {R"("reale":true)", "invalid type: boolean `true`, expected f64"},
  };
  for (const Caso& c : casi) {
    std::string testo = "{\"testo\":\"a\"," + c.campo_valore + "}";
    std::string e = errore_di(testo);
    if (c.errore.empty()) {
      EXPECT_EQ(e, "") << testo;
    } else {
      EXPECT_EQ(e.substr(0, e.find(" at line")), c.errore) << testo;
    }
  }
  auto r = leggi_testo<Tutto>(R"({"testo":"a","reale":2,"grande":18446744073709551615,"conSegno":-9223372036854775808})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reale, 2.0);
  EXPECT_EQ(r->grande, UINT64_MAX);
  EXPECT_EQ(r->con_segno, INT64_MIN);
  // The surrounding commas pin the whole value: an integer read into a real field is written back
  // as a real.
  EXPECT_NE(scrivi_testo(*r).find(",\"reale\":2.0,"), std::string::npos);
}

TEST(RecordJson, FormaPerPosizione) {
  // Array elements fill the fields in the order of descrivi, and those left over keep their
  // defaults.
  auto corta = leggi_testo<Tutto>(R"(["t", 1, 2])");
  ASSERT_TRUE(corta) << corta.errore();
  EXPECT_EQ(corta->testo, "t");
  EXPECT_EQ(corta->grande, 1u);
  EXPECT_EQ(corta->piccolo, 2u);
  EXPECT_EQ(corta->reale, 30.0);
  EXPECT_EQ(errore_di("[]"), "invalid length 0, expected struct Tutto with 10 elements at line 1 column 2");
  // The extra element is read and counted before the refusal, so the error gives the true length,
  // 11, at the closing bracket. Likewise "[]" above fails because even the required first field is
  // absent.
  EXPECT_EQ(errore_di(R"(["t",1,2,3,4.5,true,[],null,{},[],"di troppo"])"),
            "invalid length 11, expected struct Tutto with 10 elements at line 1 column 46");
  auto voce = leggi_testo<Tutto>(R"({"testo":"t","voci":[["a"],["b",null,3],["c","n"]]})");
  ASSERT_TRUE(voce) << voce.errore();
  ASSERT_EQ(voce->voci.size(), 3u);
  // Here null holds the place of the optional second field, so that 3 reaches the third.
  EXPECT_EQ(voce->voci[1].quando, 3);
  EXPECT_FALSE(voce->voci[1].nota);
  EXPECT_EQ(voce->voci[2].nota, "n");
  EXPECT_EQ(voce->voci[0].quando, -5);
  EXPECT_EQ(errore_di(R"({"testo":"t","voci":[[]]})"),
            "invalid length 0, expected struct Voce with 3 elements at line 1 column 23");
}

TEST(RecordJson, FacoltativiEMappe) {
  auto r = leggi_testo<Tutto>(
      R"({"testo":"t","forse":[],"mappa":{"b":{"nome":"1"},"a":{"nome":"2","nota":null},"b":{"nome":"3"}}})");
  ASSERT_TRUE(r) << r.errore();
  ASSERT_TRUE(r->forse.has_value());
  EXPECT_TRUE(r->forse->empty());
  ASSERT_EQ(r->mappa.size(), 2u);
  EXPECT_EQ(r->mappa["b"].nome, "3");  // the last of a repeated key wins
  EXPECT_FALSE(r->mappa["a"].nota);
  // Keys come out in the sorted order of std::map, "a" before "b", whatever the order in the
  // input. The null nota is not written.
  EXPECT_EQ(scrivi_testo(*r), R"({"testo":"t","grande":7,"piccolo":75,"conSegno":0,"reale":30.0,"acceso":true,)"
                              R"("lista":[],"forse":[],"mappa":{"a":{"nome":"2","quando":-5},"b":{"nome":"3",)"
                              R"("quando":-5}},"voci":[]})");
  auto nullo = leggi_testo<Tutto>(R"({"testo":"t","forse":null})");
  ASSERT_TRUE(nullo);
  EXPECT_FALSE(nullo->forse.has_value());
  // A repeated key of a map whose first value was faulty still fails.
  EXPECT_NE(errore_di(R"({"testo":"t","mappa":{"a":{"nota":"x"},"a":{"nome":"y"}}})"), "");
}

TEST(RecordJson, SenzaPosizioni) {
  // Without positions the same message comes without its " at line ... column ..." ending.
  auto r = leggi_testo<Tutto>("{}", OpzioniLettura{.posizioni = false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "missing field `testo`");
}

// With quotations off no value of any kind shows in an error text.
TEST(RecordJson, SenzaCitazioniNessunValore) {
  const OpzioniLettura segreto{.posizioni = false, .citazioni = false};
  struct Caso {
    const char* testo;
    const char* errore;
  };
  const Caso casi[] = {
      {R"({"testo":12345})", "invalid type: an integer, expected a string"},
      {R"({"testo":-12345})", "invalid type: an integer, expected a string"},
      {R"({"testo":1.5e300})", "invalid type: a floating point, expected a string"},
      {R"({"testo":"t","grande":"98765"})", "invalid type: a string, expected u64"},
      {R"({"testo":"t","piccolo":98765432109})", "invalid value: an integer, expected u32"},
      {R"({"testo":"t","grande":-98765})", "invalid value: an integer, expected u64"},
  };
  for (const Caso& c : casi) {
    auto r = leggi_testo<Tutto>(c.testo, segreto);
    ASSERT_FALSE(r) << c.testo;
    EXPECT_EQ(r.errore(), c.errore) << c.testo;
  }
}

TEST(RecordJson, MembriGrezzi) {
  auto r = membri_grezzi(" {\"a\" : [1, {\"b\":\"}\"}] ,\"c\":\"x\\\"y\",\"a\":null, \"d\":-2.5e3 } ");
  ASSERT_TRUE(r) << r.errore();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].chiave, "a");
  EXPECT_EQ((*r)[0].valore, " [1, {\"b\":\"}\"}]");
  EXPECT_EQ((*r)[1].chiave, "c");
  EXPECT_EQ((*r)[1].valore, "\"x\\\"y\"");
  EXPECT_EQ((*r)[2].chiave, "a");
  EXPECT_EQ((*r)[2].valore, "null");
  EXPECT_EQ((*r)[3].valore, "-2.5e3");
  // Each value reads back by itself.
  auto lista = leggi_testo<std::vector<std::optional<Voce>>>((*r)[0].valore);
  EXPECT_FALSE(lista) << "[1, ...] is no list of Voce";
  EXPECT_EQ(*leggi_testo<std::string>((*r)[1].valore), "x\"y");

  // A JSON value that is no object has no member; a text that is no JSON
  // is an error.
  for (const char* t : {"[1,{\"a\":2}]", "null", "\"a\"", "3"}) {
    auto v = membri_grezzi(t);
    ASSERT_TRUE(v) << t;
    EXPECT_TRUE(v->empty()) << t;
  }
  for (const char* t : {"", "{", "{\"a\":1,}", "{\"a\":1} x", "[1,", "{\"a\"}"}) {
    EXPECT_FALSE(membri_grezzi(t)) << t;
  }
  auto e = membri_grezzi("{\"a\":tru}", OpzioniLettura{.posizioni = false});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.errore(), "expected ident");
}

TEST(RecordJson, ScritturaIndentata) {
  Tutto t;
  t.testo = "a\"b\\c\n\x01/\xC3\xA8";
  t.lista = {"x", "y"};
  t.mappa["k"] = Voce{"n", "nota", 1};
  EXPECT_EQ(scrivi_testo(t, Stile::Indentato),
            "{\n"
            "  \"testo\": \"a\\\"b\\\\c\\n\\u0001/\xC3\xA8\",\n"
            "  \"grande\": 7,\n"
            "  \"piccolo\": 75,\n"
            "  \"conSegno\": 0,\n"
            "  \"reale\": 30.0,\n"
            "  \"acceso\": true,\n"
            "  \"lista\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"mappa\": {\n"
            "    \"k\": {\n"
            "      \"nome\": \"n\",\n"
            "      \"nota\": \"nota\",\n"
            "      \"quando\": 1\n"
            "    }\n"
            "  },\n"
            "  \"voci\": []\n"
            "}");
}

TEST(ScrittoreJson, EscapeEReali) {
  std::string s;
  // The length is given because the literal holds a zero byte, at which the string would otherwise
  // end.
  aggiungi_testo_json(s, std::string("\"\\\b\f\n\r\t\x00\x1f\x7f", 10));
  EXPECT_EQ(s, "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\x7f\"");
  struct Caso {
    double x;
    const char* testo;
  };
  // A real that would look like an integer gets ".0", so 30 becomes "30.0", while 1e+21 is already
  // recognizable by its exponent. Infinity and NaN have no JSON form and become null.
  const Caso casi[] = {
      {0.0, "0.0"},   {30.0, "30.0"},  {2.5, "2.5"},     {0.1, "0.1"},
      {-0.0, "-0.0"}, {1e21, "1e+21"}, {-7.0, "-7.0"},   {123456789.0, "123456789.0"},
      {1.0 / 3, "0.3333333333333333"}, {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Caso& c : casi) EXPECT_EQ(testo_reale(c.x), c.testo);
}

TEST(ScrittoreJson, SempreUtf8Valido) {
  struct Caso {
    std::string testo;
    std::string atteso;  // between the quotation marks
  };
  const std::string FFFD = "\xEF\xBF\xBD";
  // One replacement character stands for each maximal broken piece. E2 82 is a proper beginning of
  // a sequence and counts once; C0 can begin nothing and A0 may not follow ED, so there each byte
  // counts by itself. U+FFFF in the first row is a noncharacter but well-formed, and passes
  // unchanged.
  const Caso casi[] = {
      {"caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF",
       "caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF"},
      {"caf\xE9.txt", "caf" + FFFD + ".txt"},                   // Latin-1
      {"\xC3", FFFD},                                          // cut at the end
      {"\xE2\x82", FFFD},                                      // one maximal subpart
      {"\xE2\x82\"x", FFFD + "\\\"x"},                      // cut before an escape
      {"\xC0\xAF", FFFD + FFFD},                               // overlong
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},                    // a surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},         // above U+10FFFF
      {"\x80\xBF\n\xFF", FFFD + FFFD + "\\n" + FFFD},
  };
  for (const Caso& c : casi) {
    std::string s;
    aggiungi_testo_json(s, c.testo);
    EXPECT_EQ(s, "\"" + c.atteso + "\"") << c.testo;
    // What the writer emits its own reader takes, as a value and as a key.
    EXPECT_TRUE(leggi_testo<std::string>(s)) << c.testo;
    std::string oggetto;
    Scrittore w(oggetto);
    w.inizio_oggetto();
    w.chiave(c.testo);
    w.testo(c.testo);
    w.fine_oggetto();
    auto letto = leggi_testo<std::map<std::string, std::string>>(oggetto);
    ASSERT_TRUE(letto) << letto.errore();
    // The key and the value started from the same bytes, so equality shows that both go through
    // the same repair.
    EXPECT_EQ(letto->begin()->first, letto->begin()->second);
  }
}

TEST(ScrittoreJson, ScaricaAPezzi) {
  std::string buffer, raccolto;
  int pezzi = 0;
  Scrittore w(buffer);
  // The callback receives the text gathered so far each time it passes 16 bytes, and returns true
  // to go on.
  w.scarica_oltre(16, [&](std::string_view p) {
    raccolto.append(p);
    ++pezzi;
    return true;
  });
  w.inizio_lista();
  for (int i = 0; i < 100; ++i) {
    w.inizio_lista();
    w.naturale(static_cast<uint64_t>(i));
    w.fine_lista();
  }
  w.fine_lista();
  // concludi hands over what is still below the threshold; without it the closing bracket would
  // stay in the buffer.
  EXPECT_TRUE(w.concludi());
  // The whole output is 491 bytes, so more than ten pieces means an average below 45 bytes: the
  // buffer really is emptied along the way.
  EXPECT_GT(pezzi, 10);
  EXPECT_EQ(raccolto.substr(0, 12), "[[0],[1],[2]");
  EXPECT_EQ(raccolto.back(), ']');

  std::string b2;
  Scrittore guasto(b2);
  // A callback that returns false marks the output as failed. The writer goes on accepting calls,
  // and the failure comes out in the result of concludi.
  guasto.scarica_oltre(0, [](std::string_view) { return false; });
  guasto.inizio_lista();
  guasto.fine_lista();
  EXPECT_FALSE(guasto.concludi());
}

}  // namespace prova_record
