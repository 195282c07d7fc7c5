/*
 * Checks the arithmetic and the decisions behind saving a file: configuration values become byte
 * and millisecond limits, a found file is compared with its earlier record, and deletion
 * allowances and average processor use are computed. regole_da builds the Regole that decidi
 * reads, but the decision tests fill that struct by hand, so they don't depend on the
 * configuration's defaults. The current time and elapsed times are passed in as arguments, so no
 * fixture or fake clock is needed and the tests can run in any order.
 */
#include "motore/salvataggio/regole.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "motore/aritmetica.hpp"

namespace motore::salvataggio {
namespace {

using aritmetica::MIB;
constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
constexpr uint64_t DUE_ALLA_63 = uint64_t{1} << 63;

TEST(Regole, LimiteDiDimensione) {
  struct Caso {
    bool grandi;
    uint64_t max_mb;
    uint64_t atteso_mb;
  };
  // With large files enabled the value is held between 100 and 50000; with them disabled the
  // result is 100 whatever was configured. The clamp has to come before the multiplication by MIB:
  // 2^63 times 2^20 wraps to 0 in 64 bits, while the expected result is 50000 MiB.
  const Caso casi[] = {
      {true, 4096, 4096},       {true, 50, 100},         {true, 100, 100},  {true, 60000, 50000},
      {true, 50000, 50000},     {true, 0, 100},          {true, DUE_ALLA_63, 50000},
      {true, MAX, 50000},       {false, 4096, 100},      {false, 0, 100},   {false, MAX, 100},
  };
  for (const Caso& c : casi) {
    config::Config cfg;
    cfg.fileGrandiAttivi = c.grandi;
    cfg.maxFileMB = c.max_mb;
    EXPECT_EQ(limite_dimensione(cfg), c.atteso_mb * MIB) << c.grandi << " " << c.max_mb;
  }
}

TEST(Regole, ProdottiConfiguratiSiFermanoAlMassimo) {
  config::Config cfg;
  Regole r = regole_da(cfg);
  EXPECT_EQ(r.grandi_byte, 50 * MIB);
  EXPECT_EQ(r.finestra_ms, 6 * 3'600'000);
  EXPECT_EQ(r.limite_byte, 4096 * MIB);

  // Both multipliers are even, so an unchecked 64-bit product with 2^63 would be exactly 0. That
  // would make every non-empty file large and leave no window, the opposite of what such huge
  // settings ask for.
  cfg.grandiMB = DUE_ALLA_63;
  cfg.grandiOgniOre = DUE_ALLA_63;
  r = regole_da(cfg);
  EXPECT_EQ(r.grandi_byte, MAX);
  EXPECT_EQ(r.finestra_ms, std::numeric_limits<int64_t>::max());

  // The product is 9,223,372,036,854,000,000, which leaves 775,807 below the int64_t maximum. One
  // more hour adds 3,600,000 and no longer fits.
  cfg.grandiOgniOre = 2'562'047'788'015;  // × 3,600,000 just below 2^63
  EXPECT_EQ(regole_da(cfg).finestra_ms, int64_t{2'562'047'788'015} * 3'600'000);
  cfg.grandiOgniOre = 2'562'047'788'016;  // just above
  EXPECT_EQ(regole_da(cfg).finestra_ms, std::numeric_limits<int64_t>::max());
}

TEST(Regole, DecisioniPerFile) {
  constexpr int64_t ORA = 1'700'000'000'000;
  constexpr int64_t ORA_MS = 3'600'000;
  const Regole regole{50 * MIB, 6 * ORA_MS, 100 * MIB};
  const uint64_t GRANDE = 60 * MIB;
  using D = Decisione;
  struct Caso {
    const char* nome;
    stato::InfoFile trovato;
    std::optional<stato::InfoFile> precedente;
    D attesa;
  };
  // The hash is the same in every record, so only size, modification time and upload time can
  // change the outcome.
  auto info = [](uint64_t size, int64_t mtime, std::optional<int64_t> caricato = std::nullopt) {
    return stato::InfoFile{size, mtime, std::string(64, 'a'), caricato};
  };
  // The cases fix the order of the checks: unchanged first, then the large-file window, then the
  // size limit. A changed 200 MiB file uploaded just now is therefore postponed, not skipped.
  // Large is judged by the size found now, even if the earlier record had 10 bytes. The window is
  // open again at exactly 6 hours, and an upload time in the future doesn't postpone.
  const Caso casi[] = {
      {"nuovo", info(10, 5), std::nullopt, D::DaCaricare},
      {"invariato", info(10, 5), info(10, 5, ORA), D::Invariato},
      {"altro tempo", info(10, 6), info(10, 5, ORA), D::DaCaricare},
      {"altra dimensione", info(11, 5), info(10, 5, ORA), D::DaCaricare},
      {"invariato sopra il limite", info(200 * MIB, 5), info(200 * MIB, 5), D::Invariato},
      {"grande caricato un'ora fa", info(GRANDE, 6), info(GRANDE, 5, ORA - ORA_MS), D::Rimandato},
      {"grande caricato ora", info(GRANDE, 6), info(GRANDE, 5, ORA), D::Rimandato},
      {"grande, finestra appena passata", info(GRANDE, 6), info(GRANDE, 5, ORA - 6 * ORA_MS), D::DaCaricare},
      {"grande, un ms prima della fine", info(GRANDE, 6), info(GRANDE, 5, ORA - 6 * ORA_MS + 1), D::Rimandato},
      {"grande caricato nel futuro", info(GRANDE, 6), info(GRANDE, 5, ORA + 1), D::DaCaricare},
      {"grande caricato in un passato remoto", info(GRANDE, 6),
       info(GRANDE, 5, std::numeric_limits<int64_t>::min()), D::DaCaricare},
      {"grande senza caricatoIl", info(GRANDE, 6), info(GRANDE, 5), D::DaCaricare},
      {"esattamente grandiMB non è grande", info(50 * MIB, 6), info(10, 5, ORA), D::DaCaricare},
      {"grande nuovo", info(GRANDE, 6), std::nullopt, D::DaCaricare},
      {"rimandato anche sopra il limite", info(200 * MIB, 6), info(10, 5, ORA), D::Rimandato},
      {"nuovo sopra il limite", info(100 * MIB + 1, 6), std::nullopt, D::Saltato},
      {"nuovo al limite", info(100 * MIB, 6), std::nullopt, D::DaCaricare},
      {"cambiato sopra il limite, finestra passata", info(100 * MIB + 1, 6), info(10, 5, 0), D::Saltato},
  };
  for (const Caso& c : casi) {
    // A null pointer stands for a file with no earlier record.
    const stato::InfoFile* p = c.precedente ? &*c.precedente : nullptr;
    EXPECT_EQ(decidi(regole, c.trovato, p, ORA), c.attesa) << c.nome;
  }
}

TEST(Regole, FinestraSaturata) {
  // grandiOgniOre 2^63: a large file waits for anything but the farthest past.
  const Regole regole{0, std::numeric_limits<int64_t>::max(), MAX};
  stato::InfoFile adesso{2, 2, std::nullopt, std::nullopt};
  // From 0 the distance is 4e18 ms, still under the window of about 9.22e18, so the file waits.
  stato::InfoFile remoto{1, 1, std::nullopt, -4'000'000'000'000'000'000};
  EXPECT_EQ(decidi(regole, adesso, &remoto, 0), Decisione::Rimandato);
  stato::InfoFile minimo{1, 1, std::nullopt, std::numeric_limits<int64_t>::min()};
  EXPECT_EQ(decidi(regole, adesso, &minimo, 1), Decisione::DaCaricare);  // the distance saturates at the window
  // grandiMB 2^63 saturated: no file is large, none is postponed.
  const Regole mai{MAX, std::numeric_limits<int64_t>::max(), MAX};
  // Large means strictly above the threshold, and no uint64_t size exceeds MAX.
  EXPECT_EQ(decidi(mai, adesso, &remoto, 0), Decisione::DaCaricare);
}

TEST(Regole, SogliaDiSicurezza) {
  struct Caso {
    uint64_t precedenti;
    double percento;
    uint64_t ammessi;
  };
  // The allowance is the percentage rounded up, with a floor of 20: 30% of 67 is 20.1, giving 21,
  // while 30% of 25 is 7.5, giving 20. Negative and NaN percentages fall back to the floor.
  // Nothing caps it at the number of earlier files, so 250% of 1000 gives 2500.
  const Caso casi[] = {
      {100, 30, 30},   {67, 30, 21},  {25, 30, 20},   {20, 30, 20},      {0, 30, 20},
      {100, 0, 20},    {1000, 0, 20}, {1000, 30, 300}, {101, 30, 31},    {1000, 100, 1000},
      {1000, 250, 2500}, {10, -5, 20}, {1000, std::nan(""), 20}, {5, INFINITY, MAX},
      {MAX, 100, MAX},  // 2^64 as a double: the largest value
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(cancellazioni_ammesse(c.precedenti, c.percento), c.ammessi) << c.precedenti << " " << c.percento;
  }
}

TEST(Regole, CpuMedia) {
  using namespace std::chrono_literals;
  struct Caso {
    uint64_t cpu_100ns;
    std::chrono::nanoseconds trascorso;
    unsigned processori;
    uint64_t atteso;
  };
  // Processor time counts in 100 ns units and is divided by elapsed time times processors:
  // 50,000,000 units are 5 s, over 10 s on 4 processors 12.5%. The result may pass 100, as 2 s of
  // work within the one-second minimum gives 200.
  const Caso casi[] = {
      {50'000'000, 10s, 4, 13},         // 12.5: the half goes up
      {49'000'000, 10s, 4, 12},         // 12.25
      {0, 10s, 4, 0},                   //
      {20'000'000, 500ms, 1, 200},      // under a second counts as one
      {20'000'000, 0ns, 0, 200},        // no processor count: one
      {20'000'000, -5s, 2, 100},        // a clock gone back: one second
      {10'000'000, 2s, 1, 50},          //
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(cpu_media_percento(c.cpu_100ns, c.trascorso, c.processori), c.atteso)
        << c.cpu_100ns << " " << c.trascorso.count() << " " << c.processori;
  }
}

}  // namespace
}  // namespace motore::salvataggio
