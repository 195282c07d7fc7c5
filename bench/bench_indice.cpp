// Loading and saving the local index: a generated index of 100,000 files
// (45-character paths, digest and upload time present) in five sources,
// beside nlohmann's DOM parse of the same text in the same run.
//
// Before the timings it measures memory once: the size of the loaded maps
// (heap bytes in use, from mallinfo2) against the growth of the peak
// resident size (VmHWM, reset through /proc/self/clear_refs) while the index
// is loaded from its file and saved again.
//
//   bench_indice [--voci=N] [benchmark options]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "indice_generato.hpp"
#include "memoria.hpp"
#include "motore/json/record.hpp"
#include "motore/stato/indice.hpp"

namespace {

using motore::stato::Indice;

// The one prefix that saving, loading and percorso_indice share here, so they all meet on the same
// index file.
constexpr std::string_view PREFISSO = "pc-casa/";
// Must be settled before prepara runs, because the index is generated from it only once.
uint64_t voci = 100'000;

// The five sources, each with a symbolic link too.
Indice genera(uint64_t n) {
  Indice indice = bench::indice_in_cinque_sorgenti(n);
  // Iterates by reference, so the link lands in the index itself and not in a copy.
  for (auto& [nome, sorgente] : indice.sorgenti) sorgente.collegamenti.push_back({"collegamento", "/mnt/dati/altrove"});
  return indice;
}

std::string cartella_prova;

// Writes the generated index to a temporary state folder. TARVO_STATO is set before the save, so
// the run does not touch the user's own state. Without this file there is nothing to measure,
// hence the exit.
void prepara() {
  cartella_prova = bench::cartella_temporanea("/tmp/tarvo-bench-indice-XXXXXX");
  ::setenv("TARVO_STATO", cartella_prova.c_str(), 1);
  if (!motore::stato::salva_indice(PREFISSO, genera(voci))) {
    std::fprintf(stderr, "salvataggio iniziale fallito\n");
    std::exit(1);
  }
}

// The index file's text, read at the first call and kept from then on. prepara has to come first:
// an earlier call would keep an empty string for the whole run. Later saves do not change it.
const std::string& testo() {
  static const std::string t = [] {
    std::ifstream f(motore::stato::percorso_indice(PREFISSO), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }();
  return t;
}

// A field of /proc/self/status in bytes (the file shows kB).
uint64_t stato_processo(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string riga;
  std::size_t n = std::strlen(campo);
  while (std::getline(f, riga)) {
    // The colon check makes the whole name match, not just a prefix. With "VmRSS", the line
    // "VmRSS:   1234 kB" matches; stoull skips the blanks after the colon, stops at " kB", and
    // 1234 * 1024 gives 1263616.
    if (riga.compare(0, n, campo) == 0 && riga.size() > n && riga[n] == ':') {
      return std::stoull(riga.substr(n + 1)) * 1024;
    }
  }
  // A missing field reads as 0, not as an error.
  return 0;
}

// Large blocks that malloc gets through mmap are counted in hblkhd, apart from uordblks, so both
// are needed.
uint64_t heap_in_uso() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

double mib(uint64_t b) { return static_cast<double>(b) / (1024.0 * 1024.0); }

// Trims free heap pages before measuring, so that loading has to grow the resident size instead of
// quietly reusing pages already counted in it.
void misura_memoria() {
  ::malloc_trim(0);
  uint64_t heap_prima = heap_in_uso();
  uint64_t rss_prima = stato_processo("VmRSS");
  bench::azzera_picco();
  // Read straight after the reset, to check further down that the reset worked.
  uint64_t picco_azzerato = stato_processo("VmHWM");
  {
    Indice indice = motore::stato::carica_indice(PREFISSO);
    // Taken while the index is alive and before the save, so temporary buffers already freed by
    // the load are not counted.
    uint64_t mappe = heap_in_uso() - heap_prima;
    uint64_t picco_carica = stato_processo("VmHWM") - rss_prima;
    if (!motore::stato::salva_indice(PREFISSO, indice)) std::fprintf(stderr, "salvataggio fallito\n");
    // The peak is not reset after the load, so this covers both steps and is never below
    // picco_carica.
    uint64_t picco_salva = stato_processo("VmHWM") - rss_prima;
    std::printf("indice: %llu voci, file %.1f MiB\n", static_cast<unsigned long long>(voci), mib(testo().size()));
    std::printf("mappe in memoria (heap): %.1f MiB\n", mib(mappe));
    std::printf("crescita del picco RSS, caricamento: %.1f MiB (%.2fx le mappe)\n", mib(picco_carica),
                static_cast<double>(picco_carica) / static_cast<double>(mappe));
    std::printf("crescita del picco RSS, caricamento e salvataggio: %.1f MiB (%.2fx le mappe)\n", mib(picco_salva),
                static_cast<double>(picco_salva) / static_cast<double>(mappe));
    // After a working reset the peak sits close to the resident size; 4 MiB of slack is allowed.
    // From 100 MiB resident, a peak above 104 MiB prints the warning.
    if (picco_azzerato > rss_prima + 4 * 1024 * 1024) std::printf("(azzeramento del picco non riuscito)\n");
  }
  ::malloc_trim(0);
  {
    const std::string& t = testo();
    // The text is already in memory here, so the baseline includes it and the difference leaves it
    // out.
    uint64_t rss = stato_processo("VmRSS");
    bench::azzera_picco();
    auto j = nlohmann::json::parse(t);
    std::printf("per confronto, DOM di nlohmann (testo escluso): picco +%.1f MiB\n",
                mib(stato_processo("VmHWM") - rss));
  }
  ::malloc_trim(0);
  std::fflush(stdout);
}

// Times the whole path from file to maps, including the destruction of the index at the end of
// each iteration.
void BM_CaricaIndice(benchmark::State& stato) {
  for (auto _ : stato) {
    Indice indice = motore::stato::carica_indice(PREFISSO);
    // The load hands back a plain index, so a lack of sources is the sign of failure.
    if (indice.sorgenti.empty()) stato.SkipWithError("indice vuoto");
    benchmark::DoNotOptimize(indice);
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * testo().size()));
}

// Parses text already in memory; the gap to BM_CaricaIndice is roughly the cost of reaching the
// file.
void BM_LeggiIndiceDaTesto(benchmark::State& stato) {
  const std::string& t = testo();
  for (auto _ : stato) {
    auto indice = motore::json::leggi_testo<Indice>(t);
    if (!indice) stato.SkipWithError(indice.errore().c_str());
    benchmark::DoNotOptimize(indice);
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * t.size()));
}

void BM_SalvaIndice(benchmark::State& stato) {
  // Loaded outside the loop, so only the saves are timed.
  Indice indice = motore::stato::carica_indice(PREFISSO);
  for (auto _ : stato) {
    if (!motore::stato::salva_indice(PREFISSO, indice)) stato.SkipWithError("salvataggio fallito");
  }
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * testo().size()));
}

void BM_ScriviIndiceInTesto(benchmark::State& stato) {
  Indice indice = motore::stato::carica_indice(PREFISSO);
  for (auto _ : stato) {
    std::string s = motore::json::scrivi_testo(indice);
    benchmark::DoNotOptimize(s);
  }
  // Counts the stored file's size, not that of s, so the rate shares its base with the other
  // benchmarks.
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

BENCHMARK(BM_CaricaIndice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeggiIndiceDaTesto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SalvaIndice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriviIndiceInTesto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::leggi_voci(argc, argv, voci);
  prepara();
  (void)testo();  // read once, before any measurement
  ::malloc_trim(0);
  misura_memoria();
  if (int esito = bench::esegui(argc, argv); esito != 0) return esito;
  std::error_code ec;
  // The error_code overload does not throw on a failed removal, and the result is ignored:
  // leftovers do not change the exit status.
  std::filesystem::remove_all(cartella_prova, ec);
  return 0;
}
