/*
 * Checks where the state folder is placed and how log lines are written, using a fake platform
 * whose folders, variables, clock and streams the tests set and read back. A Sostituto puts the
 * fake in place while it lives. The log tests point TARVO_STATO into a temporary folder, call
 * scrivi_log, then compare the captured streams with the file of that day.
 */
#include "motore/stato/stato.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "motore/stato/tempo.hpp"
#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;
using piattaforma::CartellaNota;
using prove::istante;

TEST(CartellaStato, OrdineDelleScelte) {
  prove::PiattaformaFinta finta;
  piattaforma::Sostituto s(finta);
  EXPECT_EQ(cartella_stato(), "Tarvo");
  finta.cartelle[CartellaNota::Profilo] = "/home/a";
  EXPECT_EQ(cartella_stato(), "/home/a/Tarvo");
  finta.cartelle[CartellaNota::DatiLocali] = "/home/a/.local/share";
  EXPECT_EQ(cartella_stato(), "/home/a/.local/share/Tarvo");
  finta.variabili["TARVO_STATO"] = "/non/esiste/ancora";
  EXPECT_EQ(cartella_stato(), "/non/esiste/ancora");
  // A variable set to the empty string still wins over the known folders, and percorso_stato then
  // gives the bare name with no leading slash.
  finta.variabili["TARVO_STATO"] = "";
  EXPECT_EQ(cartella_stato(), "");
  EXPECT_EQ(percorso_stato("storico.jsonl"), "storico.jsonl");
}

class Log : public ::testing::Test {
 protected:
  Log() { finta.variabili["TARVO_STATO"] = cartella / "stato"; }
  std::string file_del(const char* giorno) { return cartella / ("stato/log/" + std::string(giorno) + ".log"); }

  prove::CartellaTemporanea cartella;
  prove::PiattaformaFinta finta;
  // Declared after finta, so it is destroyed first and never outlives the platform it refers to.
  piattaforma::Sostituto sostituto{finta};
};

TEST_F(Log, FormaEDestinazioneDelleRighe) {
  // The last nanosecond of the day must print as .999: rounding up would carry the line into the
  // next day.
  finta.ora = istante(2026, 3, 5, 23, 59, 59, 999'999'999);
  scrivi_log("INFO", "giro iniziato");
  scrivi_log("WARN", "attenzione");
  scrivi_log("ERR", "rotto\nseconda riga");
  // INFO goes to standard output, WARN and ERR to standard error, while the file takes all three
  // in call order.
  EXPECT_EQ(finta.uscita(), (std::vector<std::string>{"2026-03-05T23:59:59.999Z INFO  giro iniziato\n"}));
  EXPECT_EQ(finta.errori(), (std::vector<std::string>{"2026-03-05T23:59:59.999Z WARN  attenzione\n",
                                                      "2026-03-05T23:59:59.999Z ERR   rotto\nseconda riga\n"}));
  EXPECT_EQ(prove::leggi(file_del("2026-03-05")),
            "2026-03-05T23:59:59.999Z INFO  giro iniziato\n"
            "2026-03-05T23:59:59.999Z WARN  attenzione\n"
            "2026-03-05T23:59:59.999Z ERR   rotto\nseconda riga\n");
  finta.ora = istante(2026, 3, 6, 0, 0, 0, 120'000'000);
  scrivi_log("INFO", "dopo mezzanotte");
  EXPECT_EQ(prove::leggi(file_del("2026-03-06")), "2026-03-06T00:00:00.120Z INFO  dopo mezzanotte\n");
}

// A log line names files: on a terminal their control characters show as
// \xNN, in the file and on a pipe they stay as they are.
TEST_F(Log, SuUnTerminaleICaratteriDiControlloSiVedono) {
  finta.ora = istante(2026, 3, 5, 10, 0, 0);
  // Only the error stream is a terminal here, so the INFO line below must keep its raw bytes.
  finta.errori_terminale = true;
  const std::string nome = "doc/a\x1b[31m\nb\xc2\x9b\xff";
  scrivi_log("ERR", nome + ": errore");
  scrivi_log("INFO", "caricato " + nome);
  EXPECT_EQ(finta.errori(),
            (std::vector<std::string>{"2026-03-05T10:00:00.000Z ERR   doc/a\\x1b[31m\\x0ab\\xc2\\x9b\\xff: errore\n"}));
  EXPECT_EQ(finta.uscita(), (std::vector<std::string>{"2026-03-05T10:00:00.000Z INFO  caricato " + nome + "\n"}));
  EXPECT_EQ(prove::leggi(file_del("2026-03-05")), "2026-03-05T10:00:00.000Z ERR   " + nome + ": errore\n" +
                                                      "2026-03-05T10:00:00.000Z INFO  caricato " + nome + "\n");
}

TEST_F(Log, UnaCartellaImpossibilePerdeSoloIlFile) {
  // A plain file sits where the state folder should be, so log/ cannot be made below it.
  prove::scrivi(cartella / "stato", "un file, non una cartella");
  scrivi_log("ERR", "niente file");
  EXPECT_EQ(finta.errori().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(cartella / "stato"));
}

TEST_F(Log, RigheConcorrentiNonSiMescolano) {
  finta.ora = istante(2026, 3, 5, 10);
  std::vector<std::thread> fili;
  for (int f = 0; f < 8; ++f) {
    fili.emplace_back([f] {
      for (int i = 0; i < 200; ++i) scrivi_log("INFO", std::string(100, static_cast<char>('a' + f)));
    });
  }
  for (auto& t : fili) t.join();
  std::string testo = prove::leggi(file_del("2026-03-05"));
  std::size_t righe = 0;
  for (std::size_t inizio = 0; inizio < testo.size();) {
    std::size_t fine = testo.find('\n', inizio);
    ASSERT_NE(fine, std::string::npos);
    std::string riga = testo.substr(inizio, fine - inizio);
    // 24 characters of timestamp, 7 for the level with its blanks (" INFO  "), 100 of message; the
    // message therefore starts at index 31.
    ASSERT_EQ(riga.size(), 24u + 7u + 100u);
    // One repeated letter shows that no other thread wrote inside the line.
    EXPECT_EQ(riga.substr(31), std::string(100, riga[31]));
    ++righe;
    inizio = fine + 1;
  }
  // 8 threads with 200 lines each: none lost.
  EXPECT_EQ(righe, 1600u);
}

}  // namespace
}  // namespace motore::stato
