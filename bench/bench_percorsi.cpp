// The exclusion matcher as a scan uses it (one test per folder and per file)
// and the path finders on agents' command texts, short and of 4 MiB (the most
// the hook entry reads).

#include <benchmark/benchmark.h>

#include "motore/ai/percorsi.hpp"
#include "motore/scansione/esclusioni.hpp"

namespace {

// Patterns come from two places, the configuration and the extra list, and mix plain names,
// extensions, a path and a ** glob.
motore::scansione::Esclusioni esclusioni() {
  motore::config::Config c;
  c.esclusi.cartelle = {"target", "dist", "Build"};
  c.esclusi.file = {"*.mp4", "*.mov", "*.iso", "*.log"};
  return motore::scansione::prepara_esclusioni(c, {"**/generated", "docs/old", "*.bak"});
}

// The matcher is prepared once, outside the loop. Each timed step includes joining the relative
// path string as well as the test itself.
void BM_CartellaEsclusa(benchmark::State& stato) {
  auto e = esclusioni();
  const char* nomi[] = {"src", "node_modules", "Documenti", "caff\xC3\xA8 lungo", "ShaderCache", "progetto-2024"};
  std::size_t i = 0;
  for (auto _ : stato) {
    // The 6 must equal the number of names in the array; a larger value would read past its end.
    const char* n = nomi[i++ % 6];
    benchmark::DoNotOptimize(e.escluso(n, std::string("a/b/") + n));
  }
}
BENCHMARK(BM_CartellaEsclusa);

void BM_FileEscluso(benchmark::State& stato) {
  auto e = esclusioni();
  // Mixes names that resemble the patterns with ordinary ones; video.MP4 differs in case from the
  // pattern *.mp4.
  const char* nomi[] = {"main.cpp", "video.MP4", "Thumbs.db", "relazione finale.docx", "x.tmp", "LEGGIMI"};
  std::size_t i = 0;
  for (auto _ : stato) {
    const char* n = nomi[i++ % 6];
    benchmark::DoNotOptimize(e.file_escluso(n, std::string("progetti/cliente/") + n));
  }
}
BENCHMARK(BM_FileEscluso);

void BM_PercorsiComandoBreve(benchmark::State& stato) {
  const std::string comando =
      "cd /c/work/progetto && python -m build --out=D:\\rilasci\\v2 > \"C:\\Program Files\\log.txt\" 2>&1; "
      "cp /home/me/a.txt /srv/dati/";
  for (auto _ : stato) benchmark::DoNotOptimize(motore::ai::percorsi_da_testo(comando));
}
BENCHMARK(BM_PercorsiComandoBreve);

void BM_PercorsiComando4MiB(benchmark::State& stato) {
  // Whole pieces are appended until 4,194,304 bytes are reached, so the text may run slightly
  // over; the rate uses its real size.
  std::string comando;
  while (comando.size() < (4u << 20)) comando += "echo riga di testo qualunque C:\\dati\\x.txt /tmp/y \"D:\\z w\" ";
  for (auto _ : stato) benchmark::DoNotOptimize(motore::ai::percorsi_da_testo(comando));
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * comando.size()));
}
BENCHMARK(BM_PercorsiComando4MiB)->Unit(benchmark::kMillisecond);

void BM_PercorsoTraVirgolette4MiB(benchmark::State& stato) {
  // One quoted path fills the whole text: 9 characters up to the backslash, 4,194,304 x's and the
  // closing quote, 4,194,314 in all.
  const std::string comando = "type \"C:\\" + std::string(4u << 20, 'x') + "\"";
  for (auto _ : stato) benchmark::DoNotOptimize(motore::ai::percorsi_windows_da_testo(comando));
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations() * comando.size()));
}
BENCHMARK(BM_PercorsoTraVirgolette4MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
