#include "motore/salvataggio/limitatore.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "motore/aritmetica.hpp"
#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace pf = piattaforma;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
constexpr uint64_t MIB = aritmetica::MIB;

class Limitatore : public ::testing::Test {
 protected:
  Limitatore() {
    finta.monotono = pf::IstanteMonotono{1h};
    // The clock moves only where a test moves it.
    finta.sonno_avanza = false;
  }
  prove::PiattaformaFinta finta;
  pf::Sostituto sostituto{finta};
};

TEST_F(Limitatore, SenzaLimiteNonAspettaMai) {
  for (double limite : {0.0, -1.0, -1e300, double{INFINITY}, -double{INFINITY}}) {
    auto l = LimitatoreBanda::nuovo(limite);
    EXPECT_EQ(l.limite(), 0.0) << limite;
    for (int i = 0; i < 3; ++i) l.preleva(UINT64_MAX);
  }
  EXPECT_TRUE(finta.sonni().empty());
}

TEST_F(Limitatore, SecchioDiGettoni) {
  // 1 MiB per second; the bucket starts empty when the limiter is made and
  // never holds more than one second of traffic.
  auto l = LimitatoreBanda::nuovo(1.0);
  EXPECT_EQ(l.limite(), 1048576.0);
  struct Passo {
    nanoseconds trascorso;  // clock moved before the charge
    uint64_t byte;
    nanoseconds sonno;  // 0: no sleep
  };
  const Passo passi[] = {
      {250ms, MIB, 750ms},      // only a quarter filled since the start
      {750ms, MIB / 2, 500ms},  // the debt is paid, half a MiB owed again
      {10s, MIB / 2, 0ms},      // idle: at most one second stored
      {0ms, MIB, 500ms},        // the other half of the burst, then debt
      {0ms, 0, 500ms},          // still in debt: waits for it
      {-5s, 0, 500ms},          // a clock that went back adds nothing
  };
  for (const Passo& p : passi) {
    finta.monotono += p.trascorso;
    std::size_t prima = finta.sonni().size();
    l.preleva(p.byte);
    auto sonni = finta.sonni();
    if (p.sonno == 0ms) {
      EXPECT_EQ(sonni.size(), prima) << p.trascorso.count();
    } else {
      ASSERT_EQ(sonni.size(), prima + 1) << p.trascorso.count();
      EXPECT_NEAR(sonni.back().count(), p.sonno.count(), 1000) << p.trascorso.count();
    }
  }
}

TEST_F(Limitatore, DueThreadPaganoUnDebitoComune) {
  auto l = LimitatoreBanda::nuovo(2.0);
  // Both read 2 MiB at the same instant, on two threads: the first waits for
  // its own second, the second for both.
  std::thread([&] { l.preleva(2 * MIB); }).join();
  std::thread([&] { l.preleva(2 * MIB); }).join();
  auto sonni = finta.sonni();
  ASSERT_EQ(sonni.size(), 2u);
  EXPECT_NEAR(sonni[0].count(), nanoseconds(1s).count(), 1000);
  EXPECT_NEAR(sonni[1].count(), nanoseconds(2s).count(), 1000);
  // Two seconds later the debt is paid and one second of traffic may go.
  finta.monotono += 2s;
  l.preleva(0);
  finta.monotono += 1s;
  l.preleva(2 * MIB);
  EXPECT_EQ(finta.sonni().size(), 2u);
}

TEST_F(Limitatore, InsiemeNonSuperanoIlLimite) {
  // Two threads each read 8 pieces of 1 MiB at 1 MiB/s, the clock moving by
  // every sleep: the sleeps add up to what the 16 MiB need at that rate.
  finta.sonno_avanza = true;
  auto l = LimitatoreBanda::nuovo(1.0);
  std::vector<std::thread> t;
  for (int i = 0; i < 2; ++i) {
    t.emplace_back([&] {
      for (int k = 0; k < 8; ++k) l.preleva(MIB);
    });
  }
  for (auto& x : t) x.join();
  // The fake clock moves by every sleep, so each one starts where the debt
  // was: the total is at least the 16 s that 16 MiB take at the limit.
  EXPECT_GE(finta.dormito(), 16s - 1ms);
}

TEST_F(Limitatore, AttesaLimitata) {
  // A tiny limit and a huge debt give a wait beyond any clock: clamped.
  auto l = LimitatoreBanda::nuovo(1e-300);
  ASSERT_GT(l.limite(), 0.0);
  l.preleva(UINT64_MAX);
  auto sonni = finta.sonni();
  ASSERT_EQ(sonni.size(), 1u);
  EXPECT_EQ(sonni[0], std::chrono::seconds(aritmetica::SECONDI_MASSIMI));
  // A huge limit takes the debt of a whole read at once.
  auto grande = LimitatoreBanda::nuovo(1e300);
  grande.preleva(UINT64_MAX);
  EXPECT_EQ(finta.sonni().size(), 1u);
}

}  // namespace
}  // namespace motore::salvataggio
