#include "motore/r2/elenco.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace motore::r2 {
namespace {

using Oggetti = std::vector<std::pair<std::string, uint64_t>>;

PaginaElenco pagina(std::string_view xml) {
  auto p = leggi_pagina_elenco(xml);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.errore().descrivi());
  return p.ok() ? std::move(p).valore() : PaginaElenco{};
}

TEST(PaginaElenco, DueOggettiInOrdine) {
  auto p = pagina(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">\n"
      "  <Name>b</Name><IsTruncated>false</IsTruncated>\n"
      "  <Contents><Key>z</Key><Size>5</Size><Type>Normal</Type></Contents>\n"
      "  <Contents>\n    <Key>a</Key>\n    <Size>7</Size>\n  </Contents>\n"
      "</ListBucketResult>");
  EXPECT_EQ(p.oggetti, (Oggetti{{"z", 5}, {"a", 7}}));
  EXPECT_FALSE(p.troncata);
  EXPECT_FALSE(p.prossimo);
}

TEST(PaginaElenco, TroncataEGettone) {
  auto p = pagina("<L><IsTruncated>true</IsTruncated><NextContinuationToken>p/k 1</NextContinuationToken>"
                  "<Contents><Key>k</Key><Size>1</Size></Contents></L>");
  EXPECT_TRUE(p.troncata);
  EXPECT_EQ(p.prossimo, "p/k 1");
  EXPECT_FALSE(pagina("<L><IsTruncated>True</IsTruncated></L>").troncata);
  EXPECT_FALSE(pagina("<L><IsTruncated> true</IsTruncated></L>").troncata);
  // A token whose text cannot be decoded is empty, still present; radosgw
  // echoes a key in it, control characters as references.
  EXPECT_EQ(pagina("<L><NextContinuationToken>a&b</NextContinuationToken></L>").prossimo, "");
  EXPECT_EQ(pagina("<L><NextContinuationToken>p/a&#x01;b</NextContinuationToken></L>").prossimo, "p/a\x01" "b");
}

TEST(PaginaElenco, Dimensioni) {
  struct {
    const char* testo;
    uint64_t attesa;
  } casi[] = {{"42", 42},
              {"+42", 42},
              {"42 ", 0},
              {" 42", 0},
              {"-1", 0},
              {"1.5", 0},
              {"", 0},
              {"+", 0},
              {"-", 0},
              {"++1", 0},
              {"18446744073709551615", 18446744073709551615ull},
              {"18446744073709551616", 0},
              {"99999999999999999999", 0},
              {"0042", 42}};
  for (const auto& c : casi) EXPECT_EQ(leggi_dimensione(c.testo), c.attesa) << c.testo;
  // Decoding comes first: &#52;&#50; is 42.
  EXPECT_EQ(pagina("<L><Contents><Key>k</Key><Size>&#52;&#50;</Size></Contents></L>").oggetti,
            (Oggetti{{"k", 42}}));
}

// A key is read whole or the page fails: a key that came back empty would
// be a file that a listing of versions, and so a restore, leaves out
// without a word.
TEST(PaginaElenco, TestiDecodificati) {
  struct {
    const char* chiave;
    std::optional<std::string> attesa;  // nothing: the page fails
  } casi[] = {
      {"a&amp;b", "a&b"},
      {"&#x41;&#66;&lt;&gt;&apos;&quot;", "AB<>'\""},
      {"&#xe9;&#x1F600;", "\xc3\xa9\xf0\x9f\x98\x80"},
      // Control characters as references: XML 1.0 cannot carry them, but
      // what names them still reads.
      {"a&#x1;b&#27;c&#x85;", std::string("a\x01" "b\x1b" "c\xc2\x85")},
      {"  spazi ai lati  ", "  spazi ai lati  "},
      {"riga\r\nnuova", "riga\r\nnuova"},
      {"&foo;", std::nullopt},
      {"a&amp", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#xFFFE;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#X41;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#12a;", std::nullopt},
  };
  for (const auto& c : casi) {
    std::string xml = std::string("<L><Contents><Key>") + c.chiave + "</Key><Size>3</Size></Contents></L>";
    auto p = leggi_pagina_elenco(xml);
    if (c.attesa) {
      ASSERT_TRUE(p.ok()) << c.chiave << ": " << p.errore().descrivi();
      EXPECT_EQ(p->oggetti, (Oggetti{{*c.attesa, 3}})) << c.chiave;
    } else {
      ASSERT_FALSE(p.ok()) << c.chiave;
      EXPECT_EQ(p.errore().descrivi(), std::string("rete: chiave illeggibile nell'elenco: ") + c.chiave);
    }
  }
}

// Keys asked URL-encoded (encoding-type=url) come back so when the page
// says EncodingType "url", wherever it says it; the token never is. The
// encoded forms are those S3 and radosgw write: "+" or "%20" for a blank,
// "%2B" for a plus sign.
TEST(PaginaElenco, ChiaviCodificateUrl) {
  struct {
    const char* chiave;
    std::optional<std::string> attesa;  // nothing: the page fails
  } casi[] = {
      {"p%2Fa%01b", std::string("p/a\x01" "b")},
      {"p%2Fa%1Bc%1b%5B31m", "p/a\x1b" "c\x1b[31m"},
      {"sp%20ace+piu%2Bx", "sp ace piu+x"},
      {"%C3%A8%c3%a8~*", "\xc3\xa8\xc3\xa8~*"},
      {"p%2Fc1%C2%85x", "p/c1\xc2\x85x"},
      {"pct%25y&amp;", "pct%y&"},
      {"%", std::nullopt},
      {"a%4", std::nullopt},
      {"%G1", std::nullopt},
      {"%FF", std::nullopt},          // not UTF-8
      {"%C3", std::nullopt},          // cut inside a character
      {"%26foo;&foo;", std::nullopt},  // an undefined reference
  };
  for (const auto& c : casi) {
    for (bool dopo : {false, true}) {
      std::string codifica = "<EncodingType>url</EncodingType>";
      std::string xml = std::string("<L>") + (dopo ? "" : codifica) + "<Contents><Key>" + c.chiave +
                        "</Key><Size>3</Size></Contents><NextContinuationToken>a%20b&#x1;</NextContinuationToken>" +
                        (dopo ? codifica : "") + "</L>";
      auto p = leggi_pagina_elenco(xml);
      if (c.attesa) {
        ASSERT_TRUE(p.ok()) << c.chiave << ": " << p.errore().descrivi();
        EXPECT_EQ(p->oggetti, (Oggetti{{*c.attesa, 3}})) << c.chiave;
        EXPECT_EQ(p->prossimo, "a%20b\x01");
      } else {
        ASSERT_FALSE(p.ok()) << c.chiave;
        EXPECT_EQ(p.errore().codice, "Key");
        EXPECT_EQ(p.errore().descrivi(), std::string("rete: chiave illeggibile nell'elenco: ") + c.chiave);
      }
    }
  }
  // Without EncodingType "url" a key is taken as it stands.
  for (const char* senza : {"", "<EncodingType>URL</EncodingType>"}) {
    auto p = pagina(std::string("<L>") + senza + "<Contents><Key>a%20b+c</Key><Size>1</Size></Contents></L>");
    EXPECT_EQ(p.oggetti, (Oggetti{{"a%20b+c", 1}})) << senza;
  }
  // What cannot be read is quoted, never whole.
  auto lunga = leggi_pagina_elenco("<L><EncodingType>url</EncodingType><Contents><Key>%" + std::string(5000, 'z') +
                                   "</Key></Contents></L>");
  ASSERT_FALSE(lunga.ok());
  EXPECT_LT(lunga.errore().descrivi().size(), 300u);
}

TEST(PaginaElenco, StatoDellaPagina) {
  // A Key outside any Contents is taken by the next </Contents>; a Contents
  // without Size takes the size read last; one without Key is an object
  // whose key cannot be read: the page fails.
  auto p = pagina("<L><Key>fuori</Key><Contents><Size>9</Size></Contents>"
                  "<Contents><Key>senza-size</Key></Contents></L>");
  EXPECT_EQ(p.oggetti, (Oggetti{{"fuori", 9}, {"senza-size", 9}}));
  for (const char* senza : {"<L><Contents><Key>a</Key></Contents><Contents><Size>4</Size></Contents></L>",
                            "<L><Contents><Key></Key><Size>4</Size></Contents></L>"}) {
    auto r = leggi_pagina_elenco(senza);
    ASSERT_FALSE(r.ok()) << senza;
    EXPECT_EQ(r.errore().descrivi(), "rete: oggetto senza chiave nell'elenco") << senza;
  }
  // The text after a nested end tag is not the element's value.
  p = pagina("<L><Contents><Key>k<b></b>dopo</Key><Size>1</Size></Contents></L>");
  EXPECT_EQ(p.oggetti, (Oggetti{{"k", 1}}));
  // An empty-element tag changes nothing: neither the current element nor
  // the end of a Contents.
  p = pagina("<L><Contents><Key>k<b/>dopo</Key><Size>1</Size></Contents><Key>x</Key><Contents/></L>");
  EXPECT_EQ(p.oggetti, (Oggetti{{"dopo", 1}}));
  p = pagina("<L><Key>x</Key><Contents></Contents></L>");
  EXPECT_EQ(p.oggetti, (Oggetti{{"x", 0}}));
  // Comments and CDATA are skipped; names are matched exactly, prefixes kept.
  p = pagina("<L><Contents><Key>a<!-- c -->b<![CDATA[z]]></Key><s:Size>5</s:Size><size>6</size></Contents></L>");
  EXPECT_EQ(p.oggetti, (Oggetti{{"b", 0}}));
}

TEST(PaginaElenco, TestoSenzaTagEErrori) {
  EXPECT_TRUE(pagina("solo testo").oggetti.empty());
  EXPECT_TRUE(pagina("").oggetti.empty());
  for (const char* rotto : {"<a><b></a>", "</a>", "<a x=1></a>", "<L><Contents><Key>k</Key>"}) {
    auto p = leggi_pagina_elenco(rotto);
    ASSERT_FALSE(p.ok()) << rotto;
    EXPECT_EQ(p.errore().codice, "xml");
    EXPECT_EQ(p.errore().stato, 0);
    EXPECT_TRUE(p.errore().descrivi().starts_with("rete: ")) << p.errore().descrivi();
  }
  EXPECT_EQ(leggi_pagina_elenco("<a><b></a>").errore().descrivi(), "rete: Start-end tags mismatch at offset 8");
}

// A hostile page nests as deep as it likes; a page of the listing's largest
// size nested all the way down is read without running out of stack, and
// what lies at the bottom and on the way back up still counts.
TEST(PaginaElenco, AnnidataInProfondita) {
  for (std::size_t profondita : {50'000u, 2'000'000u}) {
    std::string xml;
    for (std::size_t i = 0; i < profondita; ++i) xml += "<a>";
    xml += "<Contents><Key>in fondo</Key><Size>7</Size></Contents>";
    for (std::size_t i = 0; i < profondita; ++i) xml += i == profondita / 2 ? "</a><Key>risalendo</Key><Contents/>" : "</a>";
    xml += "<Contents></Contents>";
    auto p = pagina(xml);
    EXPECT_EQ(p.oggetti, (Oggetti{{"in fondo", 7}, {"risalendo", 7}})) << profondita;
  }
}

}  // namespace
}  // namespace motore::r2
