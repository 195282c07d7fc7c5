/*
 * Decides whether an upload thread sleeps or goes on to its file. attendi_condizioni() tests
 * pause, power supply and processor load in that order and starts over after each sleep, so a
 * thread goes on only after one pass in which none of them holds it. The load comes from
 * misura_cpu(), which samples the system's time counters twice and has percento_occupato() turn
 * the difference into a percentage. The cache is shared, so a thread may act on a reading another
 * one took.
 */
#include "motore/salvataggio/ritmo.hpp"

#include <algorithm>

#include "motore/aritmetica.hpp"
#include "motore/esito.hpp"

namespace motore::salvataggio {

namespace pf = piattaforma;
using namespace std::chrono_literals;

namespace {

constexpr auto SONNO_PAUSA = 2s;
constexpr auto SONNO_BATTERIA = 30s;
constexpr auto SONNO_CPU = 10s;
constexpr auto ATTESA_CPU_MASSIMA = 300s;  // per file: then the file goes on
constexpr auto CPU_FRESCA = 15s;           // a reading this recent is reused
constexpr auto CAMPIONE_CPU = 500ms;

// Outside 1 to 99 the processor wait is off; a threshold of 100 could never be exceeded anyway.
bool soglia_attiva(uint32_t soglia) { return soglia >= 1 && soglia <= 99; }

// One cycle of waiting: the phase is written just before the sleep, and
// uscita read right after it. Returns whether the wait goes on.
bool attendi(stato::StatoCondiviso& stato, std::string_view fase, std::chrono::nanoseconds durata) {
  stato.imposta_fase(fase);
  pf::sistema().dormi(durata);
  return !stato.uscita.load(std::memory_order_relaxed);
}

}  // namespace

CacheCpu& CacheCpu::processo() {
  static CacheCpu cache;
  return cache;
}

uint32_t percento_occupato(const pf::TempiProcessore& prima, const pf::TempiProcessore& dopo) {
  uint64_t t1 = aritmetica::somma(prima.kernel, prima.utente);
  uint64_t t2 = aritmetica::somma(dopo.kernel, dopo.utente);
  // Also keeps the division below from meeting a zero total.
  if (t2 <= t1) return 0;
  uint64_t totale = t2 - t1;
  uint64_t inattivo = dopo.inattivo > prima.inattivo ? dopo.inattivo - prima.inattivo : 0;
  inattivo = std::min(inattivo, totale);  // readings of two sources may disagree: never below 0 percent
  // The product is taken in 128 bits because idle times 100 may not fit in 64. With 200 idle out
  // of 300 the quotient is 66, so the result is 34.
  auto quota = static_cast<uint64_t>(static_cast<unsigned __int128>(inattivo) * 100 / totale);
  return static_cast<uint32_t>(100 - quota);
}

uint32_t misura_cpu() { return misura_cpu(CacheCpu::processo()); }

uint32_t misura_cpu(CacheCpu& cache) {
  auto& p = pf::sistema();
  try {
    std::lock_guard<std::mutex> g(cache.guardia);
    auto ora = p.adesso_monotono();
    // A reading stamped later than now gives a negative age: fresh too.
    if (cache.misurataIl && ora - *cache.misurataIl < CPU_FRESCA) return cache.percento;
    auto prima = p.tempi_processore();
    p.dormi(CAMPIONE_CPU);
    auto dopo = p.tempi_processore();
    uint32_t percento = prima && dopo ? percento_occupato(*prima, *dopo) : 0;
    // Stamped after the sample, so the reading's age does not include the half second it took.
    cache.misurataIl = p.adesso_monotono();
    cache.percento = percento;
    return percento;
  } catch (const std::exception& e) {
    programma_rotto(std::string("misura del processore: ") + e.what());
  } catch (...) {
    programma_rotto("misura del processore: errore sconosciuto");
  }
}

bool attendi_condizioni(const config::Config& config, stato::StatoCondiviso& stato) {
  return attendi_condizioni(config, stato, CacheCpu::processo());
}

bool attendi_condizioni(const config::Config& config, stato::StatoCondiviso& stato, CacheCpu& cache) {
  // Adds up the nominal processor sleeps of this call; pause and battery cycles in between neither
  // add to it nor reset it.
  std::chrono::seconds attesa_cpu{0};
  for (;;) {
    if (stato.pausa.load(std::memory_order_relaxed)) {
      if (!attendi(stato, stato::FASE_PAUSA, SONNO_PAUSA)) return false;
      continue;
    }
    if (config.soloACorrente && pf::sistema().alimentazione() == pf::Alimentazione::Batteria) {
      if (!attendi(stato, stato::FASE_ATTESA_CORRENTE, SONNO_BATTERIA)) return false;
      continue;
    }
    // The measurement comes last because it may sleep: it is skipped when the threshold is off or
    // the wait is used up.
    if (soglia_attiva(config.sogliaCpu) && attesa_cpu < ATTESA_CPU_MASSIMA && misura_cpu(cache) > config.sogliaCpu) {
      attesa_cpu += SONNO_CPU;
      if (!attendi(stato, stato::FASE_ATTESA_CPU, SONNO_CPU)) return false;
      continue;
    }
    break;
  }
  stato.imposta_fase(stato::FASE_CARICAMENTO);
  return true;
}

void imposta_priorita_di_sfondo() { pf::sistema().priorita_di_sfondo(); }

}  // namespace motore::salvataggio
