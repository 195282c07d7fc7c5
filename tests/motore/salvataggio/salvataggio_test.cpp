// The backup of the sources on real trees, against a bucket kept in memory
// behind the loopback HTTPS server (so that any request can be made to fail)
// and with a stand-in upload worker that records what it is given: the
// decisions, the source loop, the threads, the deletions and their order,
// the start of a new PC from the manifest, and the end of the record.

#include "motore/salvataggio/salvataggio.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "motore/aritmetica.hpp"
#include "motore/cifratura/cifratura.hpp"
#include "motore/r2/firma.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/scansione/scansione.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/server_http.hpp"
#include "supporto/supporto.hpp"

namespace motore::salvataggio {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using aritmetica::MIB;
using prove::RichiestaRicevuta;
using prove::RispostaFinta;

constexpr const char* PREFISSO = "p/";
constexpr int64_t MTIME = 1'700'000'000'000;  // when the test files were "last written"
const std::string SHA(64, 'a');

// The real system with the test's state folder and the loopback server, a
// clock that stands still, and an index file that can be made unwritable.
class PiattaformaSalvataggio : public prove::PiattaformaFinta {
 public:
  std::atomic<bool> indice_rifiutato{false};
  std::atomic<bool> timbro_rifiutato{false};
  // The file of the last stamp is there but cannot be read (an I/O error).
  std::atomic<bool> timbro_illeggibile{false};
  // Folders whose listing is refused (as to another user, chmod 000), and
  // folders whose listing ends on an I/O error after its first entry (in
  // name order). Set before a run.
  std::set<std::string> non_elencabili, interrotte;

  pf::Esito<std::vector<pf::VoceCartella>> elenca_cartella(const std::string& percorso,
                                                           std::optional<pf::ErroreSistema>* interrotto) override {
    if (non_elencabili.count(percorso)) return fallimento(pf::errore_sistema(EACCES));
    auto voci = Piattaforma::elenca_cartella(percorso, interrotto);
    if (voci && interrotte.count(percorso)) {
      std::vector<pf::VoceCartella>& v = voci.valore();
      std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.nome < y.nome; });
      v.resize(std::min<std::size_t>(v.size(), 1));
      if (interrotto != nullptr) *interrotto = pf::errore_sistema(EIO);
    }
    return voci;
  }

  pf::Esito<std::string> leggi_file(const std::string& percorso) override {
    if (timbro_illeggibile && percorso == stato::percorso_stato(FILE_TIMBRO)) return fallimento(pf::errore_sistema(EIO));
    return PiattaformaFinta::leggi_file(percorso);
  }

  pf::Esito<std::unique_ptr<pf::Sostituzione>> apri_sostituzione(const std::string& percorso,
                                                                 const std::string& temporaneo,
                                                                 pf::OpzioniFile opzioni) override {
    if (indice_rifiutato && percorso == stato::percorso_indice(PREFISSO)) return fallimento(pf::errore_sistema(13));
    if (timbro_rifiutato && percorso == stato::percorso_stato(FILE_TIMBRO)) return fallimento(pf::errore_sistema(13));
    return Piattaforma::apri_sostituzione(percorso, temporaneo, opzioni);
  }
};

// What the stand-in worker was given for one file.
struct Preso {
  std::string sorgente;
  std::string rel;
  uint64_t size;
  bool nelIndice;
  stato::Avanzamento avanzamento;  // the progress as the worker found it
};

class SalvataggioLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    cartella_.emplace();
    stato_ = std::make_unique<stato::StatoCondiviso>();
    cfg_ = config::Config{};
    presi_.clear();
    lavoratori_ = 0;
    al_file_ = nullptr;
    alla_richiesta_ = nullptr;
    oggetti_.clear();
    copioni_.clear();
    server_ = std::make_unique<prove::ServerHttp>([this](const RichiestaRicevuta& r) { return rispondi(r); });
    p_.variabili["TARVO_CONNETTI_A"] = server_->connetti_a();
    p_.variabili["TARVO_CA"] = prove::ca_prova();
    p_.variabili["TARVO_STATO"] = t() / "stato";
    p_.ora = prove::istante(2026, 3, 2, 10, 0, 0);
    sostituto_ = std::make_unique<pf::Sostituto>(p_);
    client_ = std::make_unique<r2::ClientR2>(
        r2::ClientR2::nuovo("https://tarvo.invalid", "AKID", "segreto", "secchio", [](std::chrono::milliseconds) {}));
    cfg_.bucket = "secchio";
    cfg_.prefisso = PREFISSO;
    cfg_.sorgenti = {sorgente("doc")};
    for (uint8_t i = 0; i < chiave_.size(); ++i) chiave_[i] = static_cast<uint8_t>(3 * i + 1);
    lavoratore_ = [this](const ContestoSalvataggio& g, const ContestoSorgente& s) { lavora(g, s); };
  }

  void TearDown() override {
    client_.reset();
    server_.reset();
    sostituto_.reset();
    cartella_.reset();
  }

  config::Sorgente sorgente(const std::string& nome) {
    config::Sorgente s;
    s.nome = nome;
    s.percorso = t() / nome;
    fs::create_directories(s.percorso);
    return s;
  }

  // A file of the source, last written at mtime_ms.
  void file(const std::string& sorgente, const std::string& rel, std::string_view contenuto,
            int64_t mtime_ms = MTIME) {
    fs::path p = fs::path(t() / sorgente) / rel;
    fs::create_directories(p.parent_path());
    prove::scrivi(p.string(), contenuto);
    tempo(p, mtime_ms);
  }
  // A sparse file of that size.
  void file_vuoto(const std::string& sorgente, const std::string& rel, uint64_t size) {
    fs::path p = fs::path(t() / sorgente) / rel;
    prove::scrivi(p.string(), "");
    fs::resize_file(p, size);
    tempo(p, MTIME);
  }
  static void tempo(const fs::path& p, int64_t mtime_ms) {
    auto t = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(mtime_ms));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
  }

  // The index entry of a source as if every file it holds now had been
  // stored at `caricato`.
  stato::IndiceSorgente come_ora(const config::Sorgente& s, int64_t caricato = MTIME) {
    stato::IndiceSorgente voce;
    voce.percorso = s.percorso;
    for (auto& [rel, info] : scansione::scansiona_sorgente(cfg_, s).file) {
      info.sha256 = SHA;
      info.caricatoIl = caricato;
      voce.file.emplace(rel, info);
    }
    return voce;
  }
  void salva(const stato::Indice& indice) { ASSERT_TRUE(stato::salva_indice(PREFISSO, indice)); }

  Esito<stato::Riepilogo> esegui(bool forza = false) {
    return dettaglio::esegui_salvataggio(ContestoGiro{cfg_, *client_, *stato_, chiave_, forza}, lavoratore_);
  }
  stato::Riepilogo esegui_ok(bool forza = false) {
    auto r = esegui(forza);
    EXPECT_TRUE(r) << r.errore();
    return r ? r.valore() : stato::Riepilogo{};
  }

  // The stand-in worker: stores nothing, records each item into the index
  // and the record as a stored file, and calls al_file first.
  void lavora(const ContestoSalvataggio& g, const ContestoSorgente& s) {
    ++lavoratori_;
    while (auto d = s.coda.prossimo()) {
      if (g.stato.uscita) return;
      {
        std::lock_guard<std::mutex> l(guardia_);
        presi_.push_back({s.sorgente.nome, d->rel, d->info.size, d->nelIndice, g.stato.leggi()});
      }
      if (al_file_) al_file_(*d);
      {
        std::lock_guard<std::mutex> l(g.guardia_indice);
        g.indice.sorgenti.at(s.sorgente.nome).file[d->rel] =
            stato::InfoFile{d->info.size, d->info.mtimeMs, SHA, int64_t{42}};
      }
      std::lock_guard<std::mutex> l(g.guardia_record);
      ++g.record.caricati;
      if (!d->nelIndice) ++g.record.nuovi;
      g.record.byte += d->info.size;
    }
  }

  // ---- the bucket ----

  void metti(const std::string& chiave, std::string corpo) {
    std::lock_guard<std::mutex> l(guardia_);
    oggetti_[chiave] = std::move(corpo);
  }
  bool esiste(const std::string& chiave) {
    std::lock_guard<std::mutex> l(guardia_);
    return oggetti_.count(chiave) != 0;
  }
  // Every request with this method on this key gets the answer instead.
  void copione(const std::string& metodo, const std::string& chiave, RispostaFinta r) {
    std::lock_guard<std::mutex> l(guardia_);
    copioni_[{metodo, chiave}] = std::move(r);
  }
  // "METHOD key" of every request, in order; a copy reads "COPY from -> to".
  std::vector<std::string> richieste() const {
    std::vector<std::string> fuori;
    for (const auto& r : server_->ricevute()) {
      auto [metodo, chiave] = metodo_e_chiave(r);
      if (auto da = r.intestazione("x-amz-copy-source")) {
        fuori.push_back(fmt::format("COPY {} -> {}",
                                    prove::decodifica_percento(da->substr(std::string("secchio/").size())), chiave));
      } else {
        fuori.push_back(fmt::format("{} {}", metodo, chiave));
      }
    }
    return fuori;
  }
  // The messages of the INFO lines logged so far, in order.
  std::vector<std::string> messaggi_info() const {
    std::vector<std::string> fuori;
    for (std::string riga : p_.uscita()) {
      std::size_t livello = riga.find(" INFO  ");
      if (livello == std::string::npos) continue;
      riga.erase(0, livello + 7);
      if (riga.ends_with('\n')) riga.pop_back();
      fuori.push_back(riga);
    }
    return fuori;
  }

  // The manifest as the bucket holds it now.
  ripristino::Manifest manifest() {
    auto m = ripristino::leggi_manifest(cfg_, *client_, chiave_);
    EXPECT_TRUE(m) << m.errore();
    return m ? std::move(m).valore() : ripristino::Manifest{};
  }
  void metti_manifest(const stato::Indice& indice) {
    metti(ripristino::chiave_manifest(PREFISSO),
          cifratura::cifra_buffer(chiave_, ripristino::testo_manifest("2026-01-01T00:00:00+00:00", "vecchio", indice)));
  }

  const prove::CartellaTemporanea& t() const { return *cartella_; }

  std::optional<prove::CartellaTemporanea> cartella_;
  PiattaformaSalvataggio p_;
  config::Config cfg_;
  cifratura::Chiave chiave_{};
  std::unique_ptr<stato::StatoCondiviso> stato_;
  dettaglio::Lavoratore lavoratore_;
  std::function<void(const DaCaricare&)> al_file_;
  // Called with the method and key of each request before it is answered.
  std::function<void(const std::string&, const std::string&)> alla_richiesta_;
  std::atomic<int> lavoratori_{0};
  std::vector<Preso> presi_;  // guarded by guardia_ while a run goes on
  std::unique_ptr<r2::ClientR2> client_;

 private:
  static std::pair<std::string, std::string> metodo_e_chiave(const RichiestaRicevuta& r) {
    std::string_view via = r.bersaglio;
    via = via.substr(0, via.find('?'));
    std::string chiave = via.size() > 9 ? prove::decodifica_percento(via.substr(9)) : "";  // after "/secchio/"
    return {r.metodo, chiave};
  }

  RispostaFinta rispondi(const RichiestaRicevuta& r) {
    auto [metodo, chiave] = metodo_e_chiave(r);
    if (alla_richiesta_) alla_richiesta_(metodo, chiave);
    std::lock_guard<std::mutex> l(guardia_);
    if (auto c = copioni_.find({metodo, chiave}); c != copioni_.end()) return c->second;
    const RispostaFinta assente{404, {}, "<Error><Code>NoSuchKey</Code><Message>assente</Message></Error>"};
    if (metodo == "PUT") {
      if (auto da = r.intestazione("x-amz-copy-source")) {
        auto it = oggetti_.find(prove::decodifica_percento(da->substr(std::string("secchio/").size())));
        if (it == oggetti_.end()) return assente;
        oggetti_[chiave] = it->second;
        return RispostaFinta{200, {}, "<CopyObjectResult></CopyObjectResult>"};
      }
      oggetti_[chiave] = r.corpo;
      return RispostaFinta{};
    }
    if (metodo == "DELETE") {
      oggetti_.erase(chiave);
      return RispostaFinta{204, {}, ""};
    }
    auto it = oggetti_.find(chiave);
    if (it == oggetti_.end()) return metodo == "HEAD" ? RispostaFinta{404, {}, ""} : assente;
    return RispostaFinta{200, {}, it->second};
  }

  std::unique_ptr<prove::ServerHttp> server_;
  std::unique_ptr<pf::Sostituto> sostituto_;
  mutable std::mutex guardia_;
  std::map<std::string, std::string> oggetti_;
  std::map<std::pair<std::string, std::string>, RispostaFinta> copioni_;
};

const RispostaFinta ERRORE_500{500, {}, "<Error><Code>InternalError</Code><Message>guasto</Message></Error>"};

TEST_F(SalvataggioLocale, DecisioniInOrdineDiPercorso) {
  cfg_.fileGrandiAttivi = false;  // limit 100 MiB
  cfg_.caricamentiInParallelo = 1;  // items taken in queue order
  file("doc", "uguale.txt", "uguale");
  file("doc", "toccato.txt", "toccato");
  file_vuoto("doc", "grande-recente.bin", 60 * MIB);
  file_vuoto("doc", "al-limite.bin", 100 * MIB);
  file_vuoto("doc", "oltre.bin", 100 * MIB + 1);
  file_vuoto("doc", "oltre-invariato.bin", 300 * MIB);
  stato::Indice indice;
  int64_t adesso = scansione::millisecondi_dal_1970(*p_.ora);
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0], adesso - 3'600'000);  // all stored an hour ago
  indice.sorgenti["doc"].file.erase("al-limite.bin");
  indice.sorgenti["doc"].file.erase("oltre.bin");
  salva(indice);
  file("doc", "toccato.txt", "toccato", MTIME + 1);
  tempo(t() / "doc/grande-recente.bin", MTIME + 1);
  file("doc", "B-nuovo.txt", "nuovo");
  file("doc", "a/nuovo.txt", "nuovo in a");

  stato::Riepilogo r = esegui_ok();

  ASSERT_EQ(presi_.size(), 4u);
  // Byte order: upper case first, then "a/", "al-limite", "toccato".
  EXPECT_EQ(presi_[0].rel, "B-nuovo.txt");
  EXPECT_FALSE(presi_[0].nelIndice);
  EXPECT_EQ(presi_[1].rel, "a/nuovo.txt");
  EXPECT_EQ(presi_[2].rel, "al-limite.bin");
  EXPECT_EQ(presi_[2].size, 100 * MIB);
  EXPECT_FALSE(presi_[2].nelIndice);
  EXPECT_EQ(presi_[3].rel, "toccato.txt");
  EXPECT_TRUE(presi_[3].nelIndice);
  // The progress the threads met: this source's queue, phase "scansione".
  EXPECT_EQ(presi_[0].avanzamento.daFare, 4u);
  EXPECT_EQ(presi_[0].avanzamento.byteDaFare, 5 + 10 + 100 * MIB + 7);
  EXPECT_EQ(presi_[0].avanzamento.sorgente, "doc");
  EXPECT_EQ(presi_[0].avanzamento.fase, "scansione");
  EXPECT_EQ(presi_[0].avanzamento.iniziato, "2026-03-02T10:00:00+00:00");

  EXPECT_EQ(r.invariati, 2u);  // uguale.txt, and oltre-invariato.bin though over the limit
  EXPECT_EQ(r.rimandati, 1u);
  EXPECT_EQ(r.saltati, 1u);
  EXPECT_EQ(r.caricati, 4u);
  EXPECT_EQ(r.nuovi, 3u);
  EXPECT_EQ(r.avvisi, std::vector<std::string>{"doc/oltre.bin: 100 MB, sopra il limite di 100 MB"});
  EXPECT_TRUE(r.errori.empty());
  EXPECT_EQ(r.esito, "ok");
  EXPECT_EQ(r.quando, "2026-03-02T10:00:00+00:00");
  EXPECT_EQ(stato_->leggi().fase, "inattivo");
  EXPECT_FALSE(stato_->leggi().iniziato);

  // The index and the manifest hold what the worker recorded, the rest as it was.
  stato::Indice dopo = stato::carica_indice(PREFISSO);
  EXPECT_EQ(dopo.sorgenti["doc"].file.size(), 7u);
  EXPECT_EQ(dopo.sorgenti["doc"].file.count("oltre.bin"), 0u);
  EXPECT_EQ(dopo.sorgenti["doc"].file["B-nuovo.txt"].caricatoIl, 42);
  EXPECT_EQ(dopo.sorgenti["doc"].percorso, t() / "doc");
  EXPECT_EQ(manifest().sorgenti["doc"].file.size(), 7u);
}

TEST_F(SalvataggioLocale, CancellazioniCopianoPrimaDiCancellare) {
  for (const char* rel : {"resta", "b", "c", "d", "e"}) file("doc", rel, rel);
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  salva(indice);
  for (const char* rel : {"b", "c", "e"}) metti(fmt::format("p/attuale/doc/{}", rel), rel);  // d has no copy
  for (const char* rel : {"b", "c", "d", "e"}) fs::remove(fs::path(t() / "doc") / rel);
  const std::string timbro = stato::testo_compatto(*p_.ora);
  copione("PUT", "p/versioni/doc/c@" + timbro, ERRORE_500);
  copione("DELETE", "p/attuale/doc/e", RispostaFinta{403, {}, "<Error><Code>AccessDenied</Code><Message>vietato</Message></Error>"});

  stato::Riepilogo r = esegui_ok();

  // Every version first, then the deletions of what was copied.
  std::vector<std::string> attese = {"COPY p/attuale/doc/b -> p/versioni/doc/b@" + timbro};
  for (int i = 0; i < 5; ++i) {
    attese.push_back("COPY p/attuale/doc/c -> p/versioni/doc/c@" + timbro);  // the client's five attempts
  }
  attese.push_back("COPY p/attuale/doc/d -> p/versioni/doc/d@" + timbro);
  attese.push_back("COPY p/attuale/doc/e -> p/versioni/doc/e@" + timbro);
  attese.push_back("DELETE p/attuale/doc/b");
  attese.push_back("DELETE p/attuale/doc/d");
  attese.push_back("DELETE p/attuale/doc/e");
  attese.push_back("PUT p/manifest.tarvo");
  EXPECT_EQ(richieste(), attese);

  EXPECT_EQ(r.cancellati, 2u);  // b, and d that had no current copy
  EXPECT_EQ(r.errori, (std::vector<std::string>{"doc/c (cancellazione): R2 500 InternalError: guasto",
                                                 "doc/e (cancellazione): R2 403 AccessDenied: vietato"}));
  EXPECT_EQ(r.esito, "con errori");
  EXPECT_TRUE(esiste("p/versioni/doc/b@" + timbro));
  EXPECT_FALSE(esiste("p/attuale/doc/b"));
  EXPECT_TRUE(esiste("p/attuale/doc/c"));           // its copy failed: nothing deleted
  EXPECT_TRUE(esiste("p/versioni/doc/e@" + timbro));  // the version stays when the delete fails
  EXPECT_TRUE(esiste("p/attuale/doc/e"));
  // Failed paths stay in the index, so the next run tries again.
  stato::Indice dopo = stato::carica_indice(PREFISSO);
  std::set<std::string> tenuti;
  for (const auto& [rel, info] : dopo.sorgenti["doc"].file) tenuti.insert(rel);
  EXPECT_EQ(tenuti, (std::set<std::string>{"c", "e", "resta"}));
  EXPECT_EQ(messaggi_info(), (std::vector<std::string>{"cancellato doc/b (copia in versioni, " + timbro + ")",
                                                       "cancellato doc/d (copia in versioni, " + timbro + ")"}));
}

// The index file stops naming a vanished path before its current copy is
// deleted, so a run that dies afterwards never leaves an entry whose copy is
// gone (the file, back with the same size and time, would count unchanged
// for ever and never be stored again).
TEST_F(SalvataggioLocale, IndiceSulDiscoSenzaGliSparitiPrimaDiCancellarli) {
  cfg_.sorgenti.push_back(sorgente("dopo"));
  file("doc", "resta.txt", "r");
  file("doc", "x.txt", "x");
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  salva(indice);
  metti("p/attuale/doc/x.txt", "x");
  fs::rename(t() / "doc/x.txt", t() / "x.txt");  // moved away for a while
  file("dopo", "nuovo.txt", "n");
  std::vector<bool> nel_disco;  // at each DELETE of its current copy
  alla_richiesta_ = [&](const std::string& metodo, const std::string& chiave) {
    if (metodo == "DELETE" && chiave == "p/attuale/doc/x.txt") {
      nel_disco.push_back(stato::carica_indice(PREFISSO).sorgenti["doc"].file.count("x.txt") != 0);
    }
  };
  // The process is killed while the next source uploads: what the disk
  // holds then is where the next run starts.
  std::optional<stato::Indice> alla_morte;
  al_file_ = [&](const DaCaricare& d) {
    if (d.rel == "nuovo.txt") alla_morte = stato::carica_indice(PREFISSO);
  };
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.cancellati, 1u);
  EXPECT_EQ(nel_disco, std::vector<bool>{false});
  ASSERT_TRUE(alla_morte);
  EXPECT_EQ(alla_morte->sorgenti["doc"].file.count("x.txt"), 0u);
  EXPECT_EQ(alla_morte->sorgenti["doc"].file.count("resta.txt"), 1u);

  salva(*alla_morte);
  alla_richiesta_ = nullptr;
  al_file_ = nullptr;
  presi_.clear();
  fs::rename(t() / "x.txt", t() / "doc/x.txt");  // back, same size and time
  r = esegui_ok();
  EXPECT_TRUE(std::any_of(presi_.begin(), presi_.end(), [](const Preso& p) { return p.rel == "x.txt"; }))
      << "x.txt not stored again";
  EXPECT_EQ(r.invariati, 1u);  // resta.txt only
}

// When the index cannot be saved without them, no current copy is deleted:
// the versions made stay, the paths stay in the index and the manifest.
TEST_F(SalvataggioLocale, IndiceNonSalvatoNienteCancellato) {
  for (const char* rel : {"resta", "b", "c"}) file("doc", rel, rel);
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  salva(indice);
  for (const char* rel : {"b", "c"}) {
    metti(fmt::format("p/attuale/doc/{}", rel), rel);
    fs::remove(fs::path(t() / "doc") / rel);
  }
  const std::string timbro = stato::testo_compatto(*p_.ora);
  p_.indice_rifiutato = true;

  stato::Riepilogo r = esegui_ok();

  EXPECT_EQ(richieste(), (std::vector<std::string>{"COPY p/attuale/doc/b -> p/versioni/doc/b@" + timbro,
                                                   "COPY p/attuale/doc/c -> p/versioni/doc/c@" + timbro,
                                                   "PUT p/manifest.tarvo"}));
  EXPECT_EQ(r.cancellati, 0u);
  // The save before the deletions, then the one at the end.
  EXPECT_EQ(r.errori, (std::vector<std::string>{"indice: Permission denied (os error 13)",
                                                 "indice: Permission denied (os error 13)"}));
  EXPECT_TRUE(esiste("p/attuale/doc/b"));
  EXPECT_TRUE(esiste("p/attuale/doc/c"));
  auto m = manifest();
  EXPECT_EQ(m.sorgenti["doc"].file.count("b"), 1u);
  EXPECT_EQ(m.sorgenti["doc"].file.count("c"), 1u);
  EXPECT_TRUE(messaggi_info().empty());
}

// A vanished file recorded as larger than one copy may take is copied after
// the store has told its real size.
TEST_F(SalvataggioLocale, SparitoGrandeCopiatoSecondoLaSuaDimensione) {
  file("doc", "resta.txt", "r");
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  indice.sorgenti["doc"].file["grande.bin"] = stato::InfoFile{6 * (uint64_t{1} << 30), 1, SHA, 1};
  salva(indice);
  metti("p/attuale/doc/grande.bin", "in realtà piccolo");
  const std::string timbro = stato::testo_compatto(*p_.ora);
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(richieste(),
            (std::vector<std::string>{"HEAD p/attuale/doc/grande.bin",
                                      "COPY p/attuale/doc/grande.bin -> p/versioni/doc/grande.bin@" + timbro,
                                      "DELETE p/attuale/doc/grande.bin", "PUT p/manifest.tarvo"}));
  EXPECT_EQ(r.cancellati, 1u);
  EXPECT_TRUE(r.errori.empty()) << r.errori.front();
}

TEST_F(SalvataggioLocale, OltreLaSogliaNonCancellaNullaSenzaForza) {
  for (int i = 0; i < 30; ++i) file("doc", fmt::format("f{:02}", i), "x");
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  salva(indice);
  for (int i = 0; i < 21; ++i) fs::remove(fs::path(t() / "doc") / fmt::format("f{:02}", i));

  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.cancellati, 0u);
  EXPECT_EQ(r.avvisi, std::vector<std::string>{"doc: 21 file spariti su 30, sopra la soglia di sicurezza: non "
                                               "cancello nulla (usa --forza-cancellazioni se è voluto)"});
  EXPECT_EQ(richieste(), std::vector<std::string>{"PUT p/manifest.tarvo"});
  EXPECT_EQ(r.esito, "ok");

  r = esegui_ok(/*forza=*/true);
  EXPECT_EQ(r.cancellati, 21u);
  EXPECT_TRUE(r.avvisi.empty());
  EXPECT_EQ(stato::carica_indice(PREFISSO).sorgenti["doc"].file.size(), 9u);
}

// A folder the scan cannot read (another user's, chmod 000; an I/O error
// in the middle of its listing) keeps what the index and the manifest hold
// below it as they are: nothing there is uploaded, versioned or deleted,
// however few files the source has, and the warning says why. A source
// whose folder itself cannot be read deletes nothing. The rest of the source
// goes on as usual.
TEST_F(SalvataggioLocale, CartellaIlleggibileNonESparita) {
  struct Caso {
    const char* nome;
    std::set<std::string> non_elencabili, interrotte;  // below the source's folder ("" for itself)
    std::vector<std::string> avvisi;
    std::set<std::string> cancellati;  // of the files removed from the disk below
  };
  const std::string negato = "Permission denied (os error 13)", guasto = "Input/output error (os error 5)";
  const Caso casi[] = {
      {"sottocartella negata", {"chiusa"}, {}, {"doc/chiusa: " + negato}, {"via.txt"}},
      {"radice negata", {""}, {}, {"doc/.: " + negato}, {}},
      {"elenco interrotto", {}, {"chiusa"}, {"doc/chiusa: " + guasto}, {"via.txt"}},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    cartella_.emplace();
    p_.variabili["TARVO_STATO"] = t() / "stato";
    cfg_.sorgenti = {sorgente("doc")};
    const std::string radice = t() / "doc";
    auto sul_disco = [&](const std::set<std::string>& rel) {
      std::set<std::string> r;
      for (const std::string& x : rel) r.insert(x.empty() ? radice : pf::unisci(radice, x));
      return r;
    };
    p_.non_elencabili.clear();
    p_.interrotte.clear();
    for (const char* rel : {"aperta.txt", "via.txt", "chiusa/a.txt", "chiusa/b.txt", "chiusa/sotto/c.txt"}) {
      file("doc", rel, rel);
    }
    fs::create_symlink("../aperta.txt", t() / "doc/chiusa/l");
    stato::Indice indice;
    indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
    indice.sorgenti["doc"].collegamenti = {{"chiusa/l", "../aperta.txt"}, {"vecchio-l", "altrove"}};
    salva(indice);
    metti_manifest(indice);
    for (const auto& [rel, info] : indice.sorgenti["doc"].file) metti("p/attuale/doc/" + rel, rel);
    // Since the last run: one file gone, two changed (one of them where the
    // scan cannot look).
    fs::remove(t() / "doc/via.txt");
    file("doc", "aperta.txt", "aperta, cambiata", MTIME + 5);
    file("doc", "chiusa/b.txt", "cambiata anche lei", MTIME + 5);
    p_.non_elencabili = sul_disco(c.non_elencabili);
    p_.interrotte = sul_disco(c.interrotte);
    presi_.clear();
    std::size_t richieste_prima = richieste().size();
    const std::string timbro = stato::testo_compatto(*p_.ora);

    stato::Riepilogo r = esegui_ok();

    EXPECT_EQ(r.avvisi, c.avvisi);
    EXPECT_EQ(r.esito, "ok");
    EXPECT_EQ(r.cancellati, c.cancellati.size());
    std::vector<std::string> attese;
    for (const std::string& rel : c.cancellati) {
      attese.push_back(fmt::format("COPY p/attuale/doc/{0} -> p/versioni/doc/{0}@{1}", rel, timbro));
    }
    for (const std::string& rel : c.cancellati) attese.push_back("DELETE p/attuale/doc/" + rel);
    attese.push_back("PUT p/manifest.tarvo");
    auto tutte = richieste();
    EXPECT_EQ(std::vector<std::string>(tutte.begin() + static_cast<std::ptrdiff_t>(richieste_prima), tutte.end()),
              attese);
    std::vector<std::string> presi;
    for (const Preso& p : presi_) presi.push_back(p.rel);
    // Only what the scan could read is uploaded.
    EXPECT_EQ(presi, c.non_elencabili.count("") ? std::vector<std::string>{}
                                               : std::vector<std::string>{"aperta.txt"});

    // The index and the manifest keep every entry and link below what could
    // not be read, as they were.
    for (const stato::IndiceSorgente& dopo : {stato::carica_indice(PREFISSO).sorgenti["doc"],
                                              manifest().sorgenti["doc"]}) {
      for (const char* rel : {"chiusa/a.txt", "chiusa/b.txt", "chiusa/sotto/c.txt"}) {
        ASSERT_EQ(dopo.file.count(rel), 1u) << rel;
        EXPECT_EQ(dopo.file.at(rel).mtimeMs, MTIME) << rel;
        EXPECT_EQ(dopo.file.at(rel).sha256, SHA) << rel;
      }
      EXPECT_EQ(dopo.file.count("via.txt"), 1 - c.cancellati.count("via.txt"));
      std::vector<std::string> collegamenti;
      for (const auto& l : dopo.collegamenti) collegamenti.push_back(l.rel + " -> " + l.destinazione);
      // The old link the scan no longer finds goes, unless nothing could be read.
      std::vector<std::string> attesi = {"chiusa/l -> ../aperta.txt"};
      if (c.non_elencabili.count("")) attesi.push_back("vecchio-l -> altrove");
      EXPECT_EQ(collegamenti, attesi);
    }
  }
}

// The new-PC start: an index with no source starts from the manifest.
TEST_F(SalvataggioLocale, IndiceVuotoParteDalManifest) {
  file("doc", "uguale.txt", "uguale");
  file("doc", "diverso.txt", "diverso");
  stato::Indice vecchio;
  vecchio.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  vecchio.sorgenti["doc"].percorso = "C:\\Users\\altro\\doc";
  vecchio.sorgenti["doc"].file["diverso.txt"].size = 3;
  vecchio.sorgenti["doc"].file["solo-di-la.txt"] = stato::InfoFile{1, 1, SHA, 1};
  vecchio.sorgenti["dell-altro-pc"].percorso = "C:\\Users\\altro\\foto";
  vecchio.sorgenti["dell-altro-pc"].file["gatto.jpg"] = stato::InfoFile{9, 9, SHA, 9};
  metti_manifest(vecchio);

  stato::Riepilogo r = esegui_ok();

  EXPECT_EQ(r.invariati, 1u);
  ASSERT_EQ(presi_.size(), 1u);
  EXPECT_EQ(presi_[0].rel, "diverso.txt");
  EXPECT_TRUE(presi_[0].nelIndice);  // a changed file: its stored copy gets a version
  // solo-di-la.txt may be what this PC has not restored yet: it stays.
  EXPECT_EQ(r.cancellati, 0u);
  EXPECT_EQ(r.avvisi, std::vector<std::string>{
                          "sorgente doc: primo giro da questo PC, nessuna cancellazione (1 file spariti)"});
  auto m = manifest();
  ASSERT_EQ(m.sorgenti.count("dell-altro-pc"), 1u);
  EXPECT_EQ(m.sorgenti["dell-altro-pc"].file.count("gatto.jpg"), 1u);
  EXPECT_EQ(m.sorgenti["doc"].percorso, t() / "doc");
  EXPECT_EQ(stato::carica_indice(PREFISSO).sorgenti.size(), 2u);
  EXPECT_EQ(m.sorgenti["doc"].file.count("solo-di-la.txt"), 1u);
  EXPECT_EQ(messaggi_info(), (std::vector<std::string>{
                                 "indice locale vuoto: riparto dal manifest del bucket (2 sorgenti)",
                             }));
}

// The first run of a new PC deletes nothing, forced or not; from its own
// index the next runs apply the usual rules.
TEST_F(SalvataggioLocale, PrimoGiroDaQuestoPcNonCancella) {
  file("doc", "qui.txt", "q");
  stato::Indice vecchio;
  vecchio.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  for (int i = 0; i < 25; ++i) {
    vecchio.sorgenti["doc"].file[fmt::format("la-{:02}.txt", i)] = stato::InfoFile{1, 1, SHA, 1};
    metti(fmt::format("p/attuale/doc/la-{:02}.txt", i), "x");
  }
  metti_manifest(vecchio);
  const std::string soglia =
      "doc: 25 file spariti su 26, sopra la soglia di sicurezza: non cancello nulla (usa --forza-cancellazioni se è "
      "voluto)";
  auto nessuna_cancellazione = [this] {
    for (const std::string& q : richieste()) {
      EXPECT_FALSE(q.starts_with("COPY") || q.starts_with("DELETE")) << q;
    }
  };

  // Beyond the threshold the threshold says so, as always.
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.avvisi, std::vector<std::string>{soglia});
  EXPECT_EQ(r.cancellati, 0u);
  // Forced, a run that starts from the manifest still deletes nothing.
  ASSERT_TRUE(fs::remove(stato::percorso_indice(PREFISSO)));
  r = esegui_ok(/*forza=*/true);
  EXPECT_EQ(r.avvisi, std::vector<std::string>{
                          "sorgente doc: primo giro da questo PC, nessuna cancellazione (25 file spariti)"});
  EXPECT_EQ(r.cancellati, 0u);
  EXPECT_EQ(r.esito, "ok");
  nessuna_cancellazione();
  EXPECT_EQ(manifest().sorgenti["doc"].file.size(), 26u);

  // The next run starts from this PC's index.
  r = esegui_ok();
  EXPECT_EQ(r.avvisi, std::vector<std::string>{soglia});
  r = esegui_ok(/*forza=*/true);
  EXPECT_TRUE(r.avvisi.empty());
  EXPECT_EQ(r.cancellati, 25u);
  EXPECT_FALSE(esiste("p/attuale/doc/la-00.txt"));
}

TEST_F(SalvataggioLocale, PartenzaSenzaIndiceSecondoIlBucket) {
  struct Caso {
    const char* nome;
    std::optional<std::string> corpo;      // the manifest object; none: absent
    std::optional<RispostaFinta> risposta;  // scripted answer to its GET
    std::string errore;                     // empty: the run goes on, from nothing
  };
  const Caso casi[] = {
      {"nessun manifest", std::nullopt, std::nullopt, ""},
      {"altra chiave", cifratura::cifra_buffer(cifratura::Chiave{}, "{}"), std::nullopt,
       "verifica fallita: chiave sbagliata o file alterato"},
      {"non un contenitore", std::string("ciao, non sono cifrato"), std::nullopt,
       "non è un file Tarvo (intestazione errata)"},
      {"JSON estraneo", cifratura::cifra_buffer(chiave_, "true"), std::nullopt,
       ripristino::interpreta_manifest("true").errore()},
      {"guasto del bucket", std::nullopt, ERRORE_500, "R2 500 InternalError: guasto"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    file("doc", "a.txt", "a");
    if (c.corpo) metti(ripristino::chiave_manifest(PREFISSO), *c.corpo);
    if (c.risposta) copione("GET", ripristino::chiave_manifest(PREFISSO), *c.risposta);

    auto r = esegui();
    if (c.errore.empty()) {
      ASSERT_TRUE(r) << r.errore();
      EXPECT_EQ(presi_.size(), 1u);
      EXPECT_FALSE(presi_[0].nelIndice);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore(), "manifest: " + c.errore);
    // Nothing changed: no upload, no write to the bucket, no index, no progress.
    EXPECT_TRUE(presi_.empty());
    for (const std::string& q : richieste()) EXPECT_TRUE(q.starts_with("GET ")) << q;
    EXPECT_FALSE(fs::exists(stato::percorso_indice(PREFISSO)));
    EXPECT_EQ(stato_->leggi(), stato::Avanzamento{});
  }
}

TEST_F(SalvataggioLocale, ConUnIndiceIlManifestNonVieneLetto) {
  file("doc", "a.txt", "a");
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  salva(indice);
  copione("GET", ripristino::chiave_manifest(PREFISSO), ERRORE_500);
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.invariati, 1u);
  EXPECT_EQ(richieste(), std::vector<std::string>{"PUT p/manifest.tarvo"});
}

TEST_F(SalvataggioLocale, SorgentiCheNonSiToccano) {
  // doc: active; spenta: inactive with files gone; assente: folder missing;
  // un-file: a file where the folder should be; doc again: a repeated name.
  file("doc", "a.txt", "a");
  config::Sorgente spenta = sorgente("spenta");
  spenta.attiva = false;
  file("spenta", "x.txt", "x");
  config::Sorgente assente = sorgente("assente");
  file("assente", "y.txt", "y");
  config::Sorgente un_file = sorgente("un-file");
  file("un-file", "z.txt", "z");
  stato::Indice indice;
  for (const auto& s : {spenta, assente, un_file}) indice.sorgenti[s.nome] = come_ora(s);
  salva(indice);
  fs::remove_all(t() / "spenta");
  fs::remove_all(t() / "assente");
  fs::remove_all(t() / "un-file");
  prove::scrivi(t() / "un-file", "non una cartella");
  config::Sorgente ripetuta = sorgente("altra");
  ripetuta.nome = "doc";
  file("altra", "b.txt", "b");
  cfg_.sorgenti = {cfg_.sorgenti[0], spenta, assente, un_file, ripetuta};

  stato::Riepilogo r = esegui_ok();

  ASSERT_EQ(presi_.size(), 1u);
  EXPECT_EQ(presi_[0].rel, "a.txt");
  EXPECT_EQ(r.cancellati, 0u);
  EXPECT_EQ(r.avvisi, (std::vector<std::string>{
                          fmt::format("sorgente assente: cartella assente ({}), nessuna cancellazione", t() / "assente"),
                          fmt::format("sorgente un-file: cartella assente ({}), nessuna cancellazione", t() / "un-file"),
                          fmt::format("sorgente doc: nome già usato da un'altra sorgente, la cartella {} non viene "
                                      "salvata",
                                      t() / "altra"),
                      }));
  EXPECT_EQ(r.esito, "ok");
  EXPECT_EQ(richieste(), std::vector<std::string>{"PUT p/manifest.tarvo"});
  // Their entries stay whole, in the index and in the manifest.
  auto m = manifest();
  for (const char* nome : {"spenta", "assente", "un-file"}) {
    EXPECT_EQ(m.sorgenti[nome].file.size(), 1u) << nome;
    EXPECT_EQ(m.sorgenti[nome].percorso, t() / nome) << nome;
  }
  EXPECT_EQ(m.sorgenti["doc"].file.count("b.txt"), 0u);
}

TEST_F(SalvataggioLocale, ThreadPerSorgente) {
  struct Caso {
    uint64_t chiesti;
    int file;
    int lavoratori;
  };
  const Caso casi[] = {{1, 5, 1}, {4, 2, 2}, {200, 100, 64}, {3, 0, 0}, {0, 3, 1}, {8, 8, 8}};
  for (const Caso& c : casi) {
    SCOPED_TRACE(fmt::format("{} thread, {} file", c.chiesti, c.file));
    TearDown();
    SetUp();
    cfg_.caricamentiInParallelo = c.chiesti;
    for (int i = 0; i < c.file; ++i) file("doc", fmt::format("f{:03}", i), "x");
    stato::Riepilogo r = esegui_ok();
    EXPECT_EQ(lavoratori_.load(), c.lavoratori);
    EXPECT_EQ(r.caricati, static_cast<uint64_t>(c.file));
  }
}

TEST_F(SalvataggioLocale, UscitaPrimaDelGiro) {
  file("doc", "a.txt", "a");
  stato::Indice indice;
  indice.sorgenti["vecchia"].percorso = "/altrove";
  salva(indice);
  stato_->uscita = true;
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(lavoratori_.load(), 0);
  EXPECT_EQ(r.esito, "interrotto");
  EXPECT_EQ(richieste(), std::vector<std::string>{"PUT p/manifest.tarvo"});
  EXPECT_EQ(stato::carica_indice(PREFISSO).sorgenti.count("doc"), 0u);
  EXPECT_EQ(stato_->leggi().fase, "inattivo");
}

TEST_F(SalvataggioLocale, UscitaDopoIThreadDiUnaSorgente) {
  cfg_.sorgenti.push_back(sorgente("seconda"));
  file("doc", "nuovo.txt", "n");
  file("doc", "sparito.txt", "s");
  file("seconda", "b.txt", "b");
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  indice.sorgenti["doc"].file.erase("nuovo.txt");
  salva(indice);
  fs::remove(t() / "doc/sparito.txt");
  metti("p/attuale/doc/sparito.txt", "s");
  al_file_ = [this](const DaCaricare&) { stato_->uscita = true; };

  stato::Riepilogo r = esegui_ok();

  EXPECT_EQ(r.esito, "interrotto");
  EXPECT_EQ(r.caricati, 1u);
  EXPECT_EQ(r.cancellati, 0u);  // the deletions of the source in progress are skipped
  EXPECT_TRUE(esiste("p/attuale/doc/sparito.txt"));
  ASSERT_EQ(presi_.size(), 1u);  // the second source never starts
  stato::Indice dopo = stato::carica_indice(PREFISSO);
  EXPECT_EQ(dopo.sorgenti.count("seconda"), 0u);
  EXPECT_EQ(dopo.sorgenti["doc"].file.count("nuovo.txt"), 1u);  // what was stored before the stop is kept
  EXPECT_EQ(dopo.sorgenti["doc"].file.count("sparito.txt"), 1u);
  EXPECT_EQ(manifest().sorgenti["doc"].file.count("nuovo.txt"), 1u);
}

TEST_F(SalvataggioLocale, IndiceEManifestNonScritti) {
  file("doc", "a.txt", "a");
  p_.indice_rifiutato = true;
  copione("PUT", "p/manifest.tarvo", ERRORE_500);
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.errori, (std::vector<std::string>{"indice: Permission denied (os error 13)",
                                                 "manifest: R2 500 InternalError: guasto"}));
  EXPECT_EQ(r.esito, "con errori");
  EXPECT_EQ(r.caricati, 1u);
}

TEST_F(SalvataggioLocale, SoloIlManifestFallito) {
  file("doc", "a.txt", "a");
  copione("PUT", "p/manifest.tarvo", ERRORE_500);
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.errori, std::vector<std::string>{"manifest: R2 500 InternalError: guasto"});
  EXPECT_EQ(r.esito, "con errori");
  EXPECT_TRUE(fs::exists(stato::percorso_indice(PREFISSO)));
}

TEST_F(SalvataggioLocale, VociIlleggibiliDiventanoAvvisi) {
  file("doc", "a.txt", "a");
  prove::scrivi(t() / "doc/caff\xE8.txt", "latin-1");
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.avvisi, std::vector<std::string>{
                          "doc/caff\xEF\xBF\xBD.txt: Invalid or incomplete multibyte or wide character (os error 84)"});
  EXPECT_EQ(r.caricati, 1u);
}

// Versions are named after the run's stamp in whole seconds, and a run
// never takes a stamp already used on its state folder: it neither sleeps
// nor trusts the clock for it. Only when its stamp cannot be kept for the
// next run does a run that made versions end once the clock's stamp has
// moved on, sleeping through the platform (here a clock that moves only
// when slept on, or not at all).
TEST_F(SalvataggioLocale, IlGiroFinisceDopoIlSuoSecondo) {
  using std::chrono::nanoseconds;
  using namespace std::chrono_literals;
  struct Caso {
    const char* nome;
    pf::Istante inizio;
    bool sparito;  // a vanished file makes a version
    bool avanza;
    std::vector<nanoseconds> sonni;  // when the stamp cannot be kept
  };
  const pf::Istante ORA = prove::istante(2026, 3, 2, 10, 0, 0);
  const Caso casi[] = {
      {"all'inizio del secondo", ORA, true, true, {1s}},
      {"a tre quarti", ORA + 750ms, true, true, {250ms}},
      {"nessuna versione", ORA, false, true, {}},
      {"orologio fermo", ORA, true, false, {1s, 100ms}},  // about a second, then it gives up
  };
  for (bool conservato : {true, false}) {
    for (const Caso& c : casi) {
      SCOPED_TRACE(std::string(c.nome) + (conservato ? "" : ", timbro non conservato"));
      TearDown();
      SetUp();
      p_.ora = c.inizio;
      p_.sonno_avanza = c.avanza;
      p_.timbro_rifiutato = !conservato;
      file("doc", "resta.txt", "r");
      file("doc", "via.txt", "v");
      stato::Indice indice;
      indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
      salva(indice);
      if (c.sparito) fs::remove(t() / "doc/via.txt");
      const std::string timbro = stato::testo_compatto(c.inizio);
      const std::size_t prima = p_.sonni().size();  // the platform outlives the cases
      auto r = esegui();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->cancellati, c.sparito ? 1u : 0u);
      auto sonni = p_.sonni();
      EXPECT_EQ(std::vector<nanoseconds>(sonni.begin() + static_cast<std::ptrdiff_t>(prima), sonni.end()),
                conservato ? std::vector<nanoseconds>{} : c.sonni);
      if (conservato) {
        EXPECT_TRUE(r->errori.empty()) << r->errori.front();
        EXPECT_EQ(prove::leggi(stato::percorso_stato(FILE_TIMBRO)), timbro + "\n");
      } else {
        EXPECT_EQ(r->errori, std::vector<std::string>{"timbro delle versioni: " + pf::testo_errore(13)});
        if (c.sparito && c.avanza) {
          EXPECT_NE(stato::ora_compatta(), timbro);
        }
      }
      EXPECT_EQ(r->quando, stato::testo_rfc3339(c.inizio));  // the record tells when the work ended
    }
  }
}

// Two runs whose stamps the clock would make equal (it stood still, or was
// set back across the first run: a time correction, a PC whose hardware
// clock keeps local time) keep both versions: the second run takes the
// second after the first's stamp, kept in the state folder.
TEST_F(SalvataggioLocale, DueGiriDiSeguitoTengonoLeLoroVersioni) {
  using namespace std::chrono_literals;
  const pf::Istante ORA = prove::istante(2026, 3, 2, 10, 0, 0);
  struct Caso {
    const char* nome;
    pf::Istante secondo_giro;  // the clock of the second run
    std::string timbro_atteso;
  };
  const Caso casi[] = {
      {"orologio fermo", ORA, "2026-03-02T10-00-01Z"},
      {"stesso secondo", ORA + 999ms, "2026-03-02T10-00-01Z"},
      {"un'ora indietro", ORA - 1h, "2026-03-02T10-00-01Z"},
      {"un'ora avanti", ORA + 1h, "2026-03-02T11-00-00Z"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    TearDown();
    SetUp();
    p_.ora = ORA;
    file("doc", "resta.txt", "r");
    file("doc", "f.txt", "A");
    stato::Indice indice;
    indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
    salva(indice);
    metti("p/attuale/doc/f.txt", "contenuto A");
    fs::remove(t() / "doc/f.txt");
    ASSERT_EQ(esegui_ok().cancellati, 1u);
    const std::string primo = prove::leggi(stato::percorso_stato(FILE_TIMBRO));
    EXPECT_EQ(primo, "2026-03-02T10-00-00Z\n");
    // f.txt came back and was stored with other content; now it goes again.
    stato::Indice dopo = stato::carica_indice(PREFISSO);
    dopo.sorgenti["doc"].file["f.txt"] = stato::InfoFile{1, MTIME, SHA, 1};
    salva(dopo);
    metti("p/attuale/doc/f.txt", "contenuto B");
    p_.ora = c.secondo_giro;
    ASSERT_EQ(esegui_ok().cancellati, 1u);
    EXPECT_EQ(prove::leggi(stato::percorso_stato(FILE_TIMBRO)), c.timbro_atteso + "\n");
    auto versione = [&](const std::string& timbro) {
      auto o = client_->scarica_oggetto("p/versioni/doc/f.txt@" + timbro);
      return o ? o.valore() : "assente: " + o.errore().descrivi();
    };
    EXPECT_EQ(versione("2026-03-02T10-00-00Z"), "contenuto A");
    EXPECT_EQ(versione(c.timbro_atteso), "contenuto B");
    EXPECT_EQ(messaggi_info().back(), "cancellato doc/f.txt (copia in versioni, " + c.timbro_atteso + ")");
  }
}

// A kept stamp that cannot be read is not one that was never kept: the run
// says so and waits as when its stamp cannot be kept, and leaves the file
// as it is, so that a later stamp it holds (the clock was set back since)
// still counts once it can be read again.
TEST_F(SalvataggioLocale, TimbroIlleggibileNonVieneSovrascritto) {
  using namespace std::chrono_literals;
  const pf::Istante ORA = prove::istante(2026, 3, 2, 10, 0, 0);
  p_.ora = ORA;
  p_.sonno_avanza = true;
  file("doc", "resta.txt", "r");
  file("doc", "via.txt", "v");
  stato::Indice indice;
  indice.sorgenti["doc"] = come_ora(cfg_.sorgenti[0]);
  salva(indice);
  fs::create_directories(stato::cartella_stato());
  prove::scrivi(stato::percorso_stato(FILE_TIMBRO), "2026-03-02T11-00-00Z\n");
  fs::remove(t() / "doc/via.txt");
  p_.timbro_illeggibile = true;
  const std::size_t prima = p_.sonni().size();
  auto r = esegui();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cancellati, 1u);
  EXPECT_EQ(r->errori, std::vector<std::string>{"timbro delle versioni: " + pf::testo_errore(EIO)});
  auto sonni = p_.sonni();
  EXPECT_EQ(std::vector<std::chrono::nanoseconds>(sonni.begin() + static_cast<std::ptrdiff_t>(prima), sonni.end()),
            std::vector<std::chrono::nanoseconds>{1s});
  EXPECT_EQ(prove::leggi(stato::percorso_stato(FILE_TIMBRO)), "2026-03-02T11-00-00Z\n");
  // Readable again, it still decides the next run's stamp.
  p_.timbro_illeggibile = false;
  esegui_ok();
  EXPECT_EQ(prove::leggi(stato::percorso_stato(FILE_TIMBRO)), "2026-03-02T11-00-01Z\n");
}

// What the state folder keeps of the last stamp decides only when it is a
// stamp and not earlier than the clock's second.
TEST(TimbroDelGiro, IlPiuTardiTraOraEUnSecondoDopoLUltimo) {
  using namespace std::chrono_literals;
  const pf::Istante ORA = prove::istante(2026, 3, 2, 10, 0, 0);
  struct Caso {
    std::optional<std::string_view> ultimo;
    pf::Istante adesso;
    const char* atteso;
  };
  const Caso casi[] = {
      {std::nullopt, ORA + 999ms, "2026-03-02T10-00-00Z"},
      {"2026-03-02T09-59-58Z", ORA, "2026-03-02T10-00-00Z"},
      {"2026-03-02T09-59-59Z", ORA, "2026-03-02T10-00-00Z"},
      {"2026-03-02T10-00-00Z", ORA + 500ms, "2026-03-02T10-00-01Z"},
      {"2026-03-02T11-00-00Z", ORA, "2026-03-02T11-00-01Z"},
      {"2026-12-31T23-59-59Z", ORA, "2027-01-01T00-00-00Z"},
      {"", ORA, "2026-03-02T10-00-00Z"},
      {"non un timbro", ORA, "2026-03-02T10-00-00Z"},
      {"2026-03-02T11-00-00Z\n", ORA, "2026-03-02T10-00-00Z"},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(timbro_dopo(c.ultimo, c.adesso), c.atteso) << c.ultimo.value_or("(nessuno)");
  }
}

TEST_F(SalvataggioLocale, SecondiECpuMedia) {
  file("doc", "a.txt", "a");
  p_.cpu_processo = uint64_t{10'000'000};
  p_.processori = 4;
  al_file_ = [this](const DaCaricare&) {
    p_.monotono += std::chrono::seconds(10);
    p_.cpu_processo = uint64_t{60'000'000};  // 5 s of processor time since the start
  };
  stato::Riepilogo r = esegui_ok();
  EXPECT_EQ(r.secondi, 10u);
  EXPECT_EQ(r.cpuMediaPercento, 13u);

  // A clock gone back and a failed reading count as nothing.
  al_file_ = [this](const DaCaricare&) {
    p_.monotono -= std::chrono::seconds(30);
    p_.cpu_processo = fallimento(pf::errore_sistema(5));
  };
  file("doc", "a.txt", "cambiato");
  r = esegui_ok();
  EXPECT_EQ(r.secondi, 0u);
  EXPECT_EQ(r.cpuMediaPercento, 0u);
}

}  // namespace
}  // namespace motore::salvataggio
