/*
 * Checks how a passphrase becomes a bucket key and how the metadata object stored beside the data
 * is written, read and refused. The pure parts come first: derivation against fixed scrypt
 * results, then the JSON form with its exact error texts. The last two tests run the whole
 * preparation on a fake platform whose state folder lies in a temporary folder. Both end by
 * checking that this folder was not created, so a refused passphrase or metadata object leaves
 * nothing on disk.
 */
#include "motore/segreti/chiave.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "motore/testo.hpp"
#include "supporto/server_http.hpp"
#include "supporto/supporto.hpp"

namespace motore::segreti {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Views the raw key bytes as characters, without copying them, to get hexadecimal text that can be
// compared with the literals below: 32 bytes give 64 digits.
std::string esa(const cifratura::Chiave& k) {
  return testo::esadecimale(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// Expected keys from Python's hashlib.scrypt(unicodedata.normalize("NFC", p)
// .encode(), salt=s, n=32768, r=8, p=1, maxmem=64 MiB, dklen=32).
TEST(DerivaChiave, ComeScryptDiRiferimento) {
  struct Caso {
    std::string frase;
    std::string sale;
    const char* chiave;
  };
  std::string sale16;
  // The salt is the bytes 0 to 15. It is built one byte at a time because the first is NUL, which
  // would end a plain C string at length zero.
  for (int i = 0; i < 16; ++i) sale16.push_back(static_cast<char>(i));
  const Caso casi[] = {
      {"una frase abbastanza lunga", sale16, "f0d6db28545a525f239a33cd6808ee8f50fa7cb79905d1f55b4f99b8d6de6c8b"},
      // "é" precomposed and "e" with a combining acute accent: one NFC text.
      {"caff\u00e9 e cornetto", "sale-di-prova-16", "019e811545716f9545d1142d2d6197dfea06f388b59f563e1e13a374c5dba393"},
      {"caffe\u0301 e cornetto", "sale-di-prova-16",
       "019e811545716f9545d1142d2d6197dfea06f388b59f563e1e13a374c5dba393"},
      // Compatibility characters stay: the ligature is not "fi"...
      {"\ufb01ne settimana!", "sale-di-prova-16", "71729f5188e97d1abc34d979d7cfb3db608d67f93c83647399ed7880634a6a25"},
      {"fine settimana!", "sale-di-prova-16", "d1e22553fb4010acce34554bc8af24196bb729de804202e9460e1c0ffce6e582"},
      // ...while canonical singletons do map (the Angstrom sign is "Å").
      {"\u00c5ngstr\u00f6m \u212b", "sale-di-prova-16",
       "5413096f6a00a12526b93075df724eab27be00b31a33ce3b0ac4a95c40e0588f"},
      {"\u00c5ngstr\u00f6m \u00c5", "sale-di-prova-16",
       "5413096f6a00a12526b93075df724eab27be00b31a33ce3b0ac4a95c40e0588f"},
      // A salt of any length, none included, and an empty passphrase.
      {"una frase abbastanza lunga", "", "a19e19d19401f1c800ea4f52f50ae2dceba16937a6e7252767fa31edca72db38"},
      {"", "", "2c804bf5d0ccb28051f20fb0b99bf7e9a45a67496650536018dd8839d9370748"},
  };
  // Each row runs a full scrypt, with a working memory of 128 * 32768 * 8 bytes, that is 32 MiB,
  // so every row added here costs noticeable time. The phrase is printed on failure to tell the
  // rows apart.
  for (const Caso& c : casi) EXPECT_EQ(esa(deriva_chiave(c.frase, c.sale)), c.chiave) << c.frase;
}

TEST(DerivaChiave, NienteSpaziTolti) {
  // The salt is the same on both sides, so only the leading space can make the keys differ. If the
  // phrase were trimmed before derivation, the two would be equal.
  EXPECT_NE(esa(deriva_chiave(" una frase abbastanza lunga", "s")),
            esa(deriva_chiave("una frase abbastanza lunga", "s")));
  // The same holds for letter case: "Una" and "una" must not lead to one key.
  EXPECT_NE(esa(deriva_chiave("Una frase abbastanza lunga", "s")),
            esa(deriva_chiave("una frase abbastanza lunga", "s")));
}

TEST(MetaOggetto, FormaScritta) {
  Meta m{"Tarvo", 1, "2024-05-01T10:00:00+00:00", "scrypt N=32768 r=8 p=1", "AAEC", "dmVyaWZpY2E="};
  // The whole text is compared, so member order, the two-space indent and the absence of a final
  // line feed are all fixed. A change in any of them fails here even if the object still reads
  // back.
  EXPECT_EQ(scrivi_meta(m),
            "{\n"
            "  \"programma\": \"Tarvo\",\n"
            "  \"versione\": 1,\n"
            "  \"creato\": \"2024-05-01T10:00:00+00:00\",\n"
            "  \"kdf\": \"scrypt N=32768 r=8 p=1\",\n"
            "  \"sale\": \"AAEC\",\n"
            "  \"verifica\": \"dmVyaWZpY2E=\"\n"
            "}");
  // The written text goes straight into the reader. The ASSERT stops the test on failure, because
  // the lines after it dereference the result.
  auto letto = interpreta_meta(scrivi_meta(m));
  ASSERT_TRUE(letto) << letto.errore();
  EXPECT_EQ(letto->sale, "AAEC");
  EXPECT_EQ(letto->verifica, "dmVyaWZpY2E=");
  // The prefix is put in front as it stands and brings its own "/": an empty one gives the bare
  // name, with no slash before it.
  EXPECT_EQ(chiave_meta(""), "tarvo-meta.json");
  EXPECT_EQ(chiave_meta("pc/casa/"), "pc/casa/tarvo-meta.json");
}

TEST(MetaOggetto, Lettura) {
  struct Caso {
    const char* corpo;
    const char* errore;  // nullptr: it reads
  };
  // Columns count from 1 and number errors point at the last digit: in the row with 4294967296,
  // the bracket, "Tarvo" in quotes and the comma take 9 columns, and ten digits end at 19. That
  // value is one past the largest u32, which an earlier row accepts.
  const Caso casi[] = {
      // Nothing but the shape is checked: other programs, versions and kdf texts pass.
      {R"({"verifica":"v","sale":"s","kdf":"argon2","creato":"ieri","versione":2,"programma":"Altro","x":[{}]})",
       nullptr},
      {R"( ["Tarvo",4294967295,"c","k","s","v"] )", nullptr},
      {R"({"programma":"Tarvo","versione":1,"creato":"c","kdf":"k","sale":"s"})",
       "missing field `verifica` at line 1 column 68"},
      {R"({"programma":"Tarvo","versione":1,"versione":1,"creato":"c","kdf":"k","sale":"s","verifica":"v"})",
       "duplicate field `versione` at line 1 column 45"},
      {R"(["Tarvo",1,"c","k","s"])", "invalid length 5, expected struct Meta with 6 elements at line 1 column 23"},
      {R"(["Tarvo",1,"c","k","s","v",7])",
       "invalid length 7, expected struct Meta with 6 elements at line 1 column 29"},
      {R"("Tarvo")", "invalid type: string \"Tarvo\", expected struct Meta at line 1 column 7"},
      {R"(["Tarvo",4294967296,"c","k","s","v"])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"(["Tarvo",-1,"c","k","s","v"])", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"(["Tarvo",1.0,"c","k","s","v"])", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
      {R"(["Tarvo",1,"c","k","s",null])", "invalid type: null, expected a string at line 1 column 27"},
      {R"(["Tarvo",1,"c","k","s","v"] x)", "trailing characters at line 1 column 29"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Caso& c : casi) {
    auto r = interpreta_meta(c.corpo);
    if (c.errore == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so errore() is not called
      // on a result that holds a value.
      EXPECT_TRUE(r) << c.corpo << ": " << r.errore();
    } else {
      ASSERT_FALSE(r) << c.corpo;
      EXPECT_EQ(r.errore(), c.errore);
    }
  }
}

TEST(ChiaveDiversa, SempreLoStessoTesto) {
  using Tipo = cifratura::ErroreContenitore::Tipo;
  // Four different causes, one of them an I/O error with its own text, must give the same
  // sentence. The cause, "disco pieno" included, does not reach the user through this function.
  for (auto e :
       {cifratura::ErroreContenitore::di(Tipo::NonContenitore), cifratura::ErroreContenitore::di(Tipo::Troncato),
        cifratura::ErroreContenitore::di(Tipo::VerificaFallita), cifratura::ErroreContenitore::di_io("disco pieno")}) {
    EXPECT_EQ(errore_chiave_diversa(e), "la chiave non corrisponde a quella usata per questo tarvo");
  }
}

// Refusals that come before any request: the endpoint names a host that
// does not exist, so a request would end in a network error after its
// retries, not in these texts.
TEST(PreparaChiave, FraseRifiutataPrimaDiOgniRichiesta) {
  prove::CartellaTemporanea t;
  prove::PiattaformaFinta p;
  p.variabili["TARVO_STATO"] = t / "stato";
  p.cartelle[pf::CartellaNota::DatiLocali] = t / "dati";
  // Declared after the folder and the fake platform, so it is destroyed before them and never
  // outlives what it refers to.
  pf::Sostituto s(p);
  config::Config c;
  c.bucket = "bucket";
  Credenziali cr{"AK", "SK", "https://00000000000000000000000000000000.invalid"};

  // 11 accented letters: 22 bytes, 11 characters.
  std::string undici;
  for (int i = 0; i < 11; ++i) undici += "\u00e0";
  // Guards the premise of the next check: 22 bytes would satisfy a minimum of 12 if bytes were
  // counted, while 11 characters do not.
  ASSERT_EQ(undici.size(), 22u);
  auto corta = prepara_chiave_bucket(c, cr, undici);
  ASSERT_FALSE(corta);
  EXPECT_EQ(corta.errore(), "chiave troppo corta (almeno 12 caratteri)");
  EXPECT_EQ(prepara_chiave_bucket(c, cr, "abcdefghijk").errore(), "chiave troppo corta (almeno 12 caratteri)");
  EXPECT_EQ(prepara_chiave_bucket(c, cr, "").errore(), "chiave troppo corta (almeno 12 caratteri)");

  // This phrase is long enough in bytes, so the refusal must come from its encoding and carry a
  // different text from the short ones.
  auto non_utf8 = prepara_chiave_bucket(c, cr, "frase lunga \xff\xfe non UTF-8");
  ASSERT_FALSE(non_utf8);
  EXPECT_EQ(non_utf8.errore(), "chiave non valida: non è testo UTF-8");
  // Holds for all the refusals above together: none of them got as far as creating the state
  // folder.
  EXPECT_FALSE(fs::exists(t / "stato"));
}

// A bucket whose key metadata object is anything but small: it is refused
// after its first bytes, nothing is derived or saved.
TEST(PreparaChiave, MetaEnormeNonLetto) {
  // The size limit must hold both when the length is declared up front and when the body comes in
  // chunks, where no total is known in advance.
  for (bool a_pezzi : {false, true}) {
    SCOPED_TRACE(a_pezzi ? "a pezzi" : "lunghezza dichiarata");
    // The body starts like a valid metadata object and then goes on to 1 GiB, so its first bytes
    // give no reason to refuse it.
    prove::RispostaFinta enorme{200, {}, "{\"programma\":\"Tarvo\"", prove::RispostaFinta::Modo::Enorme, 1ull << 30};
    enorme.a_pezzi = a_pezzi;
    // The handler captures the response by reference. The response is therefore declared before
    // the server and is complete, a_pezzi included, by the time the server starts.
    prove::ServerHttp server([&](const prove::RichiestaRicevuta&) { return enorme; });
    prove::CartellaTemporanea t;
    prove::PiattaformaFinta p;
    p.variabili["TARVO_STATO"] = t / "stato";
    // The endpoint used below has a name that does not resolve; this variable sends the connection
    // to the local server instead, and the next one names the test certificate authority for it.
    p.variabili["TARVO_CONNETTI_A"] = server.connetti_a();
    p.variabili["TARVO_CA"] = prove::ca_prova();
    p.cartelle[pf::CartellaNota::DatiLocali] = t / "dati";
    pf::Sostituto s(p);
    config::Config c;
    c.bucket = "bucket";
    c.prefisso = "pc/";
    auto r = prepara_chiave_bucket(c, Credenziali{"AK", "SK", "https://tarvo.invalid"}, "una frase abbastanza lunga");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore(),
              "non riesco a leggere il bucket: rete: oggetto pc/tarvo-meta.json più grande di 65536 byte: non "
              "scaricato");
    // One request only: an oversized object is a final answer and is not retried.
    EXPECT_EQ(server.ricevute().size(), 1u);
    // The bound is 32 MiB, far above the 65536 bytes of the limit, because the server can hand
    // data to the socket buffers before the client hangs up. It is still a small part of the 1 GiB
    // a full read would take.
    EXPECT_LT(server.byte_inviati(), 32u << 20);
    EXPECT_FALSE(fs::exists(t / "stato"));
  }
}

}  // namespace
}  // namespace motore::segreti
