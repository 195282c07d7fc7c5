// The scan of one source over a generated tree (100,000 files in 40,000
// folders by default), with no exclusion pattern of the user's and with 50
// (10 folder names, 15 file globs, 25 source patterns with "**"), beside
// `find ROOT -printf '%s %T@\n'` over the same tree in the same run: the
// three take turns round after round, so that the machine's noise falls on
// all of them alike, and the table gives each one's median and best time
// and the scans' ratios to find.
//
// Before the rounds it measures the memory of one scan's result: heap bytes
// in use (mallinfo2) while the result is held, per file, and the growth of
// the peak resident size (VmHWM, reset through /proc/self/clear_refs)
// during the scan.
//
// The Google Benchmark cases (BM_*) run after the table, as usual.
//
//   bench_scansione [--file=N] [--cartelle=N] [--giri=N] [benchmark options]

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "motore/scansione/scansione.hpp"

namespace {

namespace fs = std::filesystem;
using motore::config::Config;
using motore::config::Sorgente;
using motore::scansione::EsitoScansione;

uint64_t quanti_file = 100'000;
uint64_t quante_cartelle = 40'000;
int giri = 7;
std::string radice;

// Folder i (1..quante_cartelle) lies in folder (i - 1) / 10, 0 being the
// root: ten folders per folder, five levels deep for the default size.
std::string nome_cartella(uint64_t i) {
  if (i % 7 == 0) return fmt::format("Caffè {}", i);
  if (i % 5 == 0) return fmt::format("Progetto_{}", i);
  return fmt::format("cartella-{}", i);
}

std::string percorso_cartella(uint64_t i) {
  std::vector<std::string> nomi;
  for (; i != 0; i = (i - 1) / 10) nomi.push_back(nome_cartella(i));
  std::string p;
  for (auto it = nomi.rbegin(); it != nomi.rend(); ++it) {
    if (!p.empty()) p.push_back('/');
    p += *it;
  }
  return p;
}

void genera_albero() {
  static const char* estensioni[] = {"txt", "jpg", "pdf", "docx", "cpp", "md", "png", "xlsx", "odt", "h"};
  radice = (fs::temp_directory_path() / fmt::format("tarvo-bench-scansione-{}", ::getpid())).string();
  fs::create_directories(radice);
  std::vector<std::string> cartelle(quante_cartelle + 1);
  for (uint64_t i = 1; i <= quante_cartelle; ++i) {
    cartelle[i] = percorso_cartella(i);
    fs::create_directory(fs::path(radice) / cartelle[i]);
  }
  for (uint64_t j = 0; j < quanti_file; ++j) {
    const std::string& c = cartelle[j % (quante_cartelle + 1)];
    std::string nome = fmt::format("documento-{:06}.{}", j, estensioni[j % 10]);
    std::ofstream(fs::path(radice) / c / nome) << (j % 3 == 0 ? "" : "contenuto");
  }
}

Config senza_modelli() { return Config{}; }

// Fifty patterns of the kinds users write; a few of them match a small part
// of the tree.
Config con_cinquanta(Sorgente& s) {
  Config c;
  c.esclusi.cartelle = {"target", "dist", "build", "obj", "out", "bin", "tmp", "vendor", "cartella-39998", "Pods"};
  c.esclusi.file = {"*.swp",   "*.iso", "*.mp4",   "*.mov", "*.o",     "*.obj",         "*.pyc", "*.class",
                    "~*.docx", "*.part", "*.crdownload", "documento-0000??.png", "*.dmp", "*.bak", "*.lnk"};
  s.escludi = {"**/generated", "**/*.min.js", "**/.git",  "**/archivio/**",  "**/backup-*",       "**/*.tmp2",
               "**.orig",      "**/logs",     "**/cache-*/**", "**/cartella-3999?", "**/node-*",
               "**/*.sqlite-wal", "**/.idea", "**/.vscode", "**/__snapshots__", "**/*.cache", "docs/**/old",
               "**/Thumbs*",   "**/*.log",    "**/temp",  "**/*~",           "**/*.rej",          "**/dump-*",
               "**/*.partial", "**/.terraform"};
  return c;
}

Sorgente sorgente() {
  Sorgente s;
  s.nome = "prova";
  s.percorso = radice;
  return s;
}

EsitoScansione scansiona(int modelli) {
  Sorgente s = sorgente();
  Config c = modelli == 0 ? senza_modelli() : con_cinquanta(s);
  return motore::scansione::scansiona_sorgente(c, s);
}

void esegui_find() {
  std::string comando = fmt::format("find '{}' -printf '%s %T@\\n' > /dev/null", radice);
  if (std::system(comando.c_str()) != 0) std::fprintf(stderr, "find fallito\n");
}

double secondi(auto&& f) {
  auto inizio = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
}

uint64_t stato_processo(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string riga;
  while (std::getline(f, riga)) {
    if (riga.rfind(campo, 0) == 0) return std::stoull(riga.substr(std::strlen(campo) + 1)) * 1024;
  }
  return 0;
}

uint64_t heap_in_uso() {
  auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void misura_memoria() {
  ::malloc_trim(0);
  uint64_t heap_prima = heap_in_uso();
  uint64_t rss_prima = stato_processo("VmRSS");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  EsitoScansione e = scansiona(0);
  uint64_t heap = heap_in_uso() - heap_prima;
  uint64_t picco = stato_processo("VmHWM") - rss_prima;
  double n = static_cast<double>(e.file.size());
  std::printf("risultato: %zu file, %zu collegamenti, %zu non leggibili\n", e.file.size(), e.collegamenti.size(),
              e.nonLeggibili.size());
  std::printf("memoria del risultato (heap): %.1f MiB, %.0f byte per file\n", static_cast<double>(heap) / 1048576.0,
              static_cast<double>(heap) / n);
  std::printf("crescita del picco RSS durante la scansione: %.1f MiB, %.0f byte per file\n",
              static_cast<double>(picco) / 1048576.0, static_cast<double>(picco) / n);
  std::printf("con 50 modelli: %zu file tenuti\n", scansiona(50).file.size());
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void tabella() {
  scansiona(0);  // the page cache holds the tree from here on
  esegui_find();
  std::vector<double> t0, t50, tf;
  for (int g = 0; g < giri; ++g) {
    t0.push_back(secondi([] { benchmark::DoNotOptimize(scansiona(0)); }));
    t50.push_back(secondi([] { benchmark::DoNotOptimize(scansiona(50)); }));
    tf.push_back(secondi(esegui_find));
  }
  double m0 = mediana(t0), m50 = mediana(t50), mf = mediana(tf);
  double b0 = *std::min_element(t0.begin(), t0.end());
  double b50 = *std::min_element(t50.begin(), t50.end());
  double bf = *std::min_element(tf.begin(), tf.end());
  std::printf("\n%d giri alternati, %llu file in %llu cartelle\n", giri, static_cast<unsigned long long>(quanti_file),
              static_cast<unsigned long long>(quante_cartelle));
  std::printf("| caso | mediana ms | migliore ms | mediana / find | migliore / find |\n|---|---|---|---|---|\n");
  std::printf("| find -printf | %.0f | %.0f | 1.00 | 1.00 |\n", mf * 1e3, bf * 1e3);
  std::printf("| scansione, 0 modelli | %.0f | %.0f | %.2f | %.2f |\n", m0 * 1e3, b0 * 1e3, m0 / mf, b0 / bf);
  std::printf("| scansione, 50 modelli | %.0f | %.0f | %.2f | %.2f |\n\n", m50 * 1e3, b50 * 1e3, m50 / mf, b50 / bf);
  std::fflush(stdout);
}

void BM_Scansione(benchmark::State& stato) {
  for (auto _ : stato) benchmark::DoNotOptimize(scansiona(static_cast<int>(stato.range(0))));
}
BENCHMARK(BM_Scansione)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State& stato) {
  for (auto _ : stato) esegui_find();
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond);

bool opzione(const char* arg, const char* nome, uint64_t& valore) {
  std::size_t n = std::strlen(nome);
  if (std::strncmp(arg, nome, n) != 0 || arg[n] != '=') return false;
  valore = std::stoull(arg + n + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> resto;
  for (int i = 0; i < argc; ++i) {
    uint64_t g = 0;
    if (i > 0 && (opzione(argv[i], "--file", quanti_file) || opzione(argv[i], "--cartelle", quante_cartelle))) {
      continue;
    }
    if (i > 0 && opzione(argv[i], "--giri", g)) {
      giri = static_cast<int>(std::max<uint64_t>(g, 1));
      continue;
    }
    resto.push_back(argv[i]);
  }
  int n = static_cast<int>(resto.size());
  benchmark::Initialize(&n, resto.data());
  auto inizio = std::chrono::steady_clock::now();
  genera_albero();
  std::printf("albero generato in %.1f s: %s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count(), radice.c_str());
  misura_memoria();
  tabella();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(radice, ec);
  return 0;
}
