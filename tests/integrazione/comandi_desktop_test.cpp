// The desktop program's bucket, browse, versions and restore commands,
// through its dispatcher on the fake host, against the local S3 server.
//
// Each command runs on the test's thread (what its task runs on a worker),
// with a state folder, a configuration and a profile of the test's own.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integrazione/bucket_a_mano.hpp"
#include "integrazione/s3_locale.hpp"
#include "motore/json/record.hpp"
#include "motore/r2/client.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "motore/segreti/file.hpp"
#include "motore/stato/giro.hpp"
#include "motore/stato/indice.hpp"
#include "supporto/contenitori.hpp"
#include "supporto/ospite_finto.hpp"
#include "supporto/processo.hpp"
#include "supporto/segreti.hpp"
#include "supporto/supporto.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
namespace stato = motore::stato;
using tarvo_lib::Risposta;
using namespace std::chrono;

constexpr const char* FRASE = "una frase di prova abbastanza lunga";
// Texts shown to the user, compared word for word in several tests; a change of wording in the
// program has to be repeated here.
constexpr const char* ACCESSO_NEGATO =
    "accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su questo "
    "bucket";
constexpr const char* NON_TROVATO = "bucket non trovato: controlla il nome e l'endpoint";

// Milliseconds since the epoch, the unit of the mtime values given to the bucket helpers; anything
// finer is cut off.
int64_t ms_di(pf::Istante t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

// Fixture that sends commands by name and JSON text through tarvo_lib's dispatcher and compares
// the answer. The App is registered globally, so a test can look into its memory, such as the last
// error or the kept manifest, between two commands. What is stored can be examined in the folder t
// and in the bucket.
class ComandiDesktop : public prove::ConBucketAMano {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) finta.variabili[v] = std::getenv(v);
    // State, configuration and the known folders all point below t, so the commands do not work on
    // those of the user who runs the tests.
    finta.variabili["TARVO_STATO"] = t / "stato";
    finta.variabili["TARVO_CONFIG"] = t / "tarvo.config.json";
    finta.variabili["PATH"] = t / "bin";
    finta.variabili["COMPUTERNAME"] = "PC-PROVA";
    finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
    finta.cartelle[pf::CartellaNota::DatiLocali] = t / "dati";
    finta.cartelle[pf::CartellaNota::DatiRoaming] = t / "xdg";
    finta.cartelle[pf::CartellaNota::Documenti] = t / "casa/Documenti";
    fs::create_directories(t / "casa");
    // The fake platform is in place before the App is made and registered, and TearDown undoes
    // this in the opposite order.
    sostituto.emplace(finta);
    app = std::make_shared<tarvo_lib::App>(finta.adesso_monotono() + seconds(120));
    tarvo_lib::registra_app(app);
    client.emplace(nuovo_client());
    config.bucket = s3_->bucket;
    config.prefisso = prefisso_;
  }
  void TearDown() override {
    tarvo_lib::togli_app();
    client.reset();
    sostituto.reset();
  }

  // An empty result means that the dispatcher does not know the name. That fails the test, and an
  // error answer stands in so that callers can still read its fields. On success testo is JSON,
  // "null" included; on failure it is the plain message.
  Risposta comando(std::string_view nome, std::string_view argomenti) {
    std::optional<Risposta> r = tarvo_lib::esegui_comando(tarvo_lib::ManigliaApp{&ospite, servizi}, nome, argomenti);
    EXPECT_TRUE(r.has_value()) << nome;
    return r.value_or(Risposta::errore("nessun comando"));
  }
  // Values come out as JSON strings, so requests with a boolean or a null are written as literal
  // text instead.
  static std::string json(const std::map<std::string, std::string>& m) { return motore::json::scrivi_testo(m); }
  // The values are inserted without JSON escaping, so they must not contain quotes or backslashes.
  // The doubled braces are fmt's way of writing a single one.
  void scrivi_config(const std::string& bucket, const std::string& sorgenti = "[]") {
    prove::scrivi(t / "tarvo.config.json",
                  fmt::format(R"({{"bucket":"{}","prefisso":"{}","sorgenti":{}}})", bucket, prefisso_, sorgenti));
  }
  // A bucket of the test's own, for what writes probe objects at the root.
  void crea_bucket(const std::string& nome) {
    auto c = motore::r2::ClientR2::nuovo(s3_->endpoint, s3_->access_key, s3_->secret_key, nome);
    // A signed PUT without an object key creates the bucket itself. A bucket left by an earlier
    // test is accepted, because the server then answers with the code checked below.
    auto creato = c.richiesta_firmata("PUT", std::nullopt, {}, {}, std::nullopt, 60);
    ASSERT_TRUE(creato || creato.errore().codice == "BucketAlreadyOwnedByYou") << creato.errore().descrivi();
  }
  std::string account() const {
    std::string e = s3_->endpoint.substr(8);
    return e.substr(0, e.find('.'));
  }
  // A complete and valid form, from which tests change single fields. An empty frase stands for a
  // form where no passphrase was typed.
  std::map<std::string, std::string> modulo(const std::string& bucket, const std::string& frase = "") const {
    return {{"bucket", bucket},          {"endpoint", s3_->endpoint}, {"accessKey", s3_->access_key},
            {"secret", s3_->secret_key}, {"fileToken", ""},           {"frase", frase}};
  }
  // Whether any file under the test's folder holds the text.
  bool in_qualche_file(const std::string& testo) const {
    // Searches the raw bytes of the files, binary ones included. It finds a text stored in the
    // clear, not one that was encoded or compressed first.
    for (const auto& voce : fs::recursive_directory_iterator(t.percorso())) {
      if (voce.is_regular_file() && prove::leggi(voce.path().string()).find(testo) != std::string::npos) return true;
    }
    return false;
  }

  // ---- the bucket as a backup leaves it, made by hand ----------------------------

  // The secrets: the server's credentials and the key of the objects.
  void salva_chiave() {
    // The fourth field ties the key to one bucket and prefix. With another value there the key
    // does not count for this bucket, which the versions test uses.
    prove::salva_segreti({s3_->access_key, s3_->secret_key, s3_->endpoint, s3_->bucket + "/" + prefisso_, BYTE_CHIAVE});
  }
  std::string origine(const std::string& sorgente) const override { return t / ("origine/" + sorgente); }
  // Every copy sealed compressed.
  void attuale(const std::string& nome, const std::string& rel, const std::string& contenuto, int64_t mtime) {
    // The base class must be named: this method hides the one with five arguments.
    ConBucketAMano::attuale(nome, rel, contenuto, mtime, true);
  }
  // The files (content) and links (target) under a folder.
  static std::map<std::string, std::string> albero(const fs::path& radice) {
    // A link appears as "-> target" in place of a content, so files and links fit in one map that
    // can be compared at once.
    return prove::albero(radice, prove::leggi);
  }

  // Declared first and so destroyed last, after the objects that keep files in it.
  prove::CartellaTemporanea t;
  prove::PiattaformaFinta finta;
  std::optional<pf::Sostituto> sostituto;
  prove::OspiteFinto ospite;
  std::shared_ptr<const tarvo_lib::Servizi> servizi = std::make_shared<tarvo_lib::Servizi>();
  std::shared_ptr<tarvo_lib::App> app;
};

// ---- the bucket commands -----------------------------------------------------------

class BucketDesktop : public ComandiDesktop {
 protected:
  static constexpr const char* BUCKET = "tarvo-prove-desktop";
  static constexpr const char* ALTRO = "tarvo-prove-desktop-altro";
  void SetUp() override {
    ComandiDesktop::SetUp();
    if (HasFatalFailure()) return;
    // Both buckets exist before each test: one to save to, the other to show what changes when the
    // form names a different bucket.
    crea_bucket(BUCKET);
    crea_bucket(ALTRO);
  }
};

TEST_F(BucketDesktop, ProvaLeCredenziali) {
  struct Caso {
    std::string che;
    std::map<std::string, std::string> campi;  // over the good form
    std::string risposta;
    bool ok;
  };
  std::string su = account();
  // The cast matters: toupper is undefined for a negative char.
  for (char& c : su) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each row replaces some fields of a good form. An endpoint may be the account id or the full
  // address, and surrounding spaces, capitals in the id and a final slash are tolerated. An
  // address of another shape gets a message of its own, unlike a wrong secret, which the server
  // refuses.
  const Caso casi[] = {
      {"tutto giusto", {}, "null", true},
      {"l'id dell'account", {{"endpoint", account()}}, "null", true},
      {"l'id in maiuscolo, con spazi", {{"endpoint", "  " + su + " "}}, "null", true},
      {"l'indirizzo con la barra", {{"endpoint", s3_->endpoint + "/"}}, "null", true},
      {"spazi attorno alle chiavi",
       {{"accessKey", " " + s3_->access_key + "\t"}, {"secret", s3_->secret_key + " "}},
       "null",
       true},
      {"un segreto sbagliato", {{"secret", "non-questo-segreto"}}, ACCESSO_NEGATO, false},
      {"un bucket che non c'è", {{"bucket", "tarvo-prove-che-non-esiste"}}, NON_TROVATO, false},
      {"un indirizzo di un'altra forma",
       {{"endpoint", "https://s3.amazonaws.com"}},
       "endpoint non valido: inserisci l'ID account o l'indirizzo https://<id>.r2.cloudflarestorage.com",
       false},
      {"nessun segreto e nessuno salvato", {{"secret", ""}}, "manca il Secret Access Key", false},
  };
  for (const Caso& c : casi) {
    auto m = modulo(BUCKET);
    // This command is sent without the passphrase field, which belongs to the saving form.
    m.erase("frase");
    // Assignment, not insert: the good value is already there and insert would leave it.
    for (const auto& [k, v] : c.campi) m[k] = v;
    Risposta r = comando("r2_prova", json(m));
    EXPECT_EQ(r.ok, c.ok) << c.che << ": " << r.testo;
    EXPECT_EQ(r.testo, c.risposta) << c.che;
  }
  // Nothing is stored.
  EXPECT_FALSE(fs::exists(t / "stato/segreti.dat"));
  EXPECT_FALSE(fs::exists(t / "tarvo.config.json"));
}

TEST_F(BucketDesktop, FileDelTokenDiOgniForma) {
  const std::string ak = s3_->access_key, sk = s3_->secret_key, ep = s3_->endpoint;
  struct Caso {
    std::string che, testo;
  };
  // A value is the next line with text after its label, however many blank lines lie between.
  // Labels match in any case, spaces and carriage returns around values are dropped, and the
  // endpoint is found without a fixed label before it.
  const Caso casi[] = {
      {"come lo dà il fornitore", "Token value\nabc\n\nAccess Key ID\n" + ak + "\n\nSecret Access Key\n" + sk +
                                      "\n\nUse jurisdiction-specific endpoints for S3 clients:\nDefault\n" + ep + "\n"},
      {"a capo di Windows, etichette in maiuscolo, barra finale",
       "ACCESS KEY ID\r\n" + ak + "\r\nSECRET ACCESS KEY\r\n" + sk + "\r\n" + ep + "/\r\n"},
      {"spazi attorno, senza a capo finale",
       "  access key id  \n  " + ak + "  \nsecret access key\n\n\n" + sk + "\n  " + ep},
  };
  int n = 0;
  for (const Caso& c : casi) {
    const std::string file = t / ("token" + std::to_string(n++) + ".txt");
    prove::scrivi(file, c.testo);
    Risposta r = comando("r2_da_file", json({{"fileToken", file}}));
    EXPECT_TRUE(r.ok) << c.che << ": " << r.testo;
    // The answer gives back the access key and the endpoint but not the secret. The endpoint is in
    // its normal form, without the slash that the second file has.
    EXPECT_EQ(r.testo, R"({"accessKeyId":")" + ak + R"(","endpoint":")" + ep + R"("})") << c.che;
    // With the file, the form's own fields are not looked at.
    Risposta p = comando(
        "r2_prova",
        json({{"bucket", BUCKET}, {"endpoint", "non valido"}, {"accessKey", ""}, {"secret", ""}, {"fileToken", file}}));
    EXPECT_EQ(p.testo, "null") << c.che;
  }
  // The file is well formed and only its secret is wrong, so the refusal has to come from the
  // server and not from reading the file.
  prove::scrivi(t / "sbagliato.txt", "Access Key ID\n" + ak + "\nSecret Access Key\naltro\n" + ep + "\n");
  EXPECT_EQ(comando("r2_prova", json({{"bucket", BUCKET},
                                      {"endpoint", ""},
                                      {"accessKey", ""},
                                      {"secret", ""},
                                      {"fileToken", t / "sbagliato.txt"}}))
                .testo,
            ACCESSO_NEGATO);
}

TEST_F(BucketDesktop, SalvaEUnGiroTrovaLaChiave) {
  fs::create_directories(t / "casa/lavoro");
  prove::scrivi(t / "casa/lavoro/nota.txt", "da salvare");
  // The old bucket must be replaced by the save, while the source must survive it for the run
  // below. "~" leads to the profile folder, which is t/casa here.
  scrivi_config("vecchio-bucket", R"([{"nome":"lavoro","percorso":"~/lavoro"}])");
  // A last error and a manifest are planted so that the save can be seen to clear both: they
  // belonged to the previous bucket.
  app->ultimo_errore.scrivi("rete: prima");
  app->manifest_in_memoria.scrivi(std::make_shared<const motore::ripristino::Manifest>());
  // Forgets earlier calls, so that the exact list compared below holds just those made by the
  // save.
  ospite.cancella();

  // A bucket with no key metadata yet: made now.
  Risposta r = comando("r2_salva", json(modulo(BUCKET, FRASE)));
  ASSERT_TRUE(r.ok) << r.testo;
  // The answer tells whether the bucket already had key metadata: "false" when it was made now,
  // "true" when it was found and the key fits.
  EXPECT_EQ(r.testo, "false");
  EXPECT_EQ(motore::config::carica()->bucket, BUCKET);
  EXPECT_EQ(app->ultimo_errore.leggi(), std::nullopt);
  EXPECT_EQ(app->manifest_in_memoria.leggi(), nullptr);
  EXPECT_EQ(ospite.chiamate(), (std::vector<std::string>{"icona ok", "suggerimento Tarvo: nessun salvataggio ancora"}));

  // The run that follows finds the credentials and the key.
  motore::stato::EsitoGiro giro = motore::stato::esegui_giro(std::make_shared<stato::StatoCondiviso>(), false);
  // Two layers: the outer one carries an error text, the inner one is empty when there is no run
  // to report.
  ASSERT_TRUE(giro) << giro.errore();
  ASSERT_TRUE(giro->has_value());
  EXPECT_EQ((*giro)->esito, "ok") << ::testing::PrintToString((*giro)->errori);
  EXPECT_EQ((*giro)->caricati, 1u);
  // And so does the browse that follows.
  r = comando("sfoglia", R"({"sorgente":"lavoro","cartella":"","aggiorna":false})");
  ASSERT_TRUE(r.ok) << r.testo;
  // "da salvare" is 10 bytes. The comparison stops there because the file's time, which follows,
  // differs at each test run.
  EXPECT_NE(r.testo.find(R"("voci":[{"nome":"nota.txt","cartella":false,"file":1,"byte":10,)"), std::string::npos)
      << r.testo;

  // The same passphrase again: the key metadata was there and fits.
  EXPECT_EQ(comando("r2_salva", json(modulo(BUCKET, FRASE))).testo, "true");
  // Kept for a comparison byte by byte, so that even a rewrite of the secrets during the refused
  // save would show if it changed them.
  const std::string segreti = prove::leggi(t / "stato/segreti.dat");
  // Another passphrase: refused, nothing stored changes.
  r = comando("r2_salva", json(modulo(BUCKET, "un'altra frase ancora lunga")));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "la chiave non corrisponde a quella usata per questo tarvo");
  EXPECT_EQ(prove::leggi(t / "stato/segreti.dat"), segreti);
  // No passphrase: the credentials alone, for the bucket of the key.
  EXPECT_EQ(comando("r2_salva", json(modulo(BUCKET))).testo, "true");
  // ... and the stored secret serves an empty one.
  auto senza_segreto = modulo(BUCKET);
  // An empty secret means "use the stored one". The same form failed in the test of the
  // credentials, where none had been saved.
  senza_segreto["secret"] = "";
  EXPECT_EQ(comando("r2_prova", json(senza_segreto)).testo, "null");
  // No passphrase for another bucket: it needs its key; the configuration
  // keeps its bucket.
  app->ultimo_errore.scrivi("rete: dopo");
  // Without a passphrase no key can be derived for the other bucket, so the save must stop before
  // it changes anything: the configuration and the planted error are both as before.
  r = comando("r2_salva", json(modulo(ALTRO)));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "per un bucket diverso serve la chiave di cifratura");
  EXPECT_EQ(motore::config::carica()->bucket, BUCKET);
  EXPECT_EQ(app->ultimo_errore.leggi(), "rete: dopo");

  // The secret and the passphrase are nowhere in the clear: not in the
  // state folder, the log, the configuration.
  EXPECT_FALSE(in_qualche_file(s3_->secret_key));
  EXPECT_FALSE(in_qualche_file(FRASE));
}

// Every copy of the secret and of the passphrase that the bucket commands
// make is wiped before its memory is freed, whatever the outcome: a
// program of its own watches what it frees while the commands run.
TEST_F(BucketDesktop, SegretoEFraseCancellatiDallaMemoria) {
  // The program is a separate process that the fake platform does not reach, so the same folders
  // are passed as real environment variables. HOME and the XDG ones take the place of the known
  // folders.
  prove::Ambiente ambiente = {
      {"TARVO_STATO", t / "stato"},
      {"TARVO_CONFIG", t / "tarvo.config.json"},
      {"HOME", t / "casa"},
      {"XDG_DATA_HOME", t / "dati"},
      {"XDG_CONFIG_HOME", t / "xdg"},
      {"PATH", t / "bin"},
      {"TARVO_CONNETTI_A", finta.variabili["TARVO_CONNETTI_A"]},
      {"TARVO_CA", finta.variabili["TARVO_CA"]},
      {"TARVO_PROVA_BUCKET", BUCKET},
      {"TARVO_PROVA_ENDPOINT", s3_->endpoint},
      {"TARVO_PROVA_ACCESS", s3_->access_key},
      {"TARVO_PROVA_SECRET", s3_->secret_key},
      {"TARVO_PROVA_FRASE", FRASE},
  };
  scrivi_config("vecchio-bucket");
  // The watching happens inside the program; here only its exit code and its output tell the
  // outcome.
  prove::EsitoProcesso e = prove::esegui(SEGRETI_IN_MEMORIA_PROGRAMMA, {}, ambiente, t.percorso());
  EXPECT_EQ(e.codice, 0) << e.errori;
  // One line per command, success or refusal, and a last word that shows the program reached its
  // end. The std::string is needed because ACCESSO_NEGATO is a pointer and cannot be joined to
  // literals just by standing beside them.
  EXPECT_EQ(e.uscita, std::string("ok null\n"
                                  "ok false\n"
                                  "ok true\n"
                                  "errore la chiave non corrisponde a quella usata per questo tarvo\n"
                                  "ok true\n"
                                  "errore ") +
                          ACCESSO_NEGATO +
                          "\n"
                          "errore nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri\n"
                          "fatto\n");
}

// ---- browse ---------------------------------------------------------------------------

TEST_F(ComandiDesktop, SfogliaCaricaUnaVoltaERicaricaSoloSeChiesto) {
  scrivi_config(s3_->bucket);
  salva_chiave();
  // With no source, or with null as below, the command lists the sources; with one it lists a
  // folder of it.
  Risposta r = comando("sfoglia", R"({"cartella":"","aggiorna":false})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "nel bucket non c'è ancora nessun salvataggio");
  // A failed load must not leave an empty manifest behind, or the next browse would answer from
  // it.
  EXPECT_EQ(app->manifest_in_memoria.leggi(), nullptr);

  // The sums expected below: documenti has 3 files with 10 + 20 + 1 = 31 bytes, progetti one with
  // 14, its newline included.
  attuale("documenti", "a/x.txt", "0123456789", 5);
  attuale("documenti", "a/b/y.txt", std::string(20, 'y'), 9);
  attuale("documenti", "Z.txt", "z", 1);
  attuale("progetti", "main.cpp", "int main() {}\n", 2);
  scrivi_manifest();
  r = comando("sfoglia", R"({"sorgente":null,"cartella":"","aggiorna":false})");
  ASSERT_TRUE(r.ok) << r.testo;
  // The pointer is kept to compare identity later. As long as m holds the old manifest, a new one
  // cannot have the same address.
  auto m = app->manifest_in_memoria.leggi();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(r.testo, fmt::format(R"({{"aggiornato":"{}","sorgenti":[)"
                                 R"({{"nome":"documenti","percorso":"{}","file":3,"byte":31}},)"
                                 R"({{"nome":"progetti","percorso":"{}","file":1,"byte":14}}]}})",
                                 m->aggiornato, origine("documenti"), origine("progetti")));
  // A final slash on the folder is accepted. The subfolder comes before the file and carries the
  // totals of what lies below it: one file, 20 bytes.
  EXPECT_EQ(comando("sfoglia", R"({"sorgente":"documenti","cartella":"a/","aggiorna":false})").testo,
            fmt::format(R"({{"aggiornato":"{}","percorso":"{}","voci":[)"
                        R"({{"nome":"b","cartella":true,"file":1,"byte":20,"mtimeMs":9}},)"
                        R"({{"nome":"x.txt","cartella":false,"file":1,"byte":10,"mtimeMs":5}}]}})",
                        m->aggiornato, origine("documenti")));

  // The bucket changes: the kept manifest answers until a reload.
  auto via = client->cancella_oggetto(prefisso_ + "manifest.tarvo");
  ASSERT_TRUE(via);
  EXPECT_TRUE(comando("sfoglia", R"({"sorgente":"progetti","cartella":"","aggiorna":false})").ok);
  EXPECT_EQ(app->manifest_in_memoria.leggi(), m);
  r = comando("sfoglia", R"({"sorgente":"progetti","cartella":"","aggiorna":true})");
  EXPECT_EQ(r.testo, "nel bucket non c'è ancora nessun salvataggio");
  // A reload that fails reports its error but does not throw away what was loaded before.
  EXPECT_EQ(app->manifest_in_memoria.leggi(), m);
  // A reload that succeeds replaces it.
  scrivi_manifest();
  EXPECT_TRUE(comando("sfoglia", R"({"sorgente":"progetti","cartella":"","aggiorna":true})").ok);
  EXPECT_NE(app->manifest_in_memoria.leggi(), m);
}

// ---- versions and restore ------------------------------------------------------------

TEST_F(ComandiDesktop, VersioniDiUnFileEDiUnaCartella) {
  scrivi_config(s3_->bucket);
  salva_chiave();
  // Stored with the newest first, so that the order of the answer cannot come from the order of
  // creation.
  versione("documenti", "a/b.txt", "2026-01-02T09-00-00Z", "due", 2);
  versione("documenti", "a/b.txt", "2026-01-01T09-00-00Z", "uno", 1);
  versione("documenti", "a/c.txt", "2026-01-01T09-00-00Z", "c", 1);
  // Shares its first letter with the folder "a" without being in it; a comparison by bare prefix
  // would list it under "a".
  versione("documenti", "ab.txt", "2025-12-01T09-00-00Z", "accanto", 1);
  // The expected size comes from sealing the same content again. Without compression the length
  // depends on the content alone, so "uno" gives 3 + 32 = 35 bytes both times.
  auto voce = [&](const std::string& rel, const std::string& ts, const std::string& contenuto) {
    return fmt::format(R"({{"rel":"{}","ts":"{}","chiave":"{}versioni/documenti/{}@{}","dimensioneCifrata":{}}})", rel,
                       ts, prefisso_, rel, ts, prove::sigilla(chiave, contenuto, false).size());
  };
  struct Caso {
    std::string percorso, risposta;
  };
  // Entries are sorted by timestamp and then by path: for "a" both files of 1 January come first,
  // b before c, then the later version of b.
  const Caso casi[] = {
      {"a/b.txt", "[" + voce("a/b.txt", "2026-01-01T09-00-00Z", "uno") + "," +
                      voce("a/b.txt", "2026-01-02T09-00-00Z", "due") + "]"},
      {"a", "[" + voce("a/b.txt", "2026-01-01T09-00-00Z", "uno") + "," + voce("a/c.txt", "2026-01-01T09-00-00Z", "c") +
                "," + voce("a/b.txt", "2026-01-02T09-00-00Z", "due") + "]"},
      {"", "[" + voce("ab.txt", "2025-12-01T09-00-00Z", "accanto") + "," +
               voce("a/b.txt", "2026-01-01T09-00-00Z", "uno") + "," + voce("a/c.txt", "2026-01-01T09-00-00Z", "c") +
               "," + voce("a/b.txt", "2026-01-02T09-00-00Z", "due") + "]"},
      // As sent: a backslash is no separator here.
      {"a\\b.txt", "[]"},
      {"nessuno", "[]"},
  };
  for (const Caso& c : casi) {
    Risposta r = comando("versioni", json({{"sorgente", "documenti"}, {"percorso", c.percorso}}));
    EXPECT_TRUE(r.ok) << r.testo;
    EXPECT_EQ(r.testo, c.risposta) << c.percorso;
  }
  // No key is needed to list.
  prove::salva_segreti({s3_->access_key, s3_->secret_key, s3_->endpoint, "altro/", BYTE_CHIAVE});
  // The saved key now belongs to another destination. Listing reads only names and sizes, so it
  // still works, while the restore below has to decrypt and is refused.
  EXPECT_TRUE(comando("versioni", json({{"sorgente", "documenti"}, {"percorso", ""}})).ok);
  EXPECT_EQ(comando("ripristina", R"({"sorgente":"documenti","percorso":"","sovrascrivi":false})").testo,
            "chiave mancante");
}

TEST_F(ComandiDesktop, RipristinaFileVeri) {
  scrivi_config(s3_->bucket);
  salva_chiave();
  // a.txt was "uno" until the run of 1 January at 09:00 stored "due", and
  // "due" until the run of 2 January at 09:00 stored "tre".
  const int64_t t_uno = ms_di(prove::istante(2025, 12, 31, 8, 0));
  versione("documenti", "a.txt", "2026-01-01T09-00-00Z", "uno", t_uno);
  versione("documenti", "a.txt", "2026-01-02T09-00-00Z", "due", ms_di(prove::istante(2026, 1, 1, 8, 30)));
  attuale("documenti", "a.txt", "tre", ms_di(prove::istante(2026, 1, 2, 8, 0)));
  attuale("documenti", "cartella/b.txt", "bi", t_uno);
  attuale("documenti", "cartella/sotto/c.txt", "ci", t_uno);
  // Links are entries of the manifest with a name and a target, not objects in the bucket.
  sorgente("documenti").collegamenti.push_back({"scorciatoia", "cartella"});
  scrivi_manifest();

  // Builds the request as text, so that extra can hold booleans, nulls and empty strings exactly
  // as the interface would send them.
  auto richiesta = [](std::string percorso, std::string extra) {
    return R"({"sorgente":"documenti","percorso":")" + percorso + R"(")" + extra + "}";
  };
  auto esito = [](int r, int g, int c) {
    return fmt::format(R"({{"ripristinati":{},"giaPresenti":{},"collegamenti":{},"errori":[]}})", r, g, c);
  };
  struct Caso {
    std::string che, argomenti, risposta;
    std::map<std::string, std::string> albero;  // under dest/documenti
  };
  // Null and empty strings count as not given. 10:30 at +01:00 is 09:30 UTC, after the run that
  // stored "due" and before the one that stored "tre", so "due" comes back. On 30 December the
  // file did not exist yet: nothing is restored, and that is no error. In the last row the date
  // alone would give "tre", but the named version wins.
  const Caso casi[] = {
      {"un file", richiesta("a.txt", R"(,"sovrascrivi":false)"), esito(1, 0, 0), {{"a.txt", "tre"}}},
      {"una cartella",
       richiesta("cartella", R"(,"data":"","versione":"","sovrascrivi":false)"),
       esito(2, 0, 0),
       {{"cartella/b.txt", "bi"}, {"cartella/sotto/c.txt", "ci"}}},
      {"la sorgente intera, con i collegamenti",
       richiesta("", R"(,"data":null,"sovrascrivi":false)"),
       esito(3, 0, 1),
       {{"a.txt", "tre"}, {"cartella/b.txt", "bi"}, {"cartella/sotto/c.txt", "ci"}, {"scorciatoia", "-> cartella"}}},
      {"a una data",
       richiesta("a.txt", R"(,"data":"2026-01-01T10:30:00+01:00","sovrascrivi":false)"),
       esito(1, 0, 0),
       {{"a.txt", "due"}}},
      {"una data prima del file",
       richiesta("a.txt", R"(,"data":"2025-12-30 00:00:00Z","sovrascrivi":false)"),
       esito(0, 0, 0),
       {}},
      {"una versione, che vince sulla data",
       richiesta("a.txt", R"(,"data":"2026-01-02T10:00:00Z","versione":"2026-01-01T09-00-00Z","sovrascrivi":false)"),
       esito(1, 0, 0),
       {{"a.txt", "uno"}}},
  };
  int n = 0;
  for (const Caso& c : casi) {
    // A new folder for each case, so no file of an earlier one counts as already present.
    const std::string dest = t / ("dest" + std::to_string(n++));
    std::string argomenti = c.argomenti;
    // Inserted just before the closing brace, the last character of the request.
    argomenti.insert(argomenti.size() - 1, R"(,"destinazione":")" + dest + R"(")");
    Risposta r = comando("ripristina", argomenti);
    EXPECT_TRUE(r.ok) << c.che << ": " << r.testo;
    EXPECT_EQ(r.testo, c.risposta) << c.che;
    EXPECT_EQ(albero(dest + "/documenti"), c.albero) << c.che;
    EXPECT_EQ(albero(dest).size(), c.albero.size()) << c.che;  // nothing outside the source's folder
  }

  // To its own place; then over a file changed there, only when asked.
  Risposta r = comando("ripristina", richiesta("cartella", R"(,"sovrascrivi":false)"));
  // Without a destination the files go back to the path that the manifest records for the source.
  EXPECT_EQ(r.testo, esito(2, 0, 0));
  EXPECT_EQ(albero(origine("documenti")),
            (std::map<std::string, std::string>{{"cartella/b.txt", "bi"}, {"cartella/sotto/c.txt", "ci"}}));
  prove::scrivi(origine("documenti") + "/cartella/b.txt", "cambiato a mano");
  // Files already there are counted and left alone, whether or not their content differs.
  EXPECT_EQ(comando("ripristina", richiesta("cartella", R"(,"sovrascrivi":false)")).testo, esito(0, 2, 0));
  EXPECT_EQ(prove::leggi(origine("documenti") + "/cartella/b.txt"), "cambiato a mano");
  // Overwriting writes both files again, the unchanged c.txt included, so the count is 2 and not
  // 1.
  EXPECT_EQ(comando("ripristina", richiesta("cartella", R"(,"sovrascrivi":true)")).testo, esito(2, 0, 0));
  EXPECT_EQ(prove::leggi(origine("documenti") + "/cartella/b.txt"), "bi");

  // The restore's own failures and the date's texts, unchanged.
  EXPECT_EQ(comando("ripristina", R"({"sorgente":"manca","percorso":"","sovrascrivi":false})").testo,
            "sorgente sconosciuta: manca");
  // A day without a time is not accepted as a date. The text is the date parser's own, passed on
  // untranslated.
  EXPECT_EQ(comando("ripristina", richiesta("a.txt", R"(,"data":"2024-05-01","sovrascrivi":false)")).testo,
            "premature end of input");
}

}  // namespace
