// The sealing pipeline without the network: part sizes around the part
// boundary, the container as plain GCM sees it, gzip, read errors, the exit
// flag, the rate limit, and which names are compressed.

#include "motore/salvataggio/sigillo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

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
  std::size_t letture = 0;
  std::size_t richiesta_massima = 0;

  pf::Esito<std::size_t> leggi(char* d, std::size_t n) override {
    if (guasto && letture >= guasto_dopo) return motore::fallimento(*guasto);
    richiesta_massima = std::max(richiesta_massima, n);
    std::size_t m = std::min(n, dati_.size() - pos_);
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
