// The container against plain AES-256-GCM.
//
// Seals and opens 1 GiB in 1 MiB pieces, with and without gzip (and opens
// the gzip container whole with apri_contenitore too). Without
// gzip, OpenSSL's AES-256-GCM alone runs over the same bytes in the same
// pass, piece by piece in turns with the container, so that the noise of a
// shared machine falls on both alike; a summary prints MB/s side by side.
// Goal: the uncompressed container within 10% of plain GCM both ways.
//
// With --picco-rss=N (MiB) [--gzip] it only opens an N MiB container with
// apri_flusso, generated and sealed on the fly, and prints the process's peak
// resident memory: it must not grow with N. Without arguments the benchmark
// runs that check itself, for 64 MiB and 1 GiB, in child processes
// (skipped when benchmark flags are given). With --bomba it forges the
// object of a gzip bomb (1 MiB that inflates to 1 GiB) and prints the peak
// memory of both openers refusing it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/gzip.hpp"

namespace {

namespace cf = motore::cifratura;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t TOTALE = 1024 * MIB;
constexpr std::size_t PEZZO = MIB;

cf::Chiave chiave() {
  cf::Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 13 + 1);
  return k;
}

// Text-like bytes (words from a small vocabulary), which gzip shrinks about
// as much as source code or JSON.
void riempi(char* p, std::size_t n, uint64_t& x) {
  static const char* parole[] = {"tarvo ", "salva ",    "{\"nome\": ", "cartella ", "file ", "1234 ",
                                 "\n",     "versione ", "chiave ",     "indice ",   "ok ",   "ripristino "};
  std::size_t i = 0;
  while (i < n) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const char* w = parole[(x >> 33) % 12];
    std::size_t l = std::strlen(w);
    for (std::size_t j = 0; j < l && i < n; ++j) p[i++] = w[j];
    if ((x >> 20) % 7 == 0 && i < n) p[i++] = static_cast<char>('a' + (x >> 40) % 26);
  }
}

const std::string& dati() {
  static std::string d = [] {
    std::string s(TOTALE, '\0');
    uint64_t x = 42;
    riempi(s.data(), s.size(), x);
    return s;
  }();
  return d;
}

std::string& lavoro() {
  static std::string w = dati();
  return w;
}

const std::string& contenitore_semplice() {
  static std::string c = [] {
    cf::ContenitoreNuovo n = cf::crea_contenitore(chiave(), false);
    std::string s(reinterpret_cast<const char*>(n.intestazione.data()), 16);
    s += dati();
    std::span<char> corpo(s.data() + 16, s.size() - 16);
    if (!n.cifratore.applica_flusso(corpo)) std::abort();
    n.cifratore.aggiorna(std::string_view(corpo.data(), corpo.size()));
    cf::Tag t = std::move(n.cifratore).chiudi();
    s.append(reinterpret_cast<const char*>(t.data()), 16);
    return s;
  }();
  return c;
}

const std::string& contenitore_gzip() {
  static std::string c = cf::cifra_buffer(chiave(), dati());
  return c;
}

class FonteMemoria final : public cf::Fonte {
 public:
  explicit FonteMemoria(std::string_view d) : resto_(d) {}
  motore::Esito<std::size_t> leggi(char* d, std::size_t n) override {
    n = std::min(n, resto_.size());
    std::memcpy(d, resto_.data(), n);
    resto_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view resto_;
};

class Scarico final : public cf::Destinazione {
 public:
  std::size_t byte = 0;
  motore::Esito<std::size_t> scrivi(std::string_view d) override {
    byte += d.size();
    benchmark::DoNotOptimize(d.data());
    return d.size();
  }
  motore::Esito<void> svuota() override { return {}; }
};

void conta(benchmark::State& st) { st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * TOTALE)); }

using Orologio = std::chrono::steady_clock;
double secondi_da(Orologio::time_point t0) { return std::chrono::duration<double>(Orologio::now() - t0).count(); }

// Plain OpenSSL AES-256-GCM, the reference.
class GcmGrezzo {
 public:
  GcmGrezzo(bool cifra, const cf::Intestazione& h) : cifra_(cifra), ctx_(EVP_CIPHER_CTX_new()) {
    cf::Chiave k = chiave();
    int n = 0;
    EVP_CipherInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, k.data(), h.data() + 4, cifra ? 1 : 0);
    EVP_CipherUpdate(ctx_, nullptr, &n, h.data(), 16);
  }
  ~GcmGrezzo() { EVP_CIPHER_CTX_free(ctx_); }
  GcmGrezzo(const GcmGrezzo&) = delete;
  GcmGrezzo& operator=(const GcmGrezzo&) = delete;

  void passa(const char* in, char* out, std::size_t n) {
    int fuori = 0;
    EVP_CipherUpdate(ctx_, reinterpret_cast<unsigned char*>(out), &fuori, reinterpret_cast<const unsigned char*>(in),
                     static_cast<int>(n));
  }
  // The tag (writer) or its check (reader).
  void fine(const char* tag_atteso = nullptr) {
    unsigned char resto[16], tag[16];
    int n = 0;
    if (cifra_) {
      EVP_EncryptFinal_ex(ctx_, resto, &n);
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, tag);
      benchmark::DoNotOptimize(tag);
    } else {
      std::memcpy(tag, tag_atteso, 16);
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, tag);
      if (EVP_DecryptFinal_ex(ctx_, resto, &n) != 1) std::abort();
    }
  }

 private:
  bool cifra_;
  EVP_CIPHER_CTX* ctx_;
};

// Seconds spent by each side over all passes, for the summary.
struct Tempi {
  double nostro = 0, grezzo = 0;
  uint64_t byte = 0;
};
Tempi sigillatura, apertura;

void riporta(benchmark::State& st, const Tempi& passata, Tempi& totale) {
  st.counters["MB/s"] = static_cast<double>(passata.byte) / 1e6 / passata.nostro;
  st.counters["GCM_MB/s"] = static_cast<double>(passata.byte) / 1e6 / passata.grezzo;
  st.counters["rapporto_%"] = 100.0 * passata.grezzo / passata.nostro;
  totale.nostro += passata.nostro;
  totale.grezzo += passata.grezzo;
  totale.byte += passata.byte;
  conta(st);
}

// ---- sealing ---------------------------------------------------------------

// The container's writer and plain GCM over two copies of the same data,
// piece by piece, taking turns at going first, each piece timed: a busy
// neighbour or a change of clock speed hits both sides alike.
void Confronto_Sigilla(benchmark::State& st) {
  static std::string copia_grezzo = dati();
  std::string& copia_nostra = lavoro();
  Tempi t;
  for (auto _ : st) {
    auto t0 = Orologio::now();
    GcmGrezzo g(true, cf::intestazione(false, cf::Nonce{}));
    t.grezzo += secondi_da(t0);
    t0 = Orologio::now();
    cf::ContenitoreNuovo c = cf::crea_contenitore(chiave(), false);
    t.nostro += secondi_da(t0);
    for (std::size_t pos = 0; pos < TOTALE; pos += PEZZO) {
      auto grezzo = [&] {
        auto inizio = Orologio::now();
        g.passa(copia_grezzo.data() + pos, copia_grezzo.data() + pos, PEZZO);
        t.grezzo += secondi_da(inizio);
      };
      auto nostro = [&] {
        auto inizio = Orologio::now();
        std::span<char> pezzo(copia_nostra.data() + pos, PEZZO);
        if (!c.cifratore.applica_flusso(pezzo)) std::abort();
        c.cifratore.aggiorna(std::string_view(pezzo.data(), pezzo.size()));
        t.nostro += secondi_da(inizio);
      };
      if ((pos / PEZZO) % 2 == 0) {
        grezzo();
        nostro();
      } else {
        nostro();
        grezzo();
      }
    }
    t0 = Orologio::now();
    g.fine();
    t.grezzo += secondi_da(t0);
    t0 = Orologio::now();
    cf::Tag tag = std::move(c.cifratore).chiudi();
    benchmark::DoNotOptimize(tag);
    t.nostro += secondi_da(t0);
    t.byte += TOTALE;
  }
  riporta(st, t, sigillatura);
}

void Contenitore_SigillaGzip(benchmark::State& st) {
  const std::string& d = dati();
  std::string compresso;
  compresso.reserve(2 * PEZZO);
  for (auto _ : st) {
    cf::ContenitoreNuovo c = cf::crea_contenitore(chiave(), true);
    cf::CompressoreGzip gz;
    for (std::size_t pos = 0; pos <= TOTALE; pos += PEZZO) {
      compresso.clear();
      auto r = pos < TOTALE ? gz.scrivi(std::string_view(d).substr(pos, PEZZO), compresso) : gz.finisci(compresso);
      if (!r) std::abort();
      if (!c.cifratore.applica_flusso(compresso)) std::abort();
      c.cifratore.aggiorna(compresso);
    }
    cf::Tag t = std::move(c.cifratore).chiudi();
    benchmark::DoNotOptimize(t);
  }
  conta(st);
}

// ---- opening ---------------------------------------------------------------

// Hands the container to apri_flusso and, at each read, runs plain GCM over
// the same body bytes, before or after apri_flusso's copy by turns; the time
// spent there is plain GCM's, the rest apri_flusso's. Both sides take each
// piece into a 1 MiB buffer of their own and decrypt it there, as any
// reader of a download must: apri_flusso's buffer is filled by this source,
// plain GCM's by a copy inside its timed part.
class FonteConfronto final : public cf::Fonte {
 public:
  FonteConfronto(std::string_view c, double& tempo_grezzo)
      : c_(c), g_(false, intestazione_di(c)), fuori_(PEZZO), tempo_(tempo_grezzo) {}

  motore::Esito<std::size_t> leggi(char* d, std::size_t n) override {
    n = std::min(n, c_.size() - pos_);
    bool prima = letture_++ % 2 == 0;
    if (prima) grezzo(n);
    std::memcpy(d, c_.data() + pos_, n);
    if (!prima) grezzo(n);
    pos_ += n;
    if (pos_ == c_.size() && !chiuso_) {
      chiuso_ = true;
      auto t0 = Orologio::now();
      g_.fine(c_.data() + c_.size() - 16);
      tempo_ += secondi_da(t0);
    }
    return n;
  }

 private:
  static cf::Intestazione intestazione_di(std::string_view c) {
    cf::Intestazione h{};
    std::memcpy(h.data(), c.data(), 16);
    return h;
  }
  // Plain GCM over the body bytes of [pos_, pos_ + n).
  void grezzo(std::size_t n) {
    std::size_t da = std::max<std::size_t>(pos_, 16), a = std::min(pos_ + n, c_.size() - 16);
    if (da >= a) return;
    auto t0 = Orologio::now();
    for (std::size_t p = da; p < a; p += PEZZO) {
      std::size_t m = std::min(PEZZO, a - p);
      std::memcpy(fuori_.data(), c_.data() + p, m);
      g_.passa(fuori_.data(), fuori_.data(), m);
      benchmark::DoNotOptimize(fuori_.data());
    }
    tempo_ += secondi_da(t0);
  }

  std::string_view c_;
  GcmGrezzo g_;
  std::vector<char> fuori_;
  double& tempo_;
  std::size_t pos_ = 0;
  uint64_t letture_ = 0;
  bool chiuso_ = false;
};

void Confronto_Apri(benchmark::State& st) {
  const std::string& c = contenitore_semplice();
  Tempi t;
  for (auto _ : st) {
    double grezzo = 0;
    FonteConfronto f(c, grezzo);
    Scarico s;
    auto t0 = Orologio::now();
    if (!cf::apri_flusso(chiave(), f, s) || s.byte != TOTALE) std::abort();
    double tutto = secondi_da(t0);
    t.grezzo += grezzo;
    t.nostro += tutto - grezzo;
    t.byte += TOTALE;
  }
  riporta(st, t, apertura);
}

void Contenitore_ApriGzip(benchmark::State& st) {
  const std::string& c = contenitore_gzip();
  for (auto _ : st) {
    FonteMemoria f(c);
    Scarico s;
    if (!cf::apri_flusso(chiave(), f, s) || s.byte != TOTALE) std::abort();
  }
  conta(st);
}

// The whole-buffer opener over the same gzip container (the manifest's way).
void Contenitore_ApriInMemoriaGzip(benchmark::State& st) {
  const std::string& c = contenitore_gzip();
  for (auto _ : st) {
    auto r = cf::apri_contenitore(chiave(), c);
    if (!r || r->size() != TOTALE) std::abort();
    benchmark::DoNotOptimize(r->data());
  }
  conta(st);
}

BENCHMARK(Confronto_Sigilla)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(Confronto_Apri)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK(Contenitore_SigillaGzip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Contenitore_ApriGzip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Contenitore_ApriInMemoriaGzip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Keeps the throughput of the gzip runs for the summary.
class Riassunto final : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> mbs;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      mbs[r.run_name.function_name] =
          static_cast<double>(TOTALE) / 1e6 / (r.real_accumulated_time / static_cast<double>(r.iterations));
    }
  }
};

void stampa_riassunto(const Riassunto& r) {
  auto riga = [](const char* cosa, const Tempi& t) {
    if (t.byte == 0) return;
    double nostro = static_cast<double>(t.byte) / 1e6 / t.nostro, grezzo = static_cast<double>(t.byte) / 1e6 / t.grezzo;
    std::printf("%-30s %10.0f %10.0f %8.1f%%\n", cosa, nostro, grezzo, 100.0 * nostro / grezzo);
  };
  std::printf("\n%-30s %10s %10s %9s\n", "1 GiB in pezzi da 1 MiB", "MB/s", "GCM MB/s", "rapporto");
  riga("sigilla, senza gzip", sigillatura);
  riga("apri_flusso, senza gzip", apertura);
  for (const auto& [nome, cosa] : {std::pair{"Contenitore_SigillaGzip", "sigilla, con gzip"},
                                   std::pair{"Contenitore_ApriGzip", "apri_flusso, con gzip"},
                                   std::pair{"Contenitore_ApriInMemoriaGzip", "apri_contenitore, con gzip"}}) {
    auto it = r.mbs.find(nome);
    if (it != r.mbs.end()) std::printf("%-30s %10.0f\n", cosa, it->second);
  }
  if (r.mbs.contains("Contenitore_ApriGzip")) {
    std::printf("gzip: %zu byte di dati in un contenitore di %zu byte\n", TOTALE, contenitore_gzip().size());
  }
}

// ---- peak memory of the streaming opener -----------------------------------

// Serves a container sealed on the fly from generated data: its own memory
// is bounded too.
class FonteGenerata final : public cf::Fonte {
 public:
  FonteGenerata(std::size_t byte, bool gzip) : resto_(byte), gzip_(gzip) {
    cf::ContenitoreNuovo c = cf::crea_contenitore(chiave(), gzip);
    pronti_.assign(reinterpret_cast<const char*>(c.intestazione.data()), 16);
    cifratore_.emplace(std::move(c.cifratore));
    chiaro_.resize(PEZZO);
  }

  motore::Esito<std::size_t> leggi(char* d, std::size_t n) override {
    while (pos_ == pronti_.size() && fase_ != Fase::Finito) prepara();
    std::size_t m = std::min(n, pronti_.size() - pos_);
    std::memcpy(d, pronti_.data() + pos_, m);
    pos_ += m;
    return m;
  }

 private:
  enum class Fase { Corpo, Tag, Fine, Finito };

  void cifra(std::string& pezzo) {
    if (!cifratore_->applica_flusso(pezzo)) std::abort();
    cifratore_->aggiorna(pezzo);
  }

  // The next bytes of the container into pronti_ (possibly none).
  void prepara() {
    pronti_.clear();
    pos_ = 0;
    if (fase_ == Fase::Corpo && resto_ > 0) {
      std::size_t m = std::min(resto_, PEZZO);
      riempi(chiaro_.data(), m, x_);
      resto_ -= m;
      if (gzip_) {
        if (!gz_.scrivi(std::string_view(chiaro_.data(), m), pronti_)) std::abort();
      } else {
        pronti_.assign(chiaro_.data(), m);
      }
      cifra(pronti_);
    } else if (fase_ == Fase::Corpo) {
      if (gzip_ && !gz_.finisci(pronti_)) std::abort();
      cifra(pronti_);
      fase_ = Fase::Tag;
    } else if (fase_ == Fase::Tag) {
      cf::Tag t = std::move(*cifratore_).chiudi();
      pronti_.assign(reinterpret_cast<const char*>(t.data()), t.size());
      fase_ = Fase::Fine;
    } else {
      fase_ = Fase::Finito;
    }
  }

  std::size_t resto_;
  bool gzip_;
  Fase fase_ = Fase::Corpo;
  std::optional<cf::CifratoreFlusso> cifratore_;
  cf::CompressoreGzip gz_;
  std::string chiaro_, pronti_;
  std::size_t pos_ = 0;
  uint64_t x_ = 7;
};

long picco_kib() {
  std::ifstream f("/proc/self/status");
  std::string riga;
  while (std::getline(f, riga)) {
    if (riga.rfind("VmHWM:", 0) == 0) return std::strtol(riga.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int misura_picco(std::size_t mib, bool gzip) {
  FonteGenerata f(mib * MIB, gzip);
  Scarico s;
  auto r = cf::apri_flusso(chiave(), f, s);
  if (!r || s.byte != mib * MIB) {
    std::fprintf(stderr, "apertura non riuscita\n");
    return 1;
  }
  std::printf("apri_flusso %5zu MiB %-10s picco RSS %ld KiB\n", mib, gzip ? "con gzip" : "senza gzip", picco_kib());
  return 0;
}

// A forged object as someone with write access to the bucket and one stored
// file's plain data makes it: the keystream of that file (ciphertext XOR
// plain data) seals a gzip member of `gonfiati` zero bytes, the gzip bit is
// set, the tag no longer matches. Its plain size is what a record of the
// file says.
struct Bomba {
  std::string oggetto;
  uint64_t dimensione_nota = 0;
};

Bomba forgia_bomba(std::size_t gonfiati) {
  std::string membro;
  cf::CompressoreGzip gz;
  std::string zeri(PEZZO, '\0');
  for (std::size_t fatti = 0; fatti < gonfiati; fatti += PEZZO) {
    if (!gz.scrivi(std::string_view(zeri).substr(0, std::min(PEZZO, gonfiati - fatti)), membro)) std::abort();
  }
  if (!gz.finisci(membro)) std::abort();
  Bomba b;
  std::string noto(membro.size(), '\0');
  uint64_t x = 3;
  riempi(noto.data(), noto.size(), x);
  b.dimensione_nota = noto.size();
  cf::ContenitoreNuovo c = cf::crea_contenitore(chiave(), false);
  b.oggetto.assign(reinterpret_cast<const char*>(c.intestazione.data()), 16);
  std::string cifrato = noto;
  if (!c.cifratore.applica_flusso(cifrato)) std::abort();
  for (std::size_t i = 0; i < cifrato.size(); ++i) cifrato[i] = static_cast<char>(cifrato[i] ^ noto[i] ^ membro[i]);
  b.oggetto += cifrato;
  b.oggetto.append(16, '\x5a');
  b.oggetto[3] = static_cast<char>(b.oggetto[3] | cf::FLAG_GZIP);
  return b;
}

// Peak memory of both openers given the forged object of a 1 GiB bomb: the
// whole opener must refuse it before inflating, the streaming one (given the
// recorded size) as soon as its output passes that size.
int misura_bomba() {
  Bomba b = forgia_bomba(TOTALE);
  long prima = picco_kib();
  auto intero = cf::apri_contenitore(chiave(), b.oggetto);
  long dopo_intero = picco_kib();
  FonteMemoria f(b.oggetto);
  Scarico s;
  auto flusso = cf::apri_flusso(chiave(), f, s, b.dimensione_nota);
  if (intero || flusso) std::abort();
  std::printf("oggetto falso di %zu byte che gonfia %zu byte (picco RSS prima di aprirlo %ld KiB):\n",
              b.oggetto.size(), TOTALE, prima);
  std::printf("  apri_contenitore: %s, picco RSS %ld KiB\n", intero.errore().descrivi().c_str(), dopo_intero);
  std::printf("  apri_flusso con la dimensione nota: %s, %zu byte alla destinazione, picco RSS %ld KiB\n",
              flusso.errore().descrivi().c_str(), s.byte, picco_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--picco-rss=", 12) == 0) {
      bool gzip = i + 1 < argc && std::strcmp(argv[i + 1], "--gzip") == 0;
      return misura_picco(std::strtoull(argv[i] + 12, nullptr, 10), gzip);
    }
    if (std::strcmp(argv[i], "--bomba") == 0) return misura_bomba();
  }
  bool senza_argomenti = argc == 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Riassunto r;
  benchmark::RunSpecifiedBenchmarks(&r);
  stampa_riassunto(r);
  std::fflush(stdout);
  if (!senza_argomenti) return 0;  // a filtered run skips the memory check
  std::string io = std::string("'") + argv[0] + "'";
  int esito = 0;
  for (const char* misura : {"64", "1024"}) {
    for (const char* gzip : {"", " --gzip"}) {
      esito |= std::system((io + " --picco-rss=" + misura + gzip).c_str());
    }
  }
  esito |= std::system((io + " --bomba").c_str());
  benchmark::Shutdown();
  return esito == 0 ? 0 : 1;
}
