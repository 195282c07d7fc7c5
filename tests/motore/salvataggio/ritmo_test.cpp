#include "motore/salvataggio/ritmo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace pf = piattaforma;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// One sleep of the wait, with the phase the record showed while it lasted.
struct Sonno {
  nanoseconds durata;
  std::string fase;
  bool operator==(const Sonno&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Sonno& s) { return o << s.durata.count() << "ns " << s.fase; }

class Attesa : public ::testing::Test {
 protected:
  Attesa() {
    finta.al_sonno = [this](nanoseconds d) {
      sonni.push_back({d, stato.leggi().fase});
      if (dopo_il_sonno) dopo_il_sonno(d);
    };
    config.soloACorrente = true;
    config.sogliaCpu = 75;
  }

  bool attendi() { return attendi_condizioni(config, stato, cache); }
  // The sleeps of the given length so far.
  std::size_t quanti(nanoseconds d) const {
    return static_cast<std::size_t>(
        std::count_if(sonni.begin(), sonni.end(), [&](const Sonno& s) { return s.durata == d; }));
  }

  prove::PiattaformaFinta finta;
  pf::Sostituto sostituto{finta};
  config::Config config;
  stato::StatoCondiviso stato;
  CacheCpu cache;
  std::vector<Sonno> sonni;
  std::function<void(nanoseconds)> dopo_il_sonno;
};

TEST_F(Attesa, NienteDaAttendere) {
  finta.occupato = 10;
  EXPECT_TRUE(attendi());
  // Only the half-second measurement.
  EXPECT_EQ(sonni, (std::vector<Sonno>{{500ms, ""}}));
  EXPECT_EQ(stato.leggi().fase, "caricamento");
  EXPECT_EQ(finta.letture_tempi(), 2u);
}

TEST_F(Attesa, SogliaDelProcessore) {
  struct Caso {
    uint32_t soglia;
    uint32_t occupato;
    std::size_t cicli;  // 10-second waits
    unsigned letture;   // processor readings (two per measurement)
  };
  const Caso casi[] = {
      {75, 74, 0, 2},    {75, 75, 0, 2},  // equal to the threshold: no wait
      {75, 76, 30, 30},                   // 30 cycles, a measurement every other cycle
      {75, 100, 30, 30}, {1, 2, 30, 30},   {99, 100, 30, 30}, {0, 100, 0, 0},  // 0 and 100 or more: never measured
      {100, 100, 0, 0},  {250, 100, 0, 0},
  };
  for (const Caso& c : casi) {
    prove::PiattaformaFinta f;
    pf::Sostituto s{f};
    CacheCpu propria;
    f.occupato = c.occupato;
    config.sogliaCpu = c.soglia;
    EXPECT_TRUE(attendi_condizioni(config, stato, propria)) << c.soglia << " " << c.occupato;
    auto durate = f.sonni();
    EXPECT_EQ(std::count(durate.begin(), durate.end(), 10s), static_cast<long>(c.cicli))
        << c.soglia << " " << c.occupato;
    EXPECT_EQ(f.letture_tempi(), c.letture) << c.soglia << " " << c.occupato;
    EXPECT_EQ(stato.leggi().fase, "caricamento");
  }
}

TEST_F(Attesa, IlProcessoreOccupatoTrattieneOgniFileAlPiuTrentaCicli) {
  finta.occupato = 90;
  EXPECT_TRUE(attendi());
  // Measure, then two cycles on each reading (it stays fresh for 15 s).
  std::vector<Sonno> attesi;
  for (int i = 0; i < 15; ++i) {
    attesi.push_back({500ms, i == 0 ? "" : "attesa-cpu"});
    attesi.push_back({10s, "attesa-cpu"});
    attesi.push_back({10s, "attesa-cpu"});
  }
  EXPECT_EQ(sonni, attesi);
  EXPECT_EQ(stato.leggi().fase, "caricamento");

  // The next file waits again from 0.
  sonni.clear();
  EXPECT_TRUE(attendi());
  EXPECT_EQ(quanti(10s), 30u);
}

TEST_F(Attesa, LaPausaTraLeAtteseDelProcessoreNonAzzeraIlConto) {
  finta.occupato = 90;
  int cicli_cpu = 0, cicli_pausa = 0;
  dopo_il_sonno = [&](nanoseconds d) {
    if (d == 10s && ++cicli_cpu == 4) stato.pausa = true;
    if (d == 2s && ++cicli_pausa == 3) stato.pausa = false;
  };
  EXPECT_TRUE(attendi());
  EXPECT_EQ(quanti(2s), 3u);
  EXPECT_EQ(quanti(10s), 30u);
  // The pause came right after the fourth processor cycle.
  std::size_t i = 0;
  int visti = 0;
  while (i < sonni.size() && visti < 4) visti += sonni[i++].durata == 10s;
  ASSERT_LT(i + 3, sonni.size());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(sonni[i + k], (Sonno{2s, "pausa"}));
}

TEST_F(Attesa, PausaImpostataETolta) {
  stato.pausa = true;
  dopo_il_sonno = [&](nanoseconds) {
    if (sonni.size() == 3) stato.pausa = false;
  };
  finta.occupato = 0;
  EXPECT_TRUE(attendi());
  EXPECT_EQ(sonni, (std::vector<Sonno>{{2s, "pausa"}, {2s, "pausa"}, {2s, "pausa"}, {500ms, "pausa"}}));
  EXPECT_EQ(stato.leggi().fase, "caricamento");
}

TEST_F(Attesa, CorrenteEBatteria) {
  struct Caso {
    bool solo_a_corrente;
    pf::Alimentazione corrente;
    std::size_t cicli;  // 30-second waits
    unsigned letture;
  };
  const Caso casi[] = {
      {true, pf::Alimentazione::Rete, 0, 1},
      {true, pf::Alimentazione::Sconosciuta, 0, 1},  // 255: cannot be told, no wait
      {true, pf::Alimentazione::Batteria, 4, 5},     // until the mains come back
      {false, pf::Alimentazione::Batteria, 0, 0},    // not asked: not even read
  };
  for (const Caso& c : casi) {
    prove::PiattaformaFinta f;
    pf::Sostituto s{f};
    std::vector<std::string> fasi;
    f.corrente = c.corrente;
    f.al_sonno = [&](nanoseconds d) {
      fasi.push_back(stato.leggi().fase);
      if (d == 30s && fasi.size() == 4) f.corrente = pf::Alimentazione::Rete;
    };
    config.soloACorrente = c.solo_a_corrente;
    config.sogliaCpu = 0;
    EXPECT_TRUE(attendi_condizioni(config, stato, cache)) << static_cast<int>(c.corrente);
    auto durate = f.sonni();
    EXPECT_EQ(durate.size(), c.cicli);
    EXPECT_EQ(std::count(durate.begin(), durate.end(), 30s), static_cast<long>(c.cicli));
    EXPECT_EQ(f.letture_corrente(), c.letture);
    for (const auto& fase : fasi) EXPECT_EQ(fase, "attesa-corrente");
    EXPECT_EQ(stato.leggi().fase, "caricamento");
  }
}

TEST_F(Attesa, UscitaDuranteOgniAttesa) {
  struct Caso {
    const char* cosa;
    nanoseconds ciclo;
    std::string fase;
  };
  const Caso casi[] = {
      {"pausa", 2s, "pausa"},
      {"batteria", 30s, "attesa-corrente"},
      {"processore", 10s, "attesa-cpu"},
  };
  for (const Caso& c : casi) {
    prove::PiattaformaFinta f;
    pf::Sostituto s{f};
    stato::StatoCondiviso st;
    CacheCpu propria;
    st.pausa = c.ciclo == 2s;
    f.corrente = c.ciclo == 30s ? pf::Alimentazione::Batteria : pf::Alimentazione::Rete;
    f.occupato = c.ciclo == 10s ? 100 : 0;
    int cicli = 0;
    f.al_sonno = [&](nanoseconds d) {
      // The flag is set in the middle of the second cycle.
      if (d == c.ciclo && ++cicli == 2) st.uscita = true;
    };
    EXPECT_FALSE(attendi_condizioni(config, st, propria)) << c.cosa;
    EXPECT_EQ(cicli, 2) << c.cosa;
    // The phase stays the one it waited in.
    EXPECT_EQ(st.leggi().fase, c.fase) << c.cosa;
  }
}

TEST_F(Attesa, UnaLetturaFallitaValeZeroEResta) {
  finta.tempi = [] { return pf::Esito<pf::TempiProcessore>(motore::fallimento(pf::errore_sistema(5))); };
  EXPECT_TRUE(attendi());
  EXPECT_EQ(quanti(10s), 0u);
  EXPECT_EQ(finta.letture_tempi(), 2u);
  EXPECT_EQ(cache.percento, 0u);
  // Reused like any reading: the next file measures nothing.
  finta.tempi = nullptr;
  finta.occupato = 100;
  EXPECT_TRUE(attendi());
  EXPECT_EQ(finta.letture_tempi(), 2u);
  EXPECT_EQ(quanti(10s), 0u);
}

TEST(MisuraCpu, RiusaLaLetturaPerQuindiciSecondi) {
  prove::PiattaformaFinta f;
  pf::Sostituto s{f};
  CacheCpu cache;
  f.monotono = pf::IstanteMonotono{100s};
  f.occupato = 40;
  EXPECT_EQ(misura_cpu(cache), 40u);
  ASSERT_TRUE(cache.misurataIl);
  // Taken at the end of the measurement.
  EXPECT_EQ(*cache.misurataIl, pf::IstanteMonotono{100s + 500ms});
  EXPECT_EQ(f.letture_tempi(), 2u);

  f.occupato = 80;
  f.monotono = *cache.misurataIl + 15s - 1ns;
  EXPECT_EQ(misura_cpu(cache), 40u);
  EXPECT_EQ(f.letture_tempi(), 2u);
  f.monotono = *cache.misurataIl + 15s;
  EXPECT_EQ(misura_cpu(cache), 80u);
  EXPECT_EQ(f.letture_tempi(), 4u);

  // A reading stamped later than now counts as fresh.
  f.occupato = 10;
  f.monotono = *cache.misurataIl - 1h;
  EXPECT_EQ(misura_cpu(cache), 80u);
  EXPECT_EQ(f.letture_tempi(), 4u);
}

TEST(MisuraCpu, IlMutexRestaPresoDuranteLaMisuraEDueThreadMisuranoUnaVolta) {
  prove::PiattaformaFinta f;
  pf::Sostituto s{f};
  CacheCpu cache;
  f.occupato = 60;
  std::thread secondo;
  std::atomic<uint32_t> del_secondo{0};
  bool preso_durante = false;
  f.al_sonno = [&](nanoseconds d) {
    if (d != 500ms || secondo.joinable()) return;
    // Inside the measurement the cache's mutex is held (another thread
    // cannot take it)...
    std::thread([&] {
      preso_durante = !cache.guardia.try_lock();
      if (!preso_durante) cache.guardia.unlock();
    }).join();
    // ...and a second thread asking now waits for this reading.
    secondo = std::thread([&] { del_secondo = misura_cpu(cache); });
  };
  EXPECT_EQ(misura_cpu(cache), 60u);
  secondo.join();
  EXPECT_TRUE(preso_durante);
  EXPECT_EQ(del_secondo.load(), 60u);
  EXPECT_EQ(f.letture_tempi(), 2u);
  EXPECT_EQ(f.sonni().size(), 1u);
}

TEST(MisuraCpu, QuotaOccupata) {
  struct Caso {
    pf::TempiProcessore prima, dopo;
    uint32_t atteso;
  };
  const Caso casi[] = {
      {{0, 0, 0}, {500, 700, 300}, 50},         // 500 idle of 1000
      {{100, 200, 300}, {433, 800, 700}, 67},   // 333 of 1000: 100 - 33
      {{0, 0, 0}, {0, 400, 600}, 100},          // no idle at all
      {{0, 0, 0}, {1000, 1000, 0}, 0},          // all idle
      {{500, 500, 500}, {400, 900, 600}, 100},  // idle went back: counts as none
      {{0, 0, 0}, {5000, 600, 400}, 0},         // idle beyond the total: never below 0 percent
      {{0, 500, 500}, {0, 500, 500}, 0},        // no time passed
      {{0, 900, 500}, {0, 500, 500}, 0},        // the total went back
      {{0, 0, 0}, {UINT64_MAX / 2, UINT64_MAX / 2, UINT64_MAX / 4}, 34},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(percento_occupato(c.prima, c.dopo), c.atteso)
        << c.dopo.inattivo << " " << c.dopo.kernel << " " << c.dopo.utente;
  }
}

TEST(PrioritaDiSfondo, PassaDallaPiattaforma) {
  prove::PiattaformaFinta f;
  pf::Sostituto s{f};
  imposta_priorita_di_sfondo();
  EXPECT_EQ(f.chiamate_priorita(), 1u);
}

}  // namespace
}  // namespace motore::salvataggio
