// The object-store client against the local S3 server (scripts/s3-locale.sh;
// the env file named by TARVO_S3_ENV): PUTs of 64 KiB from one client with 1
// and 4 threads (requests per second and connections opened), and a
// streamed GET of a 256 MiB object with the process's peak memory during it.
//
//   scripts/s3-locale.sh avvia /tmp/s3 --guardiano $$
//   TARVO_S3_ENV=/tmp/s3/s3.env build/bench/bench_r2

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "motore/r2/client.hpp"
#include "motore/r2/operazioni.hpp"
#include "server_s3.hpp"

namespace {

using bench::client;
using bench::server;
using bench::stato_kib;
using motore::r2::ClientR2;

void BM_Put64KiB(benchmark::State& stato) {
  if (!server()) return stato.SkipWithError("TARVO_S3_ENV non impostata");
  const int fili = static_cast<int>(stato.range(0));
  // Fixed for each iteration whatever the thread count, so the runs with 1 and 4 threads do the
  // same work.
  const int richieste = 500;
  const std::string corpo(64 * 1024, 'x');
  uint64_t connessioni = 0;
  int falliti = 0;
  for (auto _ : stato) {
    ClientR2 c = client();  // a fresh client: its connections are counted from zero
    std::vector<std::thread> t;
    std::atomic<int> ko{0};
    for (int f = 0; f < fili; ++f) {
      // f is captured by value because the loop changes it while threads start; the client, the
      // body and the counter are shared by reference and outlive the joins.
      t.emplace_back([&, f] {
        // Striding by the thread count sends each index exactly once: with 4 threads, thread 1
        // takes 1, 5, 9 up to 497, and each thread sends 125.
        for (int i = f; i < richieste; i += fili) {
          if (!c.metti_oggetto(fmt::format("bench/put/{}", i), corpo, {{"mtime", "1"}}).ok()) ++ko;
        }
      });
    }
    for (auto& x : t) x.join();
    // Read after the joins, when no request is still running. It holds the last iteration's count,
    // whereas falliti adds up over all of them.
    connessioni = c.connessioni_aperte();
    falliti += ko.load();
  }
  // kIsRate divides the total by the elapsed time: 3 iterations make 1,500 requests over the
  // measured seconds.
  stato.counters["richieste/s"] =
      benchmark::Counter(static_cast<double>(richieste) * static_cast<double>(stato.iterations()),
                         benchmark::Counter::kIsRate);
  stato.counters["connessioni"] = static_cast<double>(connessioni);
  stato.counters["falliti"] = falliti;
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations()) * richieste * static_cast<int64_t>(corpo.size()));
}
// Real time is needed because the requests run on other threads, whose CPU time is not the main
// thread's.
BENCHMARK(BM_Put64KiB)->Arg(1)->Arg(4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetInFlusso256MiB(benchmark::State& stato) {
  if (!server()) return stato.SkipWithError("TARVO_S3_ENV non impostata");
  constexpr uint64_t PARTE = motore::r2::DIMENSIONE_PARTE;
  constexpr int PARTI = 16;
  const std::string chiave = "bench/grande-256MiB";
  ClientR2 c = client();
  {
    // Stored once in parts of 16 MiB, one buffer reused.
    std::string parte(PARTE, 'g');
    auto id = c.avvia_multipart(chiave, {});
    if (!id) return stato.SkipWithError(id.errore().descrivi().c_str());
    std::vector<std::string> etag;
    // S3 numbers parts from 1, and etag must list them in that order; pushing after each upload
    // keeps element n - 1 for part n.
    for (int n = 1; n <= PARTI; ++n) {
      // Makes the first byte differ, so no two parts have the same content.
      parte[0] = static_cast<char>(n);
      auto e = c.carica_parte(chiave, id.valore(), static_cast<uint32_t>(n), parte);
      if (!e) return stato.SkipWithError(e.errore().descrivi().c_str());
      etag.push_back(e.valore());
    }
    if (auto f = c.completa_multipart(chiave, id.valore(), etag); !f) {
      return stato.SkipWithError(f.errore().descrivi().c_str());
    }
  }
  // The upload buffer has gone out of scope here, before any memory is measured.
  long picco = 0, prima = 0;
  uint64_t letti = 0;
  for (auto _ : stato) {
    // Reset in each iteration, so the peak covers the download alone and not the upload or the
    // previous round.
    bench::azzera_picco();
    prima = stato_kib("VmRSS:");
    auto r = c.apri_oggetto(chiave);
    if (!r) return stato.SkipWithError(r.errore().descrivi().c_str());
    std::vector<char> pezzo(1 << 20);
    letti = 0;
    unsigned somma = 0;
    while (true) {
      // The same 1 MiB buffer takes every piece, so the loop itself adds no memory as the object
      // grows. A count of 0 marks the end; errors come back separately.
      auto n = r.valore().leggi(pezzo.data(), pezzo.size());
      if (!n) return stato.SkipWithError(n.errore().descrivi().c_str());
      if (n.valore() == 0) break;
      letti += n.valore();
      // Uses a byte of every piece, and DoNotOptimize keeps the sum, so the data read counts as
      // used.
      somma += static_cast<unsigned char>(pezzo[0]);
    }
    benchmark::DoNotOptimize(somma);
    picco = std::max(picco, stato_kib("VmHWM:"));
  }
  // letti restarts in each iteration, so this checks the last download: 16 parts of 16 MiB,
  // 268,435,456 bytes.
  if (letti != PARTE * PARTI) return stato.SkipWithError("oggetto incompleto");
  stato.SetBytesProcessed(static_cast<int64_t>(stato.iterations()) * static_cast<int64_t>(letti));
  stato.counters["picco_MiB"] = static_cast<double>(picco) / 1024.0;
  stato.counters["prima_MiB"] = static_cast<double>(prima) / 1024.0;
}
BENCHMARK(BM_GetInFlusso256MiB)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
