// tarvo-cli salva run from outside, in the cases that end before the
// backup: the run's error texts, the busy ending and what each leaves.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "motore/stato/blocco.hpp"
#include "motore/stato/giro.hpp"
#include "supporto/cli.hpp"
#include "supporto/segreti.hpp"

namespace tarvo_cli {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using V = std::vector<std::string>;

// Members are built in the order they are declared, so finta must stay above sostituto, which is
// constructed from it. Both exist before the constructor body fills in finta.
class Salva : public ::testing::Test {
 protected:
  Salva() {
    // This process reaches the child's state folder and protection key.
    finta.variabili["TARVO_STATO"] = posto.stato();
    finta.cartelle[pf::CartellaNota::DatiLocali] = posto.percorso("casa/.local/share");
    configura(R"("bucket":"b","prefisso":"p/")");
  }

  // membri is spliced in as raw JSON right before a comma, so it must hold at least one member and
  // no trailing comma: an empty string would give {,"sorgenti":[]}, which does not parse.
  void configura(const std::string& membri) {
    prove::scrivi(posto.config(), "{" + membri + R"(,"sorgenti":[]})");
  }
  // The prove:: qualifier is needed, since the bare name inside the class would find this method
  // instead of the helper.
  static void salva_segreti(const std::string& nome_chiave) { prove::salva_segreti({.nome_chiave = nome_chiave}); }
  void segnala() {
    fs::create_directories(posto.percorso("progetto"));
    prove::scrivi(posto.stato("segnalazioni.jsonl"), R"({"tipo":"cartella","percorso":")" +
                                                         posto.percorso("progetto") +
                                                         R"(","da":"claude","quando":"2026-05-01T11:59:00+00:00"})"
                                                         "\n");
  }
  // One file is enough to return true, so expecting false checks that both are absent.
  bool record_scritti() const {
    return fs::exists(posto.stato("ultimo-giro.json")) || fs::exists(posto.stato("storico.jsonl"));
  }

  prove::PostoCli posto;
  prove::PiattaformaFinta finta;
  pf::Sostituto sostituto{finta};
};

// The text of a log line after its time: "{level:<5} {message}\n".
bool riga_di_log(const std::string& riga, const std::string& livello, const std::string& messaggio) {
  // The first 25 characters are skipped unchecked. The size test comes first because substr throws
  // when its start lies past the end. The rest must match whole, so a second log line also fails;
  // INFO is padded to five, giving "INFO  1 percorsi..." with two spaces.
  return riga.size() > 25 && riga.substr(25) == fmt::format("{:<5} {}\n", livello, messaggio);
}

TEST_F(Salva, ErroriPrimaDelSalvataggio) {
  struct Caso {
    const char* nome;
    std::string membri;
    std::string chiave;  // empty: no secrets file
    std::string errore;
    bool consumate;  // the agents' reports were consumed first
  };
  // The last case stores a key under b/ while bucket and prefix join to b/p/, so a key for a
  // shorter prefix must not be accepted.
  const Caso casi[] = {
      {"bucket vuoto", R"("bucket":"")", "b/p/", "manca il bucket R2: apri Impostazioni", false},
      {"senza segreti", R"("bucket":"b","prefisso":"p/")", "", "Tarvo non è ancora configurato (mancano token e chiave)",
       true},
      {"senza chiave", R"("bucket":"b","prefisso":"p/")", "b/", "nessuna chiave per b/p/", true},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Each case starts from an empty state folder; otherwise the secrets written for the first
    // case could still be there in the second, which expects none.
    fs::remove_all(posto.stato());
    fs::create_directories(posto.stato());
    configura(c.membri);
    if (!c.chiave.empty()) salva_segreti(c.chiave);
    segnala();
    prove::EsitoProcesso e = posto.esegui({"salva"});
    EXPECT_EQ(e.codice, 1);
    EXPECT_EQ(e.errori, "Errore: " + c.errore + "\n");
    if (c.consumate) {
      EXPECT_TRUE(riga_di_log(e.uscita, "INFO", "1 percorsi nuovi segnalati dalle AI")) << e.uscita;
    } else {
      EXPECT_EQ(e.uscita, "");
    }
    EXPECT_EQ(fs::exists(posto.stato("segnalazioni.jsonl")), !c.consumate);
    EXPECT_FALSE(record_scritti());
  }
}

TEST_F(Salva, UnAltroGiroInCorso) {
  salva_segreti("b/p/");
  segnala();
  // altro stays in scope through both child runs, so each finds the run lock taken by this
  // process. The assertion stops the test if the lock was not obtained, as the runs would then
  // prove nothing.
  motore::stato::BloccoGiro altro = motore::stato::prendi_blocco_giro();
  ASSERT_EQ(altro.stato, motore::stato::BloccoGiro::Stato::Preso);
  for (const V& argomenti : {V{"salva"}, V{"salva", "--forza-cancellazioni"}}) {
    prove::EsitoProcesso e = posto.esegui(argomenti);
    // A busy lock is a normal ending: exit code 0 and a log line on standard output, with or
    // without the force flag.
    EXPECT_EQ(e.codice, 0);
    EXPECT_EQ(e.errori, "");
    EXPECT_TRUE(riga_di_log(e.uscita, "INFO", std::string(motore::stato::GIRO_GIA_IN_CORSO))) << e.uscita;
  }
  EXPECT_FALSE(record_scritti());
  EXPECT_TRUE(fs::exists(posto.stato("segnalazioni.jsonl")));  // left for the run that holds the lock
}

TEST_F(Salva, CartellaDiStatoCheNonSiCrea) {
  // A regular file stands where a parent folder is needed, so creating Tarvo beneath it fails with
  // ENOTDIR, error 20 on Linux.
  prove::scrivi(posto.percorso("file"), "x");
  posto.extra["TARVO_STATO"] = posto.percorso("file/Tarvo");
  prove::EsitoProcesso e = posto.esegui({"salva"});
  std::string testo = posto.percorso("file/Tarvo") + ": Not a directory (os error 20)";
  EXPECT_EQ(e.codice, 1);
  EXPECT_EQ(e.uscita, "");
  // The ERR line of the run, then the program's own error line.
  std::size_t a_capo = e.errori.find('\n');
  // This must be fatal: npos + 1 wraps to 0, so the checks below would compare an empty line and
  // the whole text.
  ASSERT_NE(a_capo, std::string::npos) << e.errori;
  EXPECT_TRUE(riga_di_log(e.errori.substr(0, a_capo + 1), "ERR", testo)) << e.errori;
  EXPECT_EQ(e.errori.substr(a_capo + 1), "Errore: " + testo + "\n");
}

}  // namespace
}  // namespace tarvo_cli
