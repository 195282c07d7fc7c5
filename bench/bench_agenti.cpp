// Rewriting an agent's settings file that holds one object of many members,
// beside the plain strict reading of the same text (the yardstick) and the
// order-keeping DOM parse of nlohmann, whose member lookups are linear.
//
// The argument is the number of members (about 15 bytes each: 100000 make a
// 1.5 MB file). The rewrite should grow with the size as the yardstick does;
// nlohmann's ordered parse grows with the square (run it alone for the large
// sizes: --benchmark_filter=Ordinato).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "motore/ai/agenti.hpp"
#include "motore/json/lettore.hpp"
#include "piattaforma/piattaforma.hpp"

namespace {

namespace fs = std::filesystem;

std::string impostazioni(int64_t membri) {
  std::string t = "{\"permissions\":{\"allow\":[\"Bash(ls)\"]},\"env\":{";
  for (int64_t i = 0; i < membri; ++i) {
    if (i > 0) t += ',';
    t += "\"v" + std::to_string(i) + "\":" + std::to_string(i);
  }
  t += "}}";
  return t;
}

// The agent home in a fresh folder of its own, removed at the end.
class Casa : public piattaforma::Piattaforma {
 public:
  explicit Casa(const std::string& testo) {
    std::random_device rd;
    cartella_ = fs::temp_directory_path() / ("tarvo-bench-agenti-" + std::to_string(rd()));
    fs::create_directories(cartella_ / ".claude");
    fs::create_directories(cartella_ / "bin");
    std::ofstream(cartella_ / "bin/tarvo-cli").put('\n');
    std::ofstream(cartella_ / ".claude/settings.json", std::ios::binary) << testo;
  }
  ~Casa() override { fs::remove_all(cartella_); }
  std::optional<std::string> variabile(std::string_view nome) override {
    if (nome == "TARVO_CASA_AI") return cartella_.string();
    return Piattaforma::variabile(nome);
  }
  piattaforma::Esito<std::string> programma_corrente() override { return (cartella_ / "bin/tarvo").string(); }

 private:
  fs::path cartella_;
};

void BM_RiscriviImpostazioni(benchmark::State& stato) {
  std::string testo = impostazioni(stato.range(0));
  Casa casa(testo);
  piattaforma::Sostituto s(casa);
  for (auto _ : stato) {
    auto r = motore::ai::collega_agente("claude", true);
    if (!r) stato.SkipWithError(r.errore().c_str());
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * testo.size()));
}

void BM_LetturaRigorosa(benchmark::State& stato) {
  std::string testo = impostazioni(stato.range(0));
  for (auto _ : stato) {
    motore::json::Lettore l(testo);
    l.salta_valore();
    l.fine();
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * testo.size()));
}

void BM_NlohmannOrdinato(benchmark::State& stato) {
  std::string testo = impostazioni(stato.range(0));
  for (auto _ : stato) {
    auto j = nlohmann::ordered_json::parse(testo);
    benchmark::DoNotOptimize(j);
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * testo.size()));
}

BENCHMARK(BM_RiscriviImpostazioni)->Arg(12500)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LetturaRigorosa)->Arg(12500)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannOrdinato)->Arg(12500)->Arg(25000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
