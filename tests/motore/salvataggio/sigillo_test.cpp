// The sealing pipeline without the network: part sizes around the part
// boundary, the container as plain GCM sees it, gzip, read errors, the exit
// flag, the rate limit, and which names are compressed; large compressed
// files deflated in pieces on the run's workers: sizes around the piece and
// the part, the bounds on the pieces held, many files at once, files that
// change while read, the exit flag and a failing compressor.

#include "motore/salvataggio/sigillo.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "motore/cifratura/aiuti.hpp"
#include "motore/r2/firma.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/testo.hpp"
#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace pf = piattaforma;
using cifratura::prove_cifratura::gcm_apri;
constexpr uint64_t MIB = 1024 * 1024;
constexpr uint64_t PARTE = r2::DIMENSIONE_PARTE;

std::string testo_ripetuto(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (uint64_t i = 0; s.size() < n; ++i) s += "{\"riga\": " + std::to_string(i % 977) + ", \"nome\": \"tarvo\"}\n";
  s.resize(n);
  return s;
}

// A file in memory whose reads a test can fail or watch.
class FileInMemoria final : public pf::FileInLettura {
 public:
  explicit FileInMemoria(std::string dati) : dati_(std::move(dati)) {}
  std::optional<pf::ErroreSistema> guasto;  // answered once `guasto_dopo` reads were made
  std::size_t guasto_dopo = 0;
  std::function<void(std::size_t letture)> dopo_lettura;
  std::atomic<std::size_t> letture{0};  // read by a test while another thread reads
  std::size_t richiesta_massima = 0;

  // What the file holds now: a dopo_lettura hook may make it grow or shrink.
  std::string& contenuto() { return dati_; }

  pf::Esito<std::size_t> leggi(char* d, std::size_t n) override {
    if (guasto && letture >= guasto_dopo) return motore::fallimento(*guasto);
    richiesta_massima = std::max(richiesta_massima, n);
    std::size_t m = std::min(n, dati_.size() > pos_ ? dati_.size() - pos_ : 0);
    std::memcpy(d, dati_.data() + pos_, m);
    pos_ += m;
    ++letture;
    if (dopo_lettura) dopo_lettura(letture);
    return m;
  }

 private:
  std::string dati_;
  std::size_t pos_ = 0;
};

// Keeps the container and how it came: part sizes, then the end's size.
class Raccolta final : public DestinazioneParti {
 public:
  std::string contenitore;
  std::vector<uint64_t> parti;
  std::optional<uint64_t> fine_di;
  std::optional<std::string> guasto_parte, guasto_fine;

  Esito<void> parte(std::string_view b) override {
    if (guasto_parte) return fallimento(*guasto_parte);
    parti.push_back(b.size());
    contenitore += b;
    return {};
  }
  Esito<void> fine(std::string_view b) override {
    if (guasto_fine) return fallimento(*guasto_fine);
    fine_di = b.size();
    contenitore += b;
    return {};
  }
  // Every size handed on, the end's last.
  std::vector<uint64_t> tutte() const {
    auto v = parti;
    if (fine_di) v.push_back(*fine_di);
    return v;
  }
};

cifratura::Chiave chiave() {
  cifratura::Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(255 - i);
  return k;
}

class Sigillo : public ::testing::Test {
 protected:
  Esito<Sigillato> sigilla_su(pf::FileInLettura& f, bool compresso) {
    return sigilla(f, chiave(), compresso, limitatore, uscita, banco, raccolta);
  }

  prove::PiattaformaFinta finta;
  pf::Sostituto sostituto{finta};
  LimitatoreBanda limitatore = LimitatoreBanda::nuovo(0);
  std::atomic<bool> uscita{false};
  Banco banco;
  Raccolta raccolta;
};

std::string sha256_hex(std::string_view d) { return testo::esadecimale(r2::sha256(d)); }

TEST_F(Sigillo, PartiAttornoAlConfine) {
  // Without compression the container is the content plus 32 bytes.
  struct Caso {
    uint64_t dimensione;
    std::vector<uint64_t> attese;  // every size handed on, the end's last
  };
  const Caso casi[] = {
      {0, {32}},
      {PARTE - 32, {PARTE}},                  // exactly one part: one object
      {PARTE - 31, {PARTE, 1}},               // one byte more: a part and the last byte
      {PARTE - 17, {PARTE, 15}},              // the tag crosses the boundary
      {PARTE - 16, {PARTE, 16}},              // the last piece fills the part: the tag alone follows
      {2 * PARTE - 32, {PARTE, PARTE}},       // two full parts
      {2 * PARTE - 31, {PARTE, PARTE, 1}},    // three parts
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.dimensione);
    std::string dati = prove::byte_casuali(c.dimensione, c.dimensione);
    FileInMemoria f(dati);
    raccolta = Raccolta{};
    auto s = sigilla_su(f, false);
    ASSERT_TRUE(s.ok()) << s.errore();
    EXPECT_EQ(raccolta.tutte(), c.attese);
    EXPECT_EQ(raccolta.parti.empty(), c.attese.size() == 1);  // one object, or parts only
    EXPECT_TRUE(r2::parti_conformi(raccolta.tutte()));
    EXPECT_EQ(s.valore().letti, c.dimensione);
    EXPECT_EQ(s.valore().sha256, sha256_hex(dati));
    EXPECT_LE(f.richiesta_massima, PEZZO);
    ASSERT_EQ(raccolta.contenitore.size(), c.dimensione + 32);
    EXPECT_EQ(raccolta.contenitore.substr(0, 4), std::string("TV1\0", 4));
    std::string chiaro;
    ASSERT_TRUE(gcm_apri(chiave(), raccolta.contenitore, chiaro));
    EXPECT_TRUE(chiaro == dati);
  }
}

TEST_F(Sigillo, CompressoConLIntestazioneGzipFissa) {
  // Text that gzip shrinks, and random bytes that it cannot: their container
  // passes one part, and the compressor's output still leaves in full parts.
  for (const std::string& dati : {testo_ripetuto(3 * MIB + 5), prove::byte_casuali(PARTE + MIB, 9)}) {
    SCOPED_TRACE(dati.size());
    FileInMemoria f(dati);
    raccolta = Raccolta{};
    auto s = sigilla_su(f, true);
    ASSERT_TRUE(s.ok()) << s.errore();
    EXPECT_EQ(s.valore().letti, dati.size());
    EXPECT_EQ(s.valore().sha256, sha256_hex(dati));
    EXPECT_TRUE(r2::parti_conformi(raccolta.tutte()));
    EXPECT_EQ(static_cast<uint8_t>(raccolta.contenitore[3]), cifratura::FLAG_GZIP);
    std::string gz;
    ASSERT_TRUE(gcm_apri(chiave(), raccolta.contenitore, gz));
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    auto chiaro = cifratura::apri_contenitore(chiave(), raccolta.contenitore);
    ASSERT_TRUE(chiaro.ok());
    EXPECT_TRUE(chiaro.valore() == dati);
  }
}

TEST_F(Sigillo, FileVuoto) {
  for (bool compresso : {false, true}) {
    SCOPED_TRACE(compresso);
    FileInMemoria f("");
    raccolta = Raccolta{};
    auto s = sigilla_su(f, compresso);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(f.letture, 1u);  // the read that finds the end
    EXPECT_EQ(s.valore().letti, 0u);
    EXPECT_EQ(s.valore().sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(raccolta.parti.empty());
    // Header and tag, with the empty gzip member (20 bytes) between them.
    EXPECT_EQ(raccolta.fine_di, compresso ? 52u : 32u);
    auto chiaro = cifratura::apri_contenitore(chiave(), raccolta.contenitore);
    ASSERT_TRUE(chiaro.ok());
    EXPECT_EQ(chiaro.valore(), "");
  }
}

TEST_F(Sigillo, ErroriDiLettura) {
  struct Caso {
    int numero;
    std::size_t dopo;  // reads that succeed first
    std::string messaggio;
  };
  const Caso casi[] = {
      {EWOULDBLOCK, 0, "in uso da un altro programma"},
      {EWOULDBLOCK, 20, "in uso da un altro programma"},
      {EIO, 3, "Input/output error (os error 5)"},
      {EISDIR, 0, "Is a directory (os error 21)"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.messaggio);
    FileInMemoria f(prove::byte_casuali(20 * MIB, 1));
    f.guasto = pf::errore_sistema(c.numero);
    f.guasto_dopo = c.dopo;
    raccolta = Raccolta{};
    auto s = sigilla_su(f, false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.errore(), c.messaggio);
    EXPECT_FALSE(raccolta.fine_di);  // nothing looks complete
    EXPECT_EQ(raccolta.parti.size(), c.dopo >= 16 ? 1u : 0u);
  }
}

TEST_F(Sigillo, UscitaTraUnPezzoELAltro) {
  FileInMemoria f(prove::byte_casuali(40 * MIB, 1));
  f.dopo_lettura = [&](std::size_t letture) {
    if (letture == 18) uscita = true;
  };
  auto s = sigilla_su(f, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.errore(), "interrotto");
  EXPECT_EQ(f.letture, 18u);  // no read after the flag was seen
  EXPECT_EQ(raccolta.parti, std::vector<uint64_t>{PARTE});
  EXPECT_FALSE(raccolta.fine_di);
}

TEST_F(Sigillo, LaDestinazioneCheFallisceFerma) {
  {
    FileInMemoria f(prove::byte_casuali(PARTE + 10, 1));
    raccolta.guasto_parte = "R2 500 InternalError: no";
    auto s = sigilla_su(f, false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.errore(), "R2 500 InternalError: no");
    EXPECT_EQ(f.letture, 16u);  // stopped at the first part
  }
  {
    FileInMemoria f("poco");
    raccolta = Raccolta{};
    raccolta.guasto_fine = "rete: Connection refused";
    auto s = sigilla_su(f, false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.errore(), "rete: Connection refused");
  }
}

TEST_F(Sigillo, OgniPezzoLettoPagatoAlLimite) {
  // 1 MiB per second from an empty bucket: each of the three whole pieces
  // and the last byte owe their time; the fake clock moves as it sleeps.
  LimitatoreBanda uno = LimitatoreBanda::nuovo(1.0);
  FileInMemoria f(testo_ripetuto(3 * MIB + 1));
  auto s = sigilla(f, chiave(), true, uno, uscita, banco, raccolta);
  ASSERT_TRUE(s.ok());
  auto sonni = finta.sonni();
  ASSERT_EQ(sonni.size(), 4u);
  auto totale = finta.dormito();
  EXPECT_GE(totale, std::chrono::seconds(3));
  EXPECT_LT(totale, std::chrono::milliseconds(3001));
}

// ---- large compressed files in pieces ----

// zlib's own inflate, apart from the engine's decoder: the bytes must be
// exactly one whole gzip member (CRC-32 and length checked), nothing after.
std::optional<std::string> inflate_un_membro(std::string_view gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string chiaro;
  int rc = Z_OK;
  while (rc == Z_OK) {
    std::size_t prima = chiaro.size();
    chiaro.resize(prima + MIB);
    z.next_out = reinterpret_cast<Bytef*>(chiaro.data() + prima);
    z.avail_out = static_cast<uInt>(MIB);
    rc = inflate(&z, Z_NO_FLUSH);
    chiaro.resize(prima + (MIB - z.avail_out));
  }
  bool intero = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!intero) return std::nullopt;
  return chiaro;
}

// A compressor for tests: waits at a gate while the gate is closed (before
// every piece, or only before those whose plain bytes begin with FERMO),
// and fails every piece whose plain bytes begin with GUASTO.
constexpr std::string_view GUASTO = "GUASTO!";
constexpr std::string_view FERMO = "FERMO!";
constexpr std::string_view TESTO_GUASTO = "deflate: errore provocato";

struct Cancello {
  std::mutex m;
  std::condition_variable cv;
  bool aperto = true;
  int in_attesa = 0;
  void chiudi() {
    std::lock_guard<std::mutex> g(m);
    aperto = false;
  }
  void apri() {
    {
      std::lock_guard<std::mutex> g(m);
      aperto = true;
    }
    cv.notify_all();
  }
  void passa() {
    std::unique_lock<std::mutex> l(m);
    ++in_attesa;
    cv.wait(l, [&] { return aperto; });
    --in_attesa;
  }
};

class CompressoreProva final : public CompressorePezzi {
 public:
  CompressoreProva(Cancello* c, bool solo_segnati)
      : cancello_(c), solo_segnati_(solo_segnati), zlib_(compressore_zlib()) {}
  Esito<void> comprimi(std::string_view dizionario, std::string_view dati, std::string& uscita) override {
    if (cancello_ != nullptr && (!solo_segnati_ || dati.starts_with(FERMO))) cancello_->passa();
    if (dati.starts_with(GUASTO)) return fallimento(std::string(TESTO_GUASTO));
    return zlib_->comprimi(dizionario, dati, uscita);
  }

 private:
  Cancello* cancello_;
  bool solo_segnati_;
  std::unique_ptr<CompressorePezzi> zlib_;
};

FabbricaCompressori fabbrica_prova(Cancello* c = nullptr, bool solo_segnati = false) {
  return [c, solo_segnati] { return std::make_unique<CompressoreProva>(c, solo_segnati); };
}

// Waits up to 10 s for a condition that another thread makes true.
template <class F>
bool entro_poco(F&& vero) {
  for (int i = 0; i < 2000; ++i) {
    if (vero()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return vero();
}

constexpr uint64_t GRANDE = std::numeric_limits<uint64_t>::max();  // an expected size that always means pieces

class SigilloInPezzi : public Sigillo {
 protected:
  Esito<Sigillato> in_pezzi(pf::FileInLettura& f, SquadraCompressione& s, Raccolta& r, Banco& b,
                            uint64_t attesa = GRANDE) {
    return sigilla(f, chiave(), true, limitatore, uscita, b, r, &s, attesa);
  }

  // The container opens with the engine's opener, and its gzip member,
  // decrypted apart, with zlib alone: both give dati.
  static void apre_uguale(const std::string& contenitore, const std::string& dati) {
    auto chiaro = cifratura::apri_contenitore(chiave(), contenitore);
    ASSERT_TRUE(chiaro.ok());
    EXPECT_TRUE(chiaro.valore() == dati);
    std::string gz;
    ASSERT_TRUE(gcm_apri(chiave(), contenitore, gz));
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    auto a_parte = inflate_un_membro(gz);
    ASSERT_TRUE(a_parte) << "not one whole gzip member";
    EXPECT_TRUE(*a_parte == dati);
  }

  SquadraCompressione squadra{LimitiSquadra{3, 5, 8}};
};

TEST_F(SigilloInPezzi, DimensioniAttornoAlPezzoEAllaParte) {
  struct Caso {
    const char* nome;
    std::string dati;
    std::size_t parti;  // whole parts before the end
  };
  const uint64_t P = PEZZO_COMPRESSIONE;
  const Caso casi[] = {
      {"vuoto", "", 0},
      {"un byte", "x", 0},
      {"un pezzo meno uno", testo_ripetuto(P - 1), 0},
      {"un pezzo", testo_ripetuto(P), 0},
      {"un pezzo più uno", testo_ripetuto(P + 1), 0},
      {"molti pezzi", testo_ripetuto(23 * P + 11), 0},
      // Random bytes gzip cannot shrink: each piece's output is a little
      // larger than the piece, so 16 MiB of container ends inside the
      // output of the 16th piece.
      {"una parte dentro un pezzo", prove::byte_casuali(PARTE + 3 * P + 5, 4), 1},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    FileInMemoria f(c.dati);
    raccolta = Raccolta{};
    auto s = in_pezzi(f, squadra, raccolta, banco);
    ASSERT_TRUE(s.ok()) << s.errore();
    EXPECT_EQ(s.valore().letti, c.dati.size());
    EXPECT_EQ(s.valore().sha256, sha256_hex(c.dati));
    EXPECT_EQ(raccolta.parti.size(), c.parti);
    EXPECT_TRUE(r2::parti_conformi(raccolta.tutte()));
    EXPECT_EQ(static_cast<uint8_t>(raccolta.contenitore[3]), cifratura::FLAG_GZIP);
    apre_uguale(raccolta.contenitore, c.dati);
    if (c.dati.empty()) {
      EXPECT_EQ(raccolta.fine_di, 52u);  // the same empty member as one stream makes
    }
  }
  EXPECT_EQ(squadra.pezzi_in_uso(), 0u);
  EXPECT_LE(squadra.picco_pezzi(), 5u);  // one file: its own bound
  // The workers started with the first piece, at background priority.
  EXPECT_EQ(squadra.lavoratori_avviati(), 3u);
  EXPECT_EQ(finta.chiamate_priorita(), 3u);
}

TEST_F(SigilloInPezzi, PiccoliOSenzaSquadraSuUnSoloFilo) {
  // At or below the threshold, or with no squadra, the file takes the one
  // stream of today, and no worker starts.
  const std::string dati = testo_ripetuto(SOGLIA_IN_PEZZI + 3);
  struct Caso {
    uint64_t attesa;
    bool con_squadra;
  };
  for (const Caso& c : {Caso{SOGLIA_IN_PEZZI, true}, Caso{0, true}, Caso{GRANDE, false}}) {
    SCOPED_TRACE(c.attesa);
    FileInMemoria f(dati);
    raccolta = Raccolta{};
    auto s = sigilla(f, chiave(), true, limitatore, uscita, banco, raccolta, c.con_squadra ? &squadra : nullptr,
                     c.attesa);
    ASSERT_TRUE(s.ok());
    apre_uguale(raccolta.contenitore, dati);
  }
  EXPECT_EQ(squadra.lavoratori_avviati(), 0u);
  EXPECT_EQ(squadra.picco_pezzi(), 0u);
}

TEST_F(SigilloInPezzi, PezziTenutiLimitatiPerFileEInTutto) {
  // With every worker stopped at the gate, a file reads as many pieces as
  // it may hold and no more; two files together no more than the run may.
  Cancello cancello;
  cancello.chiudi();
  SquadraCompressione limitata(LimitiSquadra{2, 3, 4}, fabbrica_prova(&cancello));
  const std::string dati = testo_ripetuto(12 * PEZZO_COMPRESSIONE + 9);
  FileInMemoria a(dati), b(dati);
  Raccolta ra, rb;
  Banco ba, bb;
  Esito<Sigillato> sa = fallimento("non finito"), sb = fallimento("non finito");
  std::thread ta([&] { sa = in_pezzi(a, limitata, ra, ba); });
  ASSERT_TRUE(entro_poco([&] { return a.letture == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a.letture, 3u);  // its own bound
  std::thread tb([&] { sb = in_pezzi(b, limitata, rb, bb); });
  ASSERT_TRUE(entro_poco([&] { return b.letture == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a.letture + b.letture, 4u);  // the run's bound
  EXPECT_EQ(limitata.pezzi_in_uso(), 4u);
  cancello.apri();
  ta.join();
  tb.join();
  ASSERT_TRUE(sa.ok()) << sa.errore();
  ASSERT_TRUE(sb.ok()) << sb.errore();
  apre_uguale(ra.contenitore, dati);
  apre_uguale(rb.contenitore, dati);
  EXPECT_EQ(limitata.picco_pezzi(), 4u);
  EXPECT_EQ(limitata.pezzi_in_uso(), 0u);
}

TEST_F(SigilloInPezzi, MoltiFileInsiemeFinisconoTutti) {
  // Eight files at once on squadre of every shape, down to one piece for
  // the whole run and no worker at all (each file then compresses its own
  // pieces): every one ends, whole, within the bounds.
  const LimitiSquadra forme[] = {{2, 2, 3}, {1, 1, 1}, {0, 3, 3}, {4, 6, 12}};
  std::vector<std::string> dati;
  for (int i = 0; i < 8; ++i) dati.push_back(testo_ripetuto((i % 4) * PEZZO_COMPRESSIONE + 5 * PEZZO_COMPRESSIONE / 2 + i));
  for (const LimitiSquadra& forma : forme) {
    SCOPED_TRACE(forma.pezzi_in_tutto);
    SquadraCompressione sq(forma);
    std::vector<Raccolta> raccolte(dati.size());
    std::vector<std::optional<Esito<Sigillato>>> esiti(dati.size());
    std::vector<std::thread> fili;
    for (std::size_t i = 0; i < dati.size(); ++i) {
      fili.emplace_back([&, i] {
        FileInMemoria f(dati[i]);
        Banco b;
        esiti[i] = in_pezzi(f, sq, raccolte[i], b);
      });
    }
    for (auto& t : fili) t.join();
    for (std::size_t i = 0; i < dati.size(); ++i) {
      ASSERT_TRUE(esiti[i] && esiti[i]->ok()) << i;
      apre_uguale(raccolte[i].contenitore, dati[i]);
    }
    EXPECT_LE(sq.picco_pezzi(), forma.pezzi_in_tutto);
    EXPECT_EQ(sq.pezzi_in_uso(), 0u);
    EXPECT_EQ(sq.lavoratori_avviati(), forma.lavoratori);
  }
}

TEST_F(SigilloInPezzi, FileCheCresceOCalaMentreSiLegge) {
  // The scanned size chose the pieces; what is sealed is what was read.
  struct Caso {
    const char* nome;
    std::size_t dimensione;
    std::size_t dopo_letture;
    std::size_t nuova_dimensione;
  };
  const uint64_t P = PEZZO_COMPRESSIONE;
  const Caso casi[] = {
      {"cresce", 6 * P, 3, 17 * P + 3},
      {"cala", 20 * P, 2, 2 * P + P / 2},
      {"cala alla fine di ciò che è letto", 9 * P, 4, 4 * P},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const std::string tutto = testo_ripetuto(std::max(c.dimensione, c.nuova_dimensione));
    FileInMemoria f(tutto.substr(0, c.dimensione));
    f.dopo_lettura = [&](std::size_t letture) {
      if (letture == c.dopo_letture) f.contenuto() = tutto.substr(0, c.nuova_dimensione);
    };
    raccolta = Raccolta{};
    auto s = in_pezzi(f, squadra, raccolta, banco, c.dimensione);
    ASSERT_TRUE(s.ok()) << s.errore();
    const std::string letto = tutto.substr(0, c.nuova_dimensione);
    EXPECT_EQ(s.valore().letti, letto.size());
    EXPECT_EQ(s.valore().sha256, sha256_hex(letto));
    apre_uguale(raccolta.contenitore, letto);
  }
}

TEST_F(SigilloInPezzi, UscitaTraUnPezzoELAltro) {
  // The 15th piece is held in its worker's compressor, so that the file
  // stops with a piece still being compressed.
  Cancello cancello;
  cancello.chiudi();
  SquadraCompressione sq(LimitiSquadra{2, 4, 6}, fabbrica_prova(&cancello, true));
  const uint64_t P = PEZZO_COMPRESSIONE;
  std::string dati = testo_ripetuto(40 * P);
  dati.replace(14 * P, FERMO.size(), FERMO);
  FileInMemoria f(dati);
  f.dopo_lettura = [&](std::size_t letture) {
    if (letture != 17) return;
    ASSERT_TRUE(entro_poco([&] {
      std::lock_guard<std::mutex> g(cancello.m);
      return cancello.in_attesa == 1;
    }));
    uscita = true;
  };
  auto s = in_pezzi(f, sq, raccolta, banco);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.errore(), "interrotto");
  EXPECT_EQ(f.letture, 17u);  // no read after the flag was seen
  EXPECT_FALSE(raccolta.fine_di);
  // The pieces not started came back at once; those in a compressor (the
  // held one, maybe one more) come back when their worker is done.
  EXPECT_GE(sq.pezzi_in_uso(), 1u);
  EXPECT_LE(sq.pezzi_in_uso(), 2u);
  cancello.apri();
  EXPECT_TRUE(entro_poco([&] { return sq.pezzi_in_uso() == 0; }));
}

TEST_F(SigilloInPezzi, CompressoreCheFallisceFermaSoloQuelFile) {
  // Two files at once on one squadra; one piece of the first fails.
  SquadraCompressione sq(LimitiSquadra{3, 4, 6}, fabbrica_prova());
  const uint64_t P = PEZZO_COMPRESSIONE;
  std::string rotto = testo_ripetuto(30 * P);
  rotto.replace(7 * P, GUASTO.size(), GUASTO);  // the start of the 8th piece
  const std::string sano = testo_ripetuto(30 * P + 1);
  FileInMemoria fr(rotto), fs(sano);
  Raccolta rr, rs;
  Banco br, bs;
  Esito<Sigillato> er = fallimento("non finito"), es = fallimento("non finito");
  std::thread t([&] { es = in_pezzi(fs, sq, rs, bs); });
  er = in_pezzi(fr, sq, rr, br);
  t.join();
  ASSERT_FALSE(er.ok());
  EXPECT_EQ(er.errore(), TESTO_GUASTO);
  EXPECT_FALSE(rr.fine_di);
  EXPECT_LE(fr.letture, 8u + 4u);  // it stopped within a file's pieces of the failure
  ASSERT_TRUE(es.ok()) << es.errore();
  apre_uguale(rs.contenitore, sano);
  EXPECT_TRUE(entro_poco([&] { return sq.pezzi_in_uso() == 0; }));
}

TEST(Compressione, EstensioneCandidata) {
  struct Caso {
    std::string rel, candidata;
  };
  const Caso casi[] = {
      {"a.txt", ".txt"},          {"cartella/notes.MD", ".md"},   {"x/archivio.tar.gz", ".gz"},
      {".env", ""},               {"cfg/.env", ""},               {"local.env", ".env"},
      {"..", ""},                 {"senza", ""},                  {"fine.", "."},
      {"a.b/senza", ""},          {".nascosto.json", ".json"},    {"..doppio", ".doppio"},
      {"Città.ÀÈ", ".àè"},        {"dir.x/", ""},
  };
  for (const Caso& c : casi) EXPECT_EQ(estensione_candidata(c.rel), c.candidata) << c.rel;
}

TEST(Compressione, ElencoIncorporatoOConfigurato) {
  using Lista = std::vector<std::string>;
  struct Caso {
    std::string rel;
    Lista configurate;
    bool compresso;
  };
  const Caso casi[] = {
      // The built-in list, exact on the lower-cased candidate.
      {"notes.MD", {}, true},     {".env", {}, false},          {"local.env", {}, true},
      {"archive.zip", {}, false}, {"db.sqlite", {}, true},      {"pack/x.pack", {}, true},
      {"senza", {}, false},       {"a.JSONL", {}, true},        {"foto.jpeg", {}, false},
      // A configured list replaces it: ASCII letters without case, same length.
      {"a.json", {".JSON"}, true}, {"a.md", {".JSON"}, false},  {"a.jsonx", {".json"}, false},
      {"senza", {""}, true},       {"a.txt", {""}, false},      {"fine.", {"."}, true},
      {"x.ÀB", {".àb"}, true},     {"x.àb", {".ÀB"}, false},    // only ASCII letters ignore case
  };
  for (const Caso& c : casi) EXPECT_EQ(da_comprimere(c.rel, c.configurate), c.compresso) << c.rel;
  EXPECT_EQ(ESTENSIONI_COMPRESSE.size(), 29u);
}

}  // namespace
}  // namespace motore::salvataggio
