/*
 * Pins down, with tables of inputs and expected results, how a command line becomes a subcommand,
 * positional words and options, and how one raw Windows command line is cut into arguments.
 * leggi_argomenti takes a ready list whose first element is the program's name, plus the names of
 * the options that need no value; dividi_riga_windows takes a single string and gives back a list
 * of that same shape, program name included. The tests compare returned values only and share
 * nothing but the constant list of flags, so their order does not matter.
 */
#include "tarvo_cli/argomenti.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvo_cli {
namespace {

using V = std::vector<std::string>;
using M = std::map<std::string, std::string, std::less<>>;

// Names stand here without their dashes, as they do as keys of opzioni. Being listed only stops an
// option from taking the next word; a value attached with = still replaces the default "true".
constexpr std::string_view BANDIERE[] = {"sovrascrivi", "forza-cancellazioni"};

struct CasoArgomenti {
  V argomenti;  // after the program's name
  std::string comando;
  V posizionali;
  M opzioni;
};

TEST(LetturaArgomenti, Tabella) {
  const CasoArgomenti casi[] = {
      {{}, "", {}, {}},
      {{"--help"}, "--help", {}, {}},
      {{"Salva"}, "Salva", {}, {}},
      {{"ripristina", "--in=C:\\a=b"}, "ripristina", {}, {{"in", "C:\\a=b"}}},
      {{"ripristina", "--in="}, "ripristina", {}, {{"in", ""}}},
      {{"ripristina", "--data", "2024-05-01", "--sovrascrivi"}, "ripristina", {}, {{"data", "2024-05-01"}, {"sovrascrivi", "true"}}},
      {{"ripristina", "--sovrascrivi", "--in", "D:\\r"}, "ripristina", {}, {{"sovrascrivi", "true"}, {"in", "D:\\r"}}},
      {{"ripristina", "--versione", "-5"}, "ripristina", {}, {{"versione", "-5"}}},
      {{"ripristina", "--in", "a", "--in", "b"}, "ripristina", {}, {{"in", "b"}}},
      // A flag never swallows the next word.
      {{"ripristina", "--sovrascrivi", "documenti"}, "ripristina", {"documenti"}, {{"sovrascrivi", "true"}}},
      {{"salva", "--forza-cancellazioni", "false"}, "salva", {"false"}, {{"forza-cancellazioni", "true"}}},
      {{"salva", "--forza-cancellazioni=false"}, "salva", {}, {{"forza-cancellazioni", "false"}}},
      // Any other option takes the next word, whatever it looks like.
      {{"x", "--in", ""}, "x", {}, {{"in", ""}}},
      {{"x", "--in", "-"}, "x", {}, {{"in", "-"}}},
      {{"x", "--da"}, "x", {}, {{"da", "true"}}},
      {{"x", "--=v"}, "x", {}, {{"", "v"}}},
      {{"x", "--", "a"}, "x", {}, {{"", "a"}}},
      {{"x", "", "-", "-x", "a", "b"}, "x", {"", "-", "-x", "a", "b"}, {}},
      {{"--in", "a"}, "--in", {"a"}, {}},  // the subcommand is taken whole, also when it looks like an option
      {{"ripristina", "documenti", ""}, "ripristina", {"documenti", ""}, {}},
  };
  for (const CasoArgomenti& c : casi) {
    // The first element is skipped as the program's name, so it must be put in front of each case:
    // {"--help"} is passed as {"tarvo-cli", "--help"}.
    V argv = {"tarvo-cli"};
    argv.insert(argv.end(), c.argomenti.begin(), c.argomenti.end());
    Argomenti a = leggi_argomenti(argv, BANDIERE);
    std::string cosa = ::testing::PrintToString(c.argomenti);
    EXPECT_EQ(a.comando, c.comando) << cosa;
    EXPECT_EQ(a.posizionali, c.posizionali) << cosa;
    EXPECT_EQ(a.opzioni, c.opzioni) << cosa;
  }
}

// A list without even the program's name must give an empty command, not a read past its end.
TEST(LetturaArgomenti, SenzaNomeDelProgramma) {
  Argomenti a = leggi_argomenti({}, BANDIERE);
  EXPECT_EQ(a.comando, "");
  EXPECT_TRUE(a.opzioni.empty());
}

TEST(LetturaArgomenti, PresenzaEValore) {
  Argomenti a = leggi_argomenti({"tarvo-cli", "configura", "--token", "t.txt", "--x="}, {});
  EXPECT_TRUE(a.ha("token"));
  EXPECT_TRUE(a.ha("x"));
  // Names are matched whole: "tok" is not found although "token" begins with it.
  EXPECT_FALSE(a.ha("tok"));
  ASSERT_NE(a.opzione("token"), nullptr);
  EXPECT_EQ(*a.opzione("token"), "t.txt");
  // A null pointer means the option is absent, which keeps it apart from "--x=", present with an
  // empty value.
  EXPECT_EQ(a.opzione("nessuna"), nullptr);
}

// Backslashes count only in front of a quote: each pair gives one, and an odd one left over makes
// the quote literal. So a\\"b c" gives a\b c, the quotes grouping, while a\\\"b gives a\"b.
TEST(RigaWindows, Tabella) {
  const std::pair<std::string, V> casi[] = {
      {R"(tarvo-cli.exe salva)", {"tarvo-cli.exe", "salva"}},
      {"tarvo-cli  \t salva \t ", {"tarvo-cli", "salva"}},
      {R"("C:\Program Files\Tarvo\tarvo-cli.exe" info)", {R"(C:\Program Files\Tarvo\tarvo-cli.exe)", "info"}},
      {R"(C:\a\"b c" x)", {R"(C:\a\b c)", "x"}},  // backslashes of the name stay literal
      {R"(p ripristina documenti "")", {"p", "ripristina", "documenti", ""}},
      {R"(p "a b" c)", {"p", "a b", "c"}},
      {R"(p a"b c"d)", {"p", "ab cd"}},
      {R"(p "a""b")", {"p", R"(a"b)"}},
      {R"(p """")", {"p", R"(")"}},
      {R"(p a\\b)", {"p", R"(a\\b)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "C:\dir\\" x)", {"p", R"(C:\dir\)", "x"}},
      {R"(p --in=C:\a=b)", {"p", R"(--in=C:\a=b)"}},
      {"p", {"p"}},
      {"", {""}},
      {R"(p "non chiuso)", {"p", "non chiuso"}},
      {"p \"\xc3\xa8 x\"", {"p", "\xc3\xa8 x"}},
  };
  for (const auto& [riga, atteso] : casi) {
    EXPECT_EQ(dividi_riga_windows(riga), atteso) << riga;
  }
}

}  // namespace
}  // namespace tarvo_cli
