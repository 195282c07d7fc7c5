/*
 * Checks how an agent's settings file is given, or loses, the hook entry that runs tarvo-cli, and
 * how the agents are listed as present and connected. Most tests share one fixture: a temporary
 * folder serves as agent home and program folder, and a platform double supplies the environment,
 * the executable path and the read or write failures. A test puts a settings file in place, calls
 * collega_agente with true or false, then compares the bytes of the file, its backup copy and the
 * error text. The comparisons are exact, so a change in indentation, member order or message
 * wording shows up here. The last tests take command quoting and member removal on their own, then
 * the listing.
 */
#include "motore/ai/agenti.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "motore/ai/guasti.hpp"
#include "supporto/supporto.hpp"

namespace motore::ai {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using nlohmann::ordered_json;

using PiattaformaAgenti = prove::PiattaformaConGuasti;

// The default that voce() expects for claude. The codex case passes its own matcher,
// "apply_patch|Bash", so the two agents do not share one.
constexpr std::string_view MATCHER_CLAUDE = "Write|Edit|MultiEdit|NotebookEdit|Bash|PowerShell";

// Each test gets a new folder and a new double, so faults or variables set in one test do not
// reach the next.
class Agenti : public ::testing::Test {
 protected:
  // The program is looked for beside the running executable, so an empty tarvo-cli is enough for
  // connecting to succeed. No agent folder is made here: a test that needs .claude or .codex makes
  // it, or checks that connecting does.
  Agenti() {
    finta.variabili["TARVO_CASA_AI"] = t / "casa";
    fs::create_directories(t / "bin");
    finta.eseguibile = t / "bin/tarvo";
    prove::scrivi(t / "bin/tarvo-cli", "");
  }

  std::string settings() const { return t / "casa/.claude/settings.json"; }
  std::string copia() const { return t / "casa/.claude/settings.prima-di-tarvo.json"; }
  // Makes .claude first, since the fixture leaves it out. Tests about links do not use this to
  // place their file, because settings() must then be a link.
  void scrivi_settings(std::string_view testo) {
    fs::create_directories(t / "casa/.claude");
    prove::scrivi(settings(), testo);
  }
  // Our entry as the file shows it, at the given indentation.
  std::string voce(const std::string& rientro, std::string_view agente = "claude",
                   std::string_view matcher = MATCHER_CLAUDE) const {
    // The command holds real double quotes around the path, and JSON writes each of them as \",
    // hence the doubled escaping here.
    std::string comando = "\\\"" + (t / "bin/tarvo-cli") + "\\\" segnala --da " + std::string(agente);
    const std::string& r = rientro;
    // The result has no comma or newline at its end; the caller adds what its place in the list
    // needs. Six spaces of indentation suit an element of hooks.PostToolUse, three levels deep at
    // two spaces each.
    return r + "{\n" + r + "  \"matcher\": \"" + std::string(matcher) + "\",\n" + r + "  \"hooks\": [\n" + r +
           "    {\n" + r + "      \"type\": \"command\",\n" + r + "      \"command\": \"" + comando + "\",\n" + r +
           "      \"timeout\": 10\n" + r + "    }\n" + r + "  ]\n" + r + "}";
  }
  // Our entry in compact form, for settings written by hand.
  std::string voce_compatta() const {
    // The matcher is "Bash", not the full claude one, so tests that start from this entry also
    // show that it is recognised by its command and not by its matcher.
    return R"({"matcher":"Bash","hooks":[{"type":"command","command":"\")" + (t / "bin/tarvo-cli") +
           R"(\" segnala --da claude","timeout":10}]})";
  }

  prove::CartellaTemporanea t;
  PiattaformaAgenti finta;
  // Declared after finta because it is built from it: members are built in this order and
  // destroyed in reverse, so the double outlives its substitution.
  pf::Sostituto sostituto{finta};
};

TEST_F(Agenti, CollegaSenzaImpostazioni) {
  ASSERT_TRUE(collega_agente("claude", true));
  EXPECT_EQ(prove::leggi(settings()),
            "{\n  \"hooks\": {\n    \"PostToolUse\": [\n" + voce("      ") + "\n    ]\n  }\n}");
  // There was no file before, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(copia()));
  EXPECT_FALSE(fs::exists(t / "casa/.claude/settings.tarvo-nuovo"));
  // A newly created file is readable and writable by its owner alone; an existing one keeps its
  // own bits, as the next test shows.
  EXPECT_EQ(fs::status(settings()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(collega_agente("codex", true));
  EXPECT_EQ(
      prove::leggi(t / "casa/.codex/hooks.json"),
      "{\n  \"hooks\": {\n    \"PostToolUse\": [\n" + voce("      ", "codex", "apply_patch|Bash") + "\n    ]\n  }\n}");
}

TEST_F(Agenti, CollegaConImpostazioniEsistentiERicollega) {
  // Chosen to catch what a rewrite could lose: member order, an escaped and a literal accented
  // letter, empty containers, a fraction, a negative number and 18446744073709551615, the largest
  // unsigned 64-bit integer, which must not turn into a floating value.
  const std::string originale =
      R"({"model":"opus","hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"echo pre"}]}],)"
      R"("PostToolUse":[{"matcher":"Write","hooks":[{"type":"command","command":"fmt.sh"}]}],"Stop":[]},)"
      R"("env":{"NOME":"Città \u00e8"},"vuoto":{},"zeta":1.5,"grande":18446744073709551615,"neg":-3})";
  scrivi_settings(originale);
  // 0640 differs from the 0600 given to a new file, so the check below can tell kept bits from
  // default ones.
  ASSERT_EQ(::chmod(settings().c_str(), 0640), 0);
  ASSERT_TRUE(collega_agente("claude", true));
  const std::string atteso = std::string("{\n") +
                             "  \"model\": \"opus\",\n"
                             "  \"hooks\": {\n"
                             "    \"PreToolUse\": [\n"
                             "      {\n"
                             "        \"matcher\": \"Bash\",\n"
                             "        \"hooks\": [\n"
                             "          {\n"
                             "            \"type\": \"command\",\n"
                             "            \"command\": \"echo pre\"\n"
                             "          }\n"
                             "        ]\n"
                             "      }\n"
                             "    ],\n"
                             "    \"PostToolUse\": [\n"
                             "      {\n"
                             "        \"matcher\": \"Write\",\n"
                             "        \"hooks\": [\n"
                             "          {\n"
                             "            \"type\": \"command\",\n"
                             "            \"command\": \"fmt.sh\"\n"
                             "          }\n"
                             "        ]\n"
                             "      },\n" +
                             voce("      ") +
                             "\n"
                             "    ],\n"
                             "    \"Stop\": []\n"
                             "  },\n"
                             "  \"env\": {\n"
                             "    \"NOME\": \"Città è\"\n"
                             "  },\n"
                             "  \"vuoto\": {},\n"
                             "  \"zeta\": 1.5,\n"
                             "  \"grande\": 18446744073709551615,\n"
                             "  \"neg\": -3\n"
                             "}";
  EXPECT_EQ(prove::leggi(settings()), atteso);
  EXPECT_EQ(prove::leggi(copia()), originale);
  // Both keep the file's permission bits.
  EXPECT_EQ(pf::sistema().metadati(settings())->permessi, 0640u);
  EXPECT_EQ(pf::sistema().metadati(copia())->permessi, 0640u);

  // Connecting again leaves one entry and the first copy as it was.
  ASSERT_TRUE(collega_agente("claude", true));
  EXPECT_EQ(prove::leggi(settings()), atteso);
  EXPECT_EQ(prove::leggi(copia()), originale);

  // An entry of the user's after ours: ours moves to the end.
  scrivi_settings(R"({"hooks":{"PostToolUse":[)" + voce_compatta() + R"(,{"matcher":"Edit","hooks":[]}]}})");
  ASSERT_TRUE(collega_agente("claude", true));
  EXPECT_EQ(prove::leggi(settings()),
            "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"matcher\": "
            "\"Edit\",\n        \"hooks\": []\n      },\n" +
                voce("      ") + "\n    ]\n  }\n}");
  // The file was rewritten by hand in between, yet the copy still holds the first text: an
  // existing backup is not overwritten.
  EXPECT_EQ(prove::leggi(copia()), originale);
}

// Removal from an object moves its last member into the gap instead of shifting the rest. With a,
// PostToolUse, b, c in hooks, taking out PostToolUse gives a, c, b.
TEST_F(Agenti, ScollegaSpostaLUltimoMembroAlPostoDelTolto) {
  struct Caso {
    std::string nome;
    std::string prima;
    std::string dopo;
  };
  const std::string nostra = voce_compatta();
  // Removal cascades: an empty or non-list PostToolUse goes, then a hooks that is empty or not an
  // object goes from the root, each by the same swap. An entry is ours when a command in its hooks
  // list contains both tarvo-cli and segnala, in either order and with case respected; the whole
  // entry then goes, while the remaining list elements keep their order.
  const std::vector<Caso> casi = {
      {"hooks perde PostToolUse: c prende il suo posto",
       R"({"hooks":{"a":1,"PostToolUse":[)" + nostra + R"(],"b":2,"c":3}})",
       "{\n  \"hooks\": {\n    \"a\": 1,\n    \"c\": 3,\n    \"b\": 2\n  }\n}"},
      {"hooks resta vuoto: e prende il suo posto nella radice",
       R"({"m":1,"hooks":{"PostToolUse":[)" + nostra + R"(]},"p":2,"e":3})",
       "{\n  \"m\": 1,\n  \"e\": 3,\n  \"p\": 2\n}"},
      {"PostToolUse vuoto è tolto, e hooks con lui", R"({"hooks":{"PostToolUse":[]},"x":1,"y":2})",
       "{\n  \"y\": 2,\n  \"x\": 1\n}"},
      {"PostToolUse ultimo membro", R"({"hooks":{"a":[],"PostToolUse":[)" + nostra + R"(]}})",
       "{\n  \"hooks\": {\n    \"a\": []\n  }\n}"},
      {"la voce intera va, il comando dell'utente con lei",
       R"({"hooks":{"PostToolUse":[{"matcher":"Edit"},{"matcher":"Bash","hooks":[{"type":"command","command":"mio.sh"},)"
       R"({"command":"segnala con tarvo-cli"}]},"x",{"hooks":"tarvo-cli segnala"}]}})",
       "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"matcher\": \"Edit\"\n      },\n      \"x\",\n"
       "      {\n        \"hooks\": \"tarvo-cli segnala\"\n      }\n    ]\n  }\n}"},
      {"hooks che è un testo", R"({"hooks":"no","a":1,"b":2})", "{\n  \"b\": 2,\n  \"a\": 1\n}"},
      {"PostToolUse che non è una lista", R"({"hooks":{"PostToolUse":{"x":1},"z":0}})",
       "{\n  \"hooks\": {\n    \"z\": 0\n  }\n}"},
      {"solo la radice", "{}", "{}"},
      {"il nome in maiuscolo non conta", R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"TARVO-CLI segnala"}]}]}})",
       "{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"hooks\": [\n          {\n            "
       "\"command\": \"TARVO-CLI segnala\"\n          }\n        ]\n      }\n    ]\n  }\n}"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    // Without this the copy from the previous case would stay, and the comparison with c.prima
    // would fail.
    fs::remove(copia());
    scrivi_settings(c.prima);
    ASSERT_TRUE(collega_agente("claude", false));
    EXPECT_EQ(prove::leggi(settings()), c.dopo);
    // The copy is made even where disconnecting changes no data, as with "{}".
    EXPECT_EQ(prove::leggi(copia()), c.prima);
  }
}

// Disconnecting with no file is not an error and still writes one, creating the .codex folder on
// the way.
TEST_F(Agenti, ScollegaSenzaFileScriveUnOggettoVuoto) {
  ASSERT_TRUE(collega_agente("codex", false));
  EXPECT_EQ(prove::leggi(t / "casa/.codex/hooks.json"), "{}");
  EXPECT_FALSE(fs::exists(t / "casa/.codex/hooks.prima-di-tarvo.json"));
}

// Here the order is kept: the value of hooks is replaced under the same key, so a, hooks, b stays
// as it was, unlike the swap done when disconnecting.
TEST_F(Agenti, CollegaUnTestoHooksLoSostituisceAlSuoPosto) {
  scrivi_settings(R"({"a":1,"hooks":"x","b":2})");
  ASSERT_TRUE(collega_agente("claude", true));
  EXPECT_EQ(prove::leggi(settings()), "{\n  \"a\": 1,\n  \"hooks\": {\n    \"PostToolUse\": [\n" + voce("      ") +
                                          "\n    ]\n  },\n  \"b\": 2\n}");
}

TEST_F(Agenti, ErroriNonScrivonoNulla) {
  struct Caso {
    std::string testo;
    std::string errore;
  };
  // Syntax errors carry a position, while valid JSON whose root is not an object gets the format
  // message. A byte order mark is not skipped. In {"a":"\xff"} the bad byte is the seventh, hence
  // column 7. Of 200 nested brackets the error falls at column 129, whereas the 100 levels used in
  // a later test are accepted.
  const std::vector<Caso> casi = {
      {"", settings() + " non è leggibile: EOF while parsing a value at line 1 column 0"},
      {"// commento\n{}", settings() + " non è leggibile: expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", settings() + " non è leggibile: expected value at line 1 column 1"},
      {"{\"a\":\"\xff\"}", settings() + " non è leggibile: invalid UTF-8 in string at line 1 column 7"},
      {std::string(200, '[') + std::string(200, ']'),
       settings() + " non è leggibile: recursion limit exceeded at line 1 column 129"},
      {"[1,2]", settings() + " ha un formato inatteso"},
      {"\"testo\"", settings() + " ha un formato inatteso"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    scrivi_settings(c.testo);
    // Both directions read and parse the file first, so they must fail with the same text.
    for (bool attiva : {true, false}) {
      auto r = collega_agente("claude", attiva);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.errore(), c.errore);
      EXPECT_EQ(prove::leggi(settings()), c.testo);
      // The backup comes after a successful parse; a file that is refused leaves no copy behind.
      EXPECT_FALSE(fs::exists(copia()));
    }
  }

  // An existing file that cannot be read is never replaced.
  scrivi_settings(R"({"mio":true})");
  // The double makes reading this path fail. Treating that failure like a missing file would start
  // from an empty document and lose the user's settings.
  finta.illeggibili.insert(settings());
  auto r = collega_agente("claude", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), settings() + " non è leggibile: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(copia()));
  finta.illeggibili.clear();

  // A failed write leaves the file as it was (the copy is already made).
  finta.non_scrivibili.insert(settings());
  r = collega_agente("claude", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "No space left on device (os error 28)");
  EXPECT_EQ(prove::leggi(settings()), R"({"mio":true})");
  EXPECT_EQ(prove::leggi(copia()), R"({"mio":true})");
  finta.non_scrivibili.clear();

  // A backup that cannot be made stops everything.
  fs::remove(copia());
  // The copy from the step above had to be removed first: with one in place no new backup would be
  // attempted and this fault would not be met.
  finta.non_scrivibili.insert(copia());
  r = collega_agente("claude", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "No space left on device (os error 28)");
  EXPECT_EQ(prove::leggi(settings()), R"({"mio":true})");
  finta.non_scrivibili.clear();

  // Connecting without the console program beside the running one.
  fs::remove(t / "bin/tarvo-cli");
  // The hook would point to a program that is not there, so connecting is refused and the settings
  // stay as they were.
  r = collega_agente("claude", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "non trovo " + (t / "bin/tarvo-cli"));
  EXPECT_EQ(prove::leggi(settings()), R"({"mio":true})");
  // Disconnecting needs no console program.
  EXPECT_TRUE(collega_agente("claude", false));

  // Unknown ids, or no agent home.
  EXPECT_EQ(collega_agente("Claude", true).errore(), "AI sconosciuta");
  // Ids are compared exactly, case included, and an unknown one is refused in either direction.
  EXPECT_EQ(collega_agente("", false).errore(), "AI sconosciuta");
  // The double has no profile folder set either, so a known id has no path to resolve and gives
  // the same error as an unknown one.
  finta.variabili.erase("TARVO_CASA_AI");
  EXPECT_EQ(collega_agente("claude", true).errore(), "AI sconosciuta");
  EXPECT_FALSE(percorso_config_agente("claude"));
}

// What stands where the settings file should be may be anything: it is
// refused at once, nothing is written, and the agent reads as not connected.
TEST_F(Agenti, ImpostazioniCheNonSonoUnFileNormale) {
  fs::create_directories(t / "casa/.claude");
  fs::create_directories(t / "altrove");
  // Opening a FIFO for reading normally blocks until a writer appears, so code that opened it
  // without care would hang the test.
  ASSERT_EQ(::mkfifo((t / "altrove/fifo").c_str(), 0600), 0);
  // The JSON around the x's adds 8 bytes, which puts this file 8 bytes over the limit.
  prove::scrivi(t / "altrove/grande", "{\"a\":\"" + std::string(MASSIMO_IMPOSTAZIONI, 'x') + "\"}");
  // This one is 4088 bytes under the limit, which leaves room for our entry and the indentation,
  // so the rewritten file can be read again and found connected.
  prove::scrivi(t / "altrove/giusto", "{\"a\":\"" + std::string(MASSIMO_IMPOSTAZIONI - 4096, 'x') + "\"}");
  fs::create_directories(t / "altrove/cartella");
  struct Caso {
    std::string bersaglio;
    std::string errore;  // empty: read and rewritten
  };
  // /dev/zero has no end, so a read without a type check or a bound would not finish. Each target
  // is reached through a link, so it is the target's type that counts, not the link's.
  const std::vector<Caso> casi = {
      {"/dev/zero", "non è un file regolare"},
      {t / "altrove/fifo", "non è un file regolare"},
      {t / "altrove/cartella", "non è un file regolare"},
      {t / "altrove/grande", "è più grande di 4 MiB"},
      {t / "altrove/giusto", ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.bersaglio);
    // Removes the link alone; the target in altrove stays.
    fs::remove(settings());
    fs::create_symlink(c.bersaglio, settings());
    EXPECT_FALSE(elenco_agenti()[0].collegato);
    auto r = collega_agente("claude", true);
    if (c.errore.empty()) {
      ASSERT_TRUE(r) << r.errore();
      EXPECT_TRUE(elenco_agenti()[0].collegato);
      fs::remove(copia());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore(), settings() + " non è leggibile: " + c.errore);
    EXPECT_FALSE(fs::exists(copia()));
    // The link is the single entry left: neither a copy nor a temporary file was added beside it.
    EXPECT_EQ(prove::voci(t / "casa/.claude"), std::vector<std::string>{"settings.json"});
  }
  EXPECT_FALSE(fs::exists(t / "altrove/fifo.tarvo-nuovo"));
}

// A link to a file in a folder that does not exist: the folders are not
// made, the write fails.
TEST_F(Agenti, UnLinkSospesoNonCreaLeCartelle) {
  fs::create_directories(t / "casa/.claude");
  // Creating a link does not require its target to exist. Compare UnLinkResta, where the target's
  // folder exists and the missing file is created.
  fs::create_symlink(t / "non/esiste/settings.json", settings());
  auto r = collega_agente("claude", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t / "non"));
  EXPECT_TRUE(fs::is_symlink(settings()));
}

// The document read and written again is what nlohmann's own parser and
// writer make of it, member order, repeated keys and numbers included.
TEST_F(Agenti, RiscritturaComeIlParserDiNlohmann) {
  // A repeated key keeps its first position and takes the last value, so b comes first with 3. The
  // integers sit at both ends of the 64-bit ranges and one step beyond, where the parser changes
  // to floating point; 1e-400 is too small for a double and is still accepted.
  const std::vector<std::string> documenti = {
      R"({"b":1,"a":2,"b":3,"c":{"x":[],"x":{},"y":null}})",
      R"({"n":[0,-0,-0.0,1.0,1E5,1e-400,0.1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,2.5e300]})",
      R"({"t":["\u00e8\ud83d\ude00","\"\\\/\b\f\n\r\t","\u0000x"],"v":true,"f":false})",
      "{\"z\":" + std::string(100, '[') + std::string(100, ']') + "}",
      "{}",
  };
  for (const std::string& d : documenti) {
    SCOPED_TRACE(d);
    scrivi_settings(d);
    fs::remove(copia());
    // None of these documents has a hooks member, so disconnecting removes nothing and the result
    // shows reading and writing alone.
    ASSERT_TRUE(collega_agente("claude", false));
    EXPECT_EQ(prove::leggi(settings()), testo_impostazioni(ordered_json::parse(d)));
  }
  // Too large for a double, unlike 1e-400 above, so it is refused; the parser's own exception text
  // follows the usual prefix.
  scrivi_settings(R"({"a":1e400})");
  auto r = collega_agente("claude", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), settings() + " non è leggibile: [json.exception.out_of_range.406] number overflow parsing '1e400'");
}

// Settings are often a link into a folder of managed files. The write must go through to the
// target: replacing the link with a plain file would detach the two.
TEST_F(Agenti, UnLinkResta) {
  fs::create_directories(t / "dotfiles");
  prove::scrivi(t / "dotfiles/claude.json", R"({"a":1})");
  fs::create_directories(t / "casa/.claude");
  // A relative link counts from its own folder, casa/.claude, so ../../dotfiles leads to dotfiles
  // in the temporary folder, whatever the working directory is.
  fs::create_symlink("../../dotfiles/claude.json", settings());
  ASSERT_TRUE(collega_agente("claude", true));
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(prove::leggi(t / "dotfiles/claude.json"),
            "{\n  \"a\": 1,\n  \"hooks\": {\n    \"PostToolUse\": [\n" + voce("      ") + "\n    ]\n  }\n}");
  // The copy stands beside the link, not beside the target, and is a plain file with the target's
  // earlier text.
  EXPECT_EQ(prove::leggi(copia()), R"({"a":1})");
  EXPECT_FALSE(fs::is_symlink(copia()));
  EXPECT_FALSE(fs::exists(t / "dotfiles/claude.tarvo-nuovo"));

  // A dangling link: its target is created.
  fs::remove(t / "dotfiles/claude.json");
  // The missing target counts as a missing file, so the document starts as an empty object.
  ASSERT_TRUE(collega_agente("claude", false));
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(prove::leggi(t / "dotfiles/claude.json"), "{}");
}

// Within double quotes a shell would replace $b with a variable's value and look for another path,
// so the command must use single quotes.
TEST_F(Agenti, PercorsoCheLaShellEspanderebbe) {
  fs::create_directories(t / "bin/a$b");
  finta.eseguibile = t / "bin/a$b/tarvo";
  prove::scrivi(t / "bin/a$b/tarvo-cli", "");
  ASSERT_TRUE(collega_agente("claude", true));
  // Parsing the file gives the command without JSON escapes, as the agent will hand it to the
  // shell.
  auto doc = ordered_json::parse(prove::leggi(settings()));
  EXPECT_EQ(doc["hooks"]["PostToolUse"][0]["hooks"][0]["command"],
            "'" + (t / "bin/a$b/tarvo-cli") + "' segnala --da claude");
  // Recognition must work with the single-quoted form too, or connecting again would add a second
  // entry.
  EXPECT_TRUE(elenco_agenti()[0].collegato);
}

// The form is a parameter, so the Windows command can be checked on any system.
TEST(ComandoHook, FormeEQuoting) {
  struct Caso {
    std::string programma;
    pf::Forma forma;
    std::string comando;
  };
  // Windows paths get forward slashes and double quotes. Posix paths use double quotes too, spaces
  // and apostrophes included, unless they hold $, a backquote, a backslash, ! or a double quote;
  // those take single quotes. Inside these an apostrophe becomes '\'', which closes the quote,
  // adds an escaped apostrophe and opens it again.
  const std::vector<Caso> casi = {
      {R"(C:\Programmi\App\tarvo-cli.exe)", pf::Forma::Windows,
       R"("C:/Programmi/App/tarvo-cli.exe" segnala --da claude)"},
      {"/opt/tarvo/tarvo-cli", pf::Forma::Posix, R"("/opt/tarvo/tarvo-cli" segnala --da claude)"},
      {"/opt/l'app/tarvo-cli", pf::Forma::Posix, R"("/opt/l'app/tarvo-cli" segnala --da claude)"},
      {"/opt/my app/tarvo-cli", pf::Forma::Posix, R"("/opt/my app/tarvo-cli" segnala --da claude)"},
      {"/opt/$HOME/tarvo-cli", pf::Forma::Posix, R"('/opt/$HOME/tarvo-cli' segnala --da claude)"},
      {"/opt/a`b`/tarvo-cli", pf::Forma::Posix, R"('/opt/a`b`/tarvo-cli' segnala --da claude)"},
      {R"(/opt/a\b/tarvo-cli)", pf::Forma::Posix, R"('/opt/a\b/tarvo-cli' segnala --da claude)"},
      {"/opt/a!/tarvo-cli", pf::Forma::Posix, R"('/opt/a!/tarvo-cli' segnala --da claude)"},
      {R"(/opt/"l'a"/tarvo-cli)", pf::Forma::Posix, R"('/opt/"l'\''a"/tarvo-cli' segnala --da claude)"},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(comando_hook(c.programma, "claude", c.forma), c.comando) << c.programma;
  }
}

// Covers a middle, first, last and sole member and a missing key. From abcd, removing b puts d in
// its place and gives adc; removing d moves nothing; removing x from ab changes nothing.
TEST(RimuoviScambiando, Ordini) {
  auto chiavi = [](const ordered_json& o) {
    std::string r;
    for (auto it = o.begin(); it != o.end(); ++it) r += it.key();
    return r;
  };
  for (auto [prima, tolta, dopo] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"abcd", "b", "adc"}, {"abcd", "a", "dbc"}, {"abcd", "d", "abc"}, {"a", "a", ""}, {"ab", "x", "ab"}}) {
    ordered_json o = ordered_json::object();
    // Each value equals its key, so a swap that moved one without the other would be noticed
    // below.
    for (char c : prima) o[std::string(1, c)] = std::string(1, c);
    rimuovi_scambiando(o, tolta);
    EXPECT_EQ(chiavi(o), dopo) << prima << " - " << tolta;
    for (auto it = o.begin(); it != o.end(); ++it) EXPECT_EQ(it.value(), it.key());  // values go with their keys
  }
}

// The order is part of what is checked: other tests read claude at index 0 and codex at index 1.
TEST_F(Agenti, ElencoAgenti) {
  auto a = elenco_agenti();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].id, "claude");
  EXPECT_EQ(a[0].nome, "Claude Code");
  EXPECT_EQ(a[1].id, "codex");
  EXPECT_EQ(a[1].nome, "Codex");
  for (const Agente& x : a) {
    EXPECT_FALSE(x.presente);
    EXPECT_FALSE(x.collegato);
    EXPECT_EQ(x.nota, "");
  }

  ASSERT_TRUE(collega_agente("claude", true));
  // The folder alone makes an agent present; being connected needs our entry in its file. For
  // claude, connecting has already made the folder.
  fs::create_directories(t / "casa/.codex");
  a = elenco_agenti();
  EXPECT_TRUE(a[0].presente);
  EXPECT_TRUE(a[0].collegato);
  EXPECT_TRUE(a[1].presente);
  EXPECT_FALSE(a[1].collegato);

  // Unreadable or unparsable: not connected, never an error.
  finta.illeggibili.insert(settings());
  EXPECT_FALSE(elenco_agenti()[0].collegato);
  finta.illeggibili.clear();
  // The two words need not be adjacent or form our exact command for the agent to count as
  // connected.
  prove::scrivi(t / "casa/.codex/hooks.json",
                R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"x tarvo-cli y segnala"}]}]}})");
  // Our entry is complete but the root object lacks its last brace, so the whole document fails to
  // parse and the entry does not count.
  scrivi_settings(R"({"hooks":{"PostToolUse":[)" + voce_compatta() + "]}");  // not closed
  a = elenco_agenti();
  EXPECT_FALSE(a[0].collegato);
  EXPECT_TRUE(a[1].collegato);

  // An empty agent home makes the settings paths relative.
  finta.variabili["TARVO_CASA_AI"] = "";
  EXPECT_EQ(*percorso_config_agente("codex"), ".codex/hooks.json");
  // No agent home at all.
  finta.variabili.erase("TARVO_CASA_AI");
  // Both agents are still listed, with every flag false, rather than an empty list or an error.
  a = elenco_agenti();
  EXPECT_FALSE(a[0].presente || a[0].collegato || a[1].presente || a[1].collegato);
  // The profile folder stands in when the variable is not set. The codex file written above is
  // still under casa, so it is found again by this other route.
  finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
  EXPECT_TRUE(elenco_agenti()[1].collegato);
}

}  // namespace
}  // namespace motore::ai
