/*
 * Checks how a failed request to the store becomes an ErroreR2 and how that error reads as text. A
 * plain text search takes Code and Message out of the answer's body, errore_da_risposta joins them
 * to the HTTP status, and descrivi or in_testo prints the result. The cases fix the fallbacks as
 * well: a body without Message, an overlong text, malformed bytes and an empty body.
 */
#include "motore/r2/errore.hpp"

#include <gtest/gtest.h>

namespace motore::r2 {
namespace {

// The opening mark must match exactly, so an attribute, a prefix or the empty-element form finds
// nothing.
TEST(TestoTagXml, CercaTestuale) {
  struct {
    const char* testo;
    const char* nome;
    // An element that is present but empty gives "", while nullopt means no complete pair of marks
    // was found.
    std::optional<std::string> atteso;
  } casi[] = {
      {"<Error><Code>X</Code><Message>a &amp;lt; b</Message></Error>", "Message", "a &lt; b"},
      {"<Code>X</Code>", "Code", "X"},
      {"<a>&quot;&amp;&lt;&gt;&apos;&#65;&</a>", "a", "\"&<>&apos;&#65;&"},
      {"<a>&amp;amp;</a>", "a", "&amp;"},
      {"<a></a>", "a", ""},
      {"<a>uno</a><a>due</a>", "a", "uno"},
      {"<a>senza fine", "a", std::nullopt},
      {"</a><a>x", "a", std::nullopt},
      {"nulla", "a", std::nullopt},
      {"<a x=\"1\">attributo</a>", "a", std::nullopt},
      {"<s:a>prefisso</s:a>", "a", std::nullopt},
      {"<a/>", "a", std::nullopt},
      {"<UploadId>2~x/y</UploadId>", "UploadId", "2~x/y"},
      // The first opening mark, then the first closing mark after it.
      {"<a>x<a>y</a>", "a", "x<a>y"},
  };
  for (const auto& c : casi) EXPECT_EQ(testo_tag_xml(c.testo, c.nome), c.atteso) << c.testo;
}

TEST(ErroreR2, Testi) {
  EXPECT_EQ((ErroreR2{"AccessDenied", "Access Denied", 403}).descrivi(), "R2 403 AccessDenied: Access Denied");
  EXPECT_EQ((ErroreR2{"", "", 502}).descrivi(), "R2 502 : ");
  // Status 0 means there was no HTTP answer: the code is dropped and the text starts with "rete:
  // ".
  EXPECT_EQ((ErroreR2{"ignorato", "Connection refused", 0}).descrivi(), "rete: Connection refused");
  EXPECT_EQ((ErroreR2{"UploadId", "risposta senza UploadId", 0}).in_testo(), "rete: risposta senza UploadId");
}

TEST(ErroreR2, DaRisposta) {
  auto e = errore_da_risposta(403, "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
                                   "<Message>firma &quot;errata&quot;</Message></Error>");
  EXPECT_EQ(e.stato, 403);
  EXPECT_EQ(e.codice, "SignatureDoesNotMatch");
  EXPECT_EQ(e.messaggio, "firma \"errata\"");

  // No Message: the first 200 characters (not bytes) of the body.
  std::string lungo;
  for (int i = 0; i < 300; ++i) lungo += "\xc3\xa8";  // è, two bytes each
  e = errore_da_risposta(500, lungo);
  EXPECT_EQ(e.codice, "");
  // 200 characters of two bytes each make 400 bytes; a cut by bytes would give 200.
  EXPECT_EQ(e.messaggio.size(), 400u);
  e = errore_da_risposta(503, std::string(300, 'x'));
  EXPECT_EQ(e.messaggio, std::string(200, 'x'));
  e = errore_da_risposta(500, "breve");
  EXPECT_EQ(e.messaggio, "breve");

  // A server's huge code or message is quoted, cut after 200 characters.
  e = errore_da_risposta(500, "<Code>" + std::string(300, 'C') + "</Code><Message>" + std::string(70000, 'm') +
                                  "</Message>");
  EXPECT_EQ(e.codice, std::string(200, 'C') + "\xE2\x80\xA6");
  EXPECT_EQ(e.messaggio, std::string(200, 'm') + "\xE2\x80\xA6");

  // Malformed UTF-8 is replaced before anything is taken from it.
  e = errore_da_risposta(400, "<Code>a\xff</Code>");
  EXPECT_EQ(e.codice, "a\xef\xbf\xbd");
  e = errore_da_risposta(404, "");
  EXPECT_EQ(e.descrivi(), "R2 404 : ");
}

}  // namespace
}  // namespace motore::r2
