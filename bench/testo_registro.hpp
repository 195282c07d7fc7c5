// Text that reads like a program's log, for the benchmarks of large
// compressed files: time stamps, levels, components, paths, numbers and
// words, one event per line. gzip -6 shrinks it about five times, at about
// the speed it has on real logs. The same bytes for the same seed.

#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace bench {

inline std::string testo_registro(uint64_t n, uint64_t seme) {
  static constexpr std::array<std::string_view, 5> LIVELLI = {"INFO ", "INFO ", "DEBUG", "WARN ", "ERR  "};
  static constexpr std::array<std::string_view, 8> COMPONENTI = {"salvataggio", "r2", "scansione", "indice",
                                                                 "ripristino", "pianificatore", "rete", "cifratura"};
  static constexpr std::array<std::string_view, 12> AZIONI = {
      "caricato", "letto", "saltato", "in attesa di", "riprovo", "aperto", "chiuso", "cambiato",
      "scaricato", "confrontato", "rinviato", "cancellato"};
  static constexpr std::array<std::string_view, 10> CARTELLE = {
      "progetto/src", "progetto/test", "documenti", "foto/2025", "note", "lavoro/clienti", "configurazione",
      "progetto/build", "archivio", "posta"};
  static constexpr std::array<std::string_view, 8> ESTENSIONI = {".py", ".md", ".json", ".jpg", ".txt",
                                                                 ".log", ".csv", ".rs"};
  std::mt19937_64 caso(seme);
  auto tra = [&](uint64_t a, uint64_t b) { return std::uniform_int_distribution<uint64_t>(a, b)(caso); };
  std::string s;
  s.reserve(n + 256);
  uint64_t ms = 1'767'000'000'000ull;
  while (s.size() < n) {
    ms += tra(0, 900);
    uint64_t secondi = ms / 1000;
    fmt::format_to(std::back_inserter(s), "2026-01-{:02}T{:02}:{:02}:{:02}.{:03}Z {} [{}] {} {}/file{:04}{} ({} B) in {} ms",
                   1 + secondi / 86400 % 28, secondi / 3600 % 24, secondi / 60 % 60, secondi % 60, ms % 1000,
                   LIVELLI[tra(0, LIVELLI.size() - 1)], COMPONENTI[tra(0, COMPONENTI.size() - 1)],
                   AZIONI[tra(0, AZIONI.size() - 1)], CARTELLE[tra(0, CARTELLE.size() - 1)], tra(0, 3000),
                   ESTENSIONI[tra(0, ESTENSIONI.size() - 1)], tra(0, 5'000'000), tra(0, 2000));
    if (tra(0, 5) == 0) fmt::format_to(std::back_inserter(s), " id={:016x}", caso());
    s += '\n';
  }
  s.resize(n);
  return s;
}

}  // namespace bench
