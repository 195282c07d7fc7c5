// The upload's pipeline (read, SHA-256, gzip, AES-256-GCM, 16 MiB parts)
// into a counting sink, with no network, beside its yardsticks.
//
// 1 GiB of random bytes and 1 GiB of text-like bytes are sealed by sigilla
// from a file in memory. At every read of 1 MiB the yardstick runs over the
// same bytes, before or after the pipeline's copy by turns, and is timed
// apart, so that a busy neighbour or a change of clock speed hits both
// sides alike:
//   - without compression: plain SHA-256 of the piece, then plain
//     AES-256-GCM of it into a buffer of its own (OpenSSL EVP);
//   - with compression: zlib's deflate at level 6 (gzip wrapper) alone.
// Goals: at least 80% of the yardstick's rate without compression, within
// 10% of zlib alone with it. A summary prints MB/s side by side.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "conteggio_parti.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/salvataggio/sigillo.hpp"

namespace {

namespace pf = piattaforma;
namespace sv = motore::salvataggio;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t TOTALE = 1024 * MIB;

using Orologio = std::chrono::steady_clock;
double secondi_da(Orologio::time_point t0) { return std::chrono::duration<double>(Orologio::now() - t0).count(); }

motore::cifratura::Chiave chiave() {
  motore::cifratura::Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 13 + 1);
  return k;
}

const std::string& casuali() {
  static std::string s = [] {
    std::string d(TOTALE, '\0');
    std::mt19937_64 g(42);
    for (std::size_t i = 0; i < d.size(); i += 8) {
      uint64_t x = g();
      std::memcpy(d.data() + i, &x, 8);
    }
    return d;
  }();
  return s;
}

// Words from a small vocabulary, which gzip shrinks about as much as source
// code or JSON.
const std::string& testo() {
  static std::string s = [] {
    static const char* parole[] = {"tarvo ", "salva ",    "{\"nome\": ", "cartella ", "file ", "1234 ",
                                   "\n",     "versione ", "chiave ",     "indice ",   "ok ",   "ripristino "};
    std::string d(TOTALE, '\0');
    uint64_t x = 7;
    std::size_t i = 0;
    while (i < d.size()) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const char* w = parole[(x >> 33) % 12];
      for (std::size_t j = 0; w[j] != '\0' && i < d.size(); ++j) d[i++] = w[j];
      if ((x >> 20) % 7 == 0 && i < d.size()) d[i++] = static_cast<char>('a' + (x >> 40) % 26);
    }
    return d;
  }();
  return s;
}

// The yardstick run over each piece.
class Metro {
 public:
  virtual ~Metro() = default;
  virtual void pezzo(const char* p, std::size_t n) = 0;
  virtual void fine() = 0;
};

class ShaPoiGcm final : public Metro {
 public:
  ShaPoiGcm() : sha_(EVP_MD_CTX_new()), gcm_(EVP_CIPHER_CTX_new()), fuori_(MIB) {
    auto k = chiave();
    unsigned char nonce[12] = {};
    unsigned char aad[16] = {};
    int n = 0;
    EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr);
    EVP_EncryptInit_ex(gcm_, EVP_aes_256_gcm(), nullptr, k.data(), nonce);
    EVP_EncryptUpdate(gcm_, nullptr, &n, aad, 16);
  }
  ~ShaPoiGcm() override {
    EVP_MD_CTX_free(sha_);
    EVP_CIPHER_CTX_free(gcm_);
  }
  void pezzo(const char* p, std::size_t n) override {
    EVP_DigestUpdate(sha_, p, n);
    int fuori = 0;
    EVP_EncryptUpdate(gcm_, fuori_.data(), &fuori, reinterpret_cast<const unsigned char*>(p), static_cast<int>(n));
    benchmark::DoNotOptimize(fuori_.data());
  }
  void fine() override {
    unsigned char d[32], t[16];
    unsigned int n = 0;
    int m = 0;
    EVP_DigestFinal_ex(sha_, d, &n);
    EVP_EncryptFinal_ex(gcm_, t, &m);
    EVP_CIPHER_CTX_ctrl(gcm_, EVP_CTRL_GCM_GET_TAG, 16, t);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(t);
  }

 private:
  EVP_MD_CTX* sha_;
  EVP_CIPHER_CTX* gcm_;
  std::vector<unsigned char> fuori_;
};

class Zlib6 final : public Metro {
 public:
  Zlib6() : fuori_(2 * MIB) {
    if (deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  }
  ~Zlib6() override { deflateEnd(&z_); }
  void pezzo(const char* p, std::size_t n) override { passa(p, n, Z_NO_FLUSH); }
  void fine() override { passa(nullptr, 0, Z_FINISH); }

 private:
  void passa(const char* p, std::size_t n, int modo) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      z_.next_out = fuori_.data();
      z_.avail_out = static_cast<uInt>(fuori_.size());
      int rc = deflate(&z_, modo);
      benchmark::DoNotOptimize(fuori_.data());
      if (rc == Z_STREAM_END || (z_.avail_in == 0 && z_.avail_out != 0 && modo != Z_FINISH)) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) std::abort();
    }
  }
  z_stream z_{};
  std::vector<unsigned char> fuori_;
};

// The file the pipeline reads: every read is a copy out of memory (as from
// the page cache), and the yardstick runs over the same bytes by its side.
class FileConfronto final : public pf::FileInLettura {
 public:
  FileConfronto(std::string_view dati, Metro& metro, double& tempo_metro)
      : dati_(dati), metro_(metro), tempo_(tempo_metro) {}
  pf::Esito<std::size_t> leggi(char* d, std::size_t n) override {
    n = std::min(n, dati_.size() - pos_);
    bool prima = letture_++ % 2 == 0;
    if (prima) misura(n);
    std::memcpy(d, dati_.data() + pos_, n);
    if (!prima) misura(n);
    pos_ += n;
    if (n == 0) {
      auto t0 = Orologio::now();
      metro_.fine();
      tempo_ += secondi_da(t0);
    }
    return n;
  }

 private:
  void misura(std::size_t n) {
    if (n == 0) return;
    auto t0 = Orologio::now();
    metro_.pezzo(dati_.data() + pos_, n);
    tempo_ += secondi_da(t0);
  }
  std::string_view dati_;
  Metro& metro_;
  double& tempo_;
  std::size_t pos_ = 0;
  uint64_t letture_ = 0;
};

struct Riga {
  double nostro = 0, metro = 0;
  uint64_t byte = 0, contenitore = 0;
};
std::map<std::string, Riga> righe;

void Confronto(benchmark::State& st, const std::string& (*dati)(), bool compresso, const char* nome) {
  const std::string& d = dati();
  sv::Banco banco;
  auto limitatore = sv::LimitatoreBanda::nuovo(0);
  std::atomic<bool> uscita{false};
  Riga r;
  for (auto _ : st) {
    double tempo_metro = 0;
    std::unique_ptr<Metro> metro;
    if (compresso) {
      metro = std::make_unique<Zlib6>();
    } else {
      metro = std::make_unique<ShaPoiGcm>();
    }
    FileConfronto f(d, *metro, tempo_metro);
    bench::Conteggio c;
    auto t0 = Orologio::now();
    auto s = sv::sigilla(f, chiave(), compresso, limitatore, uscita, banco, c);
    double tutto = secondi_da(t0);
    if (!s || s.valore().letti != TOTALE || !motore::r2::parti_conformi(c.parti)) std::abort();
    r.nostro += tutto - tempo_metro;
    r.metro += tempo_metro;
    r.byte += TOTALE;
    r.contenitore = c.byte;
  }
  Riga& tutte = righe[nome];
  tutte.nostro += r.nostro;
  tutte.metro += r.metro;
  tutte.byte += r.byte;
  tutte.contenitore = r.contenitore;
  st.counters["MB/s"] = static_cast<double>(r.byte) / 1e6 / r.nostro;
  st.counters["metro_MB/s"] = static_cast<double>(r.byte) / 1e6 / r.metro;
  st.counters["rapporto_%"] = 100.0 * r.metro / r.nostro;
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * TOTALE));
}

void Casuali_Semplice(benchmark::State& st) { Confronto(st, casuali, false, "casuali, senza gzip"); }
void Testo_Semplice(benchmark::State& st) { Confronto(st, testo, false, "testo, senza gzip"); }
void Casuali_Gzip(benchmark::State& st) { Confronto(st, casuali, true, "casuali, con gzip"); }
void Testo_Gzip(benchmark::State& st) { Confronto(st, testo, true, "testo, con gzip"); }

BENCHMARK(Casuali_Semplice)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(Testo_Semplice)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(Casuali_Gzip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Testo_Gzip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (righe.empty()) return 0;
  std::printf("\n%-22s %10s %10s %9s %14s   %s\n", "1 GiB in pezzi da 1 MiB", "MB/s", "metro MB/s", "rapporto",
              "contenitore", "metro");
  for (const auto& [nome, r] : righe) {
    double nostro = static_cast<double>(r.byte) / 1e6 / r.nostro;
    double metro = static_cast<double>(r.byte) / 1e6 / r.metro;
    bool gzip = nome.find("con gzip") != std::string::npos;
    std::printf("%-22s %10.0f %10.0f %8.1f%% %14llu   %s\n", nome.c_str(), nostro, metro, 100.0 * nostro / metro,
                static_cast<unsigned long long>(r.contenitore), gzip ? "zlib 6 da solo" : "SHA-256 poi AES-256-GCM");
  }
  return 0;
}
