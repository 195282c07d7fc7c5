#include "motore/segreti/credenziali.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "supporto/supporto.hpp"

namespace motore::segreti {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

constexpr const char* ID = "0123456789abcdef0123456789abcdef";
constexpr const char* ENDPOINT = "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com";
constexpr const char* ENDPOINT_NON_VALIDO =
    "endpoint non valido: inserisci l'ID account o l'indirizzo https://<id>.r2.cloudflarestorage.com";
constexpr const char* FILE_INCOMPLETO = "nel file non trovo Access Key ID, Secret Access Key ed endpoint R2";

// The state folder and the user's key file both live in the test's folder.
class ControlloCredenziali : public ::testing::Test {
 protected:
  ControlloCredenziali() : sostituto_(p_) {
    p_.variabili["TARVO_STATO"] = t_ / "stato";
    p_.cartelle[pf::CartellaNota::DatiLocali] = t_ / "dati";
  }
  std::string token(std::string_view testo) {
    std::string p = t_ / "token.txt";
    prove::scrivi(p, testo);
    return p;
  }

  prove::CartellaTemporanea t_;
  prove::PiattaformaFinta p_;

 private:
  pf::Sostituto sostituto_;
};

TEST_F(ControlloCredenziali, Endpoint) {
  struct Caso {
    std::string scritto;
    const char* endpoint;  // nullptr: refused
  };
  const std::string su = "0123456789ABCDEF0123456789abcdef";
  const Caso casi[] = {
      {ID, ENDPOINT},
      {su, ENDPOINT},                                     // an account id in any case, lowered
      {"  " + su + "/ \t", ENDPOINT},                     // blanks, then "/", removed
      {"\u3000" + std::string(ID) + "\u00a0", ENDPOINT},  // Unicode white space
      {std::string(ID) + "///", ENDPOINT},
      {ENDPOINT, ENDPOINT},
      {std::string(ENDPOINT) + "/", ENDPOINT},
      {std::string(ENDPOINT) + "//", ENDPOINT},
      {" " + std::string(ENDPOINT) + "/ ", ENDPOINT},
      {"https://0123456789abcdef0123456789abcdef.eu.r2.cloudflarestorage.com",
       "https://0123456789abcdef0123456789abcdef.eu.r2.cloudflarestorage.com"},
      {"https://0123456789abcdef0123456789abcdef.fedramp.r2.cloudflarestorage.com/",
       "https://0123456789abcdef0123456789abcdef.fedramp.r2.cloudflarestorage.com"},
      {"", nullptr},
      {"   ", nullptr},
      {"/", nullptr},
      {"0123456789abcdef0123456789abcde", nullptr},    // 31 digits
      {"0123456789abcdef0123456789abcdef0", nullptr},  // 33 digits
      {"0123456789abcdef0123456789abcdeg", nullptr},
      {"https://0123456789ABCDEF0123456789abcdef.r2.cloudflarestorage.com", nullptr},  // upper-case hex
      {"HTTPS://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com", nullptr},
      {"http://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.R2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.EU.r2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.e1.r2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.eu.us.r2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef..r2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdefeu.r2.cloudflarestorage.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com.evil.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.s3.amazonaws.com", nullptr},
      {"https://example.com", nullptr},
      {"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com:443", nullptr},
      {"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/bucket", nullptr},
      {"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/ /", nullptr},
  };
  for (const Caso& c : casi) {
    auto r = valida(c.scritto, " AK ", "SK", "");
    if (c.endpoint == nullptr) {
      ASSERT_FALSE(r) << c.scritto;
      EXPECT_EQ(r.errore(), ENDPOINT_NON_VALIDO);
    } else {
      ASSERT_TRUE(r) << c.scritto << ": " << r.errore();
      EXPECT_EQ(r->endpoint, c.endpoint) << c.scritto;
      EXPECT_EQ(r->accessKeyId, "AK");
      EXPECT_EQ(r->secretAccessKey, "SK");
    }
  }
}

TEST_F(ControlloCredenziali, AccessKeyESecret) {
  // Checked in order: the endpoint first, then the access key.
  EXPECT_EQ(valida("", "", "", "").errore(), ENDPOINT_NON_VALIDO);
  EXPECT_EQ(valida(ID, " \t ", "SK", "").errore(), "manca l'Access Key ID");
  EXPECT_EQ(valida(ID, "", "SK", "").errore(), "manca l'Access Key ID");

  // No secrets file: not the not-configured text of the file.
  EXPECT_EQ(valida(ID, "AK", "", "").errore(), "manca il Secret Access Key");
  // A file that does not read counts as none.
  fs::create_directories(t_ / "stato");
  prove::scrivi(t_ / "stato/segreti.dat", "rovinato");
  EXPECT_EQ(valida(ID, "AK", "", "").errore(), "manca il Secret Access Key");

  Segreti s;
  s.accessKeyId = "vecchio";
  s.endpoint = "https://altro";
  ASSERT_TRUE(salva(s));
  EXPECT_EQ(valida(ID, "AK", "", "").errore(), "manca il Secret Access Key");  // stored one empty
  s.secretAccessKey = " segreto salvato ";
  ASSERT_TRUE(salva(s));
  auto r = valida(ID, "AK", "", "");
  ASSERT_TRUE(r) << r.errore();
  EXPECT_EQ(r->secretAccessKey, " segreto salvato ");  // as stored
  EXPECT_EQ(r->accessKeyId, "AK");                     // nothing else of the file is used
  EXPECT_EQ(r->endpoint, ENDPOINT);

  // A secret of blanks only is a given, empty secret: not replaced.
  r = valida(ID, "AK", "  ", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->secretAccessKey, "");
  r = valida(ID, "AK", "\tnuovo segreto\n", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->secretAccessKey, "nuovo segreto");
}

TEST_F(ControlloCredenziali, IlFileDelTokenVinceSuiCampi) {
  std::string p = token(
      "Token value\n"
      "abc\n"
      "Access Key ID\n"
      "AK-FILE\n"
      "Secret Access Key\n"
      "SK-FILE\n"
      "Use jurisdiction-specific endpoints for S3 clients:\n"
      "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com\n");
  auto r = valida("", "", "", p);
  ASSERT_TRUE(r) << r.errore();
  EXPECT_EQ(r->accessKeyId, "AK-FILE");
  EXPECT_EQ(r->secretAccessKey, "SK-FILE");
  EXPECT_EQ(r->endpoint, ENDPOINT);

  // Good typed fields do not help when the named file does not read.
  std::string mancante = t_ / "non-esiste.txt";
  auto e = valida(ID, "AK", "SK", mancante);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.errore(), mancante + ": No such file or directory (os error 2)");
}

TEST_F(ControlloCredenziali, FileDelToken) {
  struct Caso {
    const char* testo;
    const char* access;  // nullptr: the file is refused as incomplete
    const char* secret;
    const char* endpoint;
  };
  const Caso casi[] = {
      // Labels in any ASCII case, CR LF line ends, blanks around lines and
      // blank lines between a label and its value.
      {"ACCESS KEY ID\r\n\r\n   \r\n  ak1  \r\nsecret ACCESS key\r\n\tsk1\r\n"
       " https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com/ \r\n",
       "ak1", "sk1", ENDPOINT},
      // The first endpoint line counts; values are the first non-empty line
      // after the first label, whatever it is.
      {"Access Key Id\nSecret Access Key\nsk2\n"
       "https://ffffffffffffffffffffffffffffffff.r2.cloudflarestorage.com\n"
       "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com\n",
       "Secret Access Key", "sk2", "https://ffffffffffffffffffffffffffffffff.r2.cloudflarestorage.com"},
      // Only the first label line counts.
      {"access key id\nak\naccess key id\nak-dopo\nsecret access key\nsk\n"
       "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com",
       "ak", "sk", ENDPOINT},
      // A label followed by a colon is not a label.
      {"Access Key ID:\nak\nsecret access key\nsk\nhttps://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com",
       nullptr, nullptr, nullptr},
      // A label with no value after it.
      {"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com\n"
       "secret access key\nsk\naccess key id\n\n  \n",
       nullptr, nullptr, nullptr},
      // No endpoint line: a jurisdiction, upper-case digits, two "/" or an
      // account id alone are not recognised in a file.
      {"access key id\nak\nsecret access key\nsk\n"
       "https://0123456789abcdef0123456789abcdef.eu.r2.cloudflarestorage.com\n"
       "https://0123456789ABCDEF0123456789abcdef.r2.cloudflarestorage.com\n"
       "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com//\n"
       "0123456789abcdef0123456789abcdef\n",
       nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      // One line, no line feed at all.
      {"https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com", nullptr, nullptr, nullptr},
  };
  for (const Caso& c : casi) {
    auto r = da_file(token(c.testo));
    if (c.access == nullptr) {
      ASSERT_FALSE(r) << c.testo;
      EXPECT_EQ(r.errore(), FILE_INCOMPLETO);
    } else {
      ASSERT_TRUE(r) << c.testo << ": " << r.errore();
      EXPECT_EQ(r->accessKeyId, c.access);
      EXPECT_EQ(r->secretAccessKey, c.secret);
      EXPECT_EQ(r->endpoint, c.endpoint);
    }
  }
}

TEST_F(ControlloCredenziali, FileDelTokenIlleggibile) {
  std::string mancante = t_ / "manca.txt";
  EXPECT_EQ(da_file(mancante).errore(), mancante + ": No such file or directory (os error 2)");
  EXPECT_EQ(da_file(t_.percorso()).errore(), t_.percorso() + ": Is a directory (os error 21)");
  // Not UTF-8: the secret inside is not shown.
  std::string p = token("access key id\nak\nsecret access key\nSEGRETO\xff\n");
  auto r = da_file(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), p + ": Invalid or incomplete multibyte or wide character (os error 84)");
  // A NUL does not cut the path short.
  token("access key id\nak\nsecret access key\nsk\nhttps://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com");
  std::string con_nul = t_ / "token.txt";
  con_nul += std::string("\0.bak", 5);
  EXPECT_EQ(da_file(con_nul).errore(), con_nul + ": Invalid argument (os error 22)");
  // The path as given, relative too.
  EXPECT_EQ(da_file("relativo/manca.txt").errore(), "relativo/manca.txt: No such file or directory (os error 2)");
}

// The token file comes from a file dialog: whatever is chosen is read
// without waiting on it and never without end.
TEST_F(ControlloCredenziali, FileDelTokenCheNonFinisceMai) {
  std::string fifo = t_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = da_file(fifo);  // no writer: it gives what it holds, nothing
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), FILE_INCOMPLETO);

  std::string grande = token("access key id\nak\nsecret access key\nsk\n" + std::string(ENDPOINT) + "\n" +
                             std::string((1u << 20) + 1, ' '));
  r = da_file(grande);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), grande + ": è più grande di 1 MiB");
  // Exactly 1 MiB is still a token file.
  std::string limite = token("access key id\nak\nsecret access key\nsk\n" + std::string(ENDPOINT) + "\n");
  std::filesystem::resize_file(limite, 1u << 20);
  EXPECT_TRUE(da_file(limite));
}

// Before anything else the bucket's name; the credentials only for a good
// name; their failure as it is, before any request.
TEST_F(ControlloCredenziali, ProvaDelleCredenzialiInOrdine) {
  int chieste = 0;
  auto da_non_chiedere = [&]() -> Esito<Credenziali> {
    ++chieste;
    return fallimento(std::string("non dovevi chiedermele"));
  };
  auto r = prova_credenziali("ab", da_non_chiedere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri");
  EXPECT_EQ(chieste, 0);
  r = prova_credenziali("mio-bucket", da_non_chiedere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "non dovevi chiedermele");
  EXPECT_EQ(chieste, 1);
}

TEST(NomeBucket, Regola) {
  const std::string s63(63, 'a');
  const std::pair<std::string, bool> casi[] = {
      {"abc", true},      {"a-b", true},   {"a--b", true},  {"0bucket9", true},    {s63, true},      {"ab", false},
      {s63 + "a", false}, {"", false},     {"-abc", false}, {"abc-", false},       {"Abc", false},   {"a.b.c", false},
      {" abc", false},    {"abc ", false}, {"a_b", false},  {"ab\xc3\xa8", false}, {"abc\n", false},
  };
  for (const auto& [nome, ok] : casi) {
    auto r = valida_nome_bucket(nome);
    EXPECT_EQ(r.ok(), ok) << nome;
    if (!ok) {
      EXPECT_EQ(r.errore(), "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri");
    }
  }
}

TEST(MessaggioErrore, PerStato) {
  const std::pair<r2::ErroreR2, const char*> casi[] = {
      {{"InvalidAccessKeyId", "x", 403},
       "accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su questo "
       "bucket"},
      {{"", "", 401},
       "accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su questo "
       "bucket"},
      {{"NoSuchBucket", "The specified bucket does not exist", 404},
       "bucket non trovato: controlla il nome e l'endpoint"},
      {{"SlowDown", "piano", 503}, "R2 503 SlowDown: piano"},
      {{"", "Could not resolve host: x", 0}, "rete: Could not resolve host: x"},
  };
  for (const auto& [e, testo] : casi) EXPECT_EQ(messaggio_errore(e), testo);
}

TEST(ChiaveProva, DodiciCifreAllaRadice) {
  EXPECT_EQ(chiave_prova(std::string("\x00\x01\xab\xcd\xef\xff", 6)), ".tarvo-prova-0001abcdefff");
}

}  // namespace
}  // namespace motore::segreti
