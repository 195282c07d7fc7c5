// The version listing: which listed keys are versions of a path, their
// order, the JSON form, listing failures.

#include "motore/ripristino/versioni.hpp"

#include <gtest/gtest.h>

#include "motore/ripristino/bucket_finto.hpp"

namespace motore::ripristino {
namespace {

using Elenco = std::vector<std::pair<std::string, uint64_t>>;

// The sizes are all different, so a size tells which entry a result came from. The last four keys
// are edge cases: no "@" at all, an empty stamp after it, a source "sx" that only begins like "s",
// and another bucket prefix.
const Elenco ELENCO = {
    {"p/versioni/s/docs@2026-01-01T00-00-00Z", 1},
    {"p/versioni/s/docs.txt@2026-01-01T00-00-00Z", 2},
    {"p/versioni/s/docs/a.txt@2026-01-02T00-00-00Z", 3},
    {"p/versioni/s/docs/sotto/b@2026-01-03T00-00-00Z", 4},
    {"p/versioni/s/docs2/a.txt@2026-01-01T00-00-00Z", 5},
    {"p/versioni/s/chi@dove.txt@2026-01-04T00-00-00Z", 6},
    {"p/versioni/s/senza-chiocciola", 7},
    {"p/versioni/s/vuoto@", 8},
    {"p/versioni/sx/docs@2026-01-01T00-00-00Z", 9},
    {"altro/versioni/s/docs@2026-01-01T00-00-00Z", 10},
};

// Keeps the order of the input, so a comparison checks order too. An empty stamp shows as a
// trailing bar, as in "vuoto|".
std::vector<std::string> rel_e_ts(const std::vector<VoceVersione>& voci) {
  std::vector<std::string> r;
  for (const auto& v : voci) r.push_back(v.rel + "|" + v.ts);
  return r;
}

TEST(ChiaviSottoPrefisso, QualiChiaviSonoVersioniDelPercorso) {
  struct Caso {
    std::string percorso;
    std::vector<std::string> attese;
  };
  // A path takes the file of that exact name and what lies below it as a folder: "docs" takes docs
  // and docs/a.txt but not docs.txt or docs2/a.txt. A trailing slash, single or double, leaves out
  // the file docs itself. The empty path takes each key under the prefix that has an "@". Results
  // stay in list order here, with no sorting by stamp.
  const Caso casi[] = {
      {"docs",
       {"docs|2026-01-01T00-00-00Z", "docs/a.txt|2026-01-02T00-00-00Z", "docs/sotto/b|2026-01-03T00-00-00Z"}},
      {"docs/", {"docs/a.txt|2026-01-02T00-00-00Z", "docs/sotto/b|2026-01-03T00-00-00Z"}},
      {"docs//", {"docs/a.txt|2026-01-02T00-00-00Z", "docs/sotto/b|2026-01-03T00-00-00Z"}},
      {"docs/a.txt", {"docs/a.txt|2026-01-02T00-00-00Z"}},
      {"chi@dove.txt", {"chi@dove.txt|2026-01-04T00-00-00Z"}},
      {"doc", {}},
      {"Docs", {}},
      {"",
       {"docs|2026-01-01T00-00-00Z", "docs.txt|2026-01-01T00-00-00Z", "docs/a.txt|2026-01-02T00-00-00Z",
        "docs/sotto/b|2026-01-03T00-00-00Z", "docs2/a.txt|2026-01-01T00-00-00Z", "chi@dove.txt|2026-01-04T00-00-00Z",
        "vuoto|"}},
  };
  for (const auto& c : casi) {
    EXPECT_EQ(rel_e_ts(chiavi_sotto_prefisso(ELENCO, "p/versioni/s/", c.percorso)), c.attese) << c.percorso;
  }
  // The name holds an "@" of its own, so the stamp must be cut at the last one; cutting at the
  // first would give the name "chi".
  auto voci = chiavi_sotto_prefisso(ELENCO, "p/versioni/s/", "chi@dove.txt");
  ASSERT_EQ(voci.size(), 1u);
  EXPECT_EQ(voci[0].chiave, "p/versioni/s/chi@dove.txt@2026-01-04T00-00-00Z");
  EXPECT_EQ(voci[0].dimensioneCifrata, 6u);
}

TEST(VoceVersione, FormaJson) {
  std::vector<VoceVersione> voci{{"a/b", "2026-01-01T00-00-00Z", "p/versioni/s/a/b@2026-01-01T00-00-00Z", 48}};
  // Compared as exact text, so field names, their order and the size as a bare number are all
  // fixed.
  EXPECT_EQ(json::scrivi_testo(voci),
            R"([{"rel":"a/b","ts":"2026-01-01T00-00-00Z","chiave":"p/versioni/s/a/b@2026-01-01T00-00-00Z","dimensioneCifrata":48}])");
}

class VersioniNelBucket : public prove_ripristino::BucketFinto {
 protected:
  config::Config config_ = [] {
    config::Config c;
    c.prefisso = "p/";
    return c;
  }();
};

// Sorted by stamp as text, with equal stamps left in key order: a.txt comes before c.txt in
// February though it was stored later.
TEST_F(VersioniNelBucket, OrdinatePerTimbroStabili) {
  // In key order the stamps are not in time order; one run made two of them.
  metti("p/versioni/s/b.txt@2026-01-01T00-00-00Z", "x");
  metti("p/versioni/s/a.txt@2026-03-01T00-00-00Z", "xx");
  metti("p/versioni/s/c.txt@2026-02-01T00-00-00Z", "xxx");
  metti("p/versioni/s/a.txt@2026-02-01T00-00-00Z", "xxxx");
  // The same stamp with a suffix is a longer string, so it sorts after the plain one.
  metti("p/versioni/s/d.txt@2026-02-01T00-00-00Z-x", "y");
  // An empty stamp sorts before all others.
  metti("p/versioni/s/e@", "z");
  // Names that XML 1.0 cannot carry are listed all the same.
  metti("p/versioni/s/f\x01g+h i@2026-04-01T00-00-00Z", "u");
  // ESC (0x1b) is below "f", so this key comes first of the two April entries.
  metti("p/versioni/s/\x1b[31mrosso@2026-04-01T00-00-00Z", "v");
  // A current copy, which must not appear among the versions.
  metti("p/attuale/s/a.txt", "corrente");
  auto voci = elenca_versioni(config_, client(), "s", "");
  ASSERT_TRUE(voci.ok()) << voci.errore();
  EXPECT_EQ(rel_e_ts(voci.valore()),
            (std::vector<std::string>{"e|", "b.txt|2026-01-01T00-00-00Z", "a.txt|2026-02-01T00-00-00Z",
                                      "c.txt|2026-02-01T00-00-00Z", "d.txt|2026-02-01T00-00-00Z-x",
                                      "a.txt|2026-03-01T00-00-00Z", "\x1b[31mrosso|2026-04-01T00-00-00Z",
                                      "f\x01g+h i|2026-04-01T00-00-00Z"}));
  // Index 2 is the February a.txt, stored with the four bytes "xxxx".
  EXPECT_EQ(voci.valore()[2].dimensioneCifrata, 4u);

  auto una = elenca_versioni(config_, client(), "s", "a.txt");
  ASSERT_TRUE(una.ok());
  EXPECT_EQ(rel_e_ts(una.valore()), (std::vector<std::string>{"a.txt|2026-02-01T00-00-00Z", "a.txt|2026-03-01T00-00-00Z"}));
  // A source with no versions gives an empty list, not an error.
  auto nessuna = elenca_versioni(config_, client(), "altra", "");
  ASSERT_TRUE(nessuna.ok());
  EXPECT_TRUE(nessuna->empty());
}

TEST_F(VersioniNelBucket, ElencoFallito) {
  copione_elenco(prove::RispostaFinta{403, {}, "<Error><Code>AccessDenied</Code><Message>vietato</Message></Error>"});
  auto r = elenca_versioni(config_, client(), "s", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.errore(), "R2 403 AccessDenied: vietato");
  // A 200 whose XML breaks off must fail; taken as a short or empty list, it would hide versions.
  copione_elenco(prove::RispostaFinta{200, {}, "<ListBucketResult><Contents>"});
  r = elenca_versioni(config_, client(), "s", "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.errore().starts_with("rete: ")) << r.errore();
}

}  // namespace
}  // namespace motore::ripristino
