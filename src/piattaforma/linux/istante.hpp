// Times of the Linux file system as instants (internal to linux/*.cpp).

#pragma once

#include <cstdint>
#include <limits>

#include "piattaforma/piattaforma.hpp"

namespace piattaforma::linux_interno {

// Seconds and nanoseconds since 1970 as an instant, saturated at the ends of
// the nanosecond range.
inline Istante istante_di(int64_t secondi, int64_t nanosecondi) {
  using Lim = std::numeric_limits<int64_t>;
  constexpr int64_t MILIARDO = 1'000'000'000;
  int64_t ns;
  if (secondi > Lim::max() / MILIARDO - 1) {
    ns = Lim::max();
  } else if (secondi < Lim::min() / MILIARDO + 1) {
    ns = Lim::min();
  } else {
    ns = secondi * MILIARDO + nanosecondi;
  }
  return Istante{std::chrono::nanoseconds{ns}};
}

}  // namespace piattaforma::linux_interno
