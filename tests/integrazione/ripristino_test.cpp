// The restore against a real S3 server (radosgw) on real trees: a tree is
// stored the way the backup stores it (current copies with their metadata,
// versions made by server-side copies, the manifest), then brought back in
// each mode and to each kind of target and compared byte for byte with the
// originals, times and links included.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "integrazione/s3_locale.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/ripristino/ripristino.hpp"
#include "motore/ripristino/versioni.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/contenitori.hpp"
#include "supporto/supporto.hpp"

namespace motore::ripristino {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace std::chrono;

constexpr const char* PRIMO_GIRO = "2026-01-01T00-00-00Z";
constexpr const char* SECONDO_GIRO = "2026-01-02T00-00-00Z";

int64_t ms_di(pf::Istante t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

void imposta_tempo(const fs::path& p, int64_t ms) {
  fs::last_write_time(p, file_clock::from_sys(sys_time<milliseconds>(milliseconds(ms))));
}

int64_t tempo_di(const fs::path& p) {
  return duration_cast<milliseconds>(file_clock::to_sys(fs::last_write_time(p)).time_since_epoch()).count();
}

// What a tree holds: per relative path its kind and content (a link: its
// text), and the last-write time of its files in ms.
struct Voce {
  std::string contenuto;
  std::optional<int64_t> tempo;
  bool operator==(const Voce&) const = default;
};
using Albero = std::map<std::string, Voce>;

void PrintTo(const Voce& v, std::ostream* os) {
  *os << (v.contenuto.size() > 40 ? v.contenuto.substr(0, 40) + "..." : v.contenuto) << " @" << v.tempo.value_or(-1);
}

Albero albero(const fs::path& radice) {
  Albero a;
  if (!fs::exists(radice)) return a;
  for (auto it = fs::recursive_directory_iterator(radice); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(radice).string();
    if (it->is_symlink()) {
      a[rel] = Voce{"-> " + fs::read_symlink(it->path()).string(), std::nullopt};
    } else if (it->is_regular_file()) {
      a[rel] = Voce{prove::leggi(it->path().string()), tempo_di(it->path())};
    }
  }
  return a;
}

bool da_comprimere(std::string_view rel) {
  for (const char* e : {".txt", ".md", ".json"}) {
    if (rel.ends_with(e)) return true;
  }
  return false;
}

class RipristinoReale : public prove::ConServerS3 {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) p_.variabili[v] = std::getenv(v);
    p_.variabili["TARVO_STATO"] = t_ / "stato";
    sostituto_.emplace(p_);
    client_.emplace(nuovo_client());
    config_.prefisso = prefisso_;
    origine_ = t_ / "origine";
    dest_ = t_ / "dest";
  }
  void TearDown() override {
    client_.reset();
    sostituto_.reset();
  }

  void scrivi_file(const std::string& rel, std::string_view contenuto, int64_t ms) {
    fs::path p = fs::path(origine_) / rel;
    fs::create_directories(p.parent_path());
    prove::scrivi(p.string(), contenuto);
    imposta_tempo(p, ms);
  }

  // The tree of the first run: text and binary files, empty ones, deep and
  // accented paths, a hundred small files, two links.
  void albero_iniziale() {
    std::mt19937 caso(42);
    std::string casuale(3 * 1024 * 1024 + 17, '\0');
    for (char& c : casuale) c = static_cast<char>(caso());
    int64_t t = ms_di(prove::istante(2025, 12, 31, 10, 0, 0)) + 123;
    scrivi_file("leggimi.txt", "una riga\nun'altra riga\n", t);
    scrivi_file("dati/casuale.bin", casuale, t + 1);
    scrivi_file("dati/vuoto.dat", "", t + 2);
    scrivi_file("dati/vuoto.json", "", t + 3);
    scrivi_file("profondo/a/b/c/d.md", "# titolo\n", t + 4);
    scrivi_file("spazi e accenti/\xc3\xa8 cos\xc3\xac.txt", "perch\xc3\xa9", t + 5);
    scrivi_file("da-cancellare.txt", "sparirò", t + 6);
    for (int i = 0; i < 100; ++i) scrivi_file(fmt::format("cento/f{:03}", i), std::string(500 + i * 37, 'a' + i % 26), t + 7 + i);
    fs::create_symlink("dati", fs::path(origine_) / "collegamento");
    fs::create_symlink("/usr/share", fs::path(origine_) / "assoluto");
  }

  // Stores the origin's files under the current copies and records them in
  // the index, as one run of the backup would: each changed file's previous
  // copy first goes among the versions of the run stamp.
  void salva_giro(const std::string& timbro) {
    stato::IndiceSorgente& s = indice_.sorgenti["casa"];
    s.percorso = origine_;
    std::map<std::string, stato::InfoFile> visti;
    s.collegamenti.clear();
    for (auto it = fs::recursive_directory_iterator(origine_); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = it->path().lexically_relative(origine_).string();
      if (it->is_symlink()) {
        s.collegamenti.push_back({rel, fs::read_symlink(it->path()).string()});
        continue;
      }
      if (!it->is_regular_file()) continue;
      std::string contenuto = prove::leggi(it->path().string());
      stato::InfoFile info{contenuto.size(), tempo_di(it->path()), prove::impronta(contenuto), 1};
      visti[rel] = info;
      auto vecchio = s.file.find(rel);
      if (vecchio != s.file.end() && vecchio->second.sha256 == info.sha256 && vecchio->second.mtimeMs == info.mtimeMs) {
        continue;
      }
      std::string chiave = prefisso_ + "attuale/casa/" + rel;
      if (vecchio != s.file.end()) {
        ASSERT_TRUE(client_->copia_oggetto(chiave, fmt::format("{}versioni/casa/{}@{}", prefisso_, rel, timbro)).ok());
      }
      auto r = client_->metti_oggetto(chiave, prove::sigilla(chiave_, contenuto, da_comprimere(rel)),
                                      prove::metadati_copia(info.mtimeMs, info.size));
      ASSERT_TRUE(r.ok()) << r.errore().descrivi();
    }
    for (const auto& [rel, info] : s.file) {
      if (visti.count(rel) != 0) continue;
      std::string chiave = prefisso_ + "attuale/casa/" + rel;
      ASSERT_TRUE(client_->copia_oggetto(chiave, fmt::format("{}versioni/casa/{}@{}", prefisso_, rel, timbro)).ok());
      ASSERT_TRUE(client_->cancella_oggetto(chiave).ok());
    }
    s.file = std::move(visti);
    ASSERT_TRUE(salvataggio::scrivi_manifest(config_, *client_, chiave_, indice_).ok());
  }

  // Two runs: the tree as first made (A, all times before 2026-01-01T10:00),
  // then, before the second run, three files changed (times on the 1st
  // between 12:00 and 13:00) and one deleted (B).
  void due_giri() {
    albero_iniziale();
    salva_giro(PRIMO_GIRO);
    stato_a_ = albero(origine_);
    int64_t dopo = ms_di(prove::istante(2026, 1, 1, 12, 0, 0));
    scrivi_file("leggimi.txt", "riscritto del tutto\n", dopo);
    scrivi_file("dati/casuale.bin", "ora piccolo", dopo + 1);
    scrivi_file("cento/f050", "cambiato", dopo + 2);
    fs::remove(fs::path(origine_) / "da-cancellare.txt");
    salva_giro(SECONDO_GIRO);
    stato_b_ = albero(origine_);
  }

  Esito<EsitoRipristino> ripristina(RichiestaRipristino r) { return esegui_ripristino(config_, *client_, chiave_, r); }

  RichiestaRipristino in_dest(bool intera = true) const {
    RichiestaRipristino r;
    r.destinazione = dest_;
    r.interaSorgente = intera;
    return r;
  }

  // The entries of a tree under a relative folder (or the one file).
  static Albero sotto(const Albero& a, const std::string& percorso) {
    Albero r;
    for (const auto& [rel, v] : a) {
      if (rel == percorso || rel.starts_with(percorso + "/")) r[rel] = v;
    }
    return r;
  }

  static std::vector<std::string> temporanei(const fs::path& radice) {
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(radice)) {
      if (e.path().string().ends_with(".tarvo-temp")) r.push_back(e.path().string());
    }
    return r;
  }

  prove::CartellaTemporanea t_;
  prove::PiattaformaFinta p_;
  std::optional<pf::Sostituto> sostituto_;
  std::optional<r2::ClientR2> client_;
  config::Config config_;
  cifratura::Chiave chiave_ = prove::chiave_prova(3);
  stato::Indice indice_;
  std::string origine_, dest_;
  Albero stato_a_, stato_b_;
};

TEST_F(RipristinoReale, ComeOraInUnAltraCartella) {
  due_giri();
  auto r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty()) << r->errori.front();
  EXPECT_EQ(r->ripristinati, 106u);
  EXPECT_EQ(r->collegamenti, 2u);
  EXPECT_EQ(albero(dest_ + "/casa"), stato_b_);
  EXPECT_TRUE(temporanei(dest_).empty());

  // Again without overwriting: everything is already there and stays as the
  // user left it.
  prove::scrivi(dest_ + "/casa/leggimi.txt", "modificato a mano");
  r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 0u);
  EXPECT_EQ(r->giaPresenti, 106u);
  EXPECT_EQ(r->collegamenti, 0u);
  EXPECT_EQ(prove::leggi(dest_ + "/casa/leggimi.txt"), "modificato a mano");

  // With overwriting, the stored content comes back.
  auto sovrascrivi = in_dest();
  sovrascrivi.sovrascrivi = true;
  r = ripristina(sovrascrivi);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 106u);
  EXPECT_EQ(albero(dest_ + "/casa"), stato_b_);
}

TEST_F(RipristinoReale, ComeOraAlSuoPosto) {
  due_giri();
  fs::remove_all(origine_);
  RichiestaRipristino r;
  r.interaSorgente = true;
  auto esito = ripristina(r);
  ASSERT_TRUE(esito.ok()) << esito.errore();
  EXPECT_TRUE(esito->errori.empty()) << esito->errori.front();
  EXPECT_EQ(albero(origine_), stato_b_);
}

TEST_F(RipristinoReale, UnaCartellaEUnFile) {
  due_giri();
  auto cartella = in_dest(false);
  cartella.sorgente = "casa";
  cartella.percorso = "profondo\\a\\";
  auto r = ripristina(cartella);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(albero(dest_ + "/casa"), sotto(stato_b_, "profondo/a"));

  fs::remove_all(dest_);
  auto uno = in_dest(false);
  uno.percorso = "spazi e accenti/\xc3\xa8 cos\xc3\xac.txt";
  r = ripristina(uno);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 1u);
  EXPECT_EQ(albero(dest_ + "/casa"), sotto(stato_b_, uno.percorso));
}

TEST_F(RipristinoReale, AllaData) {
  due_giri();
  // Between the two runs, after the changes: the tree as the first run stored
  // it, the deleted file included.
  auto data = in_dest(false);
  data.data = prove::istante(2026, 1, 1, 11, 0, 0);
  auto r = ripristina(data);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_TRUE(r->errori.empty()) << r->errori.front();
  Albero a_senza_link = stato_a_;
  a_senza_link.erase("collegamento");
  a_senza_link.erase("assoluto");
  EXPECT_EQ(albero(dest_ + "/casa"), a_senza_link);

  // At the second run's own stamp its versions are not chosen: the current
  // copies, all written by then, come back, and the deleted file does not.
  fs::remove_all(dest_);
  data.data = *stato::leggi_compatto(SECONDO_GIRO);
  r = ripristina(data);
  ASSERT_TRUE(r.ok()) << r.errore();
  Albero b_senza_link = stato_b_;
  b_senza_link.erase("collegamento");
  b_senza_link.erase("assoluto");
  EXPECT_EQ(albero(dest_ + "/casa"), b_senza_link);

  // Before anything was written: nothing.
  fs::remove_all(dest_);
  data.data = prove::istante(2025, 1, 1);
  r = ripristina(data);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 0u);
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(RipristinoReale, VersioneScelta) {
  due_giri();
  auto v = in_dest(false);
  v.versione = SECONDO_GIRO;
  auto r = ripristina(v);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->ripristinati, 4u);
  // The previous content of each file the second run replaced or deleted,
  // with the time its copied metadata carries.
  Albero attesi;
  for (const char* rel : {"leggimi.txt", "dati/casuale.bin", "cento/f050", "da-cancellare.txt"}) {
    attesi[rel] = stato_a_.at(rel);
  }
  EXPECT_EQ(albero(dest_ + "/casa"), attesi);

  auto elenco = elenca_versioni(config_, *client_, "casa", "dati");
  ASSERT_TRUE(elenco.ok()) << elenco.errore();
  ASSERT_EQ(elenco->size(), 1u);
  EXPECT_EQ(elenco->front().rel, "dati/casuale.bin");
  EXPECT_EQ(elenco->front().ts, SECONDO_GIRO);
  EXPECT_GT(elenco->front().dimensioneCifrata, 3u * 1024 * 1024);
}

TEST_F(RipristinoReale, OggettiGuastiNonToccanoLaDestinazione) {
  due_giri();
  auto prima = in_dest(false);
  ASSERT_TRUE(ripristina(prima).ok());
  Albero ripristinato = albero(dest_ + "/casa");

  // Damaged current copies, each failing in its own way; and a digest that
  // differs from the one recorded.
  std::string base = prefisso_ + "attuale/casa/";
  std::string buono = prove::sigilla(chiave_, "contenuto diverso", false);
  std::string alterato = buono;
  alterato[18] ^= 1;
  const std::pair<const char*, std::string> guasti[] = {
      {"cento/f001", "questo non è un contenitore di Tarvo"},
      {"cento/f002", buono.substr(0, 12)},
      {"cento/f003", alterato},
      {"cento/f004", prove::sigilla(prove::chiave_prova(4), "altra chiave", true)},
      {"cento/f005", buono},
  };
  for (const auto& [rel, oggetto] : guasti) {
    ASSERT_TRUE(client_->metti_oggetto(base + rel, oggetto, {}).ok());
  }
  auto ancora = in_dest(false);
  ancora.sovrascrivi = true;
  auto r = ripristina(ancora);
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->errori, (std::vector<std::string>{
                           "casa/cento/f001: non è un file Tarvo (intestazione errata)",
                           "casa/cento/f002: file cifrato troncato",
                           "casa/cento/f003: verifica fallita: chiave sbagliata o file alterato",
                           "casa/cento/f004: verifica fallita: chiave sbagliata o file alterato",
                           "casa/cento/f005: impronta diversa da quella registrata",
                       }));
  EXPECT_EQ(r->ripristinati, 101u);
  EXPECT_EQ(albero(dest_ + "/casa"), ripristinato);
  EXPECT_TRUE(temporanei(dest_).empty());
}

TEST_F(RipristinoReale, ChiaviEPercorsiPiantati) {
  due_giri();
  // A version whose key climbs out of the source, a manifest path that does,
  // and one that is absolute: nothing lands outside the destination.
  std::string fuori = t_ / "fuori.txt";
  ASSERT_TRUE(client_->metti_oggetto(fmt::format("{}versioni/casa/../../fuori.txt@{}", prefisso_, SECONDO_GIRO),
                                     prove::sigilla(chiave_, "intruso", true), {})
                  .ok());
  stato::IndiceSorgente& s = indice_.sorgenti["casa"];
  for (const std::string& rel : {std::string("../../fuori.txt"), fuori}) {
    s.file[rel] = stato::InfoFile{7, 1, prove::impronta("intruso"), 1};
    ASSERT_TRUE(client_->metti_oggetto(prefisso_ + "attuale/casa/" + rel, prove::sigilla(chiave_, "intruso", true), {}).ok());
  }
  s.collegamenti.push_back({"../../collegamento-fuori", "/etc"});
  ASSERT_TRUE(salvataggio::scrivi_manifest(config_, *client_, chiave_, indice_).ok());

  auto v = in_dest(false);
  v.versione = SECONDO_GIRO;
  auto r = ripristina(v);
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_EQ(r->errori.size(), 1u);
  EXPECT_TRUE(r->errori[0].starts_with("casa/../../fuori.txt: percorso rifiutato")) << r->errori[0];

  r = ripristina(in_dest());
  ASSERT_TRUE(r.ok()) << r.errore();
  ASSERT_EQ(r->errori.size(), 3u);
  EXPECT_TRUE(r->errori[0].starts_with("casa/../../fuori.txt: percorso rifiutato")) << r->errori[0];
  EXPECT_TRUE(r->errori[1].starts_with("casa/" + fuori + ": percorso rifiutato")) << r->errori[1];
  EXPECT_TRUE(r->errori[2].starts_with("collegamento casa/../../collegamento-fuori: percorso rifiutato"))
      << r->errori[2];
  EXPECT_FALSE(fs::exists(fuori));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t_ / "collegamento-fuori")));
  for (const auto& e : fs::directory_iterator(t_.percorso())) {
    std::string nome = e.path().filename().string();
    EXPECT_TRUE(nome == "origine" || nome == "dest" || nome == "stato") << nome;
  }
}

}  // namespace
}  // namespace motore::ripristino
