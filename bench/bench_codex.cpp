// The Codex session scan taking up a new 5 MiB log (the most it reads of a
// file without a cursor): messages, tool outputs and shell calls, half of
// them naming a path, as a busy session logs them. And the line rule alone.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "motore/ai/codex.hpp"
#include "motore/stato/tempo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Names other than these three count as unset and are not passed on to the real environment, so
// the settings of the user running the benchmark can't change what the scan finds.
class Ambiente : public pf::Piattaforma {
 public:
  explicit Ambiente(std::string base) : base_(std::move(base)) {}
  std::optional<std::string> variabile(std::string_view nome) override {
    if (nome == "TARVO_CASA_AI") return base_ + "/casa";
    if (nome == "TARVO_STATO") return base_ + "/stato";
    if (nome == "TARVO_CONFIG") return base_ + "/config.json";
    return std::nullopt;
  }

 private:
  std::string base_;
};

// The arguments field is a JSON document inside a JSON string, hence the escaped quotes. comando
// is inserted as it is, so it must contain no quotes or backslashes, or the line stops being valid
// JSON.
std::string riga_chiamata(const std::string& tempo, const std::string& comando) {
  return R"({"timestamp":")" + tempo +
         R"(","type":"response_item","payload":{"type":"function_call","name":"shell",)"
         R"("arguments":"{\"command\":[\"bash\",\"-lc\",\")" +
         comando +
         R"(\"]}","call_id":"call_1"}})"
         "\n";
}

std::string sessione_di_prova(std::size_t dimensione) {
  std::string tempo = motore::stato::ora_rfc3339();
  std::string testo = R"({"timestamp":")" + tempo +
                      R"(","type":"session_meta","payload":{"cwd":"/home/me/progetto"}})"
                      "\n";
  std::string messaggio = R"({"timestamp":")" + tempo +
                          R"(","type":"response_item","payload":{"type":"message",)"
                          R"("content":[{"type":"output_text","text":")" +
                          std::string(1500, 'm') + "\"}]}}\n";
  std::string uscita = R"({"timestamp":")" + tempo +
                       R"(","type":"response_item","payload":{"type":)"
                       R"("function_call_output","call_id":"call_1","output":")" +
                       std::string(3000, 'o') + "\"}}\n";
  // The size is checked before each round of message, call and output, so the text passes
  // dimensione by less than one round. Even values of i name a file, such as file4.rs; odd ones
  // run a command without a path.
  for (unsigned i = 0; testo.size() < dimensione; ++i) {
    testo += messaggio;
    testo += i % 2 == 0 ? riga_chiamata(tempo, "cat /home/me/progetto/src/file" + std::to_string(i) + ".rs")
                        : riga_chiamata(tempo, "cargo test --quiet");
    testo += uscita;
  }
  return testo;
}

class Scena {
 public:
  Scena() : base_(fs::temp_directory_path() / ("tarvo-bench-codex-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(base_ / "casa/.codex/sessions/2026/05/01");
    fs::create_directories(base_ / "stato");
    scrivi(base_ / "config.json", R"({"bucket":"b","sorgenti":[]})");
    scrivi(base_ / "casa/.codex/hooks.json",
           R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"tarvo-cli segnala --da codex"}]}]}})");
    scrivi(base_ / "casa/.codex/sessions/2026/05/01/rollout.jsonl", sessione_di_prova(motore::ai::CODA_NUOVA_SESSIONE));
    // Installed after the files have been written, so the first scan finds the configuration, the
    // hook and the log in place.
    ambiente_ = std::make_unique<Ambiente>(base_.string());
    sostituto_ = std::make_unique<pf::Sostituto>(*ambiente_);
  }
  ~Scena() {
    // Ends the substitution while ambiente_ and the folder it points to still exist. The removal
    // then uses the error_code form, because an exception leaving a destructor would end the
    // program.
    sostituto_.reset();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // With the cursor file gone, the next scan takes the log as new. Removing a file that doesn't
  // exist is no error, which the first pass relies on.
  void dimentica_cursori() { fs::remove(base_ / "stato" / motore::ai::FILE_CURSORI); }

 private:
  static void scrivi(const fs::path& p, const std::string& testo) { std::ofstream(p, std::ios::binary) << testo; }
  fs::path base_;
  std::unique_ptr<Ambiente> ambiente_;
  std::unique_ptr<pf::Sostituto> sostituto_;
};

void BM_ScansioneCodaNuova5MiB(benchmark::State& stato) {
  Scena scena;
  uint64_t azioni = 0;
  for (auto _ : stato) {
    // Runs inside the timed loop, so deleting one small file is part of the measured time; without
    // it, later passes would find nothing new to read.
    scena.dimentica_cursori();
    azioni = motore::ai::scansiona_sessioni_codex();
  }
  stato.counters["azioni"] = static_cast<double>(azioni);
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * motore::ai::CODA_NUOVA_SESSIONE));
}
BENCHMARK(BM_ScansioneCodaNuova5MiB)->Unit(benchmark::kMillisecond);

void BM_ScansioneSenzaNovita(benchmark::State& stato) {
  Scena scena;
  // This untimed scan takes up the log and leaves its cursor, so the timed ones measure the cost
  // of finding nothing new.
  motore::ai::scansiona_sessioni_codex();
  for (auto _ : stato) benchmark::DoNotOptimize(motore::ai::scansiona_sessioni_codex());
}
BENCHMARK(BM_ScansioneSenzaNovita)->Unit(benchmark::kMicrosecond);

void BM_RigaChiamata(benchmark::State& stato) {
  std::string riga = riga_chiamata("2026-05-01T10:00:00Z", "cat /home/me/progetto/src/main.rs");
  // Drops the newline that riga_chiamata adds, so the rule gets the bare line.
  riga.pop_back();
  for (auto _ : stato) {
    std::string cwd;
    benchmark::DoNotOptimize(motore::ai::leggi_riga_sessione(riga, cwd));
  }
}
BENCHMARK(BM_RigaChiamata);

}  // namespace

BENCHMARK_MAIN();
