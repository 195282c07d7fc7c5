// Saturating arithmetic for values that come from the configuration.
//
// A configured value may be anything a u64 holds; products with MiB, hours or
// minutes, and instants plus a configured delay, stop at the largest value
// instead of wrapping around. Pure functions, safe from any thread.

#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace motore::aritmetica {

constexpr uint64_t MIB = 1024 * 1024;

constexpr uint64_t somma(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

constexpr uint64_t prodotto(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

constexpr int64_t somma(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a - b, stopping at the smallest or largest value.
constexpr int64_t differenza(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// An unsigned value as a signed one, stopping at the largest.
constexpr int64_t con_segno(uint64_t a) {
  return a > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(a);
}

// A float to an unsigned integer: NaN and negatives give 0, values at or above
// 2^64 give the largest value, the rest are truncated toward zero.
inline uint64_t da_reale(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

// A number of seconds as a duration that can be added to the current instant
// of any clock, even one counting nanoseconds (which spans +-292 years),
// without overflow: at most 100 years.
constexpr uint64_t SECONDI_MASSIMI = 100ull * 365 * 24 * 3600;
inline std::chrono::seconds secondi_limitati(uint64_t secondi) {
  constexpr uint64_t massimo = SECONDI_MASSIMI;
  return std::chrono::seconds(static_cast<int64_t>(secondi < massimo ? secondi : massimo));
}

// A computed number of seconds (a float) as a sleep: NaN, negatives and
// zero give no sleep, and the duration stops at SECONDI_MASSIMI, so that a
// huge quotient (a large debt over a tiny rate) never overflows the
// nanosecond count. Fractions of a nanosecond are dropped.
inline std::chrono::nanoseconds durata_limitata(double secondi) {
  if (!(secondi > 0)) return std::chrono::nanoseconds::zero();
  if (secondi >= static_cast<double>(SECONDI_MASSIMI)) return std::chrono::seconds(SECONDI_MASSIMI);
  return std::chrono::nanoseconds(static_cast<int64_t>(secondi * 1e9));
}

// Minutes as seconds, saturating.
constexpr uint64_t minuti_in_secondi(uint64_t minuti) { return prodotto(minuti, 60); }

}  // namespace motore::aritmetica
