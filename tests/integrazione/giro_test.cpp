// Whole runs against the local S3 server: in this process through
// stato::esegui_giro, and from outside through tarvo-cli salva with its
// exit codes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "integrazione/s3_locale.hpp"
#include "motore/ai/sorgenti.hpp"
#include "motore/stato/blocco.hpp"
#include "motore/stato/giro.hpp"
#include "supporto/cli.hpp"
#include "supporto/segreti.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using V = std::vector<std::string>;

// The run's home, state and configuration in one PostoCli, reached both by
// this process (through the fake platform's variables and folders) and by a
// tarvo-cli started in it.
class GiroReale : public prove::ConServerS3 {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) {
      posto.extra[v] = std::getenv(v);
      finta.variabili[v] = std::getenv(v);
    }
    for (const auto& [nome, valore] : posto.ambiente()) finta.variabili[nome] = valore;
    finta.cartelle[pf::CartellaNota::Profilo] = posto.percorso("casa");
    finta.cartelle[pf::CartellaNota::DatiLocali] = posto.percorso("casa/.local/share");
    finta.cartelle[pf::CartellaNota::DatiRoaming] = posto.percorso("casa/.config");
    finta.cartelle[pf::CartellaNota::Documenti] = posto.percorso("casa/Documents");
    sostituto.emplace(finta);
    client.emplace(nuovo_client());
    doc = posto.percorso("doc");
    fs::create_directories(doc);
    configura();
    salva_segreti(s3_->secret_key);
  }
  void TearDown() override {
    client.reset();
    sostituto.reset();
  }

  void configura(const std::string& altro = "") {
    prove::scrivi(posto.config(), fmt::format(R"({{"bucket":"{}","prefisso":"{}","sorgenti":[)"
                                              R"({{"nome":"doc","percorso":"{}"}}]{}}})",
                                              s3_->bucket, prefisso_, doc, altro));
  }
  void salva_segreti(const std::string& secret) const {
    prove::salva_segreti({s3_->access_key, secret, s3_->endpoint, s3_->bucket + "/" + prefisso_, 42});
  }
  void segnala(const std::string& tipo, const std::string& percorso) {
    fs::create_directories(posto.stato());
    std::ofstream(posto.stato("segnalazioni.jsonl"), std::ios::app)
        << R"({"tipo":")" << tipo << R"(","percorso":")" << percorso
        << R"(","da":"claude","quando":"2026-05-01T11:59:00+00:00"})" << "\n";
  }

  // The current copies in the bucket, relative to the prefix's "attuale/".
  std::set<std::string> attuali() const {
    std::set<std::string> r;
    auto elenco = client->elenca_oggetti(prefisso_ + "attuale/");
    EXPECT_TRUE(elenco) << elenco.errore().descrivi();
    if (!elenco) return r;
    for (const auto& [chiave, dimensione] : *elenco) r.insert(chiave.substr(prefisso_.size() + 8));
    return r;
  }
  // Every object under the prefix with its size.
  std::vector<std::pair<std::string, uint64_t>> oggetti() const {
    auto elenco = client->elenca_oggetti(prefisso_);
    EXPECT_TRUE(elenco) << elenco.errore().descrivi();
    return elenco ? *elenco : std::vector<std::pair<std::string, uint64_t>>{};
  }
  static V righe(const std::string& testo) {
    V r;
    for (std::size_t da = 0; da < testo.size();) {
      std::size_t fine = testo.find('\n', da);
      // Without the time: "{level:<5} {message}".
      r.push_back(testo.substr(da + 25, fine - da - 25));
      da = fine + 1;
    }
    return r;
  }

  prove::PostoCli posto;
  prove::PiattaformaFinta finta;
  std::optional<pf::Sostituto> sostituto;
  std::optional<r2::ClientR2> client;
  std::string doc;
};

TEST_F(GiroReale, SegnalazioniSalvateNelloStessoGiro) {
  prove::scrivi(doc + "/a.txt", "configurata");
  std::string progetto = posto.percorso("progetto");
  fs::create_directories(progetto + "/src");
  prove::scrivi(progetto + "/src/main.cpp", "int main() {}\n");
  std::string sparso = posto.percorso("sparso/nota.md");
  fs::create_directories(posto.percorso("sparso"));
  prove::scrivi(sparso, "# nota\n");
  prove::scrivi(posto.percorso("sparso/altro.md"), "non segnalato");
  segnala("cartella", progetto);
  segnala("file", sparso);

  auto condiviso = std::make_shared<StatoCondiviso>();
  condiviso->uscita = true;  // a stop asked before the run does not stop it
  EsitoGiro e = esegui_giro(condiviso, false);
  ASSERT_TRUE(e) << e.errore();
  ASSERT_TRUE(e->has_value());
  const Riepilogo& r = **e;
  EXPECT_EQ(r.esito, "ok");
  EXPECT_EQ(r.errori, V{});
  EXPECT_EQ(r.caricati, 3u);
  EXPECT_EQ(r.nuovi, 3u);

  std::string cartella_ai = ai::nome_sorgente_cartella(progetto, pf::Forma::Posix);
  EXPECT_EQ(attuali(), (std::set<std::string>{"doc/a.txt", cartella_ai + "/src/main.cpp",
                                              "ai-file/" + sparso.substr(sparso.find_first_not_of('/'))}));
  // Consumed, and the record written.
  EXPECT_FALSE(fs::exists(posto.stato("segnalazioni.jsonl")));
  EXPECT_EQ(prove::leggi(posto.stato("ultimo-giro.json")), testo_indentato(r));
  V log = righe(prove::leggi(posto.stato("log/" + std::string(finta.uscita().front(), 0, 10) + ".log")));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "INFO  2 percorsi nuovi segnalati dalle AI");
  EXPECT_EQ(log[1], "INFO  giro iniziato (bucket " + s3_->bucket + ", prefisso " + prefisso_ + ")");
  EXPECT_EQ(log.back(), "INFO  " + testo_fine_giro(r));
}

TEST_F(GiroReale, SalvaDaFuori) {
  for (int i = 0; i < 30; ++i) prove::scrivi(doc + fmt::format("/f{:02}.txt", i), fmt::format("file {}", i));

  // A first run: exit 0, the run's log lines the only output (one per
  // file stored between the start and the end).
  prove::EsitoProcesso e = posto.esegui({"salva"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(e.errori, "");
  V log = righe(e.uscita);
  ASSERT_EQ(log.size(), 32u) << e.uscita;
  EXPECT_EQ(log.front(), "INFO  giro iniziato (bucket " + s3_->bucket + ", prefisso " + prefisso_ + ")");
  EXPECT_TRUE(log.back().starts_with("INFO  giro finito: caricati 30 (30 nuovi, 0.0 MB), invariati 0,")) << log.back();
  for (std::size_t i = 1; i + 1 < log.size(); ++i) EXPECT_TRUE(log[i].starts_with("INFO  caricato doc/f")) << log[i];
  EXPECT_EQ(attuali().size(), 30u);
  // The manifest names the PC: a Linux session sets no COMPUTERNAME, so
  // its host name.
  std::string host = prove::leggi("/proc/sys/kernel/hostname");
  host = host.substr(0, host.find('\n'));
  e = posto.esegui({"elenco"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  std::string testa = e.uscita.substr(0, e.uscita.find('\n'));
  EXPECT_TRUE(testa.starts_with("Manifest aggiornato ") && testa.ends_with(" (" + host + ")")) << testa;

  // 25 of 30 files gone is beyond the threshold: a warning (exit 0), and
  // nothing deleted.
  for (int i = 0; i < 25; ++i) fs::remove(doc + fmt::format("/f{:02}.txt", i));
  e = posto.esegui({"salva"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(righe(e.errori),
            V{"WARN  doc: 25 file spariti su 30, sopra la soglia di sicurezza: non cancello nulla (usa "
              "--forza-cancellazioni se è voluto)"});
  EXPECT_EQ(attuali().size(), 30u);

  // Forced: the flag counts by its presence, whatever follows it.
  e = posto.esegui({"salva", "--forza-cancellazioni", "false"});
  EXPECT_EQ(e.codice, 0) << e.errori;
  EXPECT_EQ(attuali().size(), 5u);
  auto ultimo = leggi_ultimo_giro();
  ASSERT_TRUE(ultimo);
  EXPECT_EQ(ultimo->cancellati, 25u);

  // Another run holds the lock: the busy line, exit 0, and neither an
  // object nor a record touched.
  auto prima = oggetti();
  std::string record = prove::leggi(posto.stato("ultimo-giro.json"));
  std::string storico = prove::leggi(posto.stato("storico.jsonl"));
  prove::scrivi(doc + "/nuovo.txt", "nuovo");
  {
    BloccoGiro altro = prendi_blocco_giro();
    ASSERT_EQ(altro.stato, BloccoGiro::Stato::Preso);
    e = posto.esegui({"salva", "--forza-cancellazioni"});
    EXPECT_EQ(e.codice, 0);
    EXPECT_EQ(righe(e.uscita), V{"INFO  " + std::string(GIRO_GIA_IN_CORSO)});
    EXPECT_EQ(e.errori, "");
  }
  EXPECT_EQ(oggetti(), prima);
  EXPECT_EQ(prove::leggi(posto.stato("ultimo-giro.json")), record);
  EXPECT_EQ(prove::leggi(posto.stato("storico.jsonl")), storico);

  // A run whose uploads fail (the secret no longer signs): exit 2.
  salva_segreti("non-questo");
  e = posto.esegui({"salva"});
  EXPECT_EQ(e.codice, 2) << e.uscita << e.errori;
  ultimo = leggi_ultimo_giro();
  ASSERT_TRUE(ultimo);
  EXPECT_EQ(ultimo->esito, "con errori");
  EXPECT_FALSE(ultimo->errori.empty());
  EXPECT_GT(prove::leggi(posto.stato("storico.jsonl")).size(), storico.size());
}

TEST_F(GiroReale, PcNuovoConManifestIlleggibile) {
  prove::scrivi(doc + "/a.txt", "a");
  prove::EsitoProcesso e = posto.esegui({"salva"});
  ASSERT_EQ(e.codice, 0) << e.errori;

  // A new PC on the same bucket, whose secret no longer signs: it must start
  // from the manifest, cannot read it, and stops without a record.
  prove::PostoCli nuovo;
  nuovo.extra = posto.extra;
  finta.variabili["TARVO_STATO"] = nuovo.stato();
  finta.cartelle[pf::CartellaNota::DatiLocali] = nuovo.percorso("casa/.local/share");
  salva_segreti("non-questo");
  fs::copy_file(posto.config(), nuovo.config());
  auto prima = oggetti();
  e = nuovo.esegui({"salva"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_TRUE(e.errori.ends_with("\n") && e.errori.find("\nErrore: ") != std::string::npos) << e.errori;
  EXPECT_FALSE(fs::exists(nuovo.stato("ultimo-giro.json")));
  EXPECT_FALSE(fs::exists(nuovo.stato("storico.jsonl")));
  EXPECT_EQ(oggetti(), prima);
}

}  // namespace
}  // namespace motore::stato
