// The rules a backup decides by, as pure functions of the configuration and
// of what it found: what to do with one scanned file, how many vanished
// files a source may lose in one run, the size limit, and the run's average
// processor load.
//
// Every configured value may be anything its type holds: products with MiB
// and hours saturate, and a float becomes an integer by the rules of
// aritmetica::da_reale, so no configuration makes these wrap around. Pure
// functions, safe from any thread.

#pragma once

#include <chrono>
#include <cstdint>

#include "motore/config.hpp"
#include "motore/stato/indice.hpp"

namespace motore::salvataggio {

// The least number of vanished files a source may always lose in one run.
inline constexpr uint64_t CANCELLAZIONI_SEMPRE_AMMESSE = 20;

// The bounds of maxFileMB when fileGrandiAttivi is true, and the limit in
// MiB when it is false.
inline constexpr uint64_t LIMITE_MINIMO_MB = 100;
inline constexpr uint64_t LIMITE_MASSIMO_MB = 50000;

// The limits of one configuration, worked out once per run.
struct Regole {
  uint64_t grandi_byte = 0;     // grandiMB × MiB: larger files are "large"
  int64_t finestra_ms = 0;      // grandiOgniOre × 3,600,000: a large file waits this long between uploads
  uint64_t limite_byte = 0;     // files larger than this are not stored
};

Regole regole_da(const config::Config& config);

// The size limit L in bytes: maxFileMB clamped to 100..50000 MiB when
// fileGrandiAttivi is true, else 100 MiB. A file of exactly L bytes passes.
uint64_t limite_dimensione(const config::Config& config);

enum class Decisione : uint8_t {
  Invariato,   // same size and time as its entry: nothing to do
  Rimandato,   // a changed large file stored too recently: next time
  Saltato,     // over the size limit: never stored
  DaCaricare,  // queued for upload
};

// What becomes of one scanned file, the first rule that holds:
// - its previous entry has the same size and mtimeMs: Invariato;
// - it has a previous entry with caricatoIl, it is larger than grandi_byte,
//   and that upload lies within the last finestra_ms milliseconds, not in
//   the future (a wrong clock once must not hold a file back for years):
//   Rimandato;
// - it is larger than limite_byte: Saltato;
// - otherwise DaCaricare.
// precedente is the source's entry for the path before this run, or null;
// adesso_ms the current time in ms since 1970.
Decisione decidi(const Regole& regole, const stato::InfoFile& trovato, const stato::InfoFile* precedente,
                 int64_t adesso_ms);

// How many of a source's `precedenti` index entries may vanish in one run
// without forcing: the larger of 20 and ⌈precedenti × percento / 100⌉,
// computed in double precision (a negative or NaN percent gives 20, an
// infinite one the largest value).
uint64_t cancellazioni_ammesse(uint64_t precedenti, double percento);

// The run's average share of the machine's processors, in percent:
// cpu_100ns (processor time of the whole process in 100 ns units) over the
// elapsed time (at least one second) and the number of processors (0 counts
// as 1), rounded to the nearest whole number, halves away from zero.
uint64_t cpu_media_percento(uint64_t cpu_100ns, std::chrono::nanoseconds trascorso, unsigned processori);

}  // namespace motore::salvataggio
