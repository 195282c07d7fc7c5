// What the benchmarks over a large generated index share: the files of the
// index, each made from its number alone (the same bytes for the same
// count), an index of them in five sources, a scratch folder, and a main
// that takes the "--voci=N" option before the benchmark library reads the
// rest.

#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "motore/stato/indice.hpp"

namespace bench {

inline uint64_t mescola(uint64_t x) {  // splitmix64
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// The i-th file: a size under 10 MB, a modification time, a digest, and an
// upload a minute after the change.
inline motore::stato::InfoFile file_generato(uint64_t i) {
  motore::stato::InfoFile f;
  f.size = mescola(i) % 10'000'000;
  f.mtimeMs = 1'700'000'000'000 + static_cast<int64_t>(mescola(i + 1) % 100'000'000'000);
  f.sha256 = fmt::format("{:016x}{:016x}{:016x}{:016x}", mescola(4 * i), mescola(4 * i + 1), mescola(4 * i + 2),
                         mescola(4 * i + 3));
  f.caricatoIl = f.mtimeMs + 60'000;
  return f;
}

// n files dealt in turn to five sources ("sorgente-0" to "sorgente-4", each
// at /home/utente/Progetti/ and its name), at 45-character paths, 100 to a
// folder.
inline motore::stato::Indice indice_in_cinque_sorgenti(uint64_t n) {
  motore::stato::Indice indice;
  constexpr uint64_t SORGENTI = 5;
  for (uint64_t s = 0; s < SORGENTI; ++s) {
    indice.sorgenti[fmt::format("sorgente-{}", s)].percorso = fmt::format("/home/utente/Progetti/sorgente-{}", s);
  }
  for (uint64_t i = 0; i < n; ++i) {
    auto& sorgente = indice.sorgenti[fmt::format("sorgente-{}", i % SORGENTI)];
    std::string rel = fmt::format("documenti/progetti/dir-{:05}/file-{:07}.txt", i / 100 % 100000, i % 10000000);
    sorgente.file.emplace(std::move(rel), file_generato(i));
  }
  return indice;
}

// A new folder made from the mkdtemp template (its name ends in "XXXXXX");
// the process ends when it cannot be made.
inline std::string cartella_temporanea(std::string modello) {
  if (::mkdtemp(modello.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return modello;
}

// Takes "--voci=N" out of the arguments (into voci, when there) and leaves
// the rest for the benchmark library.
inline void leggi_voci(int& argc, char** argv, uint64_t& voci) {
  int tenuti = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--voci=", 7) == 0) {
      voci = std::stoull(argv[i] + 7);
    } else {
      argv[tenuti++] = argv[i];
    }
  }
  argc = tenuti;
}

// Runs the benchmarks the arguments choose: 1 (and nothing run) when an
// argument is not the library's, else 0.
inline int esegui(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
