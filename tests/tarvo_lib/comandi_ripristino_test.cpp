/*
 * Tests the RFC 3339 date reader and the argument checks of the restore commands. Two tables feed
 * leggi_data_rfc3339 directly, one with accepted texts and the instant of each, one with refused
 * texts and the error of each. The command tests go through the dispatcher by name with JSON text,
 * so they also show which error wins when several apply: a missing key is reported before an
 * unreadable date. Replies are compared as whole strings, so a change of wording fails here.
 */
#include "tarvo_lib/comandi_ripristino.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "supporto/banco_app.hpp"
#include "supporto/segreti.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

using prove::BancoApp;

// The offset is taken away from the written time to reach UTC: 10:00 at +02:00 is 08:00, at -05:30
// it is 15:30, and at +23:59 it falls back to 10:01 of the day before. Second 60 is accepted and
// carries over, so 23:59:60 on 30 June is midnight of 1 July. Fraction digits past the ninth are
// accepted and add nothing.
TEST(LeggiDataRfc3339, IstantiInUtc) {
  struct Caso {
    std::string testo;
    piattaforma::Istante atteso;
  };
  const Caso casi[] = {
      {"2024-05-01T10:00:00+02:00", prove::istante(2024, 5, 1, 8)},
      {"2024-05-01 10:00:00Z", prove::istante(2024, 5, 1, 10)},
      {"2024-05-01t10:00:00z", prove::istante(2024, 5, 1, 10)},
      {"2024-05-01T10:00:00-05:30", prove::istante(2024, 5, 1, 15, 30)},
      {"2024-05-01T10:00:00+23:59", prove::istante(2024, 4, 30, 10, 1)},
      {"2024-05-01T10:00:00.5Z", prove::istante(2024, 5, 1, 10, 0, 0, 500'000'000)},
      {"2024-05-01T10:00:00.123456789123Z", prove::istante(2024, 5, 1, 10, 0, 0, 123'456'789)},
      {"2024-02-29T23:59:59Z", prove::istante(2024, 2, 29, 23, 59, 59)},
      {"2024-06-30T23:59:60Z", prove::istante(2024, 7, 1)},
      {"1678-01-01T00:00:00Z", prove::istante(1678, 1, 1)},
  };
  for (const Caso& c : casi) {
    auto t = leggi_data_rfc3339(c.testo);
    // The streamed message is evaluated only when the assertion fails, so errore() is asked only
    // of a result that holds an error, and the dereference below only of one that holds a value.
    ASSERT_TRUE(t) << c.testo << ": " << t.errore();
    EXPECT_EQ(*t, c.atteso) << c.testo;
  }
}

// When a text has two faults, the order of the checks decides. "2024-13-01" is short before its
// month is looked at; month 13 followed by "Zx" is out of range before the extra x is seen; but 31
// April followed by "Zx" reports the extra x, because the day is held against the length of its
// month only after the whole text is read.
TEST(LeggiDataRfc3339, IQuattroTestiDellErrore) {
  struct Caso {
    std::string testo;
    std::string_view errore;
  };
  // The final 0 in "2024-5-01T10:00:00Z0" brings the text to 20 characters, the length of a full
  // date with Z, so the misplaced dash decides and not the length.
  const Caso casi[] = {
      // Shorter than a date and a time, or ending before the offset.
      {"", DATA_CORTA},
      {"2024-05-01", DATA_CORTA},
      {"2024-13-01", DATA_CORTA},
      {"2024-05-01T10:00", DATA_CORTA},
      {"2024-05-01T10:00:00", DATA_CORTA},
      {"2024-05-01T10:00:00.", DATA_CORTA},
      {"2024-05-01T10:00:00+02", DATA_CORTA},
      {"2024-05-01T10:00:00+02:", DATA_CORTA},
      {"2024-05-01T10:00:00+02:0", DATA_CORTA},
      // A character out of place.
      {"2024/05/01T10:00:00Z", DATA_NON_VALIDA},
      {"2024-5-01T10:00:00Z0", DATA_NON_VALIDA},
      {"2024-05-01X10:00:00Z", DATA_NON_VALIDA},
      {"2024-05-01T10.00:00Z", DATA_NON_VALIDA},
      {"2024-05-01T10:00:00.Z", DATA_NON_VALIDA},
      {"2024-05-01T10:00:00 Z", DATA_NON_VALIDA},
      {"2024-05-01T10:00:00+0200", DATA_NON_VALIDA},
      {"2024-05-01T10:00:00+2:00", DATA_NON_VALIDA},
      {"2024-05-01T10:00:00UTC", DATA_NON_VALIDA},
      {"２０２４-05-01T10:00:00Z", DATA_NON_VALIDA},
      // A field out of range, checked as it is read.
      {"2024-13-01T00:00:00Z", DATA_FUORI_INTERVALLO},
      {"2024-00-01T00:00:00Z", DATA_FUORI_INTERVALLO},
      {"2024-05-32T00:00:00Z", DATA_FUORI_INTERVALLO},
      {"2024-04-31T00:00:00Z", DATA_FUORI_INTERVALLO},
      {"2023-02-29T00:00:00Z", DATA_FUORI_INTERVALLO},
      {"2024-05-01T24:00:00Z", DATA_FUORI_INTERVALLO},
      {"2024-05-01T10:60:00Z", DATA_FUORI_INTERVALLO},
      {"2024-05-01T10:00:61Z", DATA_FUORI_INTERVALLO},
      {"2024-05-01T10:00:00+24:00", DATA_FUORI_INTERVALLO},
      {"2024-05-01T10:00:00-99:00", DATA_FUORI_INTERVALLO},
      {"2024-05-01T10:00:00+01:60", DATA_FUORI_INTERVALLO},
      {"2024-13-01T00:00:00Zx", DATA_FUORI_INTERVALLO},
      {"0001-01-01T00:00:00Z", DATA_FUORI_INTERVALLO},
      {"9999-12-31T23:59:59Z", DATA_FUORI_INTERVALLO},
      // Something after the offset.
      {"2024-05-01T10:00:00Zx", DATA_CON_ALTRO},
      {"2024-05-01T10:00:00Z ", DATA_CON_ALTRO},
      {"2024-05-01T10:00:00+02:000", DATA_CON_ALTRO},
      {"2024-04-31T00:00:00Zx", DATA_CON_ALTRO},
  };
  for (const Caso& c : casi) {
    auto t = leggi_data_rfc3339(c.testo);
    ASSERT_FALSE(t) << c.testo;
    EXPECT_EQ(t.errore(), c.errore) << c.testo;
  }
  // The loop compares the reader with these same constants, so it would not notice a changed
  // wording. The literals pin the texts, which callers of ripristina receive unchanged.
  EXPECT_EQ(DATA_CORTA, "premature end of input");
  EXPECT_EQ(DATA_NON_VALIDA, "input contains invalid characters");
  EXPECT_EQ(DATA_FUORI_INTERVALLO, "input is out of range");
  EXPECT_EQ(DATA_CON_ALTRO, "trailing input");
}

class ComandiRipristino : public BancoApp {
 protected:
  ComandiRipristino() { finta.cartelle[piattaforma::CartellaNota::DatiLocali] = cartella / "dati"; }
  Risposta chiedi(std::string_view nome, std::string_view argomenti) { return comando_asincrono(nome, argomenti); }
};

// The key is looked for before the date is read.
TEST_F(ComandiRipristino, SenzaChiavePrimaDellaData) {
  // The configuration names mio-bucket, while the first secrets are saved under un-altro/. A key
  // therefore exists, but not for this bucket, and that counts as missing.
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":"mio-bucket","sorgenti":[]})");
  prove::SegretiDiProva p;
  p.nome_chiave = "un-altro/";
  prove::salva_segreti(p);
  // "ieri" is not a date either, so this reply can only come from a key lookup that runs before
  // the date is read.
  EXPECT_EQ(chiedi("ripristina", R"({"sorgente":"a","percorso":"","data":"ieri","sovrascrivi":false})").testo,
            "chiave mancante");
  // With the key, the date's own text; nothing is asked of the bucket.
  p.nome_chiave = "mio-bucket/";
  // Changing p alone has no effect on the command; the secrets must be saved again before the next
  // request.
  prove::salva_segreti(p);
  EXPECT_EQ(chiedi("ripristina", R"({"sorgente":"a","percorso":"","data":"ieri","sovrascrivi":false})").testo,
            "premature end of input");
  EXPECT_EQ(chiedi("ripristina", R"({"sorgente":"a","percorso":"","data":"2024-05-01T10:00:00Zx","sovrascrivi":false})")
                .testo,
            "trailing input");
}

// No configuration or key is prepared here, so these errors must come before either is needed. The
// last case leaves out data, versione and destinazione and is refused only for the type of
// sovrascrivi: those three may be absent, but a value of the wrong type in versione or
// destinazione is still an error.
TEST_F(ComandiRipristino, ArgomentiSbagliati) {
  struct Caso {
    std::string_view nome;
    std::string argomenti, errore;
  };
  const Caso casi[] = {
      {"versioni", R"({"sorgente":"a"})",
       "invalid args `percorso` for command `versioni`: command versioni missing required key percorso"},
      {"versioni", R"({"sorgente":1,"percorso":""})",
       "invalid args `sorgente` for command `versioni`: invalid type: integer `1`, expected a string"},
      {"ripristina", R"({"sorgente":"a","percorso":""})",
       "invalid args `sovrascrivi` for command `ripristina`: command ripristina missing required key sovrascrivi"},
      {"ripristina", R"({"sorgente":"a","percorso":"","versione":false,"sovrascrivi":true})",
       "invalid args `versione` for command `ripristina`: invalid type: boolean `false`, expected a string"},
      {"ripristina", R"({"sorgente":"a","percorso":"","destinazione":["/x"],"sovrascrivi":true})",
       "invalid args `destinazione` for command `ripristina`: invalid type: sequence, expected a string"},
      {"ripristina", R"({"sorgente":"a","percorso":"","sovrascrivi":"true"})",
       "invalid args `sovrascrivi` for command `ripristina`: invalid type: string \"true\", expected a boolean"},
  };
  for (const Caso& c : casi) {
    Risposta r = chiedi(c.nome, c.argomenti);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.testo, c.errore) << c.argomenti;
  }
}

}  // namespace
}  // namespace tarvo_lib
