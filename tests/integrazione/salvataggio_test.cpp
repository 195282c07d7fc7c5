// Whole backups against the real S3 server, on real trees with the real
// upload worker: the safety threshold and forcing, deletions through the
// versions, size limits on sparse files, postponed large files, sources that
// must not be touched, a new exclusion, a manifest the bucket refuses, a stop
// between sources, and the first run of a second PC on the same bucket.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "integrazione/s3_locale.hpp"
#include "motore/aritmetica.hpp"
#include "motore/cifratura/cifratura.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/salvataggio/caricamento.hpp"
#include "motore/salvataggio/salvataggio.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/caricamento.hpp"
#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using aritmetica::MIB;
using namespace std::chrono_literals;

std::string soglia(std::string_view nome, std::size_t spariti, std::size_t su) {
  return fmt::format(
      "{}: {} file spariti su {}, sopra la soglia di sicurezza: non cancello nulla (usa --forza-cancellazioni se è "
      "voluto)",
      nome, spariti, su);
}

class SalvataggioReale : public prove::ConServerS3 {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) {
      if (const char* x = std::getenv(v)) p_.variabili[v] = x;
    }
    p_.variabili["TARVO_STATO"] = t_ / "stato";
    // A clock that stands still near the real time (the server checks the
    // signatures' time); each run moves it on by a second.
    p_.ora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    sostituto_ = std::make_unique<pf::Sostituto>(p_);
    client_ = std::make_unique<r2::ClientR2>(nuovo_client());
    cfg_.bucket = s3_->bucket;
    cfg_.prefisso = prefisso_;
    cfg_.sogliaCpu = 0;
    cfg_.soloACorrente = false;
    cfg_.caricamentiInParallelo = 4;
    for (std::size_t i = 0; i < chiave_.size(); ++i) chiave_[i] = static_cast<uint8_t>(11 * i + 5);
  }
  void TearDown() override {
    client_.reset();
    sostituto_.reset();
  }

  config::Sorgente& sorgente(const std::string& nome) {
    config::Sorgente s;
    s.nome = nome;
    s.percorso = t_ / ("cartelle/" + nome);
    fs::create_directories(s.percorso);
    cfg_.sorgenti.push_back(s);
    return cfg_.sorgenti.back();
  }
  std::string percorso(const std::string& sorgente, const std::string& rel) const {
    return t_ / ("cartelle/" + sorgente + "/" + rel);
  }
  void file(const std::string& sorgente, const std::string& rel, std::string_view dati) {
    std::string p = percorso(sorgente, rel);
    fs::create_directories(fs::path(p).parent_path());
    prove::scrivi(p, dati);
  }
  void file_rado(const std::string& sorgente, const std::string& rel, uint64_t size) {
    file(sorgente, rel, "");
    fs::resize_file(percorso(sorgente, rel), size);
  }

  Esito<stato::Riepilogo> esegui(bool forza = false, const dettaglio::Lavoratore* lavoratore = nullptr) {
    *p_.ora += 1s;  // every run its own stamp
    timbro_ = stato::testo_compatto(*p_.ora);
    ContestoGiro c{cfg_, *client_, stato_, chiave_, forza};
    return lavoratore ? dettaglio::esegui_salvataggio(c, *lavoratore) : esegui_salvataggio(c);
  }
  stato::Riepilogo esegui_ok(bool forza = false, const dettaglio::Lavoratore* lavoratore = nullptr) {
    auto r = esegui(forza, lavoratore);
    EXPECT_TRUE(r) << r.errore();
    return r ? r.valore() : stato::Riepilogo{};
  }
  // The stamp of the last run (its versions' suffix).
  std::string timbro() const { return timbro_; }

  // The keys under prefisso_ + sotto, without prefisso_.
  std::set<std::string> oggetti(std::string_view sotto) const {
    auto elenco = client_->elenca_oggetti(prefisso_ + std::string(sotto));
    EXPECT_TRUE(elenco) << elenco.errore().descrivi();
    std::set<std::string> fuori;
    if (elenco) {
      for (const auto& [chiave, size] : elenco.valore()) fuori.insert(chiave.substr(prefisso_.size()));
    }
    return fuori;
  }
  // The plain content of a stored object.
  std::string contenuto(const std::string& chiave) const {
    auto c = client_->scarica_oggetto(prefisso_ + chiave);
    EXPECT_TRUE(c) << chiave << ": " << c.errore().descrivi();
    if (!c) return {};
    auto chiaro = cifratura::apri_contenitore(chiave_, c.valore());
    EXPECT_TRUE(chiaro) << chiave;
    return chiaro ? chiaro.valore() : std::string{};
  }
  std::string metadato(const std::string& chiave, std::string_view nome) const {
    auto h = client_->intestazioni_oggetto(prefisso_ + chiave);
    EXPECT_TRUE(h) << chiave;
    if (h) {
      for (const auto& [n, v] : h.valore()) {
        if (n == fmt::format("x-amz-meta-{}", nome)) return v;
      }
    }
    return {};
  }
  ripristino::Manifest manifest() const {
    auto m = ripristino::leggi_manifest(cfg_, *client_, chiave_);
    EXPECT_TRUE(m) << m.errore();
    return m ? std::move(m).valore() : ripristino::Manifest{};
  }

  prove::CartellaTemporanea t_;
  prove::PiattaformaFile p_;
  config::Config cfg_;
  cifratura::Chiave chiave_{};
  stato::StatoCondiviso stato_;
  std::unique_ptr<pf::Sostituto> sostituto_;
  std::unique_ptr<r2::ClientR2> client_;
  std::string timbro_;
};

TEST_F(SalvataggioReale, SogliaDiSicurezza) {
  // Sources of t files each; "zero" holds none.
  const std::map<std::string, int> quanti = {{"cento", 100}, {"sessantasette", 67}, {"venticinque", 25},
                                             {"venti", 20},  {"zero", 0}};
  for (const auto& [nome, t] : quanti) {
    sorgente(nome);
    for (int i = 0; i < t; ++i) file(nome, fmt::format("f{:03}.txt", i), fmt::format("{} {}", nome, i));
  }
  stato::Riepilogo r = esegui_ok();
  ASSERT_EQ(r.caricati, 212u);
  ASSERT_TRUE(r.errori.empty()) << r.errori.front();

  // One over what 30 % allows (and all of "venti"); the removed files are
  // kept aside so that one can come back as it was.
  auto togli = [&](const std::string& nome, int da, int a) {
    for (int i = da; i < a; ++i) {
      std::string p = percorso(nome, fmt::format("f{:03}.txt", i));
      fs::rename(p, p + ".via");
    }
  };
  auto rimetti = [&](const std::string& nome, int i) {
    std::string p = percorso(nome, fmt::format("f{:03}.txt", i));
    fs::rename(p + ".via", p);  // same content, same time: unchanged
  };
  cfg_.esclusi.file = {"*.via"};
  togli("cento", 0, 31);
  togli("sessantasette", 0, 22);
  togli("venticinque", 0, 21);
  togli("venti", 0, 20);
  r = esegui_ok();
  EXPECT_EQ(r.avvisi, (std::vector<std::string>{soglia("cento", 31, 100), soglia("sessantasette", 22, 67),
                                                 soglia("venticinque", 21, 25)}));
  EXPECT_EQ(r.cancellati, 20u);  // t = 20: every one of them
  EXPECT_EQ(oggetti("attuale/venti/").size(), 0u);
  EXPECT_EQ(oggetti("versioni/venti/").size(), 20u);
  EXPECT_EQ(oggetti("attuale/cento/").size(), 100u);
  EXPECT_EQ(oggetti("versioni/").size(), 20u);

  // Exactly what the threshold allows: 30 of 100, 21 of 67 (20.1 rounded
  // up), 20 of 25.
  rimetti("cento", 0);
  rimetti("sessantasette", 0);
  rimetti("venticinque", 0);
  r = esegui_ok();
  EXPECT_TRUE(r.avvisi.empty()) << r.avvisi.front();
  EXPECT_EQ(r.cancellati, 71u);
  EXPECT_EQ(r.invariati, 70u + 46u + 5u);
  EXPECT_EQ(oggetti("attuale/cento/").size(), 70u);
  EXPECT_EQ(oggetti("versioni/cento/").size(), 30u);
  EXPECT_EQ(oggetti("attuale/sessantasette/").size(), 46u);
  EXPECT_EQ(oggetti("attuale/venticinque/").size(), 5u);
  EXPECT_EQ(contenuto(fmt::format("versioni/cento/f030.txt@{}", timbro())), "cento 30");

  // At 0 % the floor of 20 still holds.
  cfg_.maxCancellazioniPercento = 0;
  togli("cento", 0, 1);  // f000 again, and f031..f050
  togli("cento", 31, 51);
  r = esegui_ok();
  EXPECT_EQ(r.avvisi, std::vector<std::string>{soglia("cento", 21, 70)});
  EXPECT_EQ(r.cancellati, 0u);
  rimetti("cento", 0);
  r = esegui_ok();
  EXPECT_TRUE(r.avvisi.empty());
  EXPECT_EQ(r.cancellati, 20u);
  EXPECT_EQ(oggetti("attuale/cento/").size(), 50u);
  EXPECT_EQ(oggetti("versioni/cento/").size(), 50u);

  // The manifest follows the index: every source, "zero" with no file.
  auto m = manifest();
  EXPECT_EQ(m.sorgenti.size(), 5u);
  EXPECT_EQ(m.sorgenti["cento"].file.size(), 50u);
  EXPECT_EQ(m.sorgenti["venti"].file.size(), 0u);
  EXPECT_EQ(m.sorgenti["zero"].file.size(), 0u);
}

TEST_F(SalvataggioReale, ForzaCancellaOltreLaSoglia) {
  sorgente("doc");
  for (int i = 0; i < 30; ++i) file("doc", fmt::format("f{:02}", i), fmt::format("{}", i));
  ASSERT_EQ(esegui_ok().caricati, 30u);
  fs::remove_all(t_ / "cartelle/doc");
  fs::create_directories(t_ / "cartelle/doc");

  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.avvisi, std::vector<std::string>{soglia("doc", 30, 30)});
  EXPECT_EQ(oggetti("attuale/doc/").size(), 30u);

  r = esegui_ok(/*forza=*/true);
  EXPECT_TRUE(r.avvisi.empty());
  EXPECT_EQ(r.cancellati, 30u);
  EXPECT_EQ(r.esito, "ok");
  EXPECT_EQ(oggetti("attuale/doc/").size(), 0u);
  EXPECT_EQ(oggetti("versioni/doc/").size(), 30u);
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/f07@{}", timbro())), "7");
  EXPECT_EQ(manifest().sorgenti["doc"].file.size(), 0u);
}

TEST_F(SalvataggioReale, CancellazioneSenzaCopiaAttuale) {
  sorgente("doc");
  file("doc", "a.txt", "a");
  file("doc", "b.txt", "b");
  ASSERT_EQ(esegui_ok().caricati, 2u);
  ASSERT_TRUE(client_->cancella_oggetto(prefisso_ + "attuale/doc/a.txt"));  // gone by hand
  fs::remove(percorso("doc", "a.txt"));

  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.cancellati, 1u);
  EXPECT_TRUE(r.errori.empty()) << r.errori.front();
  EXPECT_EQ(oggetti(""), (std::set<std::string>{"attuale/doc/b.txt", "manifest.tarvo"}));
  EXPECT_EQ(stato::carica_indice(prefisso_).sorgenti["doc"].file.count("a.txt"), 0u);
}

TEST_F(SalvataggioReale, LimitiDiDimensione) {
  sorgente("doc");
  file_rado("doc", "al-limite.bin", 100 * MIB);
  file_rado("doc", "oltre.bin", 100 * MIB + 1);
  file_rado("doc", "enorme.bin", 50000 * MIB + 1);
  cfg_.fileGrandiAttivi = false;  // 100 MiB whatever maxFileMB says
  cfg_.maxFileMB = 60000;
  cfg_.limiteMBs = 9223372036854775808.0;  // 2^63 MiB/s: as good as no limit, and no overflow
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.caricati, 1u);
  EXPECT_EQ(r.saltati, 2u);
  EXPECT_EQ(r.avvisi, (std::vector<std::string>{"doc/enorme.bin: 50000 MB, sopra il limite di 100 MB",
                                                 "doc/oltre.bin: 100 MB, sopra il limite di 100 MB"}));
  EXPECT_EQ(oggetti("attuale/"), std::set<std::string>{"attuale/doc/al-limite.bin"});
  EXPECT_EQ(metadato("attuale/doc/al-limite.bin", "size"), std::to_string(100 * MIB));
  EXPECT_TRUE(p_.sonni().empty());  // the rate limit never made a thread wait

  // A huge configured limit is clamped to 50000 MiB.
  fs::remove(percorso("doc", "oltre.bin"));
  cfg_.fileGrandiAttivi = true;
  cfg_.maxFileMB = uint64_t{1} << 63;
  cfg_.limiteMBs = 0;
  r = esegui_ok();
  EXPECT_EQ(r.invariati, 1u);
  EXPECT_EQ(r.saltati, 1u);
  EXPECT_EQ(r.avvisi, std::vector<std::string>{"doc/enorme.bin: 50000 MB, sopra il limite di 50000 MB"});
  EXPECT_TRUE(r.errori.empty());
}

TEST_F(SalvataggioReale, GrandeFileRimandato) {
  sorgente("doc");
  cfg_.grandiMB = 0;  // every file with content is large
  file("doc", "video.mp4", "prima versione");
  ASSERT_EQ(esegui_ok().caricati, 1u);

  file("doc", "video.mp4", "seconda versione, più lunga");
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.rimandati, 1u);
  EXPECT_EQ(r.caricati, 0u);
  EXPECT_EQ(contenuto("attuale/doc/video.mp4"), "prima versione");

  // An upload time in the future (a clock that was wrong) postpones nothing.
  stato::Indice indice = stato::carica_indice(prefisso_);
  int64_t adesso = scansione::millisecondi_dal_1970(*p_.ora);
  indice.sorgenti["doc"].file["video.mp4"].caricatoIl = adesso + 3'600'000;
  ASSERT_TRUE(stato::salva_indice(prefisso_, indice));
  r = esegui_ok();
  EXPECT_EQ(r.rimandati, 0u);
  EXPECT_EQ(r.caricati, 1u);
  EXPECT_EQ(contenuto("attuale/doc/video.mp4"), "seconda versione, più lunga");
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/video.mp4@{}", timbro())), "prima versione");
}

// Previous copies larger than one CopyObject may take (small figures here)
// still go among the versions: of a changed file and of a vanished one.
TEST_F(SalvataggioReale, VersioniDiCopieGrandi) {
  client_ = std::make_unique<r2::ClientR2>(nuovo_client({}, r2::RegoleCopia{8 * MIB, 5 * MIB}));
  cfg_.versioniFinoAMB = 50;
  sorgente("doc");
  const std::string prima = prove::byte_casuali(12 * MIB, 1), via = prove::byte_casuali(12 * MIB, 2);
  file("doc", "grande.bin", prima);
  file("doc", "via.bin", via);
  file("doc", "resta.txt", "resta");
  ASSERT_EQ(esegui_ok().caricati, 3u);

  file("doc", "grande.bin", prove::byte_casuali(12 * MIB, 3));
  fs::remove(percorso("doc", "via.bin"));
  stato::Riepilogo r = esegui_ok();
  EXPECT_TRUE(r.errori.empty()) << r.errori.front();
  EXPECT_EQ(r.caricati, 1u);
  EXPECT_EQ(r.cancellati, 1u);
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/grande.bin@{}", timbro())), prima);
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/via.bin@{}", timbro())), via);
  EXPECT_EQ(oggetti("attuale/"), (std::set<std::string>{"attuale/doc/grande.bin", "attuale/doc/resta.txt"}));
}

TEST_F(SalvataggioReale, SorgentiSpenteEAssenti) {
  sorgente("spenta");
  sorgente("assente");
  file("spenta", "x.txt", "x");
  file("assente", "y.txt", "y");
  ASSERT_EQ(esegui_ok().caricati, 2u);

  cfg_.sorgenti[0].attiva = false;
  fs::remove(percorso("spenta", "x.txt"));
  fs::remove_all(t_ / "cartelle/assente");
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.cancellati, 0u);
  EXPECT_EQ(r.avvisi, std::vector<std::string>{fmt::format("sorgente assente: cartella assente ({}), nessuna "
                                                            "cancellazione",
                                                            t_ / "cartelle/assente")});
  EXPECT_EQ(r.esito, "ok");
  EXPECT_EQ(oggetti("attuale/"), (std::set<std::string>{"attuale/assente/y.txt", "attuale/spenta/x.txt"}));
  auto m = manifest();
  EXPECT_EQ(m.sorgenti["spenta"].file.count("x.txt"), 1u);
  EXPECT_EQ(m.sorgenti["assente"].file.count("y.txt"), 1u);
}

TEST_F(SalvataggioReale, NuovaEsclusioneFaSparireIFile) {
  config::Sorgente& doc = sorgente("doc");
  for (const char* rel : {"a.txt", "b.log", "sub/c.log", "sub/d.txt"}) file("doc", rel, rel);
  ASSERT_EQ(esegui_ok().caricati, 4u);

  doc.escludi = {"**.log"};
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.cancellati, 2u);
  EXPECT_EQ(oggetti("attuale/"), (std::set<std::string>{"attuale/doc/a.txt", "attuale/doc/sub/d.txt"}));
  EXPECT_EQ(oggetti("versioni/"), (std::set<std::string>{fmt::format("versioni/doc/b.log@{}", timbro()),
                                                         fmt::format("versioni/doc/sub/c.log@{}", timbro())}));
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/sub/c.log@{}", timbro())), "sub/c.log");
}

// A bucket policy that refuses to store this test's manifest, dropped again
// at the end of the scope.
class ManifestRifiutato {
 public:
  ManifestRifiutato(const r2::ClientR2& client, const std::string& bucket, const std::string& chiave)
      : client_(client) {
    std::string politica = fmt::format(
        R"({{"Version":"2012-10-17","Statement":[{{"Effect":"Deny","Principal":"*","Action":"s3:PutObject",)"
        R"("Resource":"arn:aws:s3:::{}/{}"}}]}})",
        bucket, chiave);
    auto r = client_.richiesta_firmata("PUT", std::nullopt, {{"policy", ""}}, {}, politica, 60);
    EXPECT_TRUE(r) << r.errore().descrivi();
  }
  ~ManifestRifiutato() { (void)client_.richiesta_firmata("DELETE", std::nullopt, {{"policy", ""}}, {}, {}, 60); }

 private:
  const r2::ClientR2& client_;
};

TEST_F(SalvataggioReale, ManifestNonScritto) {
  sorgente("doc");
  file("doc", "a.txt", "a");
  ASSERT_EQ(esegui_ok().caricati, 1u);
  auto prima = manifest();
  file("doc", "b.txt", "b");
  stato::Riepilogo r;
  {
    ManifestRifiutato rifiuto(*client_, s3_->bucket, ripristino::chiave_manifest(prefisso_));
    r = esegui_ok();
  }
  EXPECT_EQ(r.caricati, 1u);
  ASSERT_EQ(r.errori.size(), 1u);
  EXPECT_TRUE(r.errori[0].starts_with("manifest: R2 403 AccessDenied")) << r.errori[0];
  EXPECT_EQ(r.esito, "con errori");
  // The previous manifest stays; the index has the new file.
  EXPECT_EQ(manifest().sorgenti["doc"].file.count("b.txt"), 0u);
  EXPECT_EQ(stato::carica_indice(prefisso_).sorgenti["doc"].file.count("b.txt"), 1u);
}

TEST_F(SalvataggioReale, InterruzioneTraSorgenti) {
  sorgente("prima");
  sorgente("seconda");
  file("prima", "vecchio.txt", "v");
  file("seconda", "uno.txt", "1");
  ASSERT_EQ(esegui_ok().caricati, 2u);

  fs::remove(percorso("prima", "vecchio.txt"));
  file("prima", "nuovo.txt", "n");
  file("seconda", "due.txt", "2");
  // The exit flag comes while the first source's threads end.
  dettaglio::Lavoratore poi_esci = [this](const ContestoSalvataggio& g, const ContestoSorgente& s) {
    lavoratore_caricamento(g, s);
    stato_.uscita = true;
  };
  stato::Riepilogo r = esegui_ok(false, &poi_esci);
  EXPECT_EQ(r.esito, "interrotto");
  EXPECT_EQ(r.caricati, 1u);
  EXPECT_EQ(r.cancellati, 0u);
  EXPECT_EQ(oggetti("attuale/"), (std::set<std::string>{"attuale/prima/nuovo.txt", "attuale/prima/vecchio.txt",
                                                        "attuale/seconda/uno.txt"}));
  auto m = manifest();
  EXPECT_EQ(m.sorgenti["prima"].file.count("nuovo.txt"), 1u);
  EXPECT_EQ(m.sorgenti["prima"].file.count("vecchio.txt"), 1u);  // kept for the next run to delete
  EXPECT_EQ(m.sorgenti["seconda"].file.count("due.txt"), 0u);
  EXPECT_EQ(stato_.leggi().fase, "inattivo");
}

// A second PC on the same bucket and key: its own state folder, its own
// copies of some files (other times), and not all of the first PC's sources.
TEST_F(SalvataggioReale, PrimoGiroSuUnNuovoPc) {
  sorgente("doc");
  sorgente("foto");
  file("doc", "uguale.txt", "lo stesso contenuto");
  file("doc", "diverso.txt", "scritto sul primo PC");
  file("doc", "rimasto.txt", "solo sul primo PC");
  file("foto", "gatto.jpg", "miao");
  ASSERT_EQ(esegui_ok().caricati, 4u);
  std::string mtime_uguale = metadato("attuale/doc/uguale.txt", "mtime");

  // The new PC: another state folder, the same bucket, prefix and key.
  p_.variabili["TARVO_STATO"] = t_ / "stato-nuovo";
  cfg_.sorgenti = {cfg_.sorgenti[0]};
  cfg_.sorgenti[0].percorso = t_ / "nuovo-pc/doc";
  fs::create_directories(t_ / "nuovo-pc/doc");
  prove::scrivi(t_ / "nuovo-pc/doc/uguale.txt", "lo stesso contenuto");
  fs::last_write_time(t_ / "nuovo-pc/doc/uguale.txt", fs::file_time_type::clock::now() - 48h);
  prove::scrivi(t_ / "nuovo-pc/doc/diverso.txt", "riscritto sul nuovo PC");
  prove::scrivi(t_ / "nuovo-pc/doc/nuovo.txt", "nato qui");

  stato::Riepilogo r = esegui_ok();
  EXPECT_TRUE(r.errori.empty()) << r.errori.front();
  EXPECT_EQ(r.avvisi, std::vector<std::string>{"sorgente doc: primo giro da questo PC, nessuna cancellazione (1 "
                                               "file spariti)"});
  EXPECT_EQ(r.caricati, 2u);  // diverso.txt and nuovo.txt
  EXPECT_EQ(r.nuovi, 1u);
  EXPECT_EQ(r.invariati, 1u);  // uguale.txt: same content, another time, not sent
  EXPECT_EQ(metadato("attuale/doc/uguale.txt", "mtime"), mtime_uguale);
  // What differs keeps the first PC's copy among the versions.
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/diverso.txt@{}", timbro())), "scritto sul primo PC");
  EXPECT_EQ(contenuto("attuale/doc/diverso.txt"), "riscritto sul nuovo PC");
  // The first PC's file that this one lacks (not restored yet, say) stays
  // where a restore of everything finds it.
  EXPECT_EQ(contenuto("attuale/doc/rimasto.txt"), "solo sul primo PC");
  EXPECT_EQ(manifest().sorgenti["doc"].file.count("rimasto.txt"), 1u);
  // The first PC's other source stays, in the manifest and in the bucket.
  auto m = manifest();
  ASSERT_EQ(m.sorgenti.count("foto"), 1u);
  EXPECT_EQ(m.sorgenti["foto"].file.count("gatto.jpg"), 1u);
  EXPECT_EQ(m.sorgenti["doc"].percorso, t_ / "nuovo-pc/doc");
  EXPECT_EQ(contenuto("attuale/foto/gatto.jpg"), "miao");
  EXPECT_EQ(stato::carica_indice(prefisso_).sorgenti.size(), 2u);

  // The next run starts from this PC's own index: the usual rules move the
  // file it still lacks among the versions, within the threshold.
  r = esegui_ok();
  EXPECT_EQ(r.cancellati, 1u);
  EXPECT_TRUE(r.avvisi.empty()) << r.avvisi.front();
  EXPECT_EQ(contenuto(fmt::format("versioni/doc/rimasto.txt@{}", timbro())), "solo sul primo PC");
  EXPECT_EQ(oggetti("attuale/doc/"), (std::set<std::string>{"attuale/doc/diverso.txt", "attuale/doc/nuovo.txt",
                                                            "attuale/doc/uguale.txt"}));
}

}  // namespace
}  // namespace motore::salvataggio
