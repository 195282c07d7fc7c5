/*
 * Checks the JSON text that storico returns for a given limit against history files written by
 * hand. The fixture points the state folder at a temporary directory, and record builds both the
 * input lines and the expected output, so the comparisons also fix key order and spacing.
 */
#include "tarvo_lib/comandi_storico.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "motore/stato/riepilogo.hpp"
#include "supporto/supporto.hpp"

namespace tarvo_lib {
namespace {

namespace fs = std::filesystem;

class ComandoStorico : public ::testing::Test {
 protected:
  // Only the path is set here; the folder appears when storico_jsonl is called, so a test that
  // skips it runs with no state folder.
  ComandoStorico() { finta.variabili["TARVO_STATO"] = cartella / "stato"; }
  void storico_jsonl(std::string_view testo) {
    fs::create_directories(cartella / "stato");
    prove::scrivi(cartella / "stato/storico.jsonl", testo);
  }

  prove::CartellaTemporanea cartella;
  prove::PiattaformaFinta finta;
  piattaforma::Sostituto sostituto{finta};
};

// resto goes in just before the closing brace, so it must be empty or start with a comma.
std::string record(std::string_view quando, std::string_view resto = "") {
  return R"({"quando":")" + std::string(quando) +
         R"(","esito":"ok","caricati":1,"nuovi":0,"invariati":2,"rimandati":0,"cancellati":0,"saltati":0,)"
         R"("errori":[],"avvisi":["a"],"byte":5,"secondi":1,"cpuMediaPercento":3)" +
         std::string(resto) + "}";
}

TEST_F(ComandoStorico, SenzaStoricoUnaListaVuota) {
  EXPECT_EQ(storico(60), "[]");
  EXPECT_EQ(storico(0), "[]");
}

TEST_F(ComandoStorico, IPiuRecentiPrimaNellaFormaCompatta) {
  // The broken and blank lines are skipped, a CRLF ending and a missing final newline are
  // accepted, and record 2 comes back without its null errore and unknown extra.
  storico_jsonl(record("1") + "\n" +                                     //
                "rotta\n\n" +                                            //
                record("2", R"(,"errore":null,"extra":[1])") + "\r\n" +  //
                record("3", R"(,"errore":"no")"));
  EXPECT_EQ(storico(60), "[" + record("3", R"(,"errore":"no")") + "," + record("2") + "," + record("1") + "]");
  // The largest limit must act like one equal to the record count, 3.
  EXPECT_EQ(storico(UINT64_MAX), storico(3));
  EXPECT_EQ(storico(2), "[" + record("3", R"(,"errore":"no")") + "," + record("2") + "]");
  EXPECT_EQ(storico(1), "[" + record("3", R"(,"errore":"no")") + "]");
  EXPECT_EQ(storico(0), "[]");
}

TEST_F(ComandoStorico, UnaRigaNonUTF8NonCancellaLAltre) {
  // E8 opens a three-byte UTF-8 sequence, but a quote follows, so this line alone is invalid and
  // dropped.
  storico_jsonl(record("1") + "\n" + record("caff\xE8") + "\n" + record("3") + "\n");
  EXPECT_EQ(storico(60), "[" + record("3") + "," + record("1") + "]");
}

}  // namespace
}  // namespace tarvo_lib
