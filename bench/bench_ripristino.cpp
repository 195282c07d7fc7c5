// The restore against the local S3 server, beside curl as the floor.
//
// Stores, the way the backup does (same keys, x-amz-meta-mtime and
// x-amz-meta-size, containers with gzip for text, a manifest), a source of
// 10,000 files of 1-16 KiB and a source of one 1 GiB file. Then, in turns
// and for several rounds, restores each source into an empty folder and
// fetches the same objects with curl (signed GETs to /dev/null, the same
// number of connections: 8 for the small files, 1 for the large one). It
// also writes the same plain sizes straight to the disk the way a restore
// lands them (a new file beside the destination, flushed, moved over it), on
// the same number of threads: the disk's own floor. It prints files/s, MB/s
// (of plain content; curl's of container bytes), the peak resident memory
// of each restore, which must not depend on the size of the files, and the
// restore's rate as a fraction of curl's and of the disk's.
//
//   scripts/s3-locale.sh avvia /tmp/s3 --guardiano $$
//   TARVO_S3_ENV=/tmp/s3/s3.env build/bench/bench_ripristino [--giri=N] [--cartella=DIR]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/impronta.hpp"
#include "motore/r2/firma.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/ripristino/ripristino.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "piattaforma/piattaforma.hpp"
#include "server_s3.hpp"
#include "supporto/contenitori.hpp"

namespace {

namespace fs = std::filesystem;
using motore::cifratura::Chiave;
using Orologio = std::chrono::steady_clock;

constexpr int PICCOLI = 10'000;
constexpr uint64_t GRANDE = uint64_t{1} << 30;
constexpr uint64_t MTIME = 1767225600000;  // 2026-01-01

struct Misura {
  double secondi = 1e300;
  long picco_kib = 0;
  long prima_kib = 0;  // resident size when the restore began
};

// The plain size of small file i.
std::size_t dimensione_piccolo(int i) { return 1024 + static_cast<std::size_t>(i * 7919) % (15 * 1024 + 1); }

// Fast deterministic bytes: text-like or incompressible.
void riempi(std::string& s, uint64_t seme, bool testo) {
  std::mt19937_64 g(seme);
  for (std::size_t i = 0; i < s.size(); i += 8) {
    uint64_t x = g();
    for (std::size_t k = 0; k < 8 && i + k < s.size(); ++k) {
      s[i + k] = testo ? static_cast<char>('a' + (x >> (k * 8)) % 26) : static_cast<char>(x >> (k * 8));
    }
  }
  if (testo) {
    for (std::size_t i = 79; i < s.size(); i += 80) s[i] = '\n';
  }
}

// Runs lavoro on `fili` threads at once and waits for them: the seconds it
// took.
template <class F>
double su_fili(unsigned fili, F lavoro) {
  auto t0 = Orologio::now();
  std::vector<std::thread> t;
  for (unsigned k = 0; k < fili; ++k) t.emplace_back(lavoro);
  for (auto& x : t) x.join();
  return std::chrono::duration<double>(Orologio::now() - t0).count();
}

motore::r2::Coppie metadati(uint64_t size) {
  return {{"mtime", std::to_string(MTIME)}, {"size", std::to_string(size)}};
}


// The small files, stored on 8 threads: keys and their container sizes.
std::vector<std::pair<std::string, uint64_t>> salva_piccoli(const motore::r2::ClientR2& c, const Chiave& k,
                                                            const std::string& prefisso,
                                                            motore::stato::IndiceSorgente& s, uint64_t& byte) {
  std::vector<std::pair<std::string, uint64_t>> chiavi(PICCOLI);
  std::vector<motore::stato::InfoFile> info(PICCOLI);
  std::vector<std::string> rel(PICCOLI);
  std::atomic<int> prossimo{0}, falliti{0};
  auto filo = [&] {
    for (int i; (i = prossimo.fetch_add(1)) < PICCOLI;) {
      bool testo = i % 2 == 0;
      std::string dati(dimensione_piccolo(i), '\0');
      riempi(dati, static_cast<uint64_t>(i), testo);
      rel[i] = fmt::format("d{:02}/f{:05}.{}", i % 50, i, testo ? "txt" : "bin");
      std::string chiave = prefisso + "attuale/piccoli/" + rel[i];
      std::string corpo = prove::sigilla(k, dati, testo);
      if (!c.metti_oggetto(chiave, corpo, metadati(dati.size()))) ++falliti;
      chiavi[i] = {chiave, corpo.size()};
      info[i] = motore::stato::InfoFile{dati.size(), static_cast<int64_t>(MTIME), prove::impronta(dati), 1};
    }
  };
  (void)su_fili(8, filo);
  if (falliti > 0) std::fprintf(stderr, "%d file piccoli non salvati\n", falliti.load());
  for (int i = 0; i < PICCOLI; ++i) {
    s.file[rel[i]] = info[i];
    byte += info[i].size;
  }
  return chiavi;
}

// The large file, sealed as a stream and stored in parts of 16 MiB.
std::pair<std::string, uint64_t> salva_grande(const motore::r2::ClientR2& c, const Chiave& k,
                                              const std::string& prefisso, motore::stato::IndiceSorgente& s) {
  namespace cf = motore::cifratura;
  std::string chiave = prefisso + "attuale/grande/uno.bin";
  cf::ContenitoreNuovo n = cf::crea_contenitore(k, false);
  std::string parte(reinterpret_cast<const char*>(n.intestazione.data()), n.intestazione.size());
  parte.reserve(motore::r2::DIMENSIONE_PARTE + (1 << 20));
  auto id = c.avvia_multipart(chiave, metadati(GRANDE));
  if (!id) {
    std::fprintf(stderr, "%s\n", id.errore().descrivi().c_str());
    std::exit(1);
  }
  std::vector<std::string> etag;
  auto invia = [&](std::string_view corpo) {
    auto e = c.carica_parte(chiave, id.valore(), static_cast<uint32_t>(etag.size() + 1), corpo);
    if (!e) {
      std::fprintf(stderr, "%s\n", e.errore().descrivi().c_str());
      std::exit(1);
    }
    etag.push_back(e.valore());
  };
  cf::Sha256 h;
  std::string pezzo(1 << 20, '\0');
  for (uint64_t fatto = 0; fatto < GRANDE; fatto += pezzo.size()) {
    riempi(pezzo, 1'000'000 + fatto, false);
    h.aggiungi(pezzo);
    (void)n.cifratore.applica_flusso(pezzo);
    n.cifratore.aggiorna(pezzo);
    parte += pezzo;
    while (parte.size() >= motore::r2::DIMENSIONE_PARTE) {
      invia(std::string_view(parte).substr(0, motore::r2::DIMENSIONE_PARTE));
      parte.erase(0, motore::r2::DIMENSIONE_PARTE);
    }
  }
  auto tag = std::move(n.cifratore).chiudi();
  parte.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  invia(parte);
  if (auto f = c.completa_multipart(chiave, id.valore(), etag); !f) {
    std::fprintf(stderr, "%s\n", f.errore().descrivi().c_str());
    std::exit(1);
  }
  s.file["uno.bin"] = motore::stato::InfoFile{GRANDE, static_cast<int64_t>(MTIME), std::move(h).esadecimale(), 1};
  return {chiave, GRANDE + 32};
}

std::string url(const bench::Server& s, const std::string& chiave) {
  return fmt::format("{}/{}/{}", s.endpoint, s.bucket, motore::r2::codifica_chiave(chiave));
}

// curl fetching the objects into /dev/null on `connessioni` connections.
Misura misura_curl(const std::vector<std::pair<std::string, uint64_t>>& chiavi, int connessioni,
                   const std::string& cartella) {
  const bench::Server& s = *bench::server();
  std::string config = cartella + "/curl.cfg";
  {
    std::ofstream f(config);
    for (const auto& [k, _] : chiavi) f << "url = \"" << url(s, k) << "\"\noutput = \"/dev/null\"\n";
  }
  std::string comando = fmt::format(
      "curl -s -f --no-progress-meter --connect-to '{}' --cacert '{}' --aws-sigv4 'aws:amz:auto:s3' --user '{}:{}' "
      "-H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' {} -K '{}'",
      s.connetti_a, s.ca, s.chiave, s.segreto,
      connessioni > 1 ? fmt::format("-Z --parallel-max {}", connessioni) : std::string(), config);
  auto t0 = Orologio::now();
  int rc = std::system(comando.c_str());
  Misura m;
  m.secondi = std::chrono::duration<double>(Orologio::now() - t0).count();
  if (rc != 0) std::fprintf(stderr, "curl: uscita %d\n", rc);
  return m;
}

// The client alone: every object read whole into memory and dropped, on
// `fili` threads.
Misura misura_client(const motore::r2::ClientR2& c, const std::vector<std::pair<std::string, uint64_t>>& chiavi,
                     unsigned fili) {
  std::atomic<std::size_t> prossimo{0};
  std::atomic<int> falliti{0};
  auto filo = [&] {
    for (std::size_t i; (i = prossimo.fetch_add(1)) < chiavi.size();) {
      auto r = c.scarica_oggetto(chiavi[i].first);
      if (!r || r->size() != chiavi[i].second) ++falliti;
    }
  };
  Misura m;
  m.secondi = su_fili(fili, filo);
  if (falliti > 0) std::fprintf(stderr, "client: %d oggetti non letti\n", falliti.load());
  return m;
}

// The disk's floor: every file written whole to a new sibling, flushed and
// moved over its name, as the restore lands them, on `fili` threads.
Misura misura_disco(const std::string& dest, int quanti, unsigned fili, uint64_t dimensione_unica) {
  fs::remove_all(dest);
  fs::create_directories(dest);
  auto& p = piattaforma::sistema();
  std::string pezzo(1 << 20, '\0');
  riempi(pezzo, 7, false);
  std::atomic<int> prossimo{0}, falliti{0};
  auto filo = [&] {
    for (int i; (i = prossimo.fetch_add(1)) < quanti;) {
      std::string cartella = fmt::format("{}/d{:02}", dest, i % 50);
      (void)p.crea_cartelle(cartella);
      std::string file = fmt::format("{}/f{:05}", cartella, i);
      piattaforma::OpzioniFile o;
      o.nome_esatto = true;
      o.sincronizza_cartella = false;
      auto s = p.apri_sostituzione(file, file + ".tarvo-temp", o);
      if (!s) {
        ++falliti;
        continue;
      }
      uint64_t resto = dimensione_unica > 0 ? dimensione_unica : dimensione_piccolo(i);
      bool ok = true;
      while (resto > 0 && ok) {
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(resto, pezzo.size()));
        ok = s.valore()->scrivi(std::string_view(pezzo).substr(0, n)).ok();
        resto -= n;
      }
      if (!ok || !s.valore()->conferma()) ++falliti;
    }
  };
  Misura m;
  m.secondi = su_fili(fili, filo);
  if (falliti > 0) std::fprintf(stderr, "disco: %d file non scritti\n", falliti.load());
  fs::remove_all(dest);
  return m;
}

Misura misura_ripristino(const motore::config::Config& config, const motore::r2::ClientR2& c, const Chiave& k,
                         const std::string& sorgente, const std::string& dest, uint64_t attesi) {
  fs::remove_all(dest);
  fs::create_directories(dest);
  motore::ripristino::RichiestaRipristino r;
  r.sorgente = sorgente;
  r.destinazione = dest;
  bench::azzera_picco();
  long prima = bench::stato_kib("VmRSS:");
  auto t0 = Orologio::now();
  auto esito = motore::ripristino::esegui_ripristino(config, c, k, r);
  Misura m;
  m.prima_kib = prima;
  m.secondi = std::chrono::duration<double>(Orologio::now() - t0).count();
  m.picco_kib = bench::stato_kib("VmHWM:");
  if (!esito) {
    std::fprintf(stderr, "ripristino: %s\n", esito.errore().c_str());
    std::exit(1);
  }
  if (esito->ripristinati != attesi || !esito->errori.empty()) {
    std::fprintf(stderr, "ripristino: %llu di %llu, %zu errori\n", static_cast<unsigned long long>(esito->ripristinati),
                 static_cast<unsigned long long>(attesi), esito->errori.size());
    std::exit(1);
  }
  fs::remove_all(dest);
  return m;
}

// The restore in a process of its own, so that its peak resident memory is
// its own and not what the preparation left behind.
Misura misura_ripristino_a_parte(const char* programma, const std::string& prefisso, const std::string& sorgente,
                                 const std::string& dest, const std::string& cartella, uint64_t attesi) {
  std::string uscita = cartella + "/misura.txt";
  std::string comando = fmt::format("'{}' --ripristina={} --prefisso='{}' --dest='{}' --attesi={} --misure='{}'",
                                    programma, sorgente, prefisso, dest, attesi, uscita);
  Misura m;
  if (std::system(comando.c_str()) != 0) {
    std::fprintf(stderr, "ripristino a parte non riuscito\n");
    std::exit(1);
  }
  std::ifstream in(uscita);
  in >> m.secondi >> m.prima_kib >> m.picco_kib;
  return m;
}

void migliore(Misura& m, const Misura& nuova) {
  if (nuova.secondi < m.secondi) m.secondi = nuova.secondi;
  m.picco_kib = std::max(m.picco_kib, nuova.picco_kib);
  m.prima_kib = std::max(m.prima_kib, nuova.prima_kib);
}

}  // namespace

Chiave chiave_bench() {
  Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 5 + 1);
  return k;
}

// The child's part: one restore, its time and memory into the file misure.
int ripristina_e_misura(const std::string& sorgente, const std::string& prefisso, const std::string& dest,
                        uint64_t attesi, const std::string& misure) {
  motore::config::Config config;
  config.prefisso = prefisso;
  auto c = bench::client();
  std::freopen("/dev/null", "w", stdout);  // the INFO lines
  Misura m = misura_ripristino(config, c, chiave_bench(), sorgente, dest, attesi);
  std::ofstream(misure) << fmt::format("{:.6f} {} {}\n", m.secondi, m.prima_kib, m.picco_kib);
  return 0;
}

int main(int argc, char** argv) {
  int giri = 3;
  const unsigned segno = std::random_device{}();
  std::string cartella = fs::temp_directory_path() / fmt::format("tarvo-bench-ripristino-{:08x}", segno);
  std::string ripristina, prefisso, dest_figlio, misure;
  uint64_t attesi = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--giri=")) giri = std::max(1, std::atoi(a.c_str() + 7));
    if (a.starts_with("--cartella=")) cartella = a.substr(11);
    if (a.starts_with("--ripristina=")) ripristina = a.substr(13);
    if (a.starts_with("--prefisso=")) prefisso = a.substr(11);
    if (a.starts_with("--dest=")) dest_figlio = a.substr(7);
    if (a.starts_with("--attesi=")) attesi = std::strtoull(a.c_str() + 9, nullptr, 10);
    if (a.starts_with("--misure=")) misure = a.substr(9);
  }
  if (!bench::server()) {
    std::fprintf(stderr, "TARVO_S3_ENV non impostata: avvia scripts/s3-locale.sh\n");
    return 1;
  }
  if (!ripristina.empty()) return ripristina_e_misura(ripristina, prefisso, dest_figlio, attesi, misure);
  // The restore logs a line per file: into the benchmark's folder, not the user's.
  fs::create_directories(cartella);
  ::setenv("TARVO_STATO", (cartella + "/stato").c_str(), 1);

  auto c = bench::client();
  Chiave k = chiave_bench();
  motore::config::Config config;
  config.prefisso = fmt::format("bench/ripristino-{:08x}/", segno);
  motore::stato::Indice indice;
  indice.sorgenti["piccoli"].percorso = "/piccoli";
  indice.sorgenti["grande"].percorso = "/grande";

  auto t0 = Orologio::now();
  uint64_t byte_piccoli = 0;
  auto piccoli = salva_piccoli(c, k, config.prefisso, indice.sorgenti["piccoli"], byte_piccoli);
  auto grande = salva_grande(c, k, config.prefisso, indice.sorgenti["grande"]);
  if (!motore::salvataggio::scrivi_manifest(config, c, k, indice)) return 1;
  uint64_t cifrati_piccoli = 0;
  for (const auto& [_, n] : piccoli) cifrati_piccoli += n;
  std::fprintf(stderr, "preparazione: %.1f s (%d file, %.1f MB; 1 GiB)\n",
               std::chrono::duration<double>(Orologio::now() - t0).count(), PICCOLI, byte_piccoli / 1e6);

  Misura r_piccoli, r_grande, c_piccoli, c_grande, d_piccoli, d_grande, k_piccoli;
  std::string dest = cartella + "/dest";
  for (int g = 0; g < giri; ++g) {
    migliore(c_piccoli, misura_curl(piccoli, 8, cartella));
    migliore(d_piccoli, misura_disco(dest, PICCOLI, 8, 0));
    migliore(k_piccoli, misura_client(c, piccoli, 8));
    migliore(r_piccoli, misura_ripristino_a_parte(argv[0], config.prefisso, "piccoli", dest, cartella, PICCOLI));
    migliore(c_grande, misura_curl({grande}, 1, cartella));
    migliore(d_grande, misura_disco(dest, 1, 1, GRANDE));
    migliore(r_grande, misura_ripristino_a_parte(argv[0], config.prefisso, "grande", dest, cartella, 1));
    std::fprintf(stderr, "giro %d fatto\n", g + 1);
  }

  auto riga = [](const char* cosa, const Misura& m, double file, double mb, const Misura* curl, const Misura* disco) {
    std::fprintf(stderr, "%-34s %7.2f s %8.0f file/s %7.1f MB/s", cosa, m.secondi, file / m.secondi, mb / m.secondi);
    if (curl != nullptr) {
      std::fprintf(stderr, "  %5.1f%% di curl, %5.1f%% del disco", 100.0 * curl->secondi / m.secondi,
                   100.0 * disco->secondi / m.secondi);
      std::fprintf(stderr, "  RSS %.1f MiB, picco %.1f MiB", m.prima_kib / 1024.0, m.picco_kib / 1024.0);
    }
    std::fprintf(stderr, "\n");
  };
  std::fprintf(stderr, "\nmigliore di %d giri (8 connessioni per i file piccoli, 1 per il grande)\n", giri);
  riga("curl -> /dev/null, 10000 piccoli", c_piccoli, PICCOLI, cifrati_piccoli / 1e6, nullptr, nullptr);
  riga("client -> memoria, 10000 piccoli", k_piccoli, PICCOLI, cifrati_piccoli / 1e6, nullptr, nullptr);
  riga("disco, 10000 piccoli", d_piccoli, PICCOLI, byte_piccoli / 1e6, nullptr, nullptr);
  riga("ripristino, 10000 piccoli", r_piccoli, PICCOLI, byte_piccoli / 1e6, &c_piccoli, &d_piccoli);
  riga("curl -> /dev/null, 1 GiB", c_grande, 1, (GRANDE + 32) / 1e6, nullptr, nullptr);
  riga("disco, 1 GiB", d_grande, 1, GRANDE / 1e6, nullptr, nullptr);
  riga("ripristino, 1 GiB", r_grande, 1, GRANDE / 1e6, &c_grande, &d_grande);
  fs::remove_all(cartella);
  return 0;
}
