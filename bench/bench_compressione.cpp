// One large compressed file through the upload's pipeline (read, SHA-256,
// gzip, AES-256-GCM, 16 MiB parts) into a counting sink, beside its
// yardsticks, in one run:
//   - in pieces: sigilla with the run's compression workers (the path of a
//     large compressed file);
//   - one stream: sigilla with no workers (the path before them, and still
//     that of small files);
//   - pigz -6 of the same file (output discarded), when pigz is installed.
// The file is 1 GiB of log-like text (bench/testo_registro.hpp) written to
// a temporary folder and read from the page cache by all three. Rounds take
// turns (in pieces, one stream, pigz; the next round in another order), and
// the table gives each side's median. Every thread runs at the system's
// background priority, as a backup's do (pigz too, through nice 19).
// Goals: in pieces at least 3 times as fast as one stream with 4 or more
// cores free, and no more than 20% slower than pigz.
//
// It also prints the pieces held at most and the growth of the peak
// resident memory over a round in pieces: the bound the workers keep.
//
//   build/bench/bench_compressione [--giri N] [--mib M]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conteggio_parti.hpp"
#include "memoria.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/salvataggio/compressione.hpp"
#include "motore/salvataggio/ritmo.hpp"
#include "motore/salvataggio/sigillo.hpp"
#include "piattaforma/piattaforma.hpp"
#include "testo_registro.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
namespace sv = motore::salvataggio;
using Orologio = std::chrono::steady_clock;
constexpr uint64_t MIB = 1024 * 1024;

double secondi_da(Orologio::time_point t0) { return std::chrono::duration<double>(Orologio::now() - t0).count(); }

motore::cifratura::Chiave chiave() {
  motore::cifratura::Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 11 + 3);
  return k;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Misura {
  double secondi = 0;
  uint64_t contenitore = 0;
};

Misura sigilla_file(const std::string& percorso, uint64_t dimensione, sv::SquadraCompressione* squadra,
                    sv::Banco& banco) {
  auto f = pf::sistema().apri_in_lettura(percorso);
  if (!f) std::abort();
  auto limitatore = sv::LimitatoreBanda::nuovo(0);
  std::atomic<bool> uscita{false};
  bench::Conteggio c;
  auto t0 = Orologio::now();
  auto s = sv::sigilla(*f.valore(), chiave(), true, limitatore, uscita, banco, c, squadra, dimensione);
  double t = secondi_da(t0);
  if (!s || s.valore().letti != dimensione || !motore::r2::parti_conformi(c.parti)) {
    std::fprintf(stderr, "sigilla: %s\n", s ? "contenitore non conforme" : s.errore().c_str());
    std::exit(1);
  }
  return {t, c.byte};
}

std::string cerca_programma(const char* nome) {
  for (const char* cartella : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = std::string(cartella) + nome;
    if (fs::exists(p)) return p;
  }
  return {};
}

double pigz(const std::string& programma, const std::string& nice, const std::string& percorso,
            const std::string& uscita) {
  pf::Comando c{nice, {"-n", "19", programma, "-6", "-c", percorso}, uscita, std::chrono::minutes(10), 4096};
  auto t0 = Orologio::now();
  auto fine = pf::sistema().esegui_processo(c);
  double t = secondi_da(t0);
  if (!fine || fine.valore().come != pf::FineProcesso::Come::Uscito || fine.valore().codice != 0) {
    std::fprintf(stderr, "pigz non riuscito\n");
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int giri = 3;
  uint64_t mib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view a = argv[i];
    if (a == "--giri") giri = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--mib") mib = std::max<uint64_t>(8, std::strtoull(argv[i + 1], nullptr, 10));
  }
  const uint64_t dimensione = mib * MIB;
  sv::imposta_priorita_di_sfondo();

  fs::path cartella = fs::temp_directory_path() / fmt::format("tarvo-bench-compressione-{}", std::random_device{}());
  fs::create_directories(cartella);
  const std::string percorso = (cartella / "grande.log").string();
  {
    std::string testo = bench::testo_registro(dimensione, 26);
    std::ofstream(percorso, std::ios::binary).write(testo.data(), static_cast<std::streamsize>(testo.size()));
  }
  {
    // Into the page cache before the first round.
    std::ifstream in(percorso, std::ios::binary);
    std::vector<char> b(MIB);
    while (in.read(b.data(), static_cast<std::streamsize>(b.size()))) {
    }
  }

  const std::string prog_pigz = cerca_programma("pigz");
  const std::string prog_nice = cerca_programma("nice");
  const bool con_pigz = !prog_pigz.empty() && !prog_nice.empty();
  sv::SquadraCompressione squadra;  // one for the whole benchmark, as one per backup
  sv::Banco banco;
  std::vector<double> in_pezzi, un_flusso, t_pigz;
  Misura ultima_pezzi, ultima_flusso;
  long crescita_kib = 0;
  for (int g = 0; g < giri; ++g) {
    // Each side goes first in some round.
    for (int k = 0; k < 3; ++k) {
      int lato = (k + g) % 3;
      if (lato == 0) {
        long prima = bench::stato_kib("VmRSS:");
        bench::azzera_picco();
        ultima_pezzi = sigilla_file(percorso, dimensione, &squadra, banco);
        crescita_kib = std::max(crescita_kib, bench::stato_kib("VmHWM:") - prima);
        in_pezzi.push_back(ultima_pezzi.secondi);
      } else if (lato == 1) {
        ultima_flusso = sigilla_file(percorso, dimensione, nullptr, banco);
        un_flusso.push_back(ultima_flusso.secondi);
      } else if (con_pigz) {
        t_pigz.push_back(pigz(prog_pigz, prog_nice, percorso, ""));
      }
    }
    std::fprintf(stderr, "giro %d: in pezzi %.2f s, un flusso %.2f s%s\n", g + 1, in_pezzi.back(), un_flusso.back(),
                 con_pigz ? fmt::format(", pigz {:.2f} s", t_pigz.back()).c_str() : "");
  }
  uint64_t byte_pigz = 0;
  if (con_pigz) {
    std::string uscita = (cartella / "grande.log.gz").string();
    (void)pigz(prog_pigz, prog_nice, percorso, uscita);
    byte_pigz = fs::file_size(uscita);
  }
  fs::remove_all(cartella);

  const double mb = static_cast<double>(dimensione) / 1e6;
  const double p = mediana(in_pezzi), f = mediana(un_flusso);
  std::printf("\n%llu MiB di testo da registro, mediane di %d giri, %u nuclei, %u lavoratori\n",
              static_cast<unsigned long long>(mib), giri, std::thread::hardware_concurrency(),
              squadra.lavoratori_avviati());
  std::printf("| %-22s | %8s | %8s | %14s | %-28s |\n", "percorso", "s", "MB/s", "byte in uscita", "rapporto");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(16, '-').c_str(), std::string(30, '-').c_str());
  std::printf("| %-22s | %8.2f | %8.0f | %14llu | %-28s |\n", "in pezzi", p, mb / p,
              static_cast<unsigned long long>(ultima_pezzi.contenitore), "");
  std::printf("| %-22s | %8.2f | %8.0f | %14llu | %-28s |\n", "un flusso", f, mb / f,
              static_cast<unsigned long long>(ultima_flusso.contenitore),
              fmt::format("in pezzi {:.2f}x (>= 3 {})", f / p, f / p >= 3 ? "ok" : "NO").c_str());
  if (con_pigz) {
    const double z = mediana(t_pigz);
    std::printf("| %-22s | %8.2f | %8.0f | %14llu | %-28s |\n", "pigz -6", z, mb / z,
                static_cast<unsigned long long>(byte_pigz),
                fmt::format("in pezzi {:.2f}x il tempo (<= 1.2 {})", p / z, p / z <= 1.2 ? "ok" : "NO").c_str());
  } else {
    std::printf("(pigz non installato: scripts/installa.sh lo porta)\n");
  }
  const auto& l = squadra.limiti();
  std::printf("pezzi tenuti al massimo: %u (limite %u in tutto, %u per file, da %llu KiB + 32 KiB di dizionario + "
              "l'uscita); crescita del picco di memoria in un giro in pezzi: %ld MiB\n",
              squadra.picco_pezzi(), l.pezzi_in_tutto, l.pezzi_per_file,
              static_cast<unsigned long long>(l.pezzo / 1024), crescita_kib / 1024);
  return 0;
}
