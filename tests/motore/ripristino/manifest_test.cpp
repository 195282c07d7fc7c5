// The manifest: its plain JSON beside the local index's, the strict reader's
// texts, the reading and writing of the object through a scripted bucket.

#include "motore/ripristino/manifest.hpp"

#include <gtest/gtest.h>

#include "motore/salvataggio/manifest.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/ripristino/bucket_finto.hpp"
#include "supporto/contenitori.hpp"

namespace motore::ripristino {
namespace {

using prove_ripristino::BucketFinto;

// Follows the manifest from text to bucket and back. This index, full of awkward names and values,
// feeds the writer, and testo_indice gives the reference text for its sources; a table of JSON
// texts drives interpreta_manifest through what it accepts and refuses. The ManifestNelBucket
// tests add a configuration and a key to the fake bucket, where scrivi_manifest encrypts and
// uploads and leggi_manifest downloads, opens and parses. Most errors are compared word for word,
// so rewording a message breaks a test.
stato::Indice indice_di_prova() {
  stato::Indice indice;
  stato::IndiceSorgente& doc = indice.sorgenti["documenti"];
  doc.percorso = "/home/anna/Documenti \"miei\"";
  // With the two entries below and "x" in the last source, the four combinations of the two
  // optional values are covered: both, neither, only the hash, only the last one.
  doc.file["a.txt"] = stato::InfoFile{12, 1700000000123, std::string(64, 'a'), 1700000000999};
  // Zero size, a time before 1970, a non-ASCII letter and a backslash that JSON must escape.
  doc.file["sotto/\xc3\xa8 strano\\nome.md"] = stato::InfoFile{0, -5, std::nullopt, std::nullopt};
  doc.file["solo-sha"] = stato::InfoFile{7, 0, std::string(64, 'f'), std::nullopt};
  doc.collegamenti.push_back({"collegato", "../altrove"});
  doc.collegamenti.push_back({"assoluto", "/mnt/dati"});
  // A source with a path but no files or links, to show how empty members are written.
  indice.sorgenti["vuota"].percorso = "/srv/vuota";
  indice.sorgenti["non-piu-configurata"] = {"/vecchia", {{"x", stato::InfoFile{1, 2, std::nullopt, 3}}}, {}};
  return indice;
}

// What the local index file holds for the same index: the object with the
// one member "sorgenti" written by the index's own writer.
std::string testo_indice(const stato::Indice& indice) {
  std::string fuori;
  // The writer appends to fuori, so the text is complete only after the closing call below.
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  EXPECT_TRUE(stato::Indice::serializza(w, indice));
  w.fine_oggetto();
  return fuori;
}

TEST(TestoManifest, SorgentiComeLeScriveLIndice) {
  stato::Indice indice = indice_di_prova();
  // The time is passed as ready text and must come out unchanged, ".5" included; the quotes in the
  // computer name must be escaped.
  std::string testo = testo_manifest("2026-03-04T05:06:07.5+00:00", "PC-\"Anna\"", indice);
  std::string indice_testo = testo_indice(indice);
  ASSERT_EQ(indice_testo.substr(0, 1), "{");
  // substr(1) drops the opening brace of the index text, so its "sorgenti" member and closing
  // brace continue the object begun by the three members written here. The assertion above makes
  // sure that the dropped character is that brace.
  EXPECT_EQ(testo, R"({"versione":1,"aggiornato":"2026-03-04T05:06:07.5+00:00","computer":"PC-\"Anna\"",)" +
                       indice_testo.substr(1));

  // The same bytes as the binder writes for the record.
  Manifest m{1, "2026-03-04T05:06:07.5+00:00", "PC-\"Anna\"", indice.sorgenti};
  // Two separate writers produce this text, and a member added to one must be added to the other
  // in the same place.
  EXPECT_EQ(testo, json::scrivi_testo(m));

  auto letto = interpreta_manifest(testo);
  ASSERT_TRUE(letto.ok()) << letto.errore();
  // Writing the parsed record again and comparing texts shows that no written member was lost or
  // changed in reading.
  EXPECT_EQ(json::scrivi_testo(letto.valore()), testo);
}

TEST(TestoManifest, IndiceVuoto) {
  // Empty values are written out, not left out, and the time is not checked: "t" passes as it is.
  EXPECT_EQ(testo_manifest("t", "", stato::Indice{}), R"({"versione":1,"aggiornato":"t","computer":"","sorgenti":{}})");
}

struct CasoLettura {
  const char* testo;
  const char* errore;  // nullptr: it reads
};

// The rows cover both shapes the reader takes: an object with members in any order, or an array
// read by position, so in ["x"] the string stands where versione should be. The version must fit
// 32 bits: 4294967296 is one more than the largest value. A missing computer is no error, while
// the other three members are required.
TEST(InterpretaManifest, TestiDelLettore) {
  const CasoLettura casi[] = {
      {R"({"versione":1,"aggiornato":"a","sorgenti":{}})", nullptr},
      {R"({"sorgenti":{},"x":[1,{"y":null}],"aggiornato":"a","versione":9,"computer":"c","z":true})", nullptr},
      {R"(["x"])", "invalid type: string \"x\", expected u32 at line 1 column 4"},
      {R"({"aggiornato":"a","sorgenti":{}})", "missing field `versione` at line 1 column 32"},
      {R"({"versione":1,"sorgenti":{}})", "missing field `aggiornato` at line 1 column 28"},
      {R"({"versione":1,"aggiornato":"a"})", "missing field `sorgenti` at line 1 column 31"},
      {R"({"computer":"c"})", "missing field `versione` at line 1 column 16"},
      {R"({"versione":1,"aggiornato":"a","versione":1,"sorgenti":{}})",
       "duplicate field `versione` at line 1 column 42"},
      {R"({"versione":1,"aggiornato":"a","sorgenti":{},"sorgenti":{}})",
       "duplicate field `sorgenti` at line 1 column 56"},
      {R"({"versione":1,"aggiornato":"a","computer":"c","computer":"d","sorgenti":{}})",
       "duplicate field `computer` at line 1 column 57"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest at line 1 column 10"},
      {"42", "invalid type: integer `42`, expected struct Manifest at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      {R"({"versione":1.0,"aggiornato":"a","sorgenti":{}})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {R"({"versione":4294967296,"aggiornato":"a","sorgenti":{}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"versione":1,"aggiornato":"a","sorgenti":{"s":{"file":{}}}})",
       "missing field `percorso` at line 1 column 58"},
      {R"({"versione":1,"aggiornato":"a","sorgenti":{"s":{"percorso":"/p","file":{"f":{"size":1}}}}})",
       "missing field `mtimeMs` at line 1 column 86"},
      {R"({"versione":1,"aggiornato":"a","sorgenti":[]})", "invalid type: sequence, expected a map at line 1 column 43"},
      {R"({"versione":1,)", "EOF while parsing an object at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  // The columns are part of the contract. A missing field is reported at the closing brace, as at
  // column 32 of the 32-character text without versione; a repeated one at the colon after its
  // second name. A byte order mark is not skipped, so it fails at column 1.
  for (const auto& c : casi) {
    auto r = interpreta_manifest(c.testo);
    if (c.errore == nullptr) {
      EXPECT_TRUE(r.ok()) << c.testo << ": " << r.errore();
    } else {
      // ASSERT stops the test here because a successful result has no error text to compare on the
      // next line.
      ASSERT_FALSE(r.ok()) << c.testo;
      EXPECT_EQ(r.errore(), c.errore) << c.testo;
    }
  }
}

TEST(InterpretaManifest, CampiFacoltativiEChiaviIgnote) {
  auto r = interpreta_manifest(
      R"({"versione":3,"aggiornato":"t","altro":{"a":[1,2]},"sorgenti":{"s":{"percorso":"/p","file":{"f":{"size":4,"mtimeMs":-2}}}}})");
  ASSERT_TRUE(r.ok()) << r.errore();
  EXPECT_EQ(r->versione, 3u);  // read back without a check
  // An absent computer reads as empty text, the same as one written empty.
  EXPECT_EQ(r->computer, "");
  const stato::InfoFile& f = r->sorgenti.at("s").file.at("f");
  EXPECT_EQ(f.size, 4u);
  EXPECT_EQ(f.mtimeMs, -2);
  EXPECT_FALSE(f.sha256);
  // A source without "collegamenti" still reads and gets an empty list; "percorso" and "mtimeMs",
  // by contrast, are required, as the table above shows.
  EXPECT_TRUE(r->sorgenti.at("s").collegamenti.empty());
}

TEST(Manifest, ClonaEIndipendente) {
  Manifest m{1, "t", "pc", indice_di_prova().sorgenti};
  Manifest copia = m.clona();
  // The copy is changed at three depths, a map of files, an element of a list and a plain string,
  // so storage shared at any of them would show in m.
  copia.sorgenti.at("documenti").file.clear();
  copia.sorgenti.at("documenti").collegamenti[0].destinazione = "cambiato";
  copia.computer = "altro";
  EXPECT_EQ(m.sorgenti.at("documenti").file.size(), 3u);
  EXPECT_EQ(m.sorgenti.at("documenti").collegamenti[0].destinazione, "../altrove");
  EXPECT_EQ(m.computer, "pc");
  EXPECT_EQ(json::scrivi_testo(m.clona()), json::scrivi_testo(m));
}

// Adds to the fake bucket what reading and writing a manifest need besides the client: a
// configuration and a key.
class ManifestNelBucket : public BucketFinto {
 protected:
  // The prefix ends with its own slash and is put straight before the name, which gives the key
  // pc1/manifest.tarvo used below.
  config::Config config_ = [] {
    config::Config c;
    c.prefisso = "pc1/";
    return c;
  }();
  cifratura::Chiave chiave_ = prove::chiave_prova();
};

TEST_F(ManifestNelBucket, ScrittoELettoDiNuovo) {
  // A fixed clock makes the uploaded text predictable: 789'000'000 nanoseconds are written as
  // ".789".
  finta_.ora = prove::istante(2026, 2, 3, 4, 5, 6, 789'000'000);
  finta_.variabili["COMPUTERNAME"] = "UFFICIO-PC";
  stato::Indice indice = indice_di_prova();
  ASSERT_TRUE(salvataggio::scrivi_manifest(config_, client(), chiave_, indice).ok());

  // The upload is the latest request at this point; the reading further down adds others after it.
  auto put = ricevute().back();
  EXPECT_EQ(put.metodo, "PUT");
  EXPECT_EQ(put.bersaglio, "/secchio/pc1/manifest.tarvo");
  for (const auto& [n, v] : put.intestazioni) EXPECT_FALSE(n.starts_with("x-amz-meta-")) << n;
  // Opening the uploaded body must give back exactly the text of testo_manifest, so encryption and
  // compression leave the JSON untouched.
  auto chiaro = cifratura::apri_contenitore(chiave_, put.corpo);
  ASSERT_TRUE(chiaro.ok());
  EXPECT_EQ(chiaro.valore(), testo_manifest("2026-02-03T04:05:06.789+00:00", "UFFICIO-PC", indice));
  // The flag is read from the stored bytes themselves, with no need to open the container.
  EXPECT_EQ(static_cast<uint8_t>(put.corpo[3]) & 1, 1);  // gzip flag

  // The bucket kept the body of the PUT, so this reads back what was really uploaded.
  auto letto = leggi_manifest(config_, client(), chiave_);
  ASSERT_TRUE(letto.ok()) << letto.errore();
  EXPECT_EQ(letto->versione, 1u);
  EXPECT_EQ(letto->aggiornato, "2026-02-03T04:05:06.789+00:00");
  EXPECT_EQ(letto->computer, "UFFICIO-PC");
  EXPECT_EQ(json::scrivi_testo(letto->sorgenti), json::scrivi_testo(indice.sorgenti));

  // Without COMPUTERNAME (a Linux session), or with it empty, the PC's host
  // name.
  std::string host = prove::leggi("/proc/sys/kernel/hostname");
  // The kernel ends the name with a newline, which the manifest must not carry.
  host = host.substr(0, host.find('\n'));
  ASSERT_FALSE(host.empty());
  // The first pass removes the variable and the second sets it to empty; both must fall back to
  // the host name.
  for (bool vuota : {false, true}) {
    if (vuota) {
      finta_.variabili["COMPUTERNAME"] = "";
    } else {
      finta_.variabili.erase("COMPUTERNAME");
    }
    // The key is the same each time, so this upload replaces the earlier manifest and the reading
    // below sees the new one.
    ASSERT_TRUE(salvataggio::scrivi_manifest(config_, client(), chiave_, indice).ok());
    EXPECT_EQ(leggi_manifest(config_, client(), chiave_)->computer, host) << vuota;
  }
}

TEST_F(ManifestNelBucket, PutFallito) {
  // The scripted answer replaces the normal handling of the key for any method, so the PUT is
  // refused and nothing is stored.
  copione("pc1/manifest.tarvo", prove::RispostaFinta{403, {}, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"});
  auto r = salvataggio::scrivi_manifest(config_, client(), chiave_, indice_di_prova());
  ASSERT_FALSE(r.ok());
  // The text joins the HTTP status with the Code and Message taken from the XML body.
  EXPECT_EQ(r.errore(), "R2 403 AccessDenied: no");
}

// A manifest that no restore would read is refused when it is written, so
// the backup says so then instead of a new PC finding out.
TEST_F(ManifestNelBucket, PiuGrandeDiQuantoUnRipristinoLegge) {
  // With the clock fixed, repeated writes carry the same time, so the size measured below also
  // holds for the later calls.
  finta_.ora = prove::istante(2026, 2, 3);
  stato::Indice indice = indice_di_prova();
  ASSERT_TRUE(salvataggio::scrivi_manifest(config_, client(), chiave_, indice).ok());
  // The limit counts the bytes uploaded, after compression and encryption, not the length of the
  // JSON.
  uint64_t dimensione = ricevute().back().corpo.size();
  // A manifest of exactly the limit is accepted; one byte less, below, refuses it.
  ASSERT_TRUE(salvataggio::dettaglio::scrivi_manifest(config_, client(), chiave_, indice, dimensione).ok());
  std::size_t richieste = ricevute().size();
  auto r = salvataggio::dettaglio::scrivi_manifest(config_, client(), chiave_, indice, dimensione - 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), fmt::format("manifest di {} byte, oltre i {} byte che un ripristino può leggere: non caricato",
                                    dimensione, dimensione - 1));
  // The size is checked before the upload, so a manifest already in the bucket is not replaced by
  // an unreadable one.
  EXPECT_EQ(ricevute().size(), richieste);  // nothing sent
}

TEST_F(ManifestNelBucket, TestiDiLettura) {
  const std::string chiave = "pc1/manifest.tarvo";
  std::string buono = cifratura::cifra_buffer(chiave_, R"({"versione":1,"aggiornato":"a","sorgenti":{}})");

  // Reads the manifest afresh at each call, so every step below needs only to change what the
  // bucket holds.
  auto errore = [&] {
    auto r = leggi_manifest(config_, client(), chiave_);
    return r.ok() ? std::string("<letto>") : r.errore();
  };

  // Nothing has been stored yet, and the 404 is turned into a plain statement instead of a raw
  // HTTP error.
  EXPECT_EQ(errore(), "nel bucket non c'è ancora nessun salvataggio");

  metti(chiave, buono);
  EXPECT_EQ(errore(), "<letto>");

  // An intact container under another key gives the same text as a changed one, since
  // authentication fails alike in both cases.
  metti(chiave, cifratura::cifra_buffer(prove::chiave_prova(99), R"({"versione":1,"aggiornato":"a","sorgenti":{}})"));
  EXPECT_EQ(errore(), "verifica fallita: chiave sbagliata o file alterato");

  std::string alterato = buono;
  // One flipped bit past the start of the container: it is still recognised as a Tarvo file, and
  // verification is what fails.
  alterato[20] ^= 1;
  metti(chiave, alterato);
  EXPECT_EQ(errore(), "verifica fallita: chiave sbagliata o file alterato");

  metti(chiave, "PK\x03\x04 un archivio zip qualunque");
  EXPECT_EQ(errore(), "non è un file Tarvo (intestazione errata)");

  // The first 20 bytes are intact but too few, so the reader reports a cut file and not a wrong
  // key.
  metti(chiave, buono.substr(0, 20));
  EXPECT_EQ(errore(), "file cifrato troncato");

  // The container opens, so the error is the JSON reader's own, passed on with its position
  // unchanged.
  metti(chiave, cifratura::cifra_buffer(chiave_, R"({"versione":1,"aggiornato":"a"})"));
  EXPECT_EQ(errore(), "missing field `sorgenti` at line 1 column 31");

  metti(chiave, cifratura::cifra_buffer(chiave_, "[1,"));
  EXPECT_EQ(errore(), "EOF while parsing a list at line 1 column 3");

  // Scripted answers take precedence over stored objects and stay in place, so these cases come
  // after the ones that use metti.
  copione(chiave, prove::RispostaFinta{500, {}, "<Error><Code>InternalError</Code><Message>giù</Message></Error>"});
  EXPECT_EQ(errore(), "R2 500 InternalError: giù");

  copione(chiave, prove::RispostaFinta{200, {}, buono, prove::RispostaFinta::Modo::Tronca});
  // Only the prefix is checked, because the rest of the text describes how the connection broke.
  EXPECT_TRUE(errore().starts_with("rete: ")) << errore();
}

TEST_F(ManifestNelBucket, OltreIlLimite) {
  std::string contenitore = cifratura::cifra_buffer(chiave_, R"({"versione":1,"aggiornato":"a","sorgenti":{}})");
  metti("pc1/manifest.tarvo", contenitore);
  // The reading limit also applies to the encrypted container and includes its own value, as the
  // writer's does, so a manifest accepted by one is accepted by the other at the same limit.
  EXPECT_TRUE(dettaglio::leggi_manifest(config_, client(), chiave_, contenitore.size()).ok());
  auto r = dettaglio::leggi_manifest(config_, client(), chiave_, contenitore.size() - 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(),
            fmt::format("rete: oggetto pc1/manifest.tarvo più grande di {} byte: non scaricato", contenitore.size() - 1));
}

}  // namespace
}  // namespace motore::ripristino
