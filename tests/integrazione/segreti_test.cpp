// The bucket key and the access test against a real S3 server (radosgw):
// the key metadata object, the secrets file and the local index together.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "integrazione/s3_locale.hpp"
#include "motore/base64.hpp"
#include "motore/cifratura/cifratura.hpp"
#include "motore/segreti/chiave.hpp"
#include "motore/segreti/credenziali.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/supporto.hpp"

namespace motore::segreti {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr const char* CHIAVE_DIVERSA = "la chiave non corrisponde a quella usata per questo tarvo";
constexpr const char* FRASE = "una frase di prova abbastanza lunga";

// The real system with the test's state folder and key file, the server's
// routing variables, and a rename that can be made to fail.
class PiattaformaProva : public prove::PiattaformaFinta {
 public:
  bool rinomina_fallisce = false;
  pf::Esito<void> rinomina(const std::string& da, const std::string& a) override {
    if (rinomina_fallisce) return fallimento(pf::errore_sistema(13));
    return PiattaformaFinta::rinomina(da, a);
  }
};

class SegretiReali : public prove::ConServerS3 {
 protected:
  void SetUp() override {
    ConServerS3::SetUp();
    if (HasFatalFailure()) return;
    for (const char* v : {"TARVO_CONNETTI_A", "TARVO_CA"}) p_.variabili[v] = std::getenv(v);
    p_.variabili["TARVO_STATO"] = t_ / "stato";
    p_.cartelle[pf::CartellaNota::DatiLocali] = t_ / "dati";
    // A clock that stands still (so set-aside names are known) near the
    // real time (so the server accepts the signatures).
    p_.ora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    sostituto_.emplace(p_);
  }
  void TearDown() override { sostituto_.reset(); }

  config::Config cfg() const {
    config::Config c;
    c.bucket = s3_->bucket;
    c.prefisso = prefisso_;
    return c;
  }
  Credenziali credenziali() const { return {s3_->access_key, s3_->secret_key, s3_->endpoint}; }
  Esito<bool> prepara(std::string_view frase) { return prepara_chiave_bucket(cfg(), credenziali(), frase); }

  std::string file_segreti() const { return t_ / "stato/segreti.dat"; }
  std::string indice() const { return stato::percorso_indice(prefisso_); }
  // The index file's name once set aside now.
  std::string indice_vecchio() const {
    return pf::con_estensione(indice(), stato::testo_compatto(*p_.ora) + ".vecchio");
  }
  void scrivi_indice() {
    fs::create_directories(t_ / "stato");
    prove::scrivi(indice(), R"({"sorgenti":{}})");
  }
  Segreti segreti() {
    auto s = carica();
    EXPECT_TRUE(s) << s.errore();
    return s ? *s : Segreti{};
  }
  std::optional<Meta> meta() {
    auto corpo = nuovo_client().scarica_oggetto(chiave_meta(prefisso_));
    if (!corpo) return std::nullopt;
    auto m = interpreta_meta(*corpo);
    EXPECT_TRUE(m) << m.errore();
    return m ? std::optional<Meta>(*m) : std::nullopt;
  }
  std::string chiave_salvata() { return segreti().chiavi[nome_chiave_bucket(cfg())]; }
  static std::string b64(const cifratura::Chiave& k) {
    return base64::codifica(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  }

  prove::CartellaTemporanea t_;
  PiattaformaProva p_;

 private:
  std::optional<pf::Sostituto> sostituto_;
};

TEST_F(SegretiReali, PrimaImpostazionePoiStessaFrase) {
  auto prima = prepara(FRASE);
  ASSERT_TRUE(prima) << prima.errore();
  EXPECT_FALSE(prima.valore());  // created now

  auto corpo = nuovo_client().scarica_oggetto(prefisso_ + "tarvo-meta.json");
  ASSERT_TRUE(corpo);
  EXPECT_TRUE(corpo->starts_with("{\n  \"programma\": \"Tarvo\",\n  \"versione\": 1,\n  \"creato\": \""));
  EXPECT_FALSE(corpo->ends_with("\n"));
  auto m = meta();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->creato, stato::testo_rfc3339(*p_.ora));
  EXPECT_EQ(m->kdf, "scrypt N=32768 r=8 p=1");
  auto sale = base64::decodifica(m->sale);
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->size(), 16u);
  auto chiave = deriva_chiave(FRASE, *sale);
  EXPECT_TRUE(cifratura::apri_contenitore(chiave, *base64::decodifica(m->verifica)));

  Segreti s = segreti();
  EXPECT_EQ(s.accessKeyId, s3_->access_key);
  EXPECT_EQ(s.secretAccessKey, s3_->secret_key);
  EXPECT_EQ(s.endpoint, s3_->endpoint);
  ASSERT_EQ(s.chiavi.size(), 1u);
  EXPECT_EQ(s.chiavi[s3_->bucket + "/" + prefisso_], b64(chiave));
  EXPECT_EQ(prove::leggi(file_segreti()).find(b64(chiave)), std::string::npos);  // protected

  // The same passphrase again: the object is read, the other keys and the
  // index stay, the object is not rewritten.
  s.chiavi["altro-bucket/"] = b64(cifratura::Chiave{});
  ASSERT_TRUE(salva(s));
  scrivi_indice();
  auto seconda = prepara(FRASE);
  ASSERT_TRUE(seconda) << seconda.errore();
  EXPECT_TRUE(seconda.valore());
  EXPECT_EQ(segreti().chiavi.size(), 2u);
  EXPECT_EQ(chiave_salvata(), b64(chiave));
  EXPECT_TRUE(fs::exists(indice()));
  EXPECT_EQ(nuovo_client().scarica_oggetto(prefisso_ + "tarvo-meta.json").valore(), *corpo);
}

TEST_F(SegretiReali, FraseDiversaNonToccaNulla) {
  ASSERT_TRUE(prepara(FRASE));
  scrivi_indice();
  std::string prima = prove::leggi(file_segreti());
  auto r = prepara("un'altra frase, lunga abbastanza");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), CHIAVE_DIVERSA);
  EXPECT_EQ(prove::leggi(file_segreti()), prima);  // byte for byte
  EXPECT_TRUE(fs::exists(indice()));
}

TEST_F(SegretiReali, NormalizzazioneNfc) {
  // Set up with the precomposed letter, proved with the combining accent.
  ASSERT_TRUE(prepara("caff\u00e9 e cornetto al bar"));
  auto r = prepara("caffe\u0301 e cornetto al bar");
  ASSERT_TRUE(r) << r.errore();
  EXPECT_TRUE(r.valore());
  // Compatibility characters are kept: the ligature is not "fi".
  EXPECT_EQ(prepara("ca\ufb01 e cornetto al bar").errore(), CHIAVE_DIVERSA);
}

TEST_F(SegretiReali, MetaRovinato) {
  std::string sale(16, 's');
  auto chiave = deriva_chiave(FRASE, sale);
  std::string verifica = base64::codifica(cifratura::cifra_buffer(chiave, "qualsiasi"));
  auto corpo_meta = [&](std::string_view s, std::string_view v) {
    return "{\"programma\":\"Tarvo\",\"versione\":1,\"creato\":\"c\",\"kdf\":\"k\",\"sale\":\"" + std::string(s) +
           "\",\"verifica\":\"" + std::string(v) + "\"}";
  };
  struct Caso {
    std::string corpo;
    std::string errore;
  };
  const Caso casi[] = {
      {"<html>", "tarvo-meta.json non valido: expected value at line 1 column 1"},
      {R"({"programma":"Tarvo","versione":1,"creato":"c","kdf":"k","sale":"AAAA"})",
       "tarvo-meta.json non valido: missing field `verifica` at line 1 column 71"},
      {R"({"programma":"Tarvo","versione":1,"versione":1})",
       "tarvo-meta.json non valido: duplicate field `versione` at line 1 column 45"},
      {"[1]", "tarvo-meta.json non valido: invalid type: integer `1`, expected a string at line 1 column 2"},
      {corpo_meta("c2FsZQ", verifica), "invalid Base64 length 6"},
      {corpo_meta(base64::codifica(sale), "dmVy aWZp"), "invalid Base64 length 9"},
      {corpo_meta(base64::codifica(sale), "dmVyaWZpY2E="), CHIAVE_DIVERSA},
      {corpo_meta(base64::codifica(std::string(16, 'x')), verifica), CHIAVE_DIVERSA},
  };
  auto client = nuovo_client();
  for (const Caso& c : casi) {
    ASSERT_TRUE(client.metti_oggetto(chiave_meta(prefisso_), c.corpo, {}));
    auto r = prepara(FRASE);
    ASSERT_FALSE(r) << c.corpo;
    EXPECT_EQ(r.errore(), c.errore);
    EXPECT_FALSE(fs::exists(file_segreti()));
  }
  // Whatever it says of its program, version or derivation, a sound object
  // is taken: the key always comes from N=32768, r=8, p=1.
  std::string altro = R"({"kdf":"argon2id","versione":2,"programma":"Altro","creato":"ieri","sale":")" +
                      base64::codifica(sale) + R"(","verifica":")" + verifica + "\"}";
  ASSERT_TRUE(client.metti_oggetto(chiave_meta(prefisso_), altro, {}));
  auto r = prepara(FRASE);
  ASSERT_TRUE(r) << r.errore();
  EXPECT_TRUE(r.valore());
  EXPECT_EQ(chiave_salvata(), b64(chiave));
}

TEST_F(SegretiReali, FraseCortaPrimaDiOgniRichiesta) {
  std::string undici, dodici;
  for (int i = 0; i < 11; ++i) undici += "\u00e8";
  dodici = undici + "\u00e8";
  auto r = prepara(undici);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "chiave troppo corta (almeno 12 caratteri)");
  EXPECT_EQ(nuovo_client().scarica_oggetto(chiave_meta(prefisso_)).errore().stato, 404);
  EXPECT_FALSE(fs::exists(file_segreti()));
  auto ok = prepara(dodici);
  ASSERT_TRUE(ok) << ok.errore();
  EXPECT_FALSE(ok.valore());
}

TEST_F(SegretiReali, LetturaRifiutataDalServer) {
  Credenziali sbagliate = credenziali();
  sbagliate.secretAccessKey = "segreto-sbagliato-123";
  auto r = prepara_chiave_bucket(cfg(), sbagliate, FRASE);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.errore().starts_with("non riesco a leggere il bucket: R2 403 SignatureDoesNotMatch")) << r.errore();
  EXPECT_EQ(r.errore().find("segreto-sbagliato"), std::string::npos);
  EXPECT_EQ(r.errore().find(FRASE), std::string::npos);
  EXPECT_FALSE(fs::exists(file_segreti()));
}

TEST_F(SegretiReali, MetaPresente) {
  auto prima = meta_presente(cfg(), credenziali());
  ASSERT_TRUE(prima) << prima.errore();
  EXPECT_FALSE(*prima);
  ASSERT_TRUE(prepara(FRASE));
  auto dopo = meta_presente(cfg(), credenziali());
  ASSERT_TRUE(dopo) << dopo.errore();
  EXPECT_TRUE(*dopo);

  Credenziali sbagliate = credenziali();
  sbagliate.secretAccessKey = "segreto-sbagliato-123";
  auto r = meta_presente(cfg(), sbagliate);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.errore().starts_with("non riesco a leggere il bucket: R2 403")) << r.errore();
  EXPECT_EQ(r.errore().find("segreto-sbagliato"), std::string::npos);
}

// When the index is set aside, and that every change of the stored key sets
// it aside.
TEST_F(SegretiReali, IndiceMessoDaParte) {
  const std::string nome = s3_->bucket + "/" + prefisso_;
  // First set-up on this PC with an index already there.
  scrivi_indice();
  ASSERT_TRUE(prepara(FRASE));
  EXPECT_FALSE(fs::exists(indice()));
  ASSERT_TRUE(fs::exists(indice_vecchio()));
  EXPECT_EQ(prove::leggi(indice_vecchio()), R"({"sorgenti":{}})");
  EXPECT_TRUE(indice_vecchio().ends_with(".vecchio"));
  fs::remove(indice_vecchio());
  std::string chiave = chiave_salvata();

  // Another account: every key goes, the index too.
  Segreti s = segreti();
  s.endpoint = "https://ffffffffffffffffffffffffffffffff.r2.cloudflarestorage.com";
  s.chiavi["altro/"] = chiave;
  ASSERT_TRUE(salva(s));
  scrivi_indice();
  auto r = prepara(FRASE);
  ASSERT_TRUE(r) << r.errore();
  EXPECT_TRUE(r.valore());
  EXPECT_EQ(segreti().chiavi, (decltype(Segreti::chiavi){{nome, chiave}}));
  EXPECT_EQ(segreti().endpoint, s3_->endpoint);
  EXPECT_TRUE(fs::exists(indice_vecchio()));
  EXPECT_FALSE(fs::exists(indice()));
  fs::remove(indice_vecchio());

  // No stored endpoint: the keys can stay, and so does the index.
  s = segreti();
  s.endpoint = "";
  s.chiavi["altro/"] = chiave;
  ASSERT_TRUE(salva(s));
  scrivi_indice();
  ASSERT_TRUE(prepara(FRASE));
  EXPECT_EQ(segreti().chiavi.size(), 2u);
  EXPECT_TRUE(fs::exists(indice()));

  // The same name and endpoint, but the metadata object is gone: a new salt
  // and key. The other keys stay; the index, whose files are sealed under
  // the old key, is set aside.
  ASSERT_TRUE(nuovo_client().cancella_oggetto(chiave_meta(prefisso_)));
  r = prepara(FRASE);
  ASSERT_TRUE(r) << r.errore();
  EXPECT_FALSE(r.valore());
  EXPECT_NE(chiave_salvata(), chiave);
  EXPECT_EQ(segreti().chiavi.count("altro/"), 1u);
  EXPECT_FALSE(fs::exists(indice()));
  EXPECT_TRUE(fs::exists(indice_vecchio()));
  fs::remove(indice_vecchio());

  // A stored key that differs from the one the bucket proves is replaced,
  // and the index goes with it.
  s = segreti();
  chiave = s.chiavi[nome];
  s.chiavi[nome] = b64(cifratura::Chiave{});
  ASSERT_TRUE(salva(s));
  scrivi_indice();
  ASSERT_TRUE(prepara(FRASE));
  EXPECT_EQ(chiave_salvata(), chiave);
  EXPECT_FALSE(fs::exists(indice()));
  EXPECT_TRUE(fs::exists(indice_vecchio()));
  fs::remove(indice_vecchio());

  // A secrets file that does not read is started afresh.
  prove::scrivi(file_segreti(), "rovinato");
  scrivi_indice();
  ASSERT_TRUE(prepara(FRASE));
  EXPECT_EQ(segreti().chiavi, (decltype(Segreti::chiavi){{nome, chiave}}));
  EXPECT_EQ(segreti().accessKeyId, s3_->access_key);
  EXPECT_TRUE(fs::exists(indice_vecchio()));
}

TEST_F(SegretiReali, IndiceCheNonSiSpostaFermaTutto) {
  Segreti s;
  s.accessKeyId = "vecchio";
  ASSERT_TRUE(salva(s));
  std::string prima = prove::leggi(file_segreti());
  scrivi_indice();
  p_.rinomina_fallisce = true;
  auto r = prepara(FRASE);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "non riesco a mettere da parte l'indice locale: Permission denied (os error 13)");
  EXPECT_EQ(prove::leggi(file_segreti()), prima);
  EXPECT_TRUE(fs::exists(indice()));
  // The metadata object made before stays; the next try succeeds with it.
  p_.rinomina_fallisce = false;
  auto di_nuovo = prepara(FRASE);
  ASSERT_TRUE(di_nuovo) << di_nuovo.errore();
  EXPECT_TRUE(di_nuovo.valore());
  EXPECT_TRUE(fs::exists(indice_vecchio()));
}

TEST_F(SegretiReali, PrefissoVuoto) {
  auto client = nuovo_client();
  ASSERT_TRUE(client.cancella_oggetto("tarvo-meta.json"));
  config::Config c = cfg();
  c.prefisso = "";
  auto r = prepara_chiave_bucket(c, credenziali(), FRASE);
  ASSERT_TRUE(r) << r.errore();
  EXPECT_FALSE(r.valore());
  EXPECT_TRUE(client.scarica_oggetto("tarvo-meta.json"));
  EXPECT_EQ(segreti().chiavi.count(s3_->bucket + "/"), 1u);
  ASSERT_TRUE(client.cancella_oggetto("tarvo-meta.json"));
}

TEST_F(SegretiReali, ProvaAccesso) {
  auto client = nuovo_client();
  auto prove_rimaste = [&] {
    auto elenco = client.elenca_oggetti(INIZIO_PROVA);
    EXPECT_TRUE(elenco);
    return elenco ? elenco->size() : 0;
  };
  auto ok = prova_accesso(s3_->bucket, credenziali());
  ASSERT_TRUE(ok) << ok.errore();
  EXPECT_EQ(prove_rimaste(), 0u);
  // The checked credentials of the form reach the same bucket.
  auto c = valida(" " + s3_->endpoint + "/ ", s3_->access_key, s3_->secret_key, "");
  ASSERT_TRUE(c) << c.errore();
  EXPECT_TRUE(prova_accesso(s3_->bucket, *c));

  Credenziali sbagliate = credenziali();
  sbagliate.secretAccessKey = "non-e-il-segreto";
  EXPECT_EQ(prova_accesso(s3_->bucket, sbagliate).errore(),
            "accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su "
            "questo bucket");
  sbagliate = credenziali();
  sbagliate.accessKeyId = "NESSUNO";
  EXPECT_EQ(prova_accesso(s3_->bucket, sbagliate).errore(),
            "accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su "
            "questo bucket");
  EXPECT_EQ(prova_accesso("bucket-che-non-esiste", credenziali()).errore(),
            "bucket non trovato: controlla il nome e l'endpoint");
  EXPECT_EQ(prove_rimaste(), 0u);
}

}  // namespace
}  // namespace motore::segreti
