// Reading and writing a configuration-like document of about 1 MiB, beside
// nlohmann's DOM parse of the same text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "motore/config.hpp"

namespace {

using motore::config::Config;

const std::string& testo() {
  // Built once, on the first call, and shared by the three benchmarks, so they work on identical
  // bytes.
  static const std::string t = [] {
    Config c;
    c.bucket = "il-mio-bucket";
    c.prefisso = "pc-casa/";
    c.esclusi.file = {"*.mp4", "*.mov", "*.iso", "*.log"};
    // The size is measured again before each batch of 100 sources, so the text ends at 1 MiB or
    // above by less than one batch. Names don't repeat: i = 2 and k = 5 give sorgente-205.
    for (int i = 0; motore::config::testo_indentato(c).size() < 1024 * 1024; ++i) {
      for (int k = 0; k < 100; ++k) {
        motore::config::Sorgente s;
        s.nome = "sorgente-" + std::to_string(i * 100 + k);
        // The two escaped bytes are the UTF-8 form of "è"; with the quotes and the backslash, each
        // path makes both reader and writer handle escapes.
        s.percorso = "~/Progetti/cliente-" + std::to_string(k) + "/caff\xC3\xA8 \"quotato\"\\sotto";
        s.escludi = {"node_modules", "target", "*.tmp-*", "build/output"};
        // Sets the optional field in 34 of every 100 sources, so both its forms are exercised.
        if (k % 3 == 0) s.soloFile = std::vector<std::string>{".gitconfig", ".npmrc"};
        c.sorgenti.push_back(std::move(s));
      }
    }
    return motore::config::testo_indentato(c);
  }();
  return t;
}

void BM_LeggiConfig(benchmark::State& stato) {
  const std::string& t = testo();
  for (auto _ : stato) {
    auto c = motore::json::leggi_testo<Config>(t);
    benchmark::DoNotOptimize(c);
    if (!c) stato.SkipWithError(c.errore().c_str());
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * t.size()));
}

void BM_ScriviConfig(benchmark::State& stato) {
  // Parsing, and building the text if needed, happens before the loop, so the timing covers
  // writing alone.
  Config c = *motore::json::leggi_testo<Config>(testo());
  for (auto _ : stato) {
    std::string s = motore::config::testo_indentato(c);
    benchmark::DoNotOptimize(s);
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * testo().size()));
}

void BM_NlohmannDom(benchmark::State& stato) {
  const std::string& t = testo();
  for (auto _ : stato) {
    auto j = nlohmann::json::parse(t);
    benchmark::DoNotOptimize(j);
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * t.size()));
}

BENCHMARK(BM_LeggiConfig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriviConfig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
