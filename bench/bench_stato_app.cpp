// The two commands the window asks for every second during a run, on its UI
// thread: stato_app and riepilogo_indice, over a local index of 100,000
// files (45-character paths, digest and upload time present) in five
// sources. riepilogo_indice keeps its answer while the index file stays the
// same file with the same size and time; the first call after a change
// reads the whole index. Beside them, in the same run, the index load alone
// (the yardstick of a call that finds the file changed).
//
//   bench_stato_app [--voci=N] [benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "indice_generato.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/stato.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/comandi_stato.hpp"

namespace {

using motore::stato::Indice;

constexpr std::string_view PREFISSO = "pc-casa/";
uint64_t voci = 100'000;
std::string cartella_prova;

void scrivi(const std::string& percorso, std::string_view testo) {
  std::ofstream f(percorso, std::ios::binary);
  f << testo;
}

void prepara() {
  cartella_prova = bench::cartella_temporanea("/tmp/tarvo-bench-stato-app-XXXXXX");
  const std::string& cartella = cartella_prova;
  ::setenv("TARVO_STATO", (cartella + "/stato").c_str(), 1);
  ::setenv("TARVO_CONFIG", (cartella + "/tarvo.config.json").c_str(), 1);
  ::setenv("HOME", cartella.c_str(), 1);
  ::mkdir((cartella + "/stato").c_str(), 0700);
  scrivi(
      cartella + "/tarvo.config.json",
      R"({"bucket":"il-mio-bucket","prefisso":"pc-casa/","sorgenti":[{"nome":"documenti","percorso":"~/Documenti"}]})");
  scrivi(cartella + "/stato/segreti.dat", "x");
  scrivi(cartella + "/stato/ultimo-giro.json",
         R"({"quando":"2026-05-01T12:00:00+00:00","esito":"con errori","caricati":3,"nuovi":1,"invariati":99990,)"
         R"("rimandati":0,"cancellati":4,"saltati":5,"errori":["a.txt: è bloccato","b"],"avvisi":[],"byte":1024,)"
         R"("secondi":7,"cpuMediaPercento":12})");
  if (!motore::stato::salva_indice(PREFISSO, bench::indice_in_cinque_sorgenti(voci))) {
    std::fprintf(stderr, "salvataggio dell'indice fallito\n");
    std::exit(1);
  }
  auto app = std::make_shared<tarvo_lib::App>(piattaforma::sistema().adesso_monotono());
  app->condiviso->inizia_salvataggio("2026-05-01T12:00:00+00:00");
  app->condiviso->inizia_sorgente("documenti");
  app->condiviso->inizia_file("documenti/un/file/lungo.txt");
  tarvo_lib::registra_app(app);
  if (!tarvo_lib::riepilogo_indice()) {
    std::fprintf(stderr, "riepilogo dell'indice fallito\n");
    std::exit(1);
  }
}

// Gives the index file another modification time, so that the next call
// finds it changed.
void cambia_ora_indice(int64_t n) {
  struct timespec tempi[2] = {{0, UTIME_OMIT}, {1'700'000'000 + n, 0}};
  ::utimensat(AT_FDCWD, motore::stato::percorso_indice(PREFISSO).c_str(), tempi, 0);
}

void BM_StatoApp(benchmark::State& stato) {
  for (auto _ : stato) {
    std::string s = tarvo_lib::stato_app();
    benchmark::DoNotOptimize(s);
  }
}

void BM_RiepilogoIndiceInvariato(benchmark::State& stato) {
  for (auto _ : stato) {
    auto r = tarvo_lib::riepilogo_indice();
    benchmark::DoNotOptimize(r);
  }
}

// What the page asks for each second: the goal is under 2 ms.
void BM_StatoAppERiepilogoInvariato(benchmark::State& stato) {
  for (auto _ : stato) {
    std::string s = tarvo_lib::stato_app();
    auto r = tarvo_lib::riepilogo_indice();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(r);
  }
}

// The first call after the index changed.
void BM_StatoAppERiepilogoPrimaChiamata(benchmark::State& stato) {
  int64_t n = 0;
  for (auto _ : stato) {
    stato.PauseTiming();
    cambia_ora_indice(++n);
    stato.ResumeTiming();
    std::string s = tarvo_lib::stato_app();
    auto r = tarvo_lib::riepilogo_indice();
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(r);
  }
}

// The yardstick: the index load alone.
void BM_CaricaIndice(benchmark::State& stato) {
  for (auto _ : stato) {
    Indice indice = motore::stato::carica_indice(PREFISSO);
    benchmark::DoNotOptimize(indice);
  }
}

BENCHMARK(BM_StatoApp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RiepilogoIndiceInvariato)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatoAppERiepilogoInvariato)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatoAppERiepilogoPrimaChiamata)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaricaIndice)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::leggi_voci(argc, argv, voci);
  prepara();
  if (int esito = bench::esegui(argc, argv); esito != 0) return esito;
  std::error_code ec;
  std::filesystem::remove_all(cartella_prova, ec);
  return 0;
}
