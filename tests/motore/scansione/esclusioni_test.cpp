/*
 * Checks how a glob becomes an anchored, case-blind regular expression and how the kinds of
 * exclusion apply: folder names compared whole, file patterns tried on the bare name, source
 * patterns tried on the relative path. The tests build an Esclusioni with prepara_esclusioni from
 * a config and the source's own globs, then ask it about a name and its path. Matching through a
 * compiled set is held to the answers of the single patterns. The closing tests cover line feeds,
 * NUL, ill-formed UTF-8 and globs at the length limit.
 */
#include "motore/scansione/esclusioni.hpp"

#include <gtest/gtest.h>

namespace motore::scansione {
namespace {

// Fills just the two global lists; a source's own globs go to prepara_esclusioni separately.
config::Config con_esclusi(std::vector<std::string> cartelle, std::vector<std::string> file) {
  config::Config c;
  c.esclusi.cartelle = std::move(cartelle);
  c.esclusi.file = std::move(file);
  return c;
}

// Stars are taken in pairs from the left, so "**" becomes ".*" and crosses "/", while a lone "*"
// or "?" stops at it. The "^" and "$" anchors make a glob match a whole text, so an empty glob
// matches only an empty one.
TEST(Glob, Traduzione) {
  struct Caso {
    const char* glob;
    const char* regex;
  };
  const Caso casi[] = {
      {"*.tmp", "(?i)^[^/]*\\.tmp$"},
      {"**/build", "(?i)^.*/build$"},
      {"a***b", "(?i)^a.*[^/]*b$"},  // three stars: two, then one
      {"a?b", "(?i)^a[^/]b$"},
      {"#$&()+-.[\\]^{|}~", "(?i)^\\#\\$\\&\\(\\)\\+\\-\\.\\[\\\\\\]\\^\\{\\|\\}\\~$"},
      {"/ é%,:<>@!=\"'", "(?i)^/ é%,:<>@!=\"'$"},
      {"", "(?i)^$"},
  };
  for (const Caso& c : casi) EXPECT_EQ(testo_regex_da_glob(c.glob), c.regex) << c.glob;
}

// Built-in entries come first and configured ones follow in the order given, already lower-cased:
// 20 built-in folder names plus "Build" and "ÄRGER" make 22, the additions at indexes 20 and 21.
TEST(Esclusioni, StrattiEOrdine) {
  Esclusioni e = prepara_esclusioni(con_esclusi({"Build", "ÄRGER"}, {"*.bak"}), {"docs\\old\\", "x"});
  ASSERT_EQ(e.nomiCartelle.size(), 22u);
  EXPECT_EQ(e.nomiCartelle[0], "node_modules");
  EXPECT_EQ(e.nomiCartelle[9], "cache");
  EXPECT_EQ(e.nomiCartelle[10], "code cache");
  EXPECT_EQ(e.nomiCartelle[19], ".nuxt");
  EXPECT_EQ(e.nomiCartelle[20], "build");
  EXPECT_EQ(e.nomiCartelle[21], "ärger");
  EXPECT_EQ(e.globFile.size(), 8u);
  ASSERT_EQ(e.globPercorso.size(), 2u);
  // Backslashes became slashes and the trailing one was dropped before the translation.
  EXPECT_EQ(e.globPercorso[0]->pattern(), "(?i)^docs/old$");
}

TEST(Esclusioni, Cartelle) {
  // Folder names are literal, not globs: "dist*" excludes a folder really called "DIST*", but
  // neither "dist" nor "dist1". Case is ignored beyond ASCII, yet without expanding letters, so
  // "STRASSE" does not equal "Straße".
  Esclusioni e = prepara_esclusioni(con_esclusi({"Build", "dist*", "ÄRGER", "Straße"}, {}), {});
  struct Caso {
    const char* nome;
    bool escluso;
  };
  const Caso casi[] = {
      {"Cache", true},        {"cache", true}, {"CACHE", true},       {"Node_Modules", true}, {"CODE CACHE", true},
      {"gpucache", true},     {".Venv", true}, {"__PYCACHE__", true}, {"Cache2", false},      {"Code  Cache", false},
      {"node_module", false}, {"build", true}, {"BUILD", true},       {"DIST*", true},        {"dist1", false},
      {"dist", false},        {"ärger", true}, {"Ärger", true},       {"straße", true},       {"STRASSE", false},
  };
  for (const Caso& c : casi) EXPECT_EQ(e.escluso(c.nome, std::string("a/") + c.nome), c.escluso) << c.nome;
  // Folder names are never applied to files, file patterns never to folders.
  EXPECT_FALSE(e.file_escluso("cache", "cache"));
  EXPECT_FALSE(e.file_escluso("build", "src/build"));
  EXPECT_FALSE(e.escluso("x.tmp", "x.tmp"));
  EXPECT_FALSE(e.escluso("Thumbs.db", "Thumbs.db"));
}

TEST(Esclusioni, NomiDiFile) {
  // Punctuation is literal here: "file(1).txt" does not match "file1.txt". A backslash stays a
  // backslash too, unlike in source patterns, where it separates folders.
  Esclusioni e =
      prepara_esclusioni(con_esclusi({}, {"*.bak", "file(1).txt", "a+b", "[x]", "été.txt", "a\\b", "a.c"}), {});
  struct Caso {
    const char* nome;
    bool escluso;
  };
  const Caso casi[] = {
      {"~$report.docx", true}, {"Thumbs.db", true},     {"THUMBS.DB", true},   {"DESKTOP.INI", true},
      {"x.tmp", true},         {"x.TMP", true},         {"a.lock.tmp", true},  {".ds_store", true},
      {"r.tarvo-temp", true},  {"Thumbs.db.bak", true}, {"Thumbs.dbx", false}, {"report~$", false},
      {"a.BAK", true},         {"bak", false},          {"file(1).txt", true}, {"file1.txt", false},
      {"a+b", true},           {"aab", false},          {"[x]", true},         {"x", false},
      {"ÉTÉ.TXT", true},       {"ete.txt", false},      {"a\\b", true},        {"a.c", true},
      {"abc", false},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(e.nome_file_escluso(c.nome), c.escluso) << c.nome;
    // Matched on the name alone, wherever the file lies.
    EXPECT_EQ(e.file_escluso(c.nome, std::string("a/b/") + c.nome), c.escluso) << c.nome;
  }
}

TEST(Esclusioni, PercorsiDellaSorgente) {
  struct Caso {
    const char* glob;
    const char* relativo;
    bool escluso;
  };
  const Caso casi[] = {
      {"build", "build", true},
      {"build", "BUILD", true},
      {"build", "src/build", false},
      {"**/build", "src/build", true},
      {"**/build", "a/b/build", true},
      {"**/build", "build", false},
      {"build/", "build", true},
      {"build\\", "build", true},
      {"build//", "build", true},
      {"docs\\old", "docs/old", true},
      {"docs\\old", "docs", false},
      {"*.log", "x.log", true},
      {"*.log", "a/x.log", false},
      {"**.log", "a/b/x.log", true},
      {"a?b", "a_b", true},
      {"a?b", "a/b", false},
      {"a?b", "ab", false},
      {"a?b", "aéb", true},
      {"src/*/gen", "src/x/gen", true},
      {"src/*/gen", "src/x/y/gen", false},
      {"src/**/gen", "src/x/y/gen", true},
      {"a.b", "axb", false},
      {"^a$", "^a$", true},
      {"(x|y)", "x", false},
  };
  for (const Caso& c : casi) {
    // The built-in rules stay active with an empty config, so the sample paths must not hit one of
    // them.
    Esclusioni e = prepara_esclusioni(config::Config{}, {c.glob});
    std::string_view rel = c.relativo;
    // The last component of the path, or the whole path when it has no slash.
    std::string_view nome = rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
    EXPECT_EQ(e.escluso(nome, rel), c.escluso) << c.glob << " " << c.relativo;
    EXPECT_EQ(e.file_escluso(nome, rel), c.escluso) << c.glob << " " << c.relativo;
  }
}

TEST(Esclusioni, InsiemeComeIModelliUnoAUno) {
  // The lists are also compiled as sets, one pass per text; each answer
  // must be the one the patterns give one by one.
  const std::vector<std::string> globi = {"build", "**/build", "docs\\old", "*.log",     "**.log", "a?b",
                                          "src/*/gen", "a.b",  "^a$",       "(x|y)",     "*",      "**",
                                          "été/**",    "x\xff", "",        "?",         "**/*.min.js"};
  std::vector<std::string> file = {"*.bak", "file(1).txt", "[x]", "ÉTÉ.TXT", "a.c", "~*", "*.", "?"};
  Esclusioni insieme = prepara_esclusioni(con_esclusi({}, file), globi);
  Esclusioni uno_a_uno = prepara_esclusioni(con_esclusi({}, file), globi);
  // Both sets must exist, or the comparison below would run the one-by-one route twice.
  ASSERT_TRUE(insieme.insiemeFile && insieme.insiemePercorso);
  // Without its sets, an Esclusioni falls back to the single patterns in globFile and
  // globPercorso, which serve as the reference.
  uno_a_uno.insiemeFile.reset();
  uno_a_uno.insiemePercorso.reset();
  const std::vector<std::string> testi = {
      "build",    "BUILD",     "src/build", "a/b/build", "docs/old",  "x.log",      "a/x.log",     "a_b",
      "a/b",      "src/x/gen", "axb",       "^a$",       "x",         "",           "a",           "ab",
      "été/x",    "ÉTÉ/x",     "x\xff",    "x\xEF\xBF\xBD", "a.BAK",     "file(1).txt", "file1.txt", "[x]",
      "été.txt",  "a.c",       "~$r",       "b.",        "lib/a.min.js", std::string("a\0b", 3), "\xff"};
  for (const std::string& t : testi) {
    std::string_view rel = t;
    std::string_view nome = rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
    EXPECT_EQ(insieme.escluso(nome, rel), uno_a_uno.escluso(nome, rel)) << t;
    EXPECT_EQ(insieme.file_escluso(nome, rel), uno_a_uno.file_escluso(nome, rel)) << t;
    EXPECT_EQ(insieme.nome_file_escluso(t), uno_a_uno.nome_file_escluso(t)) << t;
  }
  // One source pattern is tried alone.
  EXPECT_FALSE(prepara_esclusioni(config::Config{}, {"x"}).insiemePercorso);
}

// Names may hold a line feed: "**" and "?" take it like any other
// character, whether the patterns are matched one by one or as a set.
TEST(Esclusioni, NomiConUnACapo) {
  struct Caso {
    std::vector<std::string> globi;
    const char* relativo;
    bool escluso;
  };
  const Caso casi[] = {
      {{"segreti/**"}, "segreti/a\nb/chiave", true},
      {{"segreti/**"}, "segreti/a\nb", true},
      {{"**.log"}, "a\nb/x.log", true},
      {{"**/build"}, "x\ny/build", true},
      {{"a?b"}, "a\nb", true},
      {{"*.log"}, "x\n.log", true},
      {{"*.log"}, "a\n/x.log", false},  // one star still stops at "/"
      {{"segreti/**", "**.log"}, "segreti/a\nb/chiave", true},
      {{"segreti/**", "**.log"}, "a\nb/x.log", true},
      {{"segreti/**", "**.log"}, "altro/a\nb", false},
  };
  for (const Caso& c : casi) {
    Esclusioni e = prepara_esclusioni(config::Config{}, c.globi);
    // A set is built from two patterns up, so rows with one glob go through the single regex and
    // rows with two through the set.
    ASSERT_EQ(e.insiemePercorso != nullptr, c.globi.size() > 1);
    std::string_view rel = c.relativo;
    std::string_view nome = rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
    EXPECT_EQ(e.escluso(nome, rel), c.escluso) << c.globi[0] << " " << c.relativo;
    EXPECT_EQ(e.file_escluso(nome, rel), c.escluso) << c.globi[0] << " " << c.relativo;
  }
  // The global file patterns too.
  Esclusioni file = prepara_esclusioni(con_esclusi({}, {"**.bak", "~?*"}), {});
  EXPECT_TRUE(file.nome_file_escluso("a\nb.bak"));
  EXPECT_TRUE(file.nome_file_escluso("~\nx"));
}

TEST(Esclusioni, GlobStrani) {
  // NUL and ill-formed UTF-8 compile and match literally (the latter as U+FFFD).
  Esclusioni e = prepara_esclusioni(con_esclusi({}, {std::string("a\0b", 3), "x\xff"}), {});
  EXPECT_TRUE(e.nome_file_escluso(std::string("A\0B", 3)));
  EXPECT_FALSE(e.nome_file_escluso("ab"));
  EXPECT_TRUE(e.nome_file_escluso("x\xEF\xBF\xBD"));

  // The longest glob still compiles; a longer one is left out rather than
  // stopping the program.
  std::string lungo(GLOB_MASSIMO, '?');
  // The limit itself is accepted: GLOB_MASSIMO question marks match that many characters, and one
  // more gives a null pointer.
  ASSERT_NE(glob_a_regex(lungo), nullptr);
  EXPECT_TRUE(re2::RE2::FullMatch(std::string(GLOB_MASSIMO, 'x'), *glob_a_regex(lungo)));
  EXPECT_EQ(glob_a_regex(lungo + "?"), nullptr);
  Esclusioni troppo = prepara_esclusioni(con_esclusi({}, {std::string(GLOB_MASSIMO + 1, '*')}), {lungo + "x"});
  // Just the built-in file patterns remain, so a refused glob leaves no null entry behind.
  EXPECT_EQ(troppo.globFile.size(), FILE_ESCLUSI.size());
  EXPECT_TRUE(troppo.globPercorso.empty());
}

}  // namespace
}  // namespace motore::scansione
