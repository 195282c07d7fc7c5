/*
 * Checks how a run record is turned into text, read back, and kept in two files of the state
 * folder: the latest run and a history with one line per run. One sample record and its two
 * expected texts are the base from which most cases are derived, by editing a field or cutting and
 * replacing parts of the text. The file tests share a fixture that points the state folder at a
 * temporary place, so they write through the same calls the program uses and then compare raw
 * bytes. The history tests check that a bad line costs only itself.
 */
#include "motore/stato/riepilogo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;

// The values are picked to strain the writer and reader. invariati is 2^64 - 1, which neither a
// signed 64-bit integer nor a double can hold exactly; errori holds quotes, a backslash, a line
// feed, a tab, a control byte and a two-byte character; avvisi is empty. errore is left unset, so
// the expected texts below have no such member. A change here must be repeated in both constants.
Riepilogo esempio() {
  Riepilogo r;
  r.quando = "2026-03-05T10:00:00.123456700+00:00";
  r.esito = "con errori";
  r.caricati = 3;
  r.nuovi = 2;
  r.invariati = 18446744073709551615u;
  r.rimandati = 0;
  r.cancellati = 1;
  r.saltati = 4;
  r.errori = {"doc/a \"b\".txt: negato\\x", "riga\nnuova\t\x01 caff\xC3\xA8"};
  r.avvisi = {};
  r.byte = 1024;
  r.secondi = 7;
  r.cpuMediaPercento = 12;
  return r;
}

constexpr std::string_view COMPATTO =
    R"({"quando":"2026-03-05T10:00:00.123456700+00:00","esito":"con errori","caricati":3,"nuovi":2,)"
    R"("invariati":18446744073709551615,"rimandati":0,"cancellati":1,"saltati":4,)"
    R"("errori":["doc/a \"b\".txt: negato\\x","riga\nnuova\t\u0001 caff)"
    "\xC3\xA8"
    R"("],"avvisi":[],"byte":1024,"secondi":7,"cpuMediaPercento":12})";

// An empty list stays on one line as [], while a filled one puts each item on its own line. The
// text ends at the closing brace with no line feed, which the insertion at size - 2 further down
// relies on.
constexpr std::string_view INDENTATO =
    "{\n"
    "  \"quando\": \"2026-03-05T10:00:00.123456700+00:00\",\n"
    "  \"esito\": \"con errori\",\n"
    "  \"caricati\": 3,\n"
    "  \"nuovi\": 2,\n"
    "  \"invariati\": 18446744073709551615,\n"
    "  \"rimandati\": 0,\n"
    "  \"cancellati\": 1,\n"
    "  \"saltati\": 4,\n"
    "  \"errori\": [\n"
    "    \"doc/a \\\"b\\\".txt: negato\\\\x\",\n"
    "    \"riga\\nnuova\\t\\u0001 caff\xC3\xA8\"\n"
    "  ],\n"
    "  \"avvisi\": [],\n"
    "  \"byte\": 1024,\n"
    "  \"secondi\": 7,\n"
    "  \"cpuMediaPercento\": 12\n"
    "}";

TEST(Riepilogo, FormeCompattaEIndentata) {
  Riepilogo r = esempio();
  EXPECT_EQ(r.serializza(), COMPATTO);
  EXPECT_EQ(testo_indentato(r), INDENTATO);

  // Once errore is set it appears as the last member, so both expected texts can be extended at
  // their end instead of being written out again.
  r.errore = "config: sorgente doppia: x";
  std::string compatto(COMPATTO);
  // The compact text ends in a single brace, so size - 1 is the position just before it.
  compatto.insert(compatto.size() - 1, R"(,"errore":"config: sorgente doppia: x")");
  EXPECT_EQ(r.serializza(), compatto);
  std::string indentato(INDENTATO);
  // Here the end is a line feed and a brace. Inserting at size - 2 puts the new member before that
  // line feed, which then still separates it from the brace.
  indentato.insert(indentato.size() - 2, ",\n  \"errore\": \"config: sorgente doppia: x\"");
  EXPECT_EQ(testo_indentato(r), indentato);

  // Both forms read back to the same record.
  for (const std::string& t : {compatto, indentato}) {
    // Comparing through the compact form checks the fields without needing an equality operator on
    // the record.
    auto letto = leggi_riepilogo(t);
    ASSERT_TRUE(letto) << letto.errore();
    EXPECT_EQ(letto->serializza(), compatto);
  }
}

// A record text with one member replaced (or, with nullptr, removed).
std::string con(std::string_view chiave, const char* valore) {
  // The key must be in COMPATTO and must not be its last member, because the end of the value is
  // found by the comma that follows it.
  std::string t(COMPATTO);
  std::string inizio = "\"" + std::string(chiave) + "\":";
  std::size_t da = t.find(inizio);
  // A plain value ends at the next comma followed by a quote. The errori list has that same pair
  // between its two items, so for it the search looks for the closing bracket as well, and the
  // step after it keeps the bracket inside the replaced value.
  std::size_t a = t.find(chiave == "errori" ? "],\"" : ",\"", da + inizio.size());
  if (chiave == "errori") ++a;
  // The comma after the value goes too, or the text would not be valid JSON: "saltati":4,"errori"
  // becomes "errori".
  if (valore == nullptr) return t.erase(da, a + 1 - da);
  // The value is pasted in unquoted and unchecked, so a caller can also smuggle in further
  // members, as the cases with "altro" and a second "esito" do.
  return t.replace(da + inizio.size(), a - da - inizio.size(), valore);
}

TEST(Riepilogo, RegoleDelLettore) {
  struct Caso {
    std::string testo;
    bool valido;
  };
  // The reader also takes a plain array, matching values by position. The numbers 1 to 9 differ so
  // that a swapped pair of fields would show up when the record is written out again.
  const std::string array13 = R"(["q","ok",1,2,3,4,5,6,["e"],[],7,8,9])";
  // An object may list its members in a different order, carry unknown ones and have white space
  // around it, and errore may be null. A repeated or missing member, a wrong type or text after
  // the value is refused. Counters must be plain non-negative integers: 3.0 and 1e2 fail although
  // their values are whole, and 18446744073709551616 fails for being one above the 64-bit maximum.
  const Caso casi[] = {
      {std::string(COMPATTO), true},
      {" \t\r\n" + std::string(COMPATTO) + "\r\n ", true},
      {R"({"cpuMediaPercento":9,"secondi":8,"byte":7,"avvisi":[],"errori":[],"saltati":6,"cancellati":5,)"
       R"("rimandati":4,"invariati":3,"nuovi":2,"caricati":1,"esito":"ok","quando":"q","errore":null})",
       true},
      {con("esito", R"("ok","altro":{"x":[1,null]})"), true},
      {con("esito", R"("ok","esito":"ok")"), false},
      {con("saltati", nullptr), false},
      {con("saltati", "3.0"), false},
      {con("saltati", "-1"), false},
      {con("saltati", "1e2"), false},
      {con("saltati", "18446744073709551616"), false},
      {con("quando", "5"), false},
      {con("errori", "[1]"), false},
      {con("errori", "null"), false},
      {std::string(COMPATTO) + "{}", false},
      {std::string(COMPATTO) + " x", false},
      {"\xEF\xBB\xBF" + std::string(COMPATTO), false},
      {std::string(COMPATTO.substr(0, COMPATTO.size() - 1)), false},
      {"", false},
      {"  ", false},
      {"null", false},
      {array13, true},
      {R"(["q","ok",1,2,3,4,5,6,["e"],[],7,8,9,null])", true},
      {R"(["q","ok",1,2,3,4,5,6,["e"],[],7,8,9,"rotto"])", true},
      {R"(["q","ok",1,2,3,4,5,6,["e"],[],7,8])", false},
      {R"(["q","ok",1,2,3,4,5,6,["e"],[],7,8,9,null,1])", false},
  };
  for (const Caso& c : casi) {
    auto r = leggi_riepilogo(c.testo);
    EXPECT_EQ(r.ok(), c.valido) << c.testo << (r ? "" : "\n" + r.errore());
  }
  auto r = leggi_riepilogo(array13);
  ASSERT_TRUE(r);
  // Position 9 is errori, position 10 avvisi, and 7, 8 and 9 land in byte, secondi and
  // cpuMediaPercento. With only 13 values errore stays unset and is not written.
  EXPECT_EQ(r->serializza(), R"({"quando":"q","esito":"ok","caricati":1,"nuovi":2,"invariati":3,"rimandati":4,)"
                             R"("cancellati":5,"saltati":6,"errori":["e"],"avvisi":[],"byte":7,"secondi":8,)"
                             R"("cpuMediaPercento":9})");
  auto con_errore = leggi_riepilogo(R"(["q","ok",1,2,3,4,5,6,["e"],[],7,8,9,"rotto"])");
  ASSERT_TRUE(con_errore);
  EXPECT_EQ(con_errore->errore, "rotto");
  EXPECT_NE(leggi_riepilogo("3").errore().find("struct Riepilogo"), std::string::npos);
}

// Member order matters: sostituto is built from finta, so finta must be declared first, and it is
// then also destroyed after it.
class FileDelGiro : public ::testing::Test {
 protected:
  // The folder is two levels deep and is not created here, so the first write has to make both
  // levels itself.
  FileDelGiro() { finta.variabili["TARVO_STATO"] = cartella / "stato/annidata"; }
  std::string file(std::string_view nome) const { return cartella / ("stato/annidata/" + std::string(nome)); }

  prove::CartellaTemporanea cartella;
  prove::PiattaformaFinta finta;
  piattaforma::Sostituto sostituto{finta};
};

// With 25 errors and 21 warnings both lists pass the limit of 20 that applies to history lines,
// the second by just one. The latest-run file has no such limit.
TEST_F(FileDelGiro, LaScritturaTieneTuttoNelFileEVentiTestiNelloStorico) {
  Riepilogo r = esempio();
  r.errori.clear();
  for (int i = 0; i < 25; ++i) r.errori.push_back("errore " + std::to_string(i));
  for (int i = 0; i < 21; ++i) r.avvisi.push_back("avviso " + std::to_string(i));
  scrivi_record_giro(r);

  EXPECT_EQ(prove::leggi(file("ultimo-giro.json")), testo_indentato(r));
  auto ultimo = leggi_ultimo_giro();
  ASSERT_TRUE(ultimo);
  EXPECT_EQ(ultimo->errori.size(), 25u);

  // The cut keeps the first 20 items of each list, so the expected line ends with "errore 19" and
  // "avviso 19".
  Riepilogo tagliato = r;
  tagliato.errori.resize(20);
  tagliato.avvisi.resize(20);
  EXPECT_EQ(prove::leggi(file("storico.jsonl")), tagliato.serializza() + "\n");

  Riepilogo secondo = esempio();
  secondo.esito = "ok";
  // A second write replaces the latest-run file but adds a line to the history, leaving the
  // earlier line as it was.
  scrivi_record_giro(secondo);
  EXPECT_EQ(prove::leggi(file("ultimo-giro.json")), testo_indentato(secondo));
  EXPECT_EQ(prove::leggi(file("storico.jsonl")), tagliato.serializza() + "\n" + secondo.serializza() + "\n");
}

// Error texts carry raw file names, which need not be UTF-8: the record
// written must still read back, and its history line must not be lost.
TEST_F(FileDelGiro, UnNomeNonUtf8InUnErroreNonRendeIlRecordIlleggibile) {
  Riepilogo r = esempio();
  r.errori = {"doc/caf\xE9.txt: Permission denied (os error 13)", "ok \xC3\xA8 \xC3"};
  r.avvisi = {"\xFF\xFE"};
  r.errore = "sorgente \xE9t\xE9: \xED\xA0\x80";  // Latin-1, then a UTF-16 surrogate
  Riepilogo atteso = r;
  // Each broken sequence becomes U+FFFD (EF BF BD), while valid text next to it stays. The
  // surrogate ED A0 80 gives three of them, because A0 may not follow ED and so each byte is
  // broken on its own.
  atteso.errori = {"doc/caf\xEF\xBF\xBD.txt: Permission denied (os error 13)", "ok \xC3\xA8 \xEF\xBF\xBD"};
  atteso.avvisi = {"\xEF\xBF\xBD\xEF\xBF\xBD"};
  atteso.errore = "sorgente \xEF\xBF\xBDt\xEF\xBF\xBD: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

  scrivi_record_giro(r);
  EXPECT_EQ(prove::leggi(file("ultimo-giro.json")), testo_indentato(atteso));
  auto ultimo = leggi_ultimo_giro();
  ASSERT_TRUE(ultimo);
  EXPECT_EQ(ultimo->serializza(), atteso.serializza());
  scrivi_record_giro(esempio());  // a second line after it
  // The result runs from newest to oldest: index 0 is the line written last, index 1 the repaired
  // one.
  auto storia = giri_recenti(10);
  ASSERT_EQ(storia.size(), 2u);
  EXPECT_EQ(storia[1].serializza(), atteso.serializza());
  EXPECT_EQ(storia[0].serializza(), esempio().serializza());
}

TEST_F(FileDelGiro, UnaScritturaImpossibileNonFermaNiente) {
  // The state folder is a file: nothing can be written, nothing is thrown.
  fs::create_directories(cartella / "stato");
  prove::scrivi(cartella / "stato/annidata", "non una cartella");
  scrivi_record_giro(esempio());
  EXPECT_EQ(prove::leggi(cartella / "stato/annidata"), "non una cartella");
  // ultimo-giro.json cannot be written but the history still is.
  fs::remove(cartella / "stato/annidata");
  // A folder now stands where the file should go. Creating it also creates the state folder around
  // it, which the history needs.
  fs::create_directories(file("ultimo-giro.json"));
  scrivi_record_giro(esempio());
  EXPECT_EQ(prove::leggi(file("storico.jsonl")), esempio().serializza() + "\n");
  EXPECT_FALSE(leggi_ultimo_giro());
}

TEST_F(FileDelGiro, UltimoGiroIllegibileNonDaNiente) {
  EXPECT_FALSE(leggi_ultimo_giro());  // no state folder at all
  fs::create_directories(cartella / "stato/annidata");
  std::string buono(INDENTATO);
  // One defect makes the whole file unreadable, and the reader then returns nothing instead of a
  // partly filled record.
  const std::string testi[] = {
      "",
      " \n\t ",
      "\xEF\xBB\xBF" + buono,
      con("saltati", nullptr),
      // An invalid byte inside a member the reader skips.
      con("esito", "\"ok\",\"x\":\"\xFF\""),
      buono.substr(0, buono.size() / 2),
  };
  for (const std::string& t : testi) {
    prove::scrivi(file("ultimo-giro.json"), t);
    EXPECT_FALSE(leggi_ultimo_giro()) << t;
  }
  // The same text as in the damaged cases, now whole. A final line feed is accepted.
  prove::scrivi(file("ultimo-giro.json"), buono + "\n");
  auto r = leggi_ultimo_giro();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->serializza(), COMPATTO);
}

// Returns only the quando of each record, in the order the callback receives them, so that field
// acts as a label telling which lines survived.
std::vector<std::string> letti(std::string_view storico) {
  std::vector<std::string> fuori;
  leggi_storico(storico, [&](Riepilogo&& r) { fuori.push_back(r.quando); });
  return fuori;
}

std::string riga(std::string_view quando) {
  Riepilogo r = esempio();
  r.quando = quando;
  return r.serializza();
}

TEST(Storico, RigheBuoneECattive) {
  std::string buona = riga("a");
  // Good lines stand before, between and after the bad ones, which shows that reading goes on
  // after a failure. Lines may end in CR LF, and the last one needs no line feed.
  const std::string righe[] = {
      riga("1") + "\n",
      "\n",
      "   \t\r\n",
      "garbage\n",
      buona.substr(0, 40) + "\n",  // cut short
      buona + buona + "\n",        // a second value after the first
      con("saltati", "3.0") + "\n",
      con("cancellati", "-1") + "\n",
      con("esito", R"("ok","esito":"x")") + "\n",
      riga("2") + "\r\n",
      riga("caff\xC3\xA8") + "\r\n",
      riga("3"),  // no final line feed
  };
  std::string testo;
  for (const std::string& r : righe) testo += r;
  EXPECT_EQ(letti(testo), (std::vector<std::string>{"1", "2", "caff\xC3\xA8", "3"}));
  EXPECT_EQ(letti(""), std::vector<std::string>{});
  EXPECT_EQ(letti("\n\n"), std::vector<std::string>{});
}

TEST(Storico, UnByteNonValidoPerdeSoloLaSuaRiga) {
  std::string rotta = riga("rotta");
  // Only the r is replaced. C3 wants a continuation byte after it and finds the letter o instead.
  rotta.replace(rotta.find("rotta"), 1, "\xC3");  // a cut two-byte sequence
  std::string fuori_stringa = riga("fuori");
  // This bad byte lies before the closing brace, outside a string, where no string decoding would
  // meet it.
  fuori_stringa.insert(fuori_stringa.size() - 1, " \xE9");
  std::string testo = riga("1") + "\n" + rotta + "\n" + fuori_stringa + "\n" + riga("2") + "\n\xFF";
  EXPECT_EQ(letti(testo), (std::vector<std::string>{"1", "2"}));
  // A byte order mark spoils the first line only; the second is still read.
  EXPECT_EQ(letti("\xEF\xBB\xBF" + riga("bom") + "\n" + riga("2")), std::vector<std::string>{"2"});
}

TEST_F(FileDelGiro, GiriRecentiDalFile) {
  EXPECT_TRUE(giri_recenti(60).empty());  // no file
  fs::create_directories(cartella / "stato/annidata");
  // Long lines and more than one read piece, so lines cross the pieces.
  std::string testo;
  for (int i = 0; i < 400; ++i) {
    Riepilogo r = esempio();
    r.quando = std::to_string(i);
    // The strings are 0 to 582 characters long (6 * 97), repeated 20 times, so line lengths vary
    // up to over 11 kB and line ends fall at shifting offsets.
    r.errori.assign(20, std::string(static_cast<std::size_t>(i % 7) * 97, 'x'));
    testo += r.serializza() + (i % 3 == 0 ? "\r\n" : "\n");
    if (i % 50 == 0) testo += "garbage\n\n";
  }
  testo += riga("ultima");
  // Guards the premise of the test: if the sample shrank, lines might no longer cross a piece
  // boundary and the checks below would prove little.
  ASSERT_GT(testo.size(), 3u * 64 * 1024);
  prove::scrivi(file("storico.jsonl"), testo);

  auto tre = giri_recenti(3);
  ASSERT_EQ(tre.size(), 3u);
  EXPECT_EQ(tre[0].quando, "ultima");
  EXPECT_EQ(tre[1].quando, "399");
  EXPECT_EQ(tre[2].quando, "398");
  // The limit is only an upper bound, so the largest value must work without being used as a size
  // to allocate. 400 numbered lines plus the last one give 401; the garbage lines do not count.
  auto tutti = giri_recenti(UINT64_MAX);
  ASSERT_EQ(tutti.size(), 401u);
  EXPECT_EQ(tutti.back().quando, "0");
  EXPECT_TRUE(giri_recenti(0).empty());

  // A history that cannot be read counts as empty.
  fs::remove(file("storico.jsonl"));
  fs::create_directories(file("storico.jsonl"));
  EXPECT_TRUE(giri_recenti(10).empty());
}

}  // namespace
}  // namespace motore::stato
