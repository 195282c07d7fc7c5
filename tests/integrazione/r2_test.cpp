// The client against a real S3 server (radosgw) over TLS, through the
// production https path with an R2-form endpoint.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "integrazione/s3_locale.hpp"
#include "motore/r2/client.hpp"
#include "motore/r2/elenco.hpp"
#include "motore/r2/operazioni.hpp"
#include "supporto/supporto.hpp"

namespace motore::r2 {
namespace {

using Oggetti = std::vector<std::pair<std::string, uint64_t>>;

// Checks the client by storing objects under the fixture's prefix and reading them back by other
// routes: headers, whole body, chunks and listing. The tests share no client: each builds its own,
// through nuovo_client() or ClientR2::nuovo, and works on keys that begin with prefisso_, so a
// listing of that prefix can be compared in full with what the test wrote. Results carry either a
// value or an error, so ok() is asserted before valore() wherever a failure needs to be explained.
class R2Reale : public prove::ConServerS3 {};

// The name is compared byte for byte, so callers pass it in lower case. The first match wins, and
// a missing header gives a marker text that shows up in the failed comparison. Returning a copy
// lets callers pass the headers of a temporary result.
std::string intestazione(const Coppie& h, std::string_view nome) {
  for (const auto& [n, v] : h) {
    if (n == nome) return v;
  }
  return "<assente>";
}

TEST_F(R2Reale, MettiLeggiTestaCancella) {
  auto c = nuovo_client();
  std::string chiave = prefisso_ + "attuale/s/doc.txt";
  ASSERT_TRUE(c.metti_oggetto(chiave, "contenuto", {{"mtime", "1000"}, {"size", "42"}}).ok());

  auto h = c.intestazioni_oggetto(chiave);
  ASSERT_TRUE(h.ok()) << h.errore().descrivi();
  EXPECT_EQ(intestazione(h.valore(), "x-amz-meta-mtime"), "1000");
  EXPECT_EQ(intestazione(h.valore(), "x-amz-meta-size"), "42");
  // The stored length is that of the body, 9 bytes for "contenuto". The "size" metadata is free
  // text from the caller and stays 42.
  EXPECT_EQ(intestazione(h.valore(), "content-length"), "9");
  EXPECT_EQ(intestazione(h.valore(), "content-type"), "application/octet-stream");

  auto g = c.apri_oggetto(chiave);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g.valore().intestazione("x-amz-meta-mtime"), "1000");
  auto corpo = g.valore().leggi_tutto();
  ASSERT_TRUE(corpo.ok());
  EXPECT_EQ(corpo.valore(), "contenuto");

  // An empty body is a valid object: it must read back as an empty string, not as an error.
  ASSERT_TRUE(c.metti_oggetto(prefisso_ + "vuoto", "", {}).ok());
  EXPECT_EQ(c.scarica_oggetto(prefisso_ + "vuoto").valore(), "");

  ASSERT_TRUE(c.cancella_oggetto(chiave).ok());
  auto mancante = c.scarica_oggetto(chiave);
  ASSERT_FALSE(mancante.ok());
  EXPECT_EQ(mancante.errore().stato, 404);
  EXPECT_EQ(mancante.errore().codice, "NoSuchKey");
  auto testa = c.intestazioni_oggetto(chiave);
  ASSERT_FALSE(testa.ok());
  // A HEAD answer has no body, so there is no XML to take a code or message from. Both stay empty
  // around the colon, while the GET above could name NoSuchKey.
  EXPECT_EQ(testa.errore().descrivi(), "R2 404 : ");
  // Deleting what is not there is not an error for S3.
  EXPECT_TRUE(c.cancella_oggetto(chiave).ok());
}

TEST_F(R2Reale, ChiaviConCaratteriDaCodificare) {
  auto c = nuovo_client();
  // Keys are plain bytes to S3. Double slashes, "." and ".." segments, outer spaces and a final
  // slash must reach the server unnormalised, and the literal "%41" must not turn into "A".
  std::vector<std::string> relative = {
      "con spazi.txt", "a+b.txt",   "tilde~x",        "chi@dove",     "\xc3\xa8 citt\xc3\xa0/\xe2\x82\xac.txt",
      "doppia//barra", "su/../giu", "punto/./resto",  "fine/",        "%41 non decodificato",
      "e&amp;=?#",     "  lati  ",  "\xf0\x9f\x98\x80",
  };
  for (const auto& r : relative) {
    ASSERT_TRUE(c.metti_oggetto(prefisso_ + r, "dati di " + r, {}).ok()) << r;
  }
  for (const auto& r : relative) {
    auto letto = c.scarica_oggetto(prefisso_ + r);
    ASSERT_TRUE(letto.ok()) << r << ": " << letto.errore().descrivi();
    EXPECT_EQ(letto.valore(), "dati di " + r);
  }
  // Reading back is not enough: a key altered the same way on upload and download would still be
  // found. The listing shows the names the server really holds.
  auto elenco = c.elenca_oggetti(prefisso_);
  ASSERT_TRUE(elenco.ok()) << elenco.errore().descrivi();
  std::vector<std::string> attese;
  for (const auto& r : relative) attese.push_back(prefisso_ + r);
  // Only the expected keys are sorted. std::string compares as unsigned bytes, which is the order
  // S3 lists in, so the listing has to arrive in that order by itself.
  std::sort(attese.begin(), attese.end());
  std::vector<std::string> trovate;
  for (const auto& [k, dimensione] : elenco.valore()) {
    trovate.push_back(k);
    // The body is "dati di " (8 bytes) plus the relative key, counted in bytes: "a+b.txt" has 7,
    // so its object has 15.
    EXPECT_EQ(dimensione, k.size() - prefisso_.size() + 8) << k;
  }
  EXPECT_EQ(trovate, attese);
}

TEST_F(R2Reale, Copia) {
  auto c = nuovo_client();
  std::string sorgente = prefisso_ + "attuale/s/a b+c.txt";
  std::string versione = prefisso_ + "versioni/s/a b+c.txt@2026-01-05T14-30-05Z";
  ASSERT_TRUE(c.metti_oggetto(sorgente, "prima", {{"mtime", "7"}}).ok());
  auto copia = c.copia_oggetto(sorgente, versione);
  ASSERT_TRUE(copia.ok()) << copia.errore().descrivi();
  EXPECT_EQ(c.scarica_oggetto(versione).valore(), "prima");
  // No metadata was passed to the copy; the mtime has to come along from the source.
  EXPECT_EQ(intestazione(c.intestazioni_oggetto(versione).valore(), "x-amz-meta-mtime"), "7");
  auto mancante = c.copia_oggetto(prefisso_ + "non c'è", versione);
  ASSERT_FALSE(mancante.ok());
  EXPECT_EQ(mancante.errore().stato, 404);
}

// A source over what one CopyObject may take is copied in parts (small
// figures here; the store wants parts of at least 5 MiB but the last).
TEST_F(R2Reale, CopiaAParti) {
  const uint64_t MIB = uint64_t{1} << 20;
  // The limit for a single copy is 8 MiB and parts are 5 MiB, so the source of 12 MiB + 3 bytes
  // goes as 5 MiB, 5 MiB and 2 MiB + 3.
  auto c = nuovo_client({}, RegoleCopia{8 * MIB, 5 * MIB});
  std::string sorgente = prefisso_ + "attuale/s/grande.bin";
  std::string dati = prove::byte_casuali(12 * MIB + 3, 9);
  ASSERT_TRUE(c.metti_oggetto(sorgente, dati, {{"mtime", "-5"}, {"size", "12582915"}}).ok());
  // The first pass gives no size, the second gives 12 MiB, three bytes less than the real one. The
  // copy must be whole both times, so the caller's figure cannot decide where the last part ends.
  // The destinations differ, so the second pass cannot succeed on the first one's object.
  for (std::optional<uint64_t> attesa : {std::optional<uint64_t>{}, std::optional<uint64_t>{12 * MIB}}) {
    SCOPED_TRACE(attesa ? "dimensione data" : "dimensione chiesta");
    std::string versione = prefisso_ + fmt::format("versioni/s/grande.bin@{}", attesa ? 1 : 2);
    auto copia = c.copia_oggetto(sorgente, versione, attesa);
    ASSERT_TRUE(copia.ok()) << copia.errore().descrivi();
    EXPECT_EQ(c.scarica_oggetto(versione).valore(), dati);
    auto h = c.intestazioni_oggetto(versione);
    ASSERT_TRUE(h.ok());
    // Unlike a single CopyObject, a multipart upload takes nothing from the source but bytes, so
    // the metadata must be given again when it is started.
    EXPECT_EQ(intestazione(h.valore(), "x-amz-meta-mtime"), "-5");
    EXPECT_EQ(intestazione(h.valore(), "x-amz-meta-size"), "12582915");
    // S3 ends the ETag of a multipart object with a dash and the number of parts, which proves
    // that the copy went in three pieces.
    EXPECT_TRUE(intestazione(h.valore(), "etag").ends_with("-3\"")) << intestazione(h.valore(), "etag");
  }
  // A missing source is a 404 still, told by the HeadObject.
  auto mancante = c.copia_oggetto(prefisso_ + "non c'è", prefisso_ + "copia", 12 * MIB);
  ASSERT_FALSE(mancante.ok());
  EXPECT_EQ(mancante.errore().stato, 404);
}

TEST_F(R2Reale, MultipartDiTrePartiDa16MiB) {
  auto c = nuovo_client();
  std::string chiave = prefisso_ + "grande.bin";
  std::vector<uint64_t> dimensioni{DIMENSIONE_PARTE, DIMENSIONE_PARTE, DIMENSIONE_PARTE};
  ASSERT_TRUE(parti_conformi(dimensioni));
  auto id = c.avvia_multipart(chiave, {{"mtime", "99"}, {"size", "50331648"}});
  ASSERT_TRUE(id.ok()) << id.errore().descrivi();
  std::vector<std::string> etag;
  std::string tutto;
  // Part numbers start at 1. completa_multipart gets the ETags without numbers, so their position
  // in the vector stands for the part: etag[0] is part 1.
  for (uint32_t n = 1; n <= 3; ++n) {
    std::string parte(DIMENSIONE_PARTE, static_cast<char>('a' + n));
    // Each part has its own fill letter (b, c, d) and its own scattered bytes, so parts joined in
    // the wrong order would change the content.
    for (std::size_t i = 0; i < parte.size(); i += 4093) parte[i] = static_cast<char>(i * n);
    auto e = c.carica_parte(chiave, id.valore(), n, parte);
    ASSERT_TRUE(e.ok()) << e.errore().descrivi();
    // The quotes belong to the ETag and are kept, since the value goes back unchanged on
    // completion.
    EXPECT_TRUE(e.valore().starts_with("\"") && e.valore().ends_with("\"")) << e.valore();
    etag.push_back(e.valore());
    tutto += parte;
  }
  auto fatto = c.completa_multipart(chiave, id.valore(), etag);
  ASSERT_TRUE(fatto.ok()) << fatto.errore().descrivi();
  auto h = c.intestazioni_oggetto(chiave);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(intestazione(h.valore(), "content-length"), "50331648");
  EXPECT_EQ(intestazione(h.valore(), "x-amz-meta-mtime"), "99");
  auto letto = c.scarica_oggetto(chiave);
  ASSERT_TRUE(letto.ok());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 48 MiB strings on a failure.
  EXPECT_TRUE(letto.valore() == tutto);
}

TEST_F(R2Reale, MultipartAnnullato) {
  auto c = nuovo_client();
  std::string chiave = prefisso_ + "annullato.bin";
  auto id = c.avvia_multipart(chiave, {});
  ASSERT_TRUE(id.ok());
  // Four bytes are accepted here because S3 checks the minimum part size only on completion.
  ASSERT_TRUE(c.carica_parte(chiave, id.valore(), 1, "poco").ok());
  ASSERT_TRUE(c.annulla_multipart(chiave, id.valore()).ok());
  auto dopo = c.carica_parte(chiave, id.valore(), 2, "tardi");
  ASSERT_FALSE(dopo.ok());
  // Aborting ends the upload id, so a late part is refused. The object never appears either, as
  // parts become visible only on completion.
  EXPECT_EQ(dopo.errore().stato, 404);
  EXPECT_EQ(dopo.errore().codice, "NoSuchUpload");
  EXPECT_EQ(c.scarica_oggetto(chiave).errore().stato, 404);
}

// Pages of three keys through the signed client and the page reader: the
// server's continuation token is the last key in plain text, so each next
// request must encode it like any query value.
TEST_F(R2Reale, PagineConGettoniDaCodificare) {
  auto c = nuovo_client();
  std::vector<std::string> chiavi;
  for (const char* r : {"a b", "a+b", "a~b", "a@b", "a%b", "a&b=c", "\xc3\xa8", "x//y", "x/../y", "z z z"}) {
    chiavi.push_back(prefisso_ + r);
    ASSERT_TRUE(c.metti_oggetto(chiavi.back(), "1", {}).ok());
  }
  // In byte order the first page ends with "a&b=c". Sent unencoded as a token, it would be cut at
  // "&" and leave a stray parameter b=c.
  std::sort(chiavi.begin(), chiavi.end());
  std::vector<std::string> trovate;
  std::optional<std::string> gettone;
  int pagine = 0;
  while (true) {
    Coppie query{{"list-type", "2"}, {"prefix", prefisso_}, {"max-keys", "3"}};
    if (gettone) query.emplace_back("continuation-token", *gettone);
    auto r = c.richiesta_firmata("GET", std::nullopt, query, {}, std::nullopt, 120);
    ASSERT_TRUE(r.ok()) << r.errore().descrivi();
    auto pagina = leggi_pagina_elenco(r.valore().leggi_testo().valore());
    ASSERT_TRUE(pagina.ok());
    ++pagine;
    for (const auto& [k, d] : pagina.valore().oggetti) trovate.push_back(k);
    // Both conditions are needed: a page marked truncated but without a token would make the next
    // request start again from the first page, without end.
    if (!pagina.valore().troncata || !pagina.valore().prossimo) break;
    gettone = pagina.valore().prossimo;
  }
  // Ten keys, three per page: 3 + 3 + 3 + 1.
  EXPECT_EQ(pagine, 4);
  EXPECT_EQ(trovate, chiavi);
}

// The listing itself over more than one page of the server's (1000 keys).
// Keys holding what XML 1.0 cannot carry (U+0001, ESC, a C1 control) come
// back whole, also the one that ends the first page, which radosgw echoes
// in its continuation token.
TEST_F(R2Reale, ElencoOltreUnaPagina) {
  auto c = nuovo_client();
  constexpr int QUANTI = 1010;
  auto chiave_di = [&](int i) {
    // Index 999 is the 1000th key, the last of the first page. Indexes 7, 107, up to 1007 get the
    // other tail. The tails follow the zero-padded number, so key order stays index order, which
    // the comparison by position below relies on.
    const char* coda = i == 999 ? "\x01\x1b[31m" : i % 100 == 7 ? "\x01\xc2\x85%41" : "";
    return fmt::format("{}f {:04}+\xc3\xa8{}", prefisso_, i, coda);
  };
  std::vector<std::thread> fili;
  std::atomic<int> falliti{0};
  for (int f = 0; f < 8; ++f) {
    fili.emplace_back([&, f] {
      // Thread f takes f, f + 8, f + 16 and so on, so no key is written twice. Failures are only
      // counted here, because an ASSERT would leave just the lambda, not the test.
      for (int i = f; i < QUANTI; i += 8) {
        if (!c.metti_oggetto(chiave_di(i), std::string(static_cast<std::size_t>(i % 5), 'x'), {}).ok()) ++falliti;
      }
    });
  }
  // All threads are joined before the first ASSERT: returning from the test with a joinable
  // std::thread would terminate the process.
  for (auto& f : fili) f.join();
  ASSERT_EQ(falliti.load(), 0);
  auto elenco = c.elenca_oggetti(prefisso_);
  ASSERT_TRUE(elenco.ok()) << elenco.errore().descrivi();
  ASSERT_EQ(elenco.valore().size(), static_cast<std::size_t>(QUANTI));
  for (int i = 0; i < QUANTI; ++i) {
    EXPECT_EQ(elenco.valore()[static_cast<std::size_t>(i)], (std::pair<std::string, uint64_t>{chiave_di(i), i % 5}));
  }
  // A prefix with no keys is a successful, empty listing.
  EXPECT_TRUE(c.elenca_oggetti(prefisso_ + "nulla/").valore().empty());
  // Each upload thread kept its one connection.
  EXPECT_LE(c.connessioni_aperte(), 8u + 1u);
}

TEST_F(R2Reale, SegretoSbagliato) {
  auto c = nuovo_client("non-il-segreto");
  auto r = c.metti_oggetto(prefisso_ + "x", "x", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().stato, 403);
  EXPECT_EQ(r.errore().codice, "SignatureDoesNotMatch");
  EXPECT_TRUE(r.errore().descrivi().starts_with("R2 403 SignatureDoesNotMatch: ")) << r.errore().descrivi();
  // The error text can end up in logs, so the secret must not appear in it.
  EXPECT_EQ(r.errore().descrivi().find("non-il-segreto"), std::string::npos);
  // A refused listing must be an error, not an empty list, which would look like an empty bucket.
  auto e = c.elenca_oggetti(prefisso_);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.errore().stato, 403);
}

TEST_F(R2Reale, ConnessioneRifiutataDopoCinqueTentativi) {
  // Same keys, a loopback port where nothing listens (the routing variable
  // only redirects the R2 host).
  int tentativi = 0;
  auto c = ClientR2::nuovo("https://127.0.0.1:1", s3_->access_key, s3_->secret_key, s3_->bucket,
                           [&](std::chrono::milliseconds) { ++tentativi; });
  auto r = c.scarica_oggetto(prefisso_ + "x");
  ASSERT_FALSE(r.ok());
  // State 0 means that no HTTP answer arrived.
  EXPECT_EQ(r.errore().stato, 0);
  EXPECT_TRUE(r.errore().descrivi().starts_with("rete: ")) << r.errore().descrivi();
  // The callback is called for the waits between attempts and does not sleep itself: four waits
  // separate five attempts.
  EXPECT_EQ(tentativi, 4);
}

TEST_F(R2Reale, CertificatoNonFidato) {
  // Without the test CA the server's certificate is refused: TLS is checked,
  // and a refusal that cannot change is not tried again.
  std::string ca = std::getenv("TARVO_CA");
  ::unsetenv("TARVO_CA");
  int attese = 0;
  auto c = ClientR2::nuovo(s3_->endpoint, s3_->access_key, s3_->secret_key, s3_->bucket,
                           [&](std::chrono::milliseconds) { ++attese; });  // the variables are read here
  ::setenv("TARVO_CA", ca.c_str(), 1);
  // The variable is restored before the first assertion, so a failure here cannot leave later
  // tests without the CA. The client goes on with what it read when built.
  auto r = c.scarica_oggetto(prefisso_ + "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore().stato, 0);
  EXPECT_TRUE(r.errore().descrivi().starts_with("rete: ")) << r.errore().descrivi();
  EXPECT_EQ(attese, 0);
}

TEST_F(R2Reale, UnaConnessionePerCliente) {
  auto c = nuovo_client();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.metti_oggetto(prefisso_ + std::to_string(i), "x", {}).ok());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.scarica_oggetto(prefisso_ + std::to_string(i)).ok());
  // The 404 counts too: an error answer must leave the connection usable, so 41 requests in a row
  // still show one.
  ASSERT_FALSE(c.scarica_oggetto(prefisso_ + "mancante").ok());
  EXPECT_EQ(c.connessioni_aperte(), 1u);
}

TEST_F(R2Reale, ScaricamentoAPezzi) {
  auto c = nuovo_client();
  std::string dati(5 << 20, '\0');
  // The shifted term changes every 2048 bytes. With i alone the content would repeat every 256,
  // and swapped blocks could go unnoticed.
  for (std::size_t i = 0; i < dati.size(); ++i) dati[i] = static_cast<char>(i ^ (i >> 11));
  ASSERT_TRUE(c.metti_oggetto(prefisso_ + "flusso", dati, {{"mtime", "3"}}).ok());
  auto r = c.apri_oggetto(prefisso_ + "flusso");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.valore().intestazione("x-amz-meta-mtime"), "3");
  std::string letto;
  std::vector<char> pezzo(1 << 20);
  while (true) {
    auto n = r.valore().leggi(pezzo.data(), pezzo.size());
    ASSERT_TRUE(n.ok()) << n.errore().descrivi();
    // A read may return less than the buffer holds, so only n bytes are appended. Zero marks the
    // end of the body; a broken transfer arrives as an error instead.
    if (n.valore() == 0) break;
    letto.append(pezzo.data(), n.valore());
  }
  EXPECT_TRUE(letto == dati);
}

}  // namespace
}  // namespace motore::r2
