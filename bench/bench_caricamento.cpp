// The upload worker against the local S3 server (scripts/s3-locale.sh; the
// env file named by TARVO_S3_ENV):
//
// 1. Small files: 2000 files of 4 KiB stored by the worker itself (open,
//    read, hash, seal, PutObject, metadata check, index, log) on 1, 2 and 8
//    threads, in turns with `curl --parallel` PUTting the same container
//    bodies, signed by curl's own SigV4, with as many transfers at once.
//    Files per second side by side; each side's best of two rounds.
// 2. Peak memory: in a child process (--picco-rss), 4 upload threads store
//    one 2 GiB file and three of 128 MiB (sparse, not compressed) at the
//    same time; the child prints its peak resident memory. Goal: below
//    4 x 18 MiB + 40 MiB.
//
// The server keeps its data in 4 GiB of memory, and the data of deleted
// multipart objects stays there until its garbage collector runs, hours
// later: run this on a freshly started server.
//
//   scripts/s3-locale.sh avvia /tmp/s3 --guardiano $$
//   TARVO_S3_ENV=/tmp/s3/s3.env build/bench/bench_caricamento

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memoria.hpp"
#include "motore/r2/client.hpp"
#include "motore/salvataggio/caricamento.hpp"
#include "motore/salvataggio/sigillo.hpp"
#include "motore/scansione/scansione.hpp"
#include "piattaforma/piattaforma.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
namespace sv = motore::salvataggio;
using Orologio = std::chrono::steady_clock;
constexpr uint64_t MIB = 1024 * 1024;
constexpr int PICCOLI = 2000;
// Must stay a multiple of 8: piccoli fills each file with whole 8-byte words, so another size
// would make the last copy run past the end of the buffer.
constexpr std::size_t DIMENSIONE_PICCOLO = 4096;

// Splits each line at its first '=', so a value may itself contain '='. Lines without one are
// skipped, a repeated name keeps its last value, and quotes or spaces stay part of the value. With
// no variable set or an unreadable file the map is empty, which main notices by the empty
// endpoint.
std::map<std::string, std::string> ambiente_s3() {
  std::map<std::string, std::string> v;
  const char* file = std::getenv("TARVO_S3_ENV");
  if (file == nullptr) return v;
  std::ifstream in(file);
  for (std::string riga; std::getline(in, riga);) {
    if (auto u = riga.find('='); u != std::string::npos) v[riga.substr(0, u)] = riga.substr(u + 1);
  }
  return v;
}

// The real system, with the console of the log lines left quiet.
class Silenziosa final : public pf::Piattaforma {
 public:
  void scrivi_console(bool, std::string_view) override {}
};

// A fixed key (bytes 9, 14, 19 and so on), shared by carica and sigillato, so both sides of the
// comparison seal with the same one.
motore::cifratura::Chiave chiave() {
  motore::cifratura::Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 5 + 9);
  return k;
}

// Runs `fili` workers over the files of one source, as a backup would.
sv::DaCaricare voce(const std::string& radice, const std::string& rel) {
  // The entry carries the file's real size, time, device and inode, read through the platform
  // layer. The callers have just created the file, so missing metadata ends the program instead of
  // giving a false figure.
  auto m = pf::sistema().metadati(radice + "/" + rel);
  if (!m) std::abort();
  sv::DaCaricare v;
  v.rel = rel;
  v.info.size = m.valore().dimensione;
  v.info.mtimeMs = motore::scansione::millisecondi_dal_1970(m.valore().modificato);
  v.dispositivo = m.valore().dispositivo;
  v.inode = m.valore().inode;
  return v;
}

// Sets up one complete backup run and returns its record, whose caricati and errori the callers
// must check. Index, state and precedenti are new and empty at each call, so no round inherits
// knowledge of files stored by an earlier one.
motore::stato::Riepilogo carica(const motore::r2::ClientR2& client, const std::string& prefisso,
                                const std::string& radice, const std::vector<std::string>& rel, unsigned fili) {
  motore::config::Config config;
  config.prefisso = prefisso;
  config.sogliaCpu = 0;
  config.soloACorrente = false;
  motore::stato::StatoCondiviso stato;
  auto k = chiave();
  std::string timbro = "2026-01-05T14-30-05Z";
  auto limitatore = sv::LimitatoreBanda::nuovo(0);
  std::mutex gi, gr;
  motore::stato::Indice indice;
  indice.sorgenti["s"].percorso = radice;
  motore::stato::Riepilogo record;
  std::atomic<uint64_t> contatore{0};
  motore::config::Sorgente sorgente;
  sorgente.nome = "s";
  sorgente.percorso = radice;
  std::map<std::string, motore::stato::InfoFile> precedenti;
  std::vector<sv::DaCaricare> voci;
  for (const auto& r : rel) voci.push_back(voce(radice, r));
  // The queue takes over the whole list before any thread starts. Reading the metadata of every
  // file and starting the threads therefore fall inside the time the callers measure.
  sv::CodaCaricamento coda(std::move(voci));
  sv::SquadraCompressione squadra;
  // Filled by position, so the order must follow the fields of ContestoSalvataggio. The threads
  // share these locals, with gi passed beside indice and gr beside record.
  sv::ContestoSalvataggio giro{config, client, stato, k, timbro, limitatore, gi, indice, gr, record, contatore,
                               &squadra};
  sv::ContestoSorgente s{sorgente, radice, precedenti, coda};
  std::vector<std::thread> t;
  // The lambdas hold references to giro and s on this stack frame, so every thread must be joined
  // before the return. The joins also make it fine to read record without taking gr.
  for (unsigned i = 0; i < fili; ++i) t.emplace_back([&] { sv::lavoratore_caricamento(giro, s); });
  for (auto& x : t) x.join();
  return record;
}

// Seals one file into memory, as the worker would send it.
class InMemoria final : public sv::DestinazioneParti {
 public:
  std::string byte;
  motore::Esito<void> parte(std::string_view b) override {
    byte += b;
    return {};
  }
  // The last part is appended like the others, so after a successful sigilla byte holds the whole
  // container.
  motore::Esito<void> fine(std::string_view b) override { return parte(b); }
};

// Seals with gzip off and no compression workers. piccoli calls it while preparing the files, so
// curl's timed part has no sealing in it, while Tarvo's has.
std::string sigillato(const std::string& percorso) {
  auto f = pf::sistema().apri_in_lettura(percorso);
  if (!f) std::abort();
  sv::Banco banco;
  auto limitatore = sv::LimitatoreBanda::nuovo(0);
  std::atomic<bool> uscita{false};
  InMemoria m;
  if (!sv::sigilla(*f.valore(), chiave(), false, limitatore, uscita, banco, m)) std::abort();
  return m.byte;
}

double secondi_da(Orologio::time_point t0) { return std::chrono::duration<double>(Orologio::now() - t0).count(); }

int piccoli(std::map<std::string, std::string>& s3) {
  std::string cartella = (fs::temp_directory_path() / fmt::format("tarvo-bench-{}", std::random_device{}())).string();
  std::string radice = cartella + "/sorgente", corpi = cartella + "/corpi";
  fs::create_directories(radice);
  fs::create_directories(corpi);
  ::setenv("TARVO_STATO", (cartella + "/stato").c_str(), 1);
  // The constant seed gives the same file contents at every run.
  std::mt19937_64 g(1);
  std::vector<std::string> rel;
  for (int i = 0; i < PICCOLI; ++i) {
    std::string dati(DIMENSIONE_PICCOLO, '\0');
    for (std::size_t j = 0; j < dati.size(); j += 8) {
      uint64_t x = g();
      std::memcpy(dati.data() + j, &x, 8);
    }
    // Spreads the files over 20 folders of 100 each: number 41 becomes d1/f00041.bin.
    rel.push_back(fmt::format("d{}/f{:05}.bin", i % 20, i));
    fs::create_directories(fs::path(radice + "/" + rel.back()).parent_path());
    // The temporary stream closes at the end of this statement, so the data is on file before
    // sigillato opens it just below.
    std::ofstream(radice + "/" + rel.back(), std::ios::binary) << dati;
    std::ofstream(corpi + "/" + std::to_string(i), std::ios::binary) << sigillato(radice + "/" + rel.back());
  }
  auto client = motore::r2::ClientR2::nuovo(s3["TARVO_S3_ENDPOINT"], s3["TARVO_S3_ACCESS_KEY"],
                                            s3["TARVO_S3_SECRET_KEY"], s3["TARVO_S3_BUCKET"]);
  auto curl = pf::sistema().cerca_programma("curl");
  if (!curl) {
    std::fprintf(stderr, "curl non trovato\n");
    return 1;
  }
  // The 32 extra bytes are the container's 16-byte header and 16-byte tag: 4096 bytes of data make
  // a body of 4128.
  std::printf("%d file da %zu byte (contenitori da %zu byte)\n", PICCOLI, DIMENSIONE_PICCOLO,
              DIMENSIONE_PICCOLO + 32);
  std::printf("%-6s %14s %14s %9s\n", "fili", "Tarvo file/s", "curl file/s", "rapporto");
  int giro = 0;
  for (unsigned fili : {1u, 2u, 8u}) {
    double migliore_nostro = 0, migliore_curl = 0;
    for (int volta = 0; volta < 2; ++volta) {
      // The random number separates runs and giro separates the six rounds of this one, so both
      // sides write new keys each time and never overwrite an earlier round's objects.
      std::string prefisso = fmt::format("bench/piccoli-{}-{}/", std::random_device{}(), giro++);
      auto t0 = Orologio::now();
      auto r = carica(client, prefisso, radice, rel, fili);
      double nostro = PICCOLI / secondi_da(t0);
      // The rate above assumes that all PICCOLI files were stored, so a lower count makes it
      // meaningless and ends the benchmark.
      if (r.caricati != PICCOLI) {
        std::fprintf(stderr, "caricati %llu su %d: %s\n", static_cast<unsigned long long>(r.caricati), PICCOLI,
                     r.errori.empty() ? "" : r.errori.front().c_str());
        return 1;
      }
      std::string config = cartella + "/curl.conf";
      {
        // This stream lives in its own block so that the file is closed and complete before curl
        // reads it. It is written before the clock restarts, so only curl's own reading of it is
        // timed.
        std::ofstream c(config);
        for (int i = 0; i < PICCOLI; ++i) {
          c << "upload-file = \"" << corpi << "/" << i << "\"\n";
          c << "url = \"" << s3["TARVO_S3_ENDPOINT"] << "/" << s3["TARVO_S3_BUCKET"] << "/" << prefisso << "curl/" << i
            << "\"\n";
          c << "output = \"/dev/null\"\n";
        }
      }
      // UNSIGNED-PAYLOAD keeps the body's hash out of the signature. With --fail an HTTP error
      // becomes a non-zero exit code, which the check after the run relies on.
      pf::Comando comando{curl.valore(),
                          {"--silent", "--show-error", "--fail", "--parallel", "--parallel-max", std::to_string(fili),
                           "--aws-sigv4", "aws:amz:auto:s3", "--user",
                           s3["TARVO_S3_ACCESS_KEY"] + ":" + s3["TARVO_S3_SECRET_KEY"], "--connect-to",
                           s3["TARVO_CONNETTI_A"], "--cacert", s3["TARVO_CA"], "-H",
                           "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-H", "content-type: application/octet-stream",
                           "-K", config},
                          "", std::chrono::minutes(10), 4096};
      t0 = Orologio::now();
      auto fine = pf::sistema().esegui_processo(comando);
      double di_curl = PICCOLI / secondi_da(t0);
      // Success needs a process that ended by itself with code 0. The message comes from curl's
      // error output if it ran, otherwise from the failure to run it.
      if (!fine || fine.valore().come != pf::FineProcesso::Come::Uscito || fine.valore().codice != 0) {
        std::fprintf(stderr, "curl non riuscito: %s\n", fine ? fine.valore().errore.c_str() : fine.errore().testo.c_str());
        return 1;
      }
      migliore_nostro = std::max(migliore_nostro, nostro);
      migliore_curl = std::max(migliore_curl, di_curl);
    }
    // Above 100% Tarvo is faster: 450 files/s against curl's 500 prints 90.0%.
    std::printf("%-6u %14.0f %14.0f %8.1f%%\n", fili, migliore_nostro, migliore_curl,
                100.0 * migliore_nostro / migliore_curl);
  }
  fs::remove_all(cartella);
  return 0;
}

// The child's work: one 2 GiB file and three of 128 MiB on 4 threads.
int picco_rss(std::map<std::string, std::string>& s3) {
  std::string cartella = (fs::temp_directory_path() / fmt::format("tarvo-bench-{}", std::random_device{}())).string();
  std::string radice = cartella + "/sorgente";
  fs::create_directories(radice);
  ::setenv("TARVO_STATO", (cartella + "/stato").c_str(), 1);
  // Four files for four threads, so that all can be in flight together. They add up to 2048 + 3 x
  // 128 = 2432 MiB, the figure used for the speed below; change both together.
  std::vector<std::pair<std::string, uint64_t>> file = {
      {"grande.bin", 2048 * MIB}, {"a.bin", 128 * MIB}, {"b.bin", 128 * MIB}, {"c.bin", 128 * MIB}};
  std::vector<std::string> rel;
  for (const auto& [nome, n] : file) {
    // resize_file needs an existing file, so an empty one is created first. Growing it leaves a
    // hole that reads as zeros.
    std::ofstream(radice + "/" + nome).close();
    fs::resize_file(radice + "/" + nome, n);
    rel.push_back(nome);
  }
  auto client = motore::r2::ClientR2::nuovo(s3["TARVO_S3_ENDPOINT"], s3["TARVO_S3_ACCESS_KEY"],
                                            s3["TARVO_S3_SECRET_KEY"], s3["TARVO_S3_BUCKET"]);
  // VmHWM is a high-water mark, so the value before the upload shows how much of the final peak
  // was already there. It is printed beside the peak, not subtracted.
  long prima = bench::stato_kib("VmHWM:");
  std::string prefisso = fmt::format("bench/rss-{}/", std::random_device{}());
  auto t0 = Orologio::now();
  auto r = carica(client, prefisso, radice, rel, 4);
  double secondi = secondi_da(t0);
  long picco = bench::stato_kib("VmHWM:");
  // Time and peak are taken before this cleanup, so deleting counts in neither. The result of each
  // delete is ignored.
  for (const auto& x : rel) (void)client.cancella_oggetto(sv::chiave_attuale(prefisso, "s", x));
  fs::remove_all(cartella);
  // Checked after the cleanup, so that a failed upload also removes its folder and objects.
  if (r.caricati != rel.size()) {
    std::fprintf(stderr, "caricati %llu su %zu: %s\n", static_cast<unsigned long long>(r.caricati), rel.size(),
                 r.errori.empty() ? "" : r.errori.front().c_str());
    return 1;
  }
  // The parent reads only the first line of this output, so the result must stay on one line with
  // nothing printed before it. 2432 MiB are about 2550 MB: 10 seconds would give 255 MB/s.
  std::printf("picco %ld KiB (%ld prima del lavoro), %.0f MB/s in tutto\n", picco, prima,
              static_cast<double>(2432 * MIB) / 1e6 / secondi);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto s3 = ambiente_s3();
  // A missing name reads as an empty string here. Without a server the benchmark is skipped with
  // exit code 0, not reported as a failure.
  if (s3["TARVO_S3_ENDPOINT"].empty()) {
    std::fprintf(stderr, "serve TARVO_S3_ENV (scripts/s3-locale.sh avvia CARTELLA)\n");
    return 0;
  }
  ::setenv("TARVO_CONNETTI_A", s3["TARVO_CONNETTI_A"].c_str(), 1);
  ::setenv("TARVO_CA", s3["TARVO_CA"].c_str(), 1);
  // Declared before sostituto, which refers to it, so that it is destroyed after it.
  Silenziosa silenziosa;
  pf::Sostituto sostituto(silenziosa);
  // The child passes through the same setup above, reading the env file again, before it branches
  // off here.
  if (argc > 1 && std::string(argv[1]) == "--picco-rss") return picco_rss(s3);
  if (int r = piccoli(s3); r != 0) return r;

  // The peak in a process of its own, so that nothing above counts.
  auto io = pf::sistema().programma_corrente();
  if (!io) return 1;
  std::string uscita = (fs::temp_directory_path() / fmt::format("tarvo-bench-rss-{}", std::random_device{}())).string();
  // The child's standard output goes to the file uscita, which is read and removed before the
  // outcome is checked, so a failed child leaves no file behind.
  auto fine = pf::sistema().esegui_processo(pf::Comando{io.valore(), {"--picco-rss"}, uscita, std::chrono::minutes(20), 4096});
  std::ifstream in(uscita);
  std::string riga;
  std::getline(in, riga);
  fs::remove(uscita);
  if (!fine || fine.valore().codice != 0) {
    std::fprintf(stderr, "misura del picco non riuscita: %s\n", fine ? fine.valore().errore.c_str() : "");
    return 1;
  }
  // The goal is (72 + 40) x 1024 = 114688 KiB. It is printed for the reader to compare; the exit
  // code does not depend on it.
  std::printf("\n4 fili, un file da 2 GiB e tre da 128 MiB: %s; obiettivo sotto %llu KiB\n", riga.c_str(),
              static_cast<unsigned long long>((4 * 18 + 40) * 1024));
  return 0;
}
