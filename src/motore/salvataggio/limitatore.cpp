/*
 * Turns a MiB-per-second setting into a byte balance shared by the calling threads. preleva()
 * refills and charges it under the mutex, works out the wait there, and sleeps after releasing it,
 * so other threads can add their charges meanwhile.
 */
#include "motore/salvataggio/limitatore.hpp"

#include <algorithm>
#include <cmath>

#include "motore/aritmetica.hpp"
#include "motore/esito.hpp"

namespace motore::salvataggio {

namespace pf = piattaforma;

namespace {

double byte_al_secondo(double limiteMBs) {
  double limite = limiteMBs * static_cast<double>(aritmetica::MIB);
  // An infinite rate is no limit: the arithmetic below would give NaN.
  return limite > 0 && std::isfinite(limite) ? limite : 0.0;
}

}  // namespace

LimitatoreBanda::LimitatoreBanda(double limite, pf::IstanteMonotono ora) : limite_(limite), ultimo_(ora) {}

LimitatoreBanda LimitatoreBanda::nuovo(double limiteMBs) {
  return LimitatoreBanda(byte_al_secondo(limiteMBs), pf::sistema().adesso_monotono());
}

void LimitatoreBanda::preleva(uint64_t n) {
  if (!(limite_ > 0)) return;
  auto& p = pf::sistema();
  double attesa = 0;
  try {
    std::lock_guard<std::mutex> g(guardia_);
    auto ora = p.adesso_monotono();
    double trascorsi = ora > ultimo_ ? std::chrono::duration<double>(ora - ultimo_).count() : 0.0;
    ultimo_ = ora;
    // The cap applies before the charge, so a large charge still counts in full: at 1000 bytes per
    // second, a full bucket charged 3000 drops to -2000, a wait of 2 s.
    gettoni_ = std::min(gettoni_ + trascorsi * limite_, limite_) - static_cast<double>(n);
    if (gettoni_ < 0) attesa = -gettoni_ / limite_;
  } catch (...) {
    programma_rotto("limite di banda: il mutex non si prende");
  }
  if (auto sonno = aritmetica::durata_limitata(attesa); sonno > std::chrono::nanoseconds::zero()) p.dormi(sonno);
}

}  // namespace motore::salvataggio
