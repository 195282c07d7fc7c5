// The bucket commands without a bucket: what they read from the PC, and
// the steps that fail before any request. Against the local S3 server:
// tests/integrazione/comandi_desktop_test.cpp.

#include "tarvo_lib/comandi_bucket.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "motore/json/record.hpp"
#include "motore/ripristino/manifest.hpp"
#include "supporto/banco_app.hpp"
#include "supporto/segreti.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

namespace fs = std::filesystem;
using prove::BancoApp;

constexpr const char* ENDPOINT = "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com";
// An easily recognised value. Answers and errors are compared whole, so a message that quoted it
// would fail the test.
constexpr const char* SEGRETO = "segreto-da-non-mostrare-987";

class ComandiBucket : public BancoApp {
 protected:
  // Points the local data folder inside the bench's folder, so code that asks for it stays there.
  ComandiBucket() { finta.cartelle[piattaforma::CartellaNota::DatiLocali] = cartella / "dati"; }
  Risposta sincrono(std::string_view nome, std::string_view argomenti = "{}") { return comando(nome, argomenti); }
  Risposta asincrono(std::string_view nome, std::string_view argomenti) { return comando_asincrono(nome, argomenti); }
  static std::string argomenti(const std::map<std::string, std::string>& m) { return motore::json::scrivi_testo(m); }
  // The access key and the endpoint are stored in any case. An empty secret gives the state in
  // which r2_leggi must answer "secretSalvato" false and still show the other two.
  void salva_segreti(const std::string& secret) {
    prove::SegretiDiProva p;
    p.accessKeyId = "AKID";
    p.secretAccessKey = secret;
    p.endpoint = ENDPOINT;
    p.nome_chiave = "b/";
    prove::salva_segreti(p);
  }
};

TEST_F(ComandiBucket, LeggiMaiIlSegreto) {
  EXPECT_EQ(sincrono("r2_leggi").testo, R"({"bucket":"","endpoint":"","accessKeyId":"","secretSalvato":false})");
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":"mio-bucket","sorgenti":[]})");
  salva_segreti(SEGRETO);
  // The arguments are cut short on purpose: r2_leggi takes none and does not parse them.
  Risposta r = sincrono("r2_leggi", "[1");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo, std::string(R"({"bucket":"mio-bucket","endpoint":")") + ENDPOINT +
                         R"(","accessKeyId":"AKID","secretSalvato":true})");
  // No stored secret; a configuration that does not parse.
  salva_segreti("");
  prove::scrivi(cartella / "tarvo.config.json", R"({"bucket":)");
  // The two sources are independent. The bucket comes from the configuration and falls back to
  // empty when that does not parse, while the endpoint and the access key still come from the
  // stored secrets.
  EXPECT_EQ(sincrono("r2_leggi").testo, std::string(R"({"bucket":"","endpoint":")") + ENDPOINT +
                                            R"(","accessKeyId":"AKID","secretSalvato":false})");
}

TEST_F(ComandiBucket, DaFile) {
  const std::string token = cartella / "token.txt";
  // The values are found by the label on the line before them, so the unrelated lines at the top
  // do no harm. The endpoint is recognised without a label, and its final slash is gone in the
  // answer.
  prove::scrivi(
      token, std::string("Token\nx\n\nAccess Key ID\nAKID\nSecret Access Key\n") + SEGRETO + "\n" + ENDPOINT + "/\n");
  Risposta r = sincrono("r2_da_file", argomenti({{"fileToken", token}}));
  EXPECT_TRUE(r.ok) << r.testo;
  EXPECT_EQ(r.testo, std::string(R"({"accessKeyId":"AKID","endpoint":")") + ENDPOINT + R"("})");

  // The secret is still in the file but its label is not, so it is not taken for one. The error
  // names the three values together, whichever is missing, and quotes nothing from the file.
  prove::scrivi(token, std::string("Access Key ID\nAKID\n") + SEGRETO + "\n" + ENDPOINT + "\n");
  r = sincrono("r2_da_file", argomenti({{"fileToken", token}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "nel file non trovo Access Key ID, Secret Access Key ed endpoint R2");
  r = sincrono("r2_da_file", argomenti({{"fileToken", cartella / "manca.txt"}}));
  EXPECT_EQ(r.testo, cartella / "manca.txt" + ": No such file or directory (os error 2)");
  // r2_da_file just reads: even the successful call above has stored nothing.
  EXPECT_FALSE(fs::exists(stato() + "/segreti.dat"));
}

// The steps before any request, in their order; a secret is never quoted.
TEST_F(ComandiBucket, ProvaESalvaPrimaDellaRete) {
  struct Caso {
    std::map<std::string, std::string> argomenti;
    std::string errore;
  };
  // The secret is passed as "frase" too, so an error quoting either field would differ from the
  // expected text.
  auto modulo = [](std::string bucket, std::string endpoint, std::string access, std::string secret) {
    return std::map<std::string, std::string>{{"bucket", bucket}, {"endpoint", endpoint}, {"accessKey", access},
                                              {"secret", secret}, {"fileToken", ""},      {"frase", SEGRETO}};
  };
  // The order shows in cases with more than one mistake. The first has a name of two characters, a
  // bad endpoint and no access key, and gets the bucket's message. An access key made of blanks
  // counts as missing.
  const Caso casi[] = {
      {modulo("ab", "non valido", "", SEGRETO),
       "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri"},
      {modulo("Maiuscole", ENDPOINT, "AKID", SEGRETO),
       "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri"},
      {modulo("mio-bucket", "https://esempio.it", "AKID", SEGRETO),
       "endpoint non valido: inserisci l'ID account o l'indirizzo https://<id>.r2.cloudflarestorage.com"},
      {modulo("mio-bucket", ENDPOINT, "  ", SEGRETO), "manca l'Access Key ID"},
      // No secret given and none stored.
      {modulo("mio-bucket", ENDPOINT, "AKID", ""), "manca il Secret Access Key"},
  };
  // Both commands must give the same errors, so the form can be tried and saved under the same
  // rules.
  for (const char* comando : {"r2_prova", "r2_salva"}) {
    for (const Caso& c : casi) {
      Risposta r = asincrono(comando, argomenti(c.argomenti));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.testo, c.errore) << comando;
    }
  }
  EXPECT_FALSE(fs::exists(cartella / "tarvo.config.json"));
  EXPECT_FALSE(fs::exists(stato() + "/segreti.dat"));
}

// A failed r2_salva leaves App and the tray as they were.
TEST_F(ComandiBucket, UnSalvataggioFallitoNonToccaLApp) {
  applicazione->ultimo_errore.scrivi("rete: x");
  // Kept to compare pointers below: an equal manifest built anew would not pass, because shared
  // pointers are equal when they point to the same object.
  auto tenuto = std::make_shared<const motore::ripristino::Manifest>();
  applicazione->manifest_in_memoria.scrivi(tenuto);
  ospite.cancella();
  // The bucket name is too short, so the command stops at its first check. The empty call list
  // shows that the tray was not redrawn either.
  Risposta r = asincrono("r2_salva", argomenti({{"bucket", "ab"},
                                                {"endpoint", ENDPOINT},
                                                {"accessKey", "AKID"},
                                                {"secret", SEGRETO},
                                                {"fileToken", ""},
                                                {"frase", ""}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(applicazione->ultimo_errore.leggi(), "rete: x");
  EXPECT_EQ(applicazione->manifest_in_memoria.leggi(), tenuto);
  EXPECT_TRUE(ospite.chiamate().empty());
}

// What the finishing steps do: both dropped, the tray from what is stored.
TEST_F(ComandiBucket, DopoUnSalvataggioRiuscito) {
  // Both values are filled first, so finding them empty afterwards proves that the step cleared
  // them.
  applicazione->ultimo_errore.scrivi("rete: x");
  applicazione->manifest_in_memoria.scrivi(std::make_shared<const motore::ripristino::Manifest>());
  configura();
  ospite.cancella();
  // Called directly, since a successful r2_salva needs a bucket to answer. The calls made by
  // configura were dropped just before, so the two tray updates come from here.
  dopo_r2_salva(maniglia());
  EXPECT_EQ(applicazione->ultimo_errore.leggi(), std::nullopt);
  EXPECT_EQ(applicazione->manifest_in_memoria.leggi(), nullptr);
  EXPECT_EQ(ospite.chiamate(), (std::vector<std::string>{"icona ok", "suggerimento Tarvo: nessun salvataggio ancora"}));
}

}  // namespace
}  // namespace tarvo_lib
