// The rate limiter on the real clock.
//
// BM_Limite: two threads charge 1 MiB pieces (as upload threads do, one per
// read) to one limiter of 8 MiB/s for 20 s; the rate they reach is
// compared with the limit in the same run. Goal: within 5 % of it. The
// bucket starts empty, so the whole run is paced (no initial burst).
//
// BM_Costo: the price of one charge that never waits (the limit far above
// what is charged), with 1, 2 and 4 threads on the one limiter, against an
// uncontended std::mutex lock and unlock as the yardstick.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "motore/aritmetica.hpp"
#include "motore/salvataggio/limitatore.hpp"

namespace {

using motore::aritmetica::MIB;
using motore::salvataggio::LimitatoreBanda;
using Orologio = std::chrono::steady_clock;

void BM_Limite(benchmark::State& stato) {
  const double limiteMBs = static_cast<double>(stato.range(0));
  const auto durata = std::chrono::seconds(stato.range(1));
  const int thread = static_cast<int>(stato.range(2));
  for (auto _ : stato) {
    auto limitatore = LimitatoreBanda::nuovo(limiteMBs);
    auto inizio = Orologio::now();
    std::atomic<uint64_t> letti{0};
    std::vector<std::thread> t;
    for (int i = 0; i < thread; ++i) {
      t.emplace_back([&] {
        while (Orologio::now() - inizio < durata) {
          limitatore.preleva(MIB);
          letti += MIB;
        }
      });
    }
    for (auto& x : t) x.join();
    double secondi = std::chrono::duration<double>(Orologio::now() - inizio).count();
    double velocita = static_cast<double>(letti.load()) / static_cast<double>(MIB) / secondi;
    stato.counters["MiB_s"] = velocita;
    stato.counters["limite_MiB_s"] = limiteMBs;
    stato.counters["rapporto"] = velocita / limiteMBs;
    stato.counters["scarto_pct"] = std::fabs(velocita / limiteMBs - 1.0) * 100.0;
  }
}
BENCHMARK(BM_Limite)->Args({8, 20, 2})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

LimitatoreBanda& condiviso() {
  static LimitatoreBanda l = LimitatoreBanda::nuovo(1e12);
  return l;
}

void BM_Costo(benchmark::State& stato) {
  auto& l = condiviso();
  for (auto _ : stato) l.preleva(1);
}
BENCHMARK(BM_Costo)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

void BM_MutexDaSolo(benchmark::State& stato) {
  std::mutex m;
  for (auto _ : stato) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_MutexDaSolo);

}  // namespace

BENCHMARK_MAIN();
