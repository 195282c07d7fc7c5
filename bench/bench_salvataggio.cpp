// Whole backups of a generated tree (100,000 small files by default, half
// text that is compressed, half random bytes that is not) against the local
// S3 server (scripts/s3-locale.sh; the env file named by TARVO_S3_ENV).
//
// 1. First backups of the tree with 2, 8 and 16 upload threads, each on a
//    prefix of its own: files/s, MB/s and the process's processor time; and,
//    to tell where the time goes, measured in the same run: the bare scan,
//    the reading and hashing of every file, the whole sealing pipeline
//    (read, SHA-256, gzip where due, AES-256-GCM into a counting sink), each
//    on one thread, and PUTs of bodies of the same sizes through the client
//    with the same number of threads and no file behind them.
// 2. The backup that finds nothing changed (the index and manifest left by
//    the last first backup), beside the bare scan of the same tree, taking
//    turns round after round so that the machine's noise falls on both: the
//    medians and their ratio, the files opened for reading during the
//    backups (none should be), the peak resident memory the backup adds, and
//    its other parts timed alone (index load and save, manifest).
//
//   scripts/s3-locale.sh avvia /tmp/s3 --guardiano $$
//   TARVO_S3_ENV=/tmp/s3/s3.env build/bench/bench_salvataggio [--file=N] [--giri=N] [--put=N] [--solo-invariato]

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/impronta.hpp"
#include "motore/r2/client.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "motore/salvataggio/salvataggio.hpp"
#include "motore/salvataggio/sigillo.hpp"
#include "motore/scansione/scansione.hpp"
#include "motore/stato/indice.hpp"
#include "piattaforma/piattaforma.hpp"
#include "server_s3.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace motore;
using Orologio = std::chrono::steady_clock;

uint64_t quanti_file = 100'000;
int giri = 5;
uint64_t quanti_put = 20'000;
bool solo_invariato = false;  // --solo-invariato: only the backup that finds nothing changed
std::string radice;  // the tree
std::string cartella_lavoro;

double secondi_da(Orologio::time_point t) { return std::chrono::duration<double>(Orologio::now() - t).count(); }

double cpu_secondi() {
  auto t = pf::sistema().tempo_cpu_processo();
  return t ? static_cast<double>(t.valore()) / 1e7 : 0.0;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The real system, counting the files of the tree opened for reading.
class Contatore : public pf::Piattaforma {
 public:
  std::atomic<uint64_t> aperture{0};
  pf::Esito<std::unique_ptr<pf::FileInLettura>> apri_in_lettura(const std::string& p,
                                                               const pf::OpzioniLettura& o = {}) override {
    if (p.starts_with(radice)) ++aperture;
    return Piattaforma::apri_in_lettura(p, o);
  }
  pf::Esito<std::string> leggi_file(const std::string& p) override {
    if (p.starts_with(radice)) ++aperture;
    return Piattaforma::leggi_file(p);
  }
  // The log lines still reach the day's file; the console gets the tables.
  void scrivi_console(bool, std::string_view) override {}
};

// File j: folder j % 1000 / (j / 1000) % 10, 256 to 4095 bytes, text (.txt)
// or random bytes (.bin) in turn.
void genera_albero() {
  radice = cartella_lavoro + "/albero";
  std::mt19937_64 g(42);
  static const char* parole[] = {"salva", "copia", "file ", "tarvo", "cartella ", "indice", "dati\n", "versione "};
  std::string dati;
  for (uint64_t j = 0; j < quanti_file; ++j) {
    fs::path cartella = fs::path(radice) / fmt::format("d{:03}", j % 1000) / fmt::format("e{}", (j / 1000) % 10);
    if (j < 10'000) fs::create_directories(cartella);
    std::size_t size = 256 + g() % 3840;
    dati.clear();
    bool testo = j % 2 == 0;
    while (dati.size() < size) {
      if (testo) {
        dati += parole[g() % 8];
      } else {
        uint64_t x = g();
        dati.append(reinterpret_cast<const char*>(&x), 8);
      }
    }
    dati.resize(size);
    std::ofstream(cartella / fmt::format("file-{:06}.{}", j, testo ? "txt" : "bin"), std::ios::binary) << dati;
  }
}

config::Config configurazione(const bench::Server& s, std::string prefisso, uint64_t fili) {
  config::Config c;
  c.bucket = s.bucket;
  c.prefisso = std::move(prefisso);
  c.sogliaCpu = 0;  // measure the pipeline, not the pacing
  c.soloACorrente = false;
  c.caricamentiInParallelo = fili;
  config::Sorgente sorgente;
  sorgente.nome = "albero";
  sorgente.percorso = radice;
  c.sorgenti.push_back(sorgente);
  return c;
}

// The bytes of every file, and the sizes of their containers.
struct Contenuti {
  std::vector<std::string> percorsi;
  uint64_t byte = 0;
};

Contenuti elenca() {
  Contenuti c;
  for (const auto& e : fs::recursive_directory_iterator(radice)) {
    if (e.is_regular_file()) {
      c.percorsi.push_back(e.path().string());
      c.byte += e.file_size();
    }
  }
  return c;
}

// Reads and hashes every file on one thread.
double tempo_impronte(const Contenuti& c) {
  auto t = Orologio::now();
  std::vector<char> buffer(1 << 20);
  for (const auto& p : c.percorsi) {
    auto f = pf::sistema().apri_in_lettura(p);
    if (!f) continue;
    cifratura::Sha256 h;
    for (;;) {
      auto n = f.valore()->leggi(buffer.data(), buffer.size());
      if (!n || n.valore() == 0) break;
      h.aggiungi(std::string_view(buffer.data(), n.valore()));
    }
    (void)std::move(h).esadecimale();
  }
  return secondi_da(t);
}

class Conta : public salvataggio::DestinazioneParti {
 public:
  uint64_t byte = 0;
  std::vector<uint64_t> contenitori;
  Esito<void> parte(std::string_view b) override {
    byte += b.size();
    return {};
  }
  Esito<void> fine(std::string_view b) override {
    byte += b.size();
    contenitori.push_back(b.size());
    return {};
  }
};

// The whole sealing pipeline over every file on one thread; the sizes of
// the containers come back.
double tempo_sigillo(const Contenuti& c, const cifratura::Chiave& chiave, std::vector<uint64_t>& contenitori) {
  auto t = Orologio::now();
  salvataggio::Banco banco;
  auto limitatore = salvataggio::LimitatoreBanda::nuovo(0);
  std::atomic<bool> uscita{false};
  Conta conta;
  for (const auto& p : c.percorsi) {
    auto f = pf::sistema().apri_in_lettura(p);
    if (!f) continue;
    (void)salvataggio::sigilla(*f.valore(), chiave, salvataggio::da_comprimere(p, {}), limitatore, uscita, banco,
                               conta);
  }
  contenitori = std::move(conta.contenitori);
  return secondi_da(t);
}

// PUTs of bodies of the containers' sizes with `fili` threads sharing one
// client: files per second.
double put_al_secondo(const r2::ClientR2& client, const std::vector<uint64_t>& contenitori, unsigned fili,
                      const std::string& prefisso) {
  std::size_t n = std::min<std::size_t>(quanti_put, contenitori.size());
  std::string corpo(8192, 'x');
  std::atomic<std::size_t> prossimo{0};
  auto t = Orologio::now();
  std::vector<std::thread> th;
  for (unsigned i = 0; i < fili; ++i) {
    th.emplace_back([&] {
      for (std::size_t k; (k = prossimo++) < n;) {
        std::string_view b(corpo.data(), std::min<uint64_t>(contenitori[k], corpo.size()));
        (void)client.metti_oggetto(fmt::format("{}put/{}", prefisso, k), b,
                                   {{"mtime", "1700000000000"}, {"size", std::to_string(b.size())}});
      }
    });
  }
  for (auto& x : th) x.join();
  return static_cast<double>(n) / secondi_da(t);
}

double tempo_scansione(const config::Config& c) {
  auto t = Orologio::now();
  auto e = scansione::scansiona_sorgente(c, c.sorgenti[0]);
  double s = secondi_da(t);
  if (e.file.size() != quanti_file) std::fprintf(stderr, "scansione: %zu file\n", e.file.size());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--file=")) quanti_file = std::strtoull(argv[i] + 7, nullptr, 10);
    if (a.starts_with("--giri=")) giri = std::max(1, std::atoi(argv[i] + 7));
    if (a.starts_with("--put=")) quanti_put = std::strtoull(argv[i] + 6, nullptr, 10);
    if (a == "--solo-invariato") solo_invariato = true;
  }
  const bench::Server* server = bench::server();
  if (!server) {
    std::fprintf(stderr, "TARVO_S3_ENV non impostata: avvia scripts/s3-locale.sh (vedi l'intestazione)\n");
    return 1;
  }
  cartella_lavoro = (fs::temp_directory_path() / fmt::format("tarvo-bench-salvataggio-{}", ::getpid())).string();
  fs::create_directories(cartella_lavoro + "/stato");
  ::setenv("TARVO_STATO", (cartella_lavoro + "/stato").c_str(), 1);
  Contatore contatore;
  pf::Sostituto sostituto(contatore);

  auto t0 = Orologio::now();
  genera_albero();
  Contenuti contenuti = elenca();
  std::printf("albero: %zu file, %.1f MB, generato in %.1f s (%s)\n", contenuti.percorsi.size(),
              static_cast<double>(contenuti.byte) / 1e6, secondi_da(t0), radice.c_str());

  cifratura::Chiave chiave{};
  for (std::size_t i = 0; i < chiave.size(); ++i) chiave[i] = static_cast<uint8_t>(i * 5 + 1);
  r2::ClientR2 client = bench::client();
  std::string base = fmt::format("bench-salvataggio-{}/", ::getpid());

  // ---- the backup that finds nothing changed, beside the bare scan ----
  // An index as if every file had been stored, and its manifest.
  config::Config c = configurazione(*server, base + "invariato/", 16);
  {
    stato::Indice indice;
    auto& voce = indice.sorgenti["albero"];
    voce.percorso = radice;
    for (auto& [rel, info] : scansione::scansiona_sorgente(c, c.sorgenti[0]).file) {
      stato::InfoFile& f = voce.file[rel];
      f = info;
      f.sha256 = std::string(64, 'a');
      f.caricatoIl = 1'700'000'000'000;
    }
    (void)stato::salva_indice(c.prefisso, indice);
    (void)salvataggio::scrivi_manifest(c, client, chiave, indice);
  }
  std::vector<double> scansioni, salvataggi;
  long picco_kib = 0;
  uint64_t aperture = 0;
  for (int g = 0; g < giri; ++g) {
    scansioni.push_back(tempo_scansione(c));
    long rss = bench::stato_kib("VmRSS:");
    bench::azzera_picco();
    uint64_t prima = contatore.aperture.load();
    stato::StatoCondiviso stato;
    auto t = Orologio::now();
    auto r = salvataggio::esegui_salvataggio(salvataggio::ContestoGiro{c, client, stato, chiave, false});
    salvataggi.push_back(secondi_da(t));
    picco_kib = std::max(picco_kib, bench::stato_kib("VmHWM:") - rss);
    aperture += contatore.aperture.load() - prima;
    if (!r || r->invariati != quanti_file || r->caricati != 0) {
      std::fprintf(stderr, "salvataggio senza cambiamenti non riuscito\n");
      return 1;
    }
  }
  // Its parts alone.
  auto t = Orologio::now();
  stato::Indice indice = stato::carica_indice(c.prefisso);
  double carica_s = secondi_da(t);
  t = Orologio::now();
  (void)stato::salva_indice(c.prefisso, indice);
  double salva_s = secondi_da(t);
  t = Orologio::now();
  std::string chiaro = ripristino::testo_manifest("2026-01-01T00:00:00+00:00", "", indice);
  double json_s = secondi_da(t);
  t = Orologio::now();
  std::string sigillato = cifratura::cifra_buffer(chiave, chiaro);
  double cifra_s = secondi_da(t);
  t = Orologio::now();
  (void)salvataggio::scrivi_manifest(c, client, chiave, indice);
  double manifest_s = secondi_da(t);

  double ms = mediana(scansioni), mb = mediana(salvataggi);
  std::printf("\nsalvataggio senza cambiamenti (%d giri alternati, mediane)\n", giri);
  std::printf("  scansione sola            %8.0f ms\n", ms * 1e3);
  std::printf("  salvataggio intero        %8.0f ms   rapporto %.2f\n", mb * 1e3, mb / ms);
  std::printf("  file aperti in lettura    %8llu\n", static_cast<unsigned long long>(aperture));
  std::printf("  picco di memoria aggiunto %8.1f MiB\n", static_cast<double>(picco_kib) / 1024);
  std::printf("  da soli: indice caricato %.0f ms, salvato %.0f ms; manifest JSON %.0f ms (%.1f MB), gzip+AES %.0f ms "
              "(%.1f MB), scrittura intera %.0f ms\n",
              carica_s * 1e3, salva_s * 1e3, json_s * 1e3, static_cast<double>(chiaro.size()) / 1e6, cifra_s * 1e3,
              static_cast<double>(sigillato.size()) / 1e6, manifest_s * 1e3);


  if (solo_invariato) {
    std::error_code ec;
    fs::remove_all(cartella_lavoro, ec);
    return 0;
  }

  // ---- where the time goes, one thread each ----
  config::Config c1 = configurazione(*server, base + "x/", 1);
  double scansione_s = tempo_scansione(c1);
  double impronte_s = tempo_impronte(contenuti);
  std::vector<uint64_t> contenitori;
  double sigillo_s = tempo_sigillo(contenuti, chiave, contenitori);
  std::printf("\nsu un thread: scansione %.2f s, lettura + SHA-256 %.2f s, sigillo intero %.2f s (%.0f MB/s)\n",
              scansione_s, impronte_s, sigillo_s, static_cast<double>(contenuti.byte) / 1e6 / sigillo_s);

  // ---- first backups ----
  std::printf("\nprimo salvataggio (%zu file)\n", contenuti.percorsi.size());
  std::printf("%6s %10s %8s %8s %10s %14s %16s\n", "thread", "secondi", "file/s", "MB/s", "CPU s", "PUT soli file/s",
              "salv. / PUT soli");
  for (unsigned fili : {2u, 8u, 16u}) {
    config::Config c = configurazione(*server, base + fmt::format("primo-{}/", fili), fili);
    stato::StatoCondiviso stato;
    double cpu0 = cpu_secondi();
    auto t = Orologio::now();
    auto r = salvataggio::esegui_salvataggio(salvataggio::ContestoGiro{c, client, stato, chiave, false});
    double s = secondi_da(t);
    double cpu = cpu_secondi() - cpu0;
    if (!r || r->caricati != contenuti.percorsi.size() || !r->errori.empty()) {
      std::fprintf(stderr, "salvataggio non riuscito: %s\n",
                   r ? (r->errori.empty() ? "caricati mancanti" : r->errori[0].c_str()) : r.errore().c_str());
      return 1;
    }
    double put = put_al_secondo(client, contenitori, fili, base + fmt::format("soli-{}/", fili));
    double al_secondo = static_cast<double>(r->caricati) / s;
    std::printf("%6u %10.2f %8.0f %8.1f %10.2f %14.0f %16.2f\n", fili, s, al_secondo,
                static_cast<double>(contenuti.byte) / 1e6 / s, cpu, put, al_secondo / put);
  }

  std::error_code ec;
  fs::remove_all(cartella_lavoro, ec);
  return 0;
}
