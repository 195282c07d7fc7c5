// The bucket subcommands of tarvo-cli where no object store is reached: the
// reading of --data, and from outside the failures that come before any
// request (the set-up, the usage, the date), with their texts and exit codes.
// Against the local S3 server they are tested in tests/integrazione.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "supporto/cli.hpp"
#include "supporto/segreti.hpp"
#include "tarvo_cli/bucket.hpp"

namespace tarvo_cli {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using V = std::vector<std::string>;
using prove::istante;

constexpr const char* ROMA = "CET-1CEST,M3.5.0,M10.5.0/3";

std::string non_valida(const std::string& testo) {
  return "data non valida: " + testo + " (usa AAAA-MM-GG o AAAA-MM-GGTHH:MM)";
}

TEST(LeggiData, FormeEFuso) {
  prove::FusoOrario fuso(ROMA);
  struct Caso {
    std::string testo;
    std::optional<pf::Istante> atteso;  // nothing: the error text below
    std::string errore = {};
  };
  const Caso casi[] = {
      // An instant with its offset, whatever the PC's zone.
      {"2024-05-01T10:30:00Z", istante(2024, 5, 1, 10, 30)},
      {"2024-05-01t10:30:00z", istante(2024, 5, 1, 10, 30)},
      {"2024-05-01 10:30:00.25+02:00", istante(2024, 5, 1, 8, 30, 0, 250'000'000)},
      {"2024-05-01T10:30:00-01:30", istante(2024, 5, 1, 12, 0)},
      // The PC's local time: summer and winter offsets.
      {"2024-05-01T10:30:00", istante(2024, 5, 1, 8, 30)},
      {"2024-05-01T10:30", istante(2024, 5, 1, 8, 30)},
      {"2024-01-15T10:30", istante(2024, 1, 15, 9, 30)},
      // A plain date: its last second, local time.
      {"2024-05-01", istante(2024, 5, 1, 21, 59, 59)},
      {"2024-01-15", istante(2024, 1, 15, 22, 59, 59)},
      {"2024-02-29", istante(2024, 2, 29, 22, 59, 59)},
      // The hour the clock skips in spring and the one it shows twice in
      // autumn; the minutes around them are fine.
      {"2024-03-31T02:30", std::nullopt, "data ambigua"},
      {"2024-03-31T02:00:00", std::nullopt, "data ambigua"},
      {"2024-10-27T02:30", std::nullopt, "data ambigua"},
      {"2024-10-27T02:59:59", std::nullopt, "data ambigua"},
      {"2024-03-31T03:00", istante(2024, 3, 31, 1, 0)},
      {"2024-10-27T03:00", istante(2024, 10, 27, 2, 0)},
      {"2024-10-27T02:30:00+01:00", istante(2024, 10, 27, 1, 30)},
      // Nothing else is a date.
      {"01/05/2024", std::nullopt, non_valida("01/05/2024")},
      {"true", std::nullopt, non_valida("true")},
      {"", std::nullopt, non_valida("")},
      {"2023-02-29", std::nullopt, non_valida("2023-02-29")},
      {"2024-13-01", std::nullopt, non_valida("2024-13-01")},
      {"2024-04-31T10:00", std::nullopt, non_valida("2024-04-31T10:00")},
      {"2024-05-01T24:00", std::nullopt, non_valida("2024-05-01T24:00")},
      {"2024-05-01T10:60", std::nullopt, non_valida("2024-05-01T10:60")},
      {"2024-05-01T10:30:60", std::nullopt, non_valida("2024-05-01T10:30:60")},
      {"2024-5-1", std::nullopt, non_valida("2024-5-1")},
      {"2024-05-01T10", std::nullopt, non_valida("2024-05-01T10")},
      {"2024-05-01T10:30Z", std::nullopt, non_valida("2024-05-01T10:30Z")},
      {"2024-05-01 10:30", std::nullopt, non_valida("2024-05-01 10:30")},
      {"2024-05-01T10:30:00.5", std::nullopt, non_valida("2024-05-01T10:30:00.5")},
      {" 2024-05-01", std::nullopt, non_valida(" 2024-05-01")},
      {"2024-05-01 ", std::nullopt, non_valida("2024-05-01 ")},
      {"+2024-05-01", std::nullopt, non_valida("+2024-05-01")},
      {"1600-01-01", std::nullopt, non_valida("1600-01-01")},
      {"9999-12-31", std::nullopt, non_valida("9999-12-31")},
  };
  for (const Caso& c : casi) {
    auto letta = leggi_data(c.testo);
    if (c.atteso) {
      ASSERT_TRUE(letta) << c.testo << ": " << letta.errore();
      EXPECT_EQ(*letta, *c.atteso) << c.testo;
    } else {
      ASSERT_FALSE(letta) << c.testo;
      EXPECT_EQ(letta.errore(), c.errore) << c.testo;
    }
  }
}

TEST(LeggiData, UnaDataSempliceInUtc) {
  prove::FusoOrario fuso("UTC0");
  auto letta = leggi_data("2024-05-01");
  ASSERT_TRUE(letta);
  EXPECT_EQ(*letta, istante(2024, 5, 1, 23, 59, 59));
}

// A set-up for the child whose bucket "b" with prefix "p/" has a saved key
// (no request is ever made to its endpoint here).
class BucketSenzaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    posto.come_il_figlio(finta);
    sostituto.emplace(finta);
    configura("p/");
  }

  void configura(const std::string& prefisso) {
    prove::scrivi(posto.config(), R"({"bucket":"b","prefisso":")" + prefisso + R"(","sorgenti":[]})");
  }
  static void salva_segreti(const std::string& nome_chiave) { prove::salva_segreti({.nome_chiave = nome_chiave}); }

  prove::PostoCli posto;
  prove::PiattaformaFinta finta;
  std::optional<pf::Sostituto> sostituto;
};

// Every bucket subcommand, with arguments that would otherwise be fine.
const V COMANDI[] = {V{"elenco"}, V{"versioni", "documenti"}, V{"ripristina", "documenti"}, V{"ripristina-tutto"},
                     // The usage and the date are looked at only later.
                     V{"versioni"}, V{"ripristina"}, V{"ripristina", "documenti", "--data", "ieri"}};

TEST_F(BucketSenzaServer, PrimaDiTuttoLaConfigurazioneEIlBucket) {
  // Each step changes the set-up left by the one before.
  struct Caso {
    const char* che;
    std::function<void()> prepara;
    std::string errore;
    bool solo_inizio = false;  // the rest of the text is the system's or the reader's
  };
  const Caso casi[] = {
      {"senza segreti", [] {}, "Errore: Tarvo non è ancora configurato (mancano token e chiave)\n"},
      {"chiave di un altro prefisso", [&] { salva_segreti("b/altro/"); },
       "Errore: nessuna chiave per b/p/: esegui \"tarvo configura\"\n"},
      {"senza prefisso", [&] { configura(""); }, "Errore: nessuna chiave per b/: esegui \"tarvo configura\"\n"},
      {"segreti illeggibili", [&] { prove::scrivi(posto.stato("segreti.dat"), "non sigillato"); },
       "Errore: segreti illeggibili: ", true},
      {"configurazione non valida", [&] { prove::scrivi(posto.config(), "{"); },
       "Errore: configurazione non valida: ", true},
  };
  for (const Caso& c : casi) {
    c.prepara();
    for (const V& argomenti : COMANDI) {
      prove::EsitoProcesso e = posto.esegui(argomenti);
      std::string che = std::string(c.che) + " " + ::testing::PrintToString(argomenti);
      EXPECT_EQ(e.codice, 1) << che;
      EXPECT_EQ(e.uscita, "") << che;
      if (c.solo_inizio) {
        EXPECT_TRUE(e.errori.starts_with(c.errore)) << che << ": " << e.errori;
        EXPECT_EQ(std::count(e.errori.begin(), e.errori.end(), '\n'), 1) << che << ": " << e.errori;
      } else {
        EXPECT_EQ(e.errori, c.errore) << che;
      }
    }
  }
}

TEST_F(BucketSenzaServer, UsoEDataDopoIlBucket) {
  salva_segreti("b/p/");
  posto.extra["TZ"] = ROMA;
  struct Caso {
    V argomenti;
    std::string errore;
  };
  const std::string uso_versioni = "Errore: uso: tarvo-cli versioni <sorgente> <percorso>\n";
  const std::string uso_ripristina = "Errore: uso: tarvo-cli ripristina <sorgente> [percorso] ...\n";
  const Caso casi[] = {
      {{"versioni"}, uso_versioni},
      {{"versioni", "--in", "documenti"}, uso_versioni},
      {{"ripristina"}, uso_ripristina},
      {{"ripristina", "--data", "2024-05-01"}, uso_ripristina},
      // An option takes the next word, the flag never does.
      {{"ripristina", "--versione", "documenti"}, uso_ripristina},
      {{"ripristina", "--sovrascrivi", "documenti", "--data", "01/05/2024"},
       "Errore: " + non_valida("01/05/2024") + "\n"},
      {{"ripristina-tutto", "--sovrascrivi", "--data", "x"}, "Errore: " + non_valida("x") + "\n"},
      {{"ripristina-tutto", "--data"}, "Errore: " + non_valida("true") + "\n"},
      {{"ripristina-tutto", "--data="}, "Errore: " + non_valida("") + "\n"},
      {{"ripristina", "documenti", "--data", "2024-02-30"}, "Errore: " + non_valida("2024-02-30") + "\n"},
      // The PC's zone is the child's TZ.
      {{"ripristina", "documenti", "--data", "2024-03-31T02:30"}, "Errore: data ambigua\n"},
      {{"ripristina-tutto", "--data=2024-10-27T02:15:00"}, "Errore: data ambigua\n"},
      // A value from outside is quoted, never whole.
      {{"ripristina-tutto", "--data", std::string(100000, '7')},
       "Errore: " + non_valida(std::string(200, '7') + "\u2026") + "\n"},
  };
  for (const Caso& c : casi) {
    prove::EsitoProcesso e = posto.esegui(c.argomenti);
    EXPECT_EQ(e.codice, 1) << ::testing::PrintToString(c.argomenti);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, c.errore) << ::testing::PrintToString(c.argomenti);
  }
  // None of them wrote anything but the secrets this test saved.
  EXPECT_EQ(prove::voci(posto.stato()), V{"segreti.dat"});
  EXPECT_EQ(prove::voci(posto.t.percorso()), (V{"casa", "config.json", "stato", "tmp"}));
}

}  // namespace
}  // namespace tarvo_cli
