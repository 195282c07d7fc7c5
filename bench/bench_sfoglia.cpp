// The browse command over a manifest of 100,000 files (one source,
// 45-character paths, 100 files per folder): one folder when the manifest
// is kept in memory (what each folder the user opens costs: the goal is
// under 20 ms), and the same when it is first read from the local S3
// server. Beside them, in the same run, their yardsticks: a bare walk of
// the source's file map (the least a listing of the source's own folder
// could cost), and the manifest object's GetObject alone.
//
//   bench_sfoglia [--voci=N] [benchmark options]
//   TARVO_S3_ENV=/tmp/s3/s3.env bench_sfoglia   (with the server benchmarks)

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "motore/base64.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "motore/segreti/file.hpp"
#include "indice_generato.hpp"
#include "server_s3.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/sfoglia.hpp"

namespace {

using motore::stato::Indice;

uint64_t voci = 100'000;
std::string cartella_prova;
std::string prefisso;
std::shared_ptr<const motore::ripristino::Manifest> tenuto;
bool con_server = false;

Indice genera(uint64_t n) {
  Indice indice;
  auto& sorgente = indice.sorgenti["documenti"];
  sorgente.percorso = "/home/utente/Documenti";
  for (uint64_t i = 0; i < n; ++i) {
    std::string rel = fmt::format("progetti/lavori/dir-{:05}/file-{:07}.txt", i / 100, i);
    sorgente.file.emplace(std::move(rel), bench::file_generato(i));
  }
  return indice;
}

motore::ripristino::Manifest come_manifest(const Indice& indice) {
  auto m = motore::ripristino::interpreta_manifest(
      motore::ripristino::testo_manifest("2026-05-01T12:00:00+00:00", "PC", indice));
  if (!m) {
    std::fprintf(stderr, "manifest: %s\n", m.errore().c_str());
    std::exit(1);
  }
  return std::move(m).valore();
}

void scrivi(const std::string& percorso, std::string_view testo) {
  std::ofstream f(percorso, std::ios::binary);
  f << testo;
}

void prepara() {
  cartella_prova = bench::cartella_temporanea("/tmp/tarvo-bench-sfoglia-XXXXXX");
  Indice indice = genera(voci);
  tenuto = std::make_shared<const motore::ripristino::Manifest>(come_manifest(indice));
  tarvo_lib::registra_app(std::make_shared<tarvo_lib::App>(piattaforma::sistema().adesso_monotono()));

  const bench::Server* s = bench::server();
  if (s == nullptr) return;
  // The manifest in the bucket, and a PC set up to read it.
  std::random_device rd;
  prefisso = fmt::format("bench-sfoglia-{}/", rd());
  ::setenv("TARVO_STATO", (cartella_prova + "/stato").c_str(), 1);
  ::setenv("TARVO_CONFIG", (cartella_prova + "/tarvo.config.json").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (cartella_prova + "/dati").c_str(), 1);
  ::setenv("HOME", cartella_prova.c_str(), 1);
  motore::config::Config config;
  config.bucket = s->bucket;
  config.prefisso = prefisso;
  scrivi(cartella_prova + "/tarvo.config.json",
         fmt::format(R"({{"bucket":"{}","prefisso":"{}","sorgenti":[]}})", s->bucket, prefisso));
  motore::cifratura::Chiave chiave;
  chiave.fill(7);
  motore::segreti::Segreti segreti;
  segreti.accessKeyId = s->chiave;
  segreti.secretAccessKey = s->segreto;
  segreti.endpoint = s->endpoint;
  segreti.chiavi[s->bucket + "/" + prefisso] = motore::base64::codifica(std::string(32, '\7'));
  if (auto r = motore::segreti::salva(segreti); !r) {
    std::fprintf(stderr, "segreti: %s\n", r.errore().c_str());
    std::exit(1);
  }
  if (auto r = motore::salvataggio::scrivi_manifest(config, bench::client(), chiave, indice); !r) {
    std::fprintf(stderr, "manifest nel bucket: %s\n", r.errore().c_str());
    std::exit(1);
  }
  con_server = true;
}

const std::optional<std::string> DOCUMENTI = std::string("documenti");

// ---- the manifest kept in memory ----

void tieni() { tarvo_lib::app()->manifest_in_memoria.scrivi(tenuto); }

// The source's own folder: one folder entry holding all its files, every
// file visited.
void BM_SfogliaRadiceInMemoria(benchmark::State& stato) {
  tieni();
  for (auto _ : stato) {
    auto r = tarvo_lib::sfoglia(DOCUMENTI, "", false);
    benchmark::DoNotOptimize(r);
  }
}

// A folder of 100 files deep inside.
void BM_SfogliaCartellaInMemoria(benchmark::State& stato) {
  tieni();
  const std::string cartella = fmt::format("progetti/lavori/dir-{:05}", voci / 200);
  for (auto _ : stato) {
    auto r = tarvo_lib::sfoglia(DOCUMENTI, cartella, false);
    benchmark::DoNotOptimize(r);
  }
}

// The list of sources: every size summed.
void BM_SfogliaSorgentiInMemoria(benchmark::State& stato) {
  tieni();
  for (auto _ : stato) {
    auto r = tarvo_lib::sfoglia(std::nullopt, "", false);
    benchmark::DoNotOptimize(r);
  }
}

// The yardstick: a walk of the file map that only sums the sizes.
void BM_CamminoDellaMappa(benchmark::State& stato) {
  const auto& file = tenuto->sorgenti.at("documenti").file;
  for (auto _ : stato) {
    uint64_t somma = 0;
    for (const auto& [rel, info] : file) somma += info.size;
    benchmark::DoNotOptimize(somma);
  }
}

// ---- the manifest read from the bucket ----

void BM_SfogliaCartellaDalBucket(benchmark::State& stato) {
  if (!con_server) {
    stato.SkipWithError("TARVO_S3_ENV non impostata: nessun server S3");
    return;
  }
  const std::string cartella = fmt::format("progetti/lavori/dir-{:05}", voci / 200);
  for (auto _ : stato) {
    auto r = tarvo_lib::sfoglia(DOCUMENTI, cartella, true);
    if (!r) stato.SkipWithError(r.errore().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The yardstick: the manifest object's GetObject alone.
void BM_ScaricaManifest(benchmark::State& stato) {
  if (!con_server) {
    stato.SkipWithError("TARVO_S3_ENV non impostata: nessun server S3");
    return;
  }
  auto client = bench::client();
  for (auto _ : stato) {
    auto r = client.scarica_oggetto(prefisso + "manifest.tarvo");
    if (!r) stato.SkipWithError("GetObject fallita");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_SfogliaRadiceInMemoria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SfogliaCartellaInMemoria)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SfogliaSorgentiInMemoria)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CamminoDellaMappa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SfogliaCartellaDalBucket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaricaManifest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::leggi_voci(argc, argv, voci);
  prepara();
  if (int esito = bench::esegui(argc, argv); esito != 0) return esito;
  if (con_server) (void)bench::client().cancella_oggetto(prefisso + "manifest.tarvo");
  std::error_code ec;
  std::filesystem::remove_all(cartella_prova, ec);
  return 0;
}
