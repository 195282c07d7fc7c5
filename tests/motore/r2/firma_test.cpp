// Signing: known answers. The expected Authorization headers were computed
// once by an independent signer (firme_botocore.py beside this file, with
// Debian's botocore) from the same inputs, encoding paths and queries itself.

#include "motore/r2/firma.hpp"

#include <gtest/gtest.h>

#include "motore/testo.hpp"
#include "supporto/supporto.hpp"

namespace motore::r2 {
namespace {

// Pins the request signer and its encoding helpers to fixed results. Rows from casi() go through
// firma_di, which encodes path and query with the helpers under test and signs at one fixed
// instant; the first two tests then check the headers, the canonical request and the string to
// sign in the returned Firma. Later tests call firma_richiesta and the helpers directly, so a
// failure in Codifica or Byte points to the step that also breaks the signatures of the table.
constexpr std::string_view HOST = "0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com";
// RisposteNote spells this value out again inside the expected Authorization header, so the two
// must change together.
constexpr std::string_view AK = "AKIDTARVOPROVA000001";
// The signatures in the table depend on this value; changing it means computing them again.
constexpr std::string_view SK = "segreto/di+prova/0123456789abcdefghijklmno";
// The bucket travels as the first path segment, as in /tarvo-prove/k, and not as part of the host
// name.
constexpr std::string_view BUCKET = "tarvo-prove";

// One row holds the inputs of a request and the two parts of its Authorization header that vary
// from row to row.
struct Caso {
  const char* nome;
  const char* metodo;
  // No key and an empty key are different requests: nullopt signs /tarvo-prove (row "bucket"), ""
  // signs /tarvo-prove/ (row "vuota"), and their signatures differ.
  std::optional<std::string_view> chiave;
  Coppie query;  // as a caller gives them: any order, repeats
  Coppie intestazioni;
  // Lower-case names in byte order joined by semicolons. Host, x-amz-content-sha256 and x-amz-date
  // appear even when the row gives no headers.
  const char* firmate;
  const char* firma;
};

const std::vector<Caso>& casi() {
  // Two tests below pick rows by position, 0 for "bucket" and 11 for "spazi", so a new row belongs
  // at the end.
  static const std::vector<Caso> c = {
      {"bucket", "GET", std::nullopt, {}, {}, "host;x-amz-content-sha256;x-amz-date",
       "29c9797e39d301bf14f223b29e8dc72fc4293f2c464ab7232560a3e638c0a728"},
      {"elenco",
       "GET",
       std::nullopt,
       {{"prefix", "p/versioni/s/a b.txt"}, {"list-type", "2"}, {"continuation-token", "p/k+1=2&x"}},
       {},
       "host;x-amz-content-sha256;x-amz-date",
       "0fd0bcf6798743b7a3f3bffe7af3a26843c975d9e79d31691945213c225c2ffc"},
      {"metti",
       "PUT",
       "p/attuale/s/doc.txt",
       {},
       {{"content-type", "application/octet-stream"}, {"x-amz-meta-mtime", "1000"}, {"x-amz-meta-size", "42"}},
       "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-mtime;x-amz-meta-size",
       "80eb7bd62578f46ed4d82fff73790097f8b7982b23817f5c8bd0d4073f26337b"},
      {"avvia",
       "post",
       "p/grande.bin",
       {{"uploads", ""}},
       {{"content-type", "application/octet-stream"}, {"x-amz-meta-mtime", "7"}},
       "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-mtime",
       "d036ab7c147aa13edef38332b6a198d0d4e5cfedfdaa825c6c15e3b625aec2f5"},
      {"annulla", "DELETE", "p/grande.bin", {{"uploadId", "2~abc/DEF+ghi="}}, {},
       "host;x-amz-content-sha256;x-amz-date", "925b24e667d5758ab0436c93796db0688776b2e1598a781025f057439e1abc42"},
      {"parte", "PUT", "p/grande.bin", {{"uploadId", "X"}, {"partNumber", "12"}}, {},
       "host;x-amz-content-sha256;x-amz-date", "cfcd34caf1aa4e993ffb34d69c80aafcd52baec280ad05ef48586f9cca08752b"},
      {"ripetuti", "GET", "k", {{"b", "2"}, {"a", "1"}, {"b", "3"}, {"c", ""}}, {},
       "host;x-amz-content-sha256;x-amz-date", "8182ace048ed7ee0ba7f1b189518952d9e98e1fd02fb647cac69d912f2a200f2"},
      {"codifica", "GET", "docs/a b+\xc3\xbc.txt", {}, {}, "host;x-amz-content-sha256;x-amz-date",
       "956023b4e6a780afe43176a63cde5c963d8b5ed4edd7c0a37c32f0b4fdda6214"},
      {"segmenti", "GET", "x/~@ ../\xc3\xa9//+ .", {}, {}, "host;x-amz-content-sha256;x-amz-date",
       "32b5c2a66bd7cdaa5020cdaaf368a2e33c53e3aa23de5d081fed0d4000b0ceac"},
      {"vuota", "GET", "", {}, {}, "host;x-amz-content-sha256;x-amz-date",
       "07f5c9c90f633b813cce8da6622370c0d33a04c5b922f56f7bd68c2ed6b415f8"},
      {"copia",
       "PUT",
       "p/versioni/s/a b.txt@2026-01-05T14-30-05Z",
       {},
       {{"x-amz-copy-source", "tarvo-prove/p/attuale/s/a%20b.txt"}},
       "host;x-amz-content-sha256;x-amz-copy-source;x-amz-date",
       "832f16075fb0bbb972232a6987c96f50114b36d6153d8356c54962e2c4ed33a3"},
      {"spazi",
       "PUT",
       "k",
       {},
       // Names in any case, the last of equal names wins, values trimmed and
       // inner runs of spaces made one when signed.
       {{"Content-Type", "x"}, {"X-Amz-Meta-A", " 1 "}, {"x-amz-meta-b", "due  parole   e  tre"},
        {"content-type", "text/plain"}},
       "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-a;x-amz-meta-b",
       "8c0e7b950104a1cadb0d2d07fa1f72655dd8a501add30ffc67514d5d1ac03fbe"},
      {"testa", "HEAD", "p/versioni/s/a.txt@2026-01-05T14-30-05Z", {}, {}, "host;x-amz-content-sha256;x-amz-date",
       "a32342822b3831dc2296f1fe7ea6e5121abde0030aa6aeaea68c2abca08bd01b"},
      {"completa", "POST", "p/grande.bin", {{"uploadId", "X"}}, {{"content-type", "application/xml"}},
       "content-type;host;x-amz-content-sha256;x-amz-date",
       "b117f9390b9ad62048f95983172fa17c71265980fafd69c9357b699110eb0250"},
  };
  return c;
}

// Runs a row through the same three steps a request needs: encode the path, sort and encode the
// query, sign the result.
Firma firma_di(const Caso& c) {
  std::string percorso = percorso_richiesta(BUCKET, c.chiave);
  std::string query = testo_query(c.query);
  // The instant is part of what is signed: it gives the date 20260105T143005Z and the scope day
  // 20260105. Another instant would invalidate the signatures of the table.
  return firma_richiesta(DaFirmare{c.metodo, HOST, percorso, query, &c.intestazioni}, AK, SK,
                         prove::istante(2026, 1, 5, 14, 30, 5));
}

TEST(Firma, RisposteNote) {
  for (const Caso& c : casi()) {
    // EXPECT failures do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.nome);
    Firma f = firma_di(c);
    // The whole header is compared, so spacing, commas and the scope are held fixed along with the
    // signature.
    EXPECT_EQ(f.intestazioni.at("authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIDTARVOPROVA000001/20260105/auto/s3/aws4_request, "
                          "SignedHeaders=") +
                  c.firmate + ", Signature=" + c.firma);
    EXPECT_EQ(f.intestazioni.at("host"), HOST);
    EXPECT_EQ(f.intestazioni.at("x-amz-date"), "20260105T143005Z");
    // The body is not hashed: this literal takes the place of its digest in the canonical request,
    // which is why no row needs a body.
    EXPECT_EQ(f.intestazioni.at("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    // The secret may enter only as HMAC key material, never as text in the canonical request.
    EXPECT_EQ(f.richiesta_canonica.find(std::string(SK)), std::string::npos);
  }
}

TEST(Firma, FormaDellaRichiestaCanonica) {
  const Caso& spazi = casi()[11];
  Firma f = firma_di(spazi);
  // The empty query still takes its own line, hence the two newlines after the path. Content-type
  // was given twice, "x" and then "text/plain", and only the later value is signed; " 1 " is
  // signed as "1".
  EXPECT_EQ(f.richiesta_canonica,
            "PUT\n/tarvo-prove/k\n\n"
            "content-type:text/plain\n"
            "host:0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com\n"
            "x-amz-content-sha256:UNSIGNED-PAYLOAD\n"
            "x-amz-date:20260105T143005Z\n"
            "x-amz-meta-a:1\n"
            "x-amz-meta-b:due parole e tre\n"
            "\n"
            "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-a;x-amz-meta-b\n"
            "UNSIGNED-PAYLOAD");
  // What is sent keeps the caller's value untrimmed.
  EXPECT_EQ(f.intestazioni.at("x-amz-meta-a"), " 1 ");
  EXPECT_EQ(f.intestazioni.at("x-amz-meta-b"), "due  parole   e  tre");
  // Only the first three lines are fixed here: algorithm, date and scope. The hash of the
  // canonical request that follows them is covered by the signatures in the table.
  EXPECT_TRUE(f.da_firmare.starts_with("AWS4-HMAC-SHA256\n20260105T143005Z\n20260105/auto/s3/aws4_request\n"));
}

TEST(Firma, UnaFirmaPerIstanteEPerSegreto) {
  const Caso& c = casi()[0];
  std::string percorso = percorso_richiesta(BUCKET, c.chiave);
  // A null header pointer means no extra headers; the fixed ones are added all the same.
  auto a = firma_richiesta(DaFirmare{"GET", HOST, percorso, "", nullptr}, AK, SK, prove::istante(2026, 1, 5, 14, 30, 5));
  // One second later the scope day is the same, so the difference must come from the full date.
  auto b = firma_richiesta(DaFirmare{"GET", HOST, percorso, "", nullptr}, AK, SK, prove::istante(2026, 1, 5, 14, 30, 6));
  auto s = firma_richiesta(DaFirmare{"GET", HOST, percorso, "", nullptr}, AK, "altro", prove::istante(2026, 1, 5, 14, 30, 5));
  EXPECT_NE(a.intestazioni.at("authorization"), b.intestazioni.at("authorization"));
  EXPECT_NE(a.intestazioni.at("authorization"), s.intestazioni.at("authorization"));
  // The fractions of a second are not part of the date.
  auto frazione = firma_richiesta(DaFirmare{"GET", HOST, percorso, "", nullptr}, AK, SK,
                                  prove::istante(2026, 1, 5, 14, 30, 5, 999'999'999));
  // The nanoseconds are cut, not rounded: 14:30:05.999999999 still signs as 14:30:05, where
  // rounding up would give the header of b.
  EXPECT_EQ(a.intestazioni.at("authorization"), frazione.intestazioni.at("authorization"));
}

TEST(Firma, IntestazioniFisseSostituisconoQuelleDate) {
  // Names in mixed case check that a caller cannot slip in a second Host or X-Amz-Date beside the
  // fixed one.
  Coppie date{{"Host", "altro.example"}, {"X-Amz-Date", "ieri"}, {"x-amz-content-sha256", "abc"},
              {"Authorization", "falsa"}};
  auto f = firma_richiesta(DaFirmare{"GET", HOST, "/b", "", &date}, AK, SK, prove::istante(2026, 1, 5));
  EXPECT_EQ(f.intestazioni.at("host"), HOST);
  EXPECT_EQ(f.intestazioni.at("x-amz-date"), "20260105T000000Z");
  EXPECT_EQ(f.intestazioni.at("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_TRUE(f.intestazioni.at("authorization").starts_with("AWS4-HMAC-SHA256 Credential="));
  // The comma after x-amz-date closes the list, which proves that the caller's Authorization was
  // not signed.
  EXPECT_NE(f.intestazioni.at("authorization").find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
            std::string::npos);
}

TEST(Codifica, ChiaviESegmenti) {
  struct {
    const char* chiave;
    const char* atteso;
  } casi[] = {
      {"a b/c+d", "a%20b/c%2Bd"},
      {"docs/a b+\xc3\xbc.txt", "docs/a%20b%2B%C3%BC.txt"},
      {"a//b", "a//b"},
      {"/inizio/fine/", "/inizio/fine/"},
      {"", ""},
      {"-._~AZaz09", "-._~AZaz09"},
      {"@=&?#%:", "%40%3D%26%3F%23%25%3A"},
      {"..", ".."},
      {"\x01\x7f\xff", "%01%7F%FF"},
  };
  // Bytes are encoded, not characters, so the two bytes of \xc3\xbc become %C3%BC. Slashes stay as
  // separators, and neither empty segments nor ".." are resolved, because a key is an exact name
  // and not a file path.
  for (const auto& c : casi) EXPECT_EQ(codifica_chiave(c.chiave), c.atteso) << c.chiave;
  // Within a single segment a slash is data, so it is encoded here although codifica_chiave keeps
  // it.
  EXPECT_EQ(codifica_segmento("a/b"), "a%2Fb");
}

TEST(Codifica, Percorso) {
  EXPECT_EQ(percorso_richiesta("b", std::nullopt), "/b");
  EXPECT_EQ(percorso_richiesta("b", ""), "/b/");
  EXPECT_EQ(percorso_richiesta("b", "x y"), "/b/x%20y");
}

TEST(Codifica, Query) {
  EXPECT_EQ(testo_query({}), "");
  // A name without a value keeps its equals sign, the form that the signed query needs.
  EXPECT_EQ(testo_query({{"uploads", ""}}), "uploads=");
  EXPECT_EQ(testo_query({{"uploadId", "id/+="}, {"partNumber", "3"}}), "partNumber=3&uploadId=id%2F%2B%3D");
  // Of equal names the last value wins: b=1 is dropped and b=2 stays. Row "ripetuti" signs
  // a=1&b=3&c= by the same rule.
  EXPECT_EQ(testo_query({{"b", "1"}, {"a", "x"}, {"b", "2"}}), "a=x&b=2");
  // Unlike in a path, the slashes of a query value are encoded.
  EXPECT_EQ(testo_query({{"prefix", "p/versioni/s/a b.txt"}}), "prefix=p%2Fversioni%2Fs%2Fa%20b.txt");
  // Names are ordered by their bytes: upper case before lower case.
  EXPECT_EQ(testo_query({{"a", "1"}, {"B", "2"}}), "B=2&a=1");
}

TEST(Byte, HmacSha) {
  EXPECT_EQ(testo::esadecimale(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, cases 1 and 6 (a key longer than the block).
  EXPECT_EQ(testo::esadecimale(calcola_hmac(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // The block of HMAC-SHA-256 is 64 bytes, so this key of 131 is first hashed down to 32, a branch
  // that the 20-byte key above does not reach.
  EXPECT_EQ(testo::esadecimale(calcola_hmac(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  // The result is 32 raw bytes, not 64 hex digits, which is why the checks above pass it through
  // esadecimale.
  EXPECT_EQ(calcola_hmac("k", "m").size(), 32u);
}

TEST(Byte, DataDiFirma) {
  EXPECT_EQ(data_firma(prove::istante(2026, 1, 5, 14, 30, 5)), "20260105T143005Z");
  // Rounding would carry this instant into the next year, 20000101T000000Z; cutting the fraction
  // keeps it in 1999.
  EXPECT_EQ(data_firma(prove::istante(1999, 12, 31, 23, 59, 59, 999'999'999)), "19991231T235959Z");
}

}  // namespace
}  // namespace motore::r2
