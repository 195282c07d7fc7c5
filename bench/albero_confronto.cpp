// Writes the trees that bench/confronto.sh backs up and restores: the same
// bytes for the same seed, so runs on different days compare.
//
//   albero_confronto CARTELLA [--grandi] [--seme N]
//
// The mixed tree:
// - 10,000 files of 1-16 KiB of text that reads like source code, in 500
//   folders (20 each), with the extensions of a code base;
// - 200 files of 100 KiB - 2 MiB, half such text, half random bytes;
// - four of 64 MiB: two random, two text.
// With --grandi, the tree of large files: six of 256 MiB, three of random
// bytes (.bin) and three of log-like text (.log, compressed by Tarvo).
// CARTELLA must not exist yet. Prints what it wrote.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testo_registro.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

// Words a code base is made of: keywords, names built from common parts,
// punctuation.
constexpr std::array<std::string_view, 48> PAROLE = {
    "if",     "else",    "return", "for",     "while",  "const",   "let",     "fn",       "def",    "class",
    "struct", "import",  "from",   "self",    "this",   "None",    "true",    "false",    "async",  "await",
    "value",  "result",  "count",  "index",   "buffer", "config",  "path",    "error",    "items",  "name",
    "size",   "offset",  "length", "options", "state",  "context", "handler", "request",  "reader", "writer",
    "=",      "==",      "+",      "(",       ")",      "[]",      "->",      "::"};
constexpr std::array<std::string_view, 8> ESTENSIONI = {".py", ".ts", ".js", ".rs", ".json", ".md", ".sh", ".yaml"};

class Generatore {
 public:
  explicit Generatore(uint64_t seme) : caso_(seme) {}

  uint64_t tra(uint64_t da, uint64_t a) { return std::uniform_int_distribution<uint64_t>(da, a)(caso_); }

  // n bytes of lines of code: indentation, words, now and then a comment
  // or a number.
  std::string testo(uint64_t n) {
    std::string s;
    s.reserve(n + 128);
    while (s.size() < n) {
      uint64_t rientro = tra(0, 4) * 2;
      s.append(rientro, ' ');
      if (tra(0, 9) == 0) s += "// ";
      uint64_t parole = tra(2, 11);
      for (uint64_t i = 0; i < parole; ++i) {
        if (i > 0) s.push_back(' ');
        if (tra(0, 15) == 0) {
          s += std::to_string(tra(0, 100000));
        } else {
          s += PAROLE[tra(0, PAROLE.size() - 1)];
          if (tra(0, 3) == 0) s += "_" + std::string(PAROLE[tra(20, 39)]);
        }
      }
      s += tra(0, 2) == 0 ? " {\n" : ";\n";
    }
    s.resize(n);
    return s;
  }

  std::string casuale(uint64_t n) {
    std::string s(n, '\0');
    for (uint64_t i = 0; i < n; i += 8) {
      uint64_t x = caso_();
      std::memcpy(s.data() + i, &x, std::min<uint64_t>(8, n - i));
    }
    return s;
  }

 private:
  std::mt19937_64 caso_;
};

struct Conteggio {
  uint64_t file = 0;
  uint64_t byte = 0;
};

void scrivi(const fs::path& p, const std::string& dati, Conteggio& c) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(dati.data(), static_cast<std::streamsize>(dati.size()));
  if (!f) throw std::runtime_error("non riesco a scrivere " + p.string());
  ++c.file;
  c.byte += dati.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> argomenti(argv + 1, argv + argc);
  bool grandi = false;
  uint64_t seme = 17;
  bool valido = !argomenti.empty();
  for (std::size_t i = 1; valido && i < argomenti.size(); ++i) {
    if (argomenti[i] == "--grandi") {
      grandi = true;
    } else if (argomenti[i] == "--seme" && i + 1 < argomenti.size()) {
      seme = std::stoull(std::string(argomenti[++i]));
    } else {
      valido = false;
    }
  }
  if (!valido) {
    std::cerr << "uso: albero_confronto CARTELLA [--grandi] [--seme N]\n";
    return 2;
  }
  fs::path radice = argv[1];
  if (fs::exists(radice)) {
    std::cerr << radice.string() << " esiste già\n";
    return 1;
  }
  Generatore g(seme);
  Conteggio c;
  try {
    if (grandi) {
      for (int i = 1; i <= 3; ++i) {
        scrivi(radice / fmt::format("grandi/casuale{}.bin", i), g.casuale(256 * MIB), c);
        scrivi(radice / fmt::format("grandi/registro{}.log", i), bench::testo_registro(256 * MIB, seme + i), c);
      }
    } else {
      for (int cartella = 0; cartella < 500; ++cartella) {
        for (int i = 0; i < 20; ++i) {
          std::string_view estensione = ESTENSIONI[(cartella + i) % ESTENSIONI.size()];
          fs::path p = radice / fmt::format("progetto/modulo{:03}/file{:02}{}", cartella, i, estensione);
          scrivi(p, g.testo(g.tra(1 * KIB, 16 * KIB)), c);
        }
      }
      for (int i = 0; i < 100; ++i) {
        scrivi(radice / fmt::format("medi/testo{:03}.txt", i), g.testo(g.tra(100 * KIB, 2 * MIB)), c);
        scrivi(radice / fmt::format("medi/dati{:03}.bin", i), g.casuale(g.tra(100 * KIB, 2 * MIB)), c);
      }
      scrivi(radice / "grandi/casuale1.bin", g.casuale(64 * MIB), c);
      scrivi(radice / "grandi/casuale2.bin", g.casuale(64 * MIB), c);
      scrivi(radice / "grandi/testo1.txt", g.testo(64 * MIB), c);
      scrivi(radice / "grandi/testo2.csv", g.testo(64 * MIB), c);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cout << fmt::format("{} file, {} byte\n", c.file, c.byte);
  return 0;
}
