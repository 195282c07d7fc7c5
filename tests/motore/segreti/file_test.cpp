/*
 * Checks the file that keeps the credentials and the bucket keys: compact JSON, protected for the
 * current user and replaced atomically. Most tests share a fixture that points the state folder
 * and the user's key folder into a temporary folder, so a test can save through the real
 * functions, plant a protected text of its own or switch user by changing a folder. The errors are
 * compared word for word, since they must tell a missing file from a damaged one and from one of
 * another user. The last test swaps in a platform whose replacement fails at the final step, to
 * show that the previous file survives.
 */
#include "motore/segreti/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "motore/base64.hpp"
#include "supporto/supporto.hpp"

namespace motore::segreti {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr const char* NON_CONFIGURATO = "Tarvo non è ancora configurato (mancano token e chiave)";
constexpr const char* BUCKET_DIVERSO = "per un bucket diverso serve la chiave di cifratura";

// The state folder and the user's key file both live in the test's folder.
class FileSegreti : public ::testing::Test {
 protected:
  // The substitute is built before the body fills p_, so these settings, and later changes to p_
  // made by a test, count because it works on p_ itself.
  FileSegreti() : sostituto_(p_) {
    p_.variabili["TARVO_STATO"] = t_ / "stato";
    p_.cartelle[pf::CartellaNota::DatiLocali] = t_ / "dati";
  }

  std::string file() const { return t_ / "stato/segreti.dat"; }
  // The file made of a text protected for this user.
  void scrivi_protetto(std::string_view testo) {
    // Does nothing when the folder is already there, so this helper can be called again and again
    // in a loop.
    fs::create_directories(t_ / "stato");
    auto blob = p_.proteggi(testo);
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with
    // whatever file was there before.
    ASSERT_TRUE(blob);
    prove::scrivi(file(), *blob);
  }
  // Dereferences without a check, so call it only after a save or a planted text is known to have
  // succeeded.
  std::string testo_protetto() { return *p_.sblocca(prove::leggi(file())); }

  static Segreti esempio() {
    Segreti s;
    s.accessKeyId = "AKID";
    // The quote, the backslash and the line feed each need a JSON escape, so the round trip also
    // covers escaping.
    s.secretAccessKey = "segreto\"con\\virgolette\n";
    s.endpoint = "https://abc.r2.cloudflarestorage.com";
    // Inserted as "b/" before "a/p", while the expected file text has them the other way round:
    // the written order is that of the sorted names.
    s.chiavi["b/"] = base64::codifica(std::string(32, 'k'));
    s.chiavi["a/p"] = base64::codifica(std::string(32, 'j'));
    return s;
  }

  prove::CartellaTemporanea t_;
  prove::PiattaformaFinta p_;

 private:
  // Must stay the last member: members are destroyed in reverse order, so the substitution ends
  // while p_ and t_ still exist.
  pf::Sostituto sostituto_;
};

config::Config cfg(std::string bucket, std::string prefisso) {
  config::Config c;
  c.bucket = std::move(bucket);
  c.prefisso = std::move(prefisso);
  return c;
}

TEST_F(FileSegreti, AndataERitornoInJsonCompattoProtetto) {
  EXPECT_FALSE(presenti());
  ASSERT_TRUE(salva(esempio()));  // creates the state folder with its parents
  EXPECT_TRUE(presenti());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file() + ".nuovo"));
  // Looks at the raw bytes on disk: finding the access key there would mean that the text was
  // stored unprotected.
  EXPECT_EQ(prove::leggi(file()).find("AKID"), std::string::npos);
  EXPECT_EQ(testo_protetto(),
            "{\"accessKeyId\":\"AKID\",\"secretAccessKey\":\"segreto\\\"con\\\\virgolette\\n\","
            "\"endpoint\":\"https://abc.r2.cloudflarestorage.com\",\"chiavi\":{\"a/p\":\"" +
                base64::codifica(std::string(32, 'j')) + "\",\"b/\":\"" + base64::codifica(std::string(32, 'k')) +
                "\"}}");
  auto letti = carica();
  ASSERT_TRUE(letti) << letti.errore();
  EXPECT_EQ(letti->accessKeyId, "AKID");
  EXPECT_EQ(letti->secretAccessKey, esempio().secretAccessKey);
  EXPECT_EQ(letti->endpoint, esempio().endpoint);
  EXPECT_EQ(letti->chiavi, esempio().chiavi);
}

TEST_F(FileSegreti, IlLettoreEPiuIndulgenteDelloScrittore) {
  struct Caso {
    const char* testo;
    const char* errore;  // nullptr: it reads
  };
  // Repeats are treated in two ways: a repeated struct field is refused, a repeated name inside
  // chiavi is not. As an array, three or four elements pass because chiavi may be absent, while
  // two or five do not. A missing field is reported at the closing brace: {"endpoint":"e"} has 16
  // characters, hence column 16.
  const Caso casi[] = {
      {R"({"chiavi":{"x/":"a","x/":"b"},"endpoint":"e","altro":[1,{"y":null}],"secretAccessKey":"","accessKeyId":"i"})",
       nullptr},
      {R"(  ["i","s","e"]  )", nullptr},
      {R"(["i","s","e",{"x/":"b"}])", nullptr},
      {R"({"accessKeyId":"i","secretAccessKey":"s","endpoint":"e","endpoint":"f"})",
       "segreti non validi: duplicate field `endpoint` at line 1 column 67"},
      {R"({"endpoint":"e"})", "segreti non validi: missing field `accessKeyId` at line 1 column 16"},
      {R"(["i","s"])",
       "segreti non validi: invalid length 2, expected struct Segreti with 4 elements at line 1 column 9"},
      {R"(["i","s","e",{},5])",
       "segreti non validi: invalid length 5, expected struct Segreti with 4 elements at line 1 column 18"},
      {"5", "segreti non validi: invalid type: an integer, expected struct Segreti at line 1 column 1"},
      {R"({"accessKeyId":"i","secretAccessKey":"s","endpoint":"e"} x)",
       "segreti non validi: trailing characters at line 1 column 58"},
      {R"({"accessKeyId":"i","secretAccessKey":"s","endpoint":"e","chiavi":{"x/":1}})",
       "segreti non validi: invalid type: an integer, expected a string at line 1 column 72"},
      {"", "segreti non validi: EOF while parsing a value at line 1 column 0"},
      // A misplaced secret is named by its kind, never quoted (numbers too).
      {R"(["i","s","e","SEGRETISSIMO"])",
       "segreti non validi: invalid type: a string, expected a map at line 1 column 27"},
  };
  for (const Caso& c : casi) {
    scrivi_protetto(c.testo);
    auto r = carica();
    if (c.errore == nullptr) {
      EXPECT_TRUE(r) << c.testo << ": " << r.errore();
    } else {
      ASSERT_FALSE(r) << c.testo;
      EXPECT_EQ(r.errore(), c.errore);
    }
  }
  // The loop only proved that the first row reads; it is planted again here to look at the values.
  scrivi_protetto(casi[0].testo);
  auto r = carica();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->chiavi.at("x/"), "b");  // the later duplicate wins
  EXPECT_EQ(r->accessKeyId, "i");
  scrivi_protetto(R"(["i","s","e"])");
  ASSERT_TRUE(salva(*carica()));
  // Unknown members are gone, the order fixed, no chiavi is an empty map.
  EXPECT_EQ(testo_protetto(), R"({"accessKeyId":"i","secretAccessKey":"s","endpoint":"e","chiavi":{}})");
}

TEST_F(FileSegreti, FileMancanteIlleggibileOAltrui) {
  auto mancante = carica();
  ASSERT_FALSE(mancante);
  EXPECT_EQ(mancante.errore(), NON_CONFIGURATO);

  // presenti() looks only at whether the name exists, so a folder counts. carica() cannot read it
  // as a file and gives the same text as for a missing one.
  fs::create_directories(file());  // a folder named segreti.dat
  EXPECT_TRUE(presenti());
  EXPECT_EQ(carica().errore(), NON_CONFIGURATO);
  // The folder has to go before the save below, which needs the name for a regular file.
  fs::remove(file());

  ASSERT_TRUE(salva(esempio()));
  std::string blob = prove::leggi(file());
  // An empty file, a blob cut in half and plain JSON that was never protected all give one error,
  // so the text does not tell which damage occurred.
  for (const std::string& rovinato : {std::string(), blob.substr(0, blob.size() / 2), std::string("{}")}) {
    prove::scrivi(file(), rovinato);
    EXPECT_TRUE(presenti());
    EXPECT_EQ(carica().errore(), "segreti illeggibili: The data is invalid. (0x8007000D)");
  }

  // Written under another user's key file.
  prove::scrivi(file(), blob);
  // Only the key folder changes and the blob stays intact, so the error differs from the one for
  // damaged data. Once the folder is put back the same file reads again.
  p_.cartelle[pf::CartellaNota::DatiLocali] = t_ / "altro-utente";
  EXPECT_EQ(carica().errore(), "segreti illeggibili: Key not valid for use in specified state. (0x8009000B)");
  p_.cartelle[pf::CartellaNota::DatiLocali] = t_ / "dati";
  EXPECT_TRUE(carica());
}

TEST_F(FileSegreti, ChiaveDelBucket) {
  Segreti s;
  std::string k32(32, '\0');
  // The values run from 0 to 31 * 7 = 217, so they include a NUL at the start and bytes above 127.
  // Code that stops at NUL or mishandles signed characters would not return the same key.
  for (std::size_t i = 0; i < k32.size(); ++i) k32[i] = static_cast<char>(i * 7);
  s.chiavi["b/"] = base64::codifica(k32);
  s.chiavi["b/pre/"] = base64::codifica(std::string(32, 'z'));
  // In base64, 31, 32 and 33 bytes all take 44 characters, so the length of the text cannot reveal
  // a wrong key size: the decoded length has to be checked.
  s.chiavi["corto/"] = base64::codifica(std::string(31, 'z'));
  s.chiavi["lungo/"] = base64::codifica(std::string(33, 'z'));
  s.chiavi["senza/"] = base64::codifica(k32).substr(0, 43);  // padding missing
  s.chiavi["spazi/"] = " " + base64::codifica(k32);

  auto k = chiave_bucket(s, cfg("b", ""));  // empty prefix: "b/"
  ASSERT_TRUE(k);
  // The length is given explicitly because the first byte is NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->data()), 32), k32);
  ASSERT_TRUE(chiave_bucket(s, cfg("b", "pre/")));
  EXPECT_EQ((*chiave_bucket(s, cfg("b", "pre/")))[0], 'z');
  // Each name leads to no usable key: four have an entry with a bad value, "B" differs from "b" by
  // case, and "altro" has no entry.
  for (const char* nome : {"corto", "lungo", "senza", "spazi", "B", "altro"}) {
    EXPECT_FALSE(chiave_bucket(s, cfg(nome, ""))) << nome;
  }
  // The prefix is used as written: "pre" gives the name "b/pre", which is not the stored "b/pre/".
  EXPECT_FALSE(chiave_bucket(s, cfg("b", "pre")));
  EXPECT_EQ(nome_chiave_bucket(cfg("b", "")), "b/");
  EXPECT_EQ(nome_chiave_bucket(cfg("b", "x/y/")), "b/x/y/");
}

TEST_F(FileSegreti, SalvaCredenziali) {
  Credenziali nuove{"NUOVO", "nuovo-segreto", esempio().endpoint};
  // New credentials alone do not make a configuration: without an existing file the call fails and
  // creates none.
  EXPECT_EQ(salva_credenziali(cfg("b", ""), nuove).errore(), NON_CONFIGURATO);
  EXPECT_FALSE(presenti());

  ASSERT_TRUE(salva(esempio()));
  std::string prima = prove::leggi(file());
  // The sample has keys for "b/" and "a/p" only, so bucket "c" has none and is taken for a
  // different bucket.
  EXPECT_EQ(salva_credenziali(cfg("c", ""), nuove).errore(), BUCKET_DIVERSO);
  Credenziali maiuscole = nuove;
  maiuscole.endpoint = "https://ABC.r2.cloudflarestorage.com";
  // The bucket is known here, but the endpoint differs from the stored one by letter case, and
  // that is enough for a refusal.
  EXPECT_EQ(salva_credenziali(cfg("b", ""), maiuscole).errore(), BUCKET_DIVERSO);
  EXPECT_EQ(prove::leggi(file()), prima);  // nothing written

  // Bucket "a" with prefix "p" gives the stored name "a/p", and the endpoint matches. Only the two
  // credentials are replaced; the keys of all buckets stay.
  ASSERT_TRUE(salva_credenziali(cfg("a", "p"), nuove));
  auto s = carica();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->accessKeyId, "NUOVO");
  EXPECT_EQ(s->secretAccessKey, "nuovo-segreto");
  EXPECT_EQ(s->endpoint, esempio().endpoint);
  EXPECT_EQ(s->chiavi, esempio().chiavi);
}

// A platform whose atomic replacement fails at its end, and whose in-place
// write must not be used for the secrets file.
class PiattaformaSenzaSpazio : public prove::PiattaformaFinta {
 public:
  bool scritto_sul_posto = false;
  // Records the call and still carries it out, so a save that took this path would succeed and be
  // caught by the flag.
  pf::Esito<void> scrivi_file(const std::string& p, std::string_view d, pf::OpzioniFile o) override {
    scritto_sul_posto = true;
    return PiattaformaFinta::scrivi_file(p, d, o);
  }
  pf::Esito<std::unique_ptr<pf::Sostituzione>> apri_sostituzione(const std::string& percorso,
                                                                 const std::string& temporaneo,
                                                                 pf::OpzioniFile o) override {
    EXPECT_EQ(temporaneo, percorso + ".nuovo");
    EXPECT_EQ(o.modo, 0600u);
    auto s = PiattaformaFinta::apri_sostituzione(percorso, temporaneo, o);
    if (!s) return s;
    // Wraps the real replacement: half of the data goes to the temporary file and is reported as
    // the wrapped object reports it, then conferma() fails with error 28 without passing the call
    // on. The target is therefore never replaced.
    struct Guasta : pf::Sostituzione {
      std::unique_ptr<pf::Sostituzione> vera;
      pf::Esito<void> scrivi(std::string_view d) override { return vera->scrivi(d.substr(0, d.size() / 2)); }
      pf::Esito<void> conferma() override { return motore::fallimento(pf::errore_sistema(28)); }
    };
    auto g = std::make_unique<Guasta>();
    g->vera = std::move(s.valore());
    return std::unique_ptr<pf::Sostituzione>(std::move(g));
  }
};

TEST(FileSegretiAtomico, UnaScritturaFallitaLasciaIlFileDiPrima) {
  prove::CartellaTemporanea t;
  PiattaformaSenzaSpazio p;
  p.variabili["TARVO_STATO"] = t / "stato";
  p.cartelle[pf::CartellaNota::DatiLocali] = t / "dati";
  pf::Sostituto s(p);
  Segreti prima;
  prima.accessKeyId = "vecchio";
  fs::create_directories(t / "stato");
  // The earlier file is planted directly, because on this platform salva() cannot complete.
  prove::scrivi(t / "stato/segreti.dat", *p.proteggi(json::scrivi_testo(prima)));

  Segreti dopo = prima;
  dopo.accessKeyId = "nuovo";
  auto r = salva(dopo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "No space left on device (os error 28)");
  EXPECT_FALSE(p.scritto_sul_posto);
  // Reading back through carica() proves that the old file is whole, not merely present.
  auto letti = carica();
  ASSERT_TRUE(letti) << letti.errore();
  EXPECT_EQ(letti->accessKeyId, "vecchio");
  EXPECT_FALSE(fs::exists(t / "stato/segreti.dat.nuovo"));
}

}  // namespace
}  // namespace motore::segreti
