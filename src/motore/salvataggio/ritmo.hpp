// How an upload thread holds itself back on a working PC: the wait before
// each file (pause, battery, busy processor), the cached reading of the
// processor load, and the background priority of the thread. The rate limit
// of the content read is salvataggio/limitatore.hpp.
//
// Every upload thread calls imposta_priorita_di_sfondo() once at its start
// and attendi_condizioni() before each file it takes. All sleeping and all
// readings go through the platform layer (dormi, adesso_monotono,
// tempi_processore, alimentazione).
//
// Threading: every function may be called from any number of threads at
// once. The process has one CacheCpu, guarded by its own mutex, which is
// held across the half-second measurement (the only lock held while
// sleeping): threads that ask at the same time wait and then share the
// fresh reading.

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "motore/config.hpp"
#include "motore/stato/avanzamento.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

// The last reading of the whole PC's processor load.
struct CacheCpu {
  std::mutex guardia;                                      // guards the two fields; held across a measurement
  std::optional<piattaforma::IstanteMonotono> misurataIl;  // end of the last measurement
  uint32_t percento = 0;                                   // busy percent then, 0 to 100

  // The one of the process: empty at start, never cleared, shared by every
  // upload thread of every run of the process.
  static CacheCpu& processo();
};

// The busy percent of the whole PC, 0 to 100: the cached reading when it is
// less than 15 s old (one taken "later than now" counts as fresh too),
// otherwise a new measurement of 500 ms, which the cache then keeps whatever
// it gives. A failed reading measures 0, which never holds an upload back.
uint32_t misura_cpu();
// The same on a given cache (tests use their own).
uint32_t misura_cpu(CacheCpu& cache);

// The busy share, in whole percent, of the interval between two readings:
// 100 - floor(idle * 100 / total), with the kernel time holding the idle
// time; 0 when the total did not grow. An idle time that went back counts as
// none; one that grew more than the total counts as the total (0 percent).
uint32_t percento_occupato(const piattaforma::TempiProcessore& prima, const piattaforma::TempiProcessore& dopo);

// The wait before one file, in cycles; each cycle first writes the phase it
// waits in, then sleeps, then checks uscita:
//   - pausa set: phase "pausa", 2 s;
//   - else config.soloACorrente and the PC on battery: "attesa-corrente",
//     30 s (a supply that cannot be told counts as mains);
//   - else sogliaCpu within 1..99, less than 300 s waited for the processor
//     in this call, and misura_cpu() above sogliaCpu: "attesa-cpu", 10 s.
// When no cycle is due it sets the phase "caricamento" and returns true;
// it returns false as soon as uscita is found set after a sleep. Only the
// processor waits are bounded (30 cycles per call); pause and battery last
// as long as their cause, and each is tested again after every cycle.
// REQUIRES: the caller found uscita clear just before.
bool attendi_condizioni(const config::Config& config, stato::StatoCondiviso& stato);
// The same with a given processor cache (tests).
bool attendi_condizioni(const config::Config& config, stato::StatoCondiviso& stato, CacheCpu& cache);

// Puts the calling thread at the system's background priority for the rest
// of its life; a failure leaves it at its own priority, silently.
void imposta_priorita_di_sfondo();

}  // namespace motore::salvataggio
