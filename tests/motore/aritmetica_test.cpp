/*
 * Checks integer arithmetic that stops at the limits of its type instead of wrapping, and the
 * conversions from real numbers and seconds that are clamped in the same way.
 */
#include "motore/aritmetica.hpp"

#include <gtest/gtest.h>

namespace motore::aritmetica {
namespace {

TEST(Aritmetica, SiFermaAlMassimo) {
  constexpr uint64_t MAX = UINT64_MAX;
  EXPECT_EQ(prodotto(4096, MIB), 4096 * MIB);
  // Half the maximum times three would pass 2^64, so the result stays at the maximum.
  EXPECT_EQ(prodotto(MAX / 2, 3), MAX);
  EXPECT_EQ(somma(MAX - 1, uint64_t{5}), MAX);
  EXPECT_EQ(somma(INT64_MAX, int64_t{1}), INT64_MAX);
  EXPECT_EQ(somma(INT64_MIN, int64_t{-1}), INT64_MIN);
  EXPECT_EQ(minuti_in_secondi(MAX), MAX);
  EXPECT_EQ(differenza(int64_t{5}, int64_t{7}), -2);
  EXPECT_EQ(differenza(INT64_MAX, INT64_MIN), INT64_MAX);
  EXPECT_EQ(differenza(INT64_MIN, int64_t{1}), INT64_MIN);
  // The exact result is 2^63, one more than INT64_MAX can hold.
  EXPECT_EQ(differenza(int64_t{0}, INT64_MIN), INT64_MAX);
  EXPECT_EQ(con_segno(uint64_t{42}), 42);
  EXPECT_EQ(con_segno(MAX), INT64_MAX);
  // 2^63 is the first unsigned value without a signed counterpart.
  EXPECT_EQ(con_segno(uint64_t{1} << 63), INT64_MAX);
  EXPECT_EQ(da_reale(-3.5), 0u);
  EXPECT_EQ(da_reale(std::nan("")), 0u);
  EXPECT_EQ(da_reale(2.9), 2u);
  EXPECT_EQ(da_reale(1e30), MAX);
  EXPECT_EQ(secondi_limitati(MAX).count(), static_cast<int64_t>(SECONDI_MASSIMI));
  // The clamp leaves room to add to any instant without overflow.
  auto lontano = std::chrono::steady_clock::now() + secondi_limitati(MAX);
  EXPECT_GT(lontano, std::chrono::steady_clock::now());
}

TEST(Aritmetica, SonniCalcolatiLimitati) {
  using std::chrono::nanoseconds;
  struct Caso {
    double secondi;
    nanoseconds atteso;
  };
  // NaN compares false with everything, so a plain range check would let it through; it must give
  // zero. 4e-10 seconds is 0.4 ns, and infinity ends at the same cap as 1e300.
  const Caso casi[] = {
      {1.5, nanoseconds(1'500'000'000)},
      {0.0, nanoseconds(0)},
      {-2.0, nanoseconds(0)},
      {std::nan(""), nanoseconds(0)},
      {4e-10, nanoseconds(0)},  // below a nanosecond: no sleep
      {1e300, std::chrono::seconds(SECONDI_MASSIMI)},
      {INFINITY, std::chrono::seconds(SECONDI_MASSIMI)},
  };
  for (const Caso& c : casi) EXPECT_EQ(durata_limitata(c.secondi), c.atteso) << c.secondi;
}

}  // namespace
}  // namespace motore::aritmetica
