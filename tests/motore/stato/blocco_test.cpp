#include "motore/stato/blocco.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// The real system, except that the lock file of a read-only state folder
// cannot be created (root would create it anyway).
class PiattaformaSolaLettura : public prove::PiattaformaFinta {
 public:
  pf::Esito<std::unique_ptr<pf::BloccoFile>> blocca_file(const std::string& percorso) override {
    if (sola_lettura && pf::genitore(percorso) == *sola_lettura) return motore::fallimento(pf::errore_sistema(EACCES));
    return Piattaforma::blocca_file(percorso);
  }
  std::optional<std::string> sola_lettura;
};

class BloccoGiro_ : public ::testing::Test {
 protected:
  BloccoGiro_() { finta.variabili["TARVO_STATO"] = t / "profondo/Tarvo"; }

  // What prendi_blocco_giro answers in another process while this one runs.
  BloccoGiro::Stato in_altro_processo() {
    pid_t pid = ::fork();
    if (pid == 0) _exit(static_cast<int>(prendi_blocco_giro().stato));
    int stato = 0;
    EXPECT_EQ(::waitpid(pid, &stato, 0), pid);
    EXPECT_TRUE(WIFEXITED(stato));
    return static_cast<BloccoGiro::Stato>(WEXITSTATUS(stato));
  }

  prove::CartellaTemporanea t;
  PiattaformaSolaLettura finta;
  pf::Sostituto sostituto{finta};
};

TEST_F(BloccoGiro_, UnGiroAllaVoltaFraProcessi) {
  {
    BloccoGiro b = prendi_blocco_giro();
    ASSERT_EQ(b.stato, BloccoGiro::Stato::Preso) << b.errore;
    ASSERT_NE(b.blocco, nullptr);
    // The state folder is made with its parents; the lock file stays empty.
    EXPECT_TRUE(fs::is_regular_file(t / "profondo/Tarvo/tarvo.lock"));
    EXPECT_EQ(in_altro_processo(), BloccoGiro::Stato::Occupato);
    EXPECT_EQ(prendi_blocco_giro().stato, BloccoGiro::Stato::Occupato);  // another run in this process too
  }
  // Released when the holder is dropped; the file is left in place, empty.
  EXPECT_EQ(in_altro_processo(), BloccoGiro::Stato::Preso);
  EXPECT_EQ(fs::file_size(t / "profondo/Tarvo/tarvo.lock"), 0u);
  BloccoGiro di_nuovo = prendi_blocco_giro();
  EXPECT_EQ(di_nuovo.stato, BloccoGiro::Stato::Preso);
}

TEST_F(BloccoGiro_, CartellaOFileCheNonSiAprono) {
  // A state folder below a file cannot be made.
  prove::scrivi(t / "file", "x");
  finta.variabili["TARVO_STATO"] = t / "file/Tarvo";
  BloccoGiro b = prendi_blocco_giro();
  EXPECT_EQ(b.stato, BloccoGiro::Stato::Errore);
  EXPECT_EQ(b.blocco, nullptr);
  EXPECT_EQ(b.errore, t / "file/Tarvo" + ": Not a directory (os error 20)");

  // A read-only state folder: the lock file cannot be created.
  fs::create_directories(t / "sola");
  finta.variabili["TARVO_STATO"] = t / "sola";
  finta.sola_lettura = t / "sola";
  b = prendi_blocco_giro();
  EXPECT_EQ(b.stato, BloccoGiro::Stato::Errore);
  EXPECT_EQ(b.errore, t / "sola/tarvo.lock" + ": Permission denied (os error 13)");

  // A folder where the lock file should be.
  fs::create_directories(t / "stato/tarvo.lock");
  finta.variabili["TARVO_STATO"] = t / "stato";
  b = prendi_blocco_giro();
  EXPECT_EQ(b.stato, BloccoGiro::Stato::Errore);
  EXPECT_EQ(b.errore, t / "stato/tarvo.lock" + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace motore::stato
