// The rate limit of one backup: all upload threads of the backup together
// read file content at most `limite` bytes per second on average.
//
// A token bucket counted in bytes. It starts empty when the backup creates
// it and fills at the limit rate, holding at most one second of traffic, so
// after an idle moment the threads may read one second's worth at once.
// Every piece of plain content an upload reads is charged right after it is
// read (before compression and encryption); a charge may push the bucket
// into debt, and since the debt is shared, a thread that finds it in debt
// sleeps until the whole debt, its own charge included, would be paid off at
// the limit rate. Nothing else is charged (hashing for the unchanged-content
// test, container header and tag, requests and their retries).
//
// Threading: one limiter per backup, shared by reference by every upload
// thread of every source; preleva() may be called from any number of
// threads at once. Its mutex is held only for the arithmetic, never while
// sleeping; with no limit it is never taken. Time and sleeps come from the
// platform layer (adesso_monotono, dormi).

#pragma once

#include <cstdint>
#include <mutex>

#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

class LimitatoreBanda {
 public:
  // A limiter of limiteMBs MiB per second, empty, its last refill now.
  // limiteMBs 0 or less (or not finite) means no limit.
  static LimitatoreBanda nuovo(double limiteMBs);

  LimitatoreBanda(const LimitatoreBanda&) = delete;
  LimitatoreBanda& operator=(const LimitatoreBanda&) = delete;

  // Charges n bytes just read and returns after the wait the charge
  // requires, if any (at once when there is no limit). The computed wait is
  // clamped, so no debt or limit makes it overflow. Allocates nothing.
  void preleva(uint64_t n);

  // Bytes per second; 0 when there is no limit.
  double limite() const { return limite_; }

 private:
  LimitatoreBanda(double limite, piattaforma::IstanteMonotono ora);

  const double limite_;  // bytes per second; > 0 and finite, or 0 for no limit
  std::mutex guardia_;
  double gettoni_ = 0.0;                 // guarded: bytes that may be read at once; < 0 is debt
  piattaforma::IstanteMonotono ultimo_;  // guarded: time of the last refill
};

}  // namespace motore::salvataggio
