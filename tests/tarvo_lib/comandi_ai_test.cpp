/*
 * Tests the ai_stato, ai_collega and ai_ignora commands, and the ignora_percorso function on its
 * own. The commands work on a discoveries file in the state folder, which the tests fill with
 * salva_scoperte and read back with carica_scoperte. Connecting an agent also touches the settings
 * in the home folder, here the bench's "casa". The path rules are checked on records in memory, so
 * that table needs no bench.
 */
#include "tarvo_lib/comandi_ai.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "motore/ai/scoperte.hpp"
#include "motore/json/record.hpp"
#include "supporto/banco_app.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace tarvo_lib {
namespace {

namespace fs = std::filesystem;
namespace ai = motore::ai;
using prove::BancoApp;

class ComandiAi : public BancoApp {
 protected:
  std::string file_scoperte() const { return stato() + "/ai-scoperte.json"; }
  static ai::Scoperta s(std::string percorso) { return {std::move(percorso), "claude", "2026-05-01T10:00:00+00:00"}; }
};

TEST_F(ComandiAi, StatoSenzaScoperte) {
  // The arguments are not even JSON: ai_stato takes none and must answer without parsing them.
  Risposta r = comando("ai_stato", "non json");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.testo, R"({"agenti":[{"id":"claude","nome":"Claude Code","presente":false,"collegato":false,"nota":""},)"
                     R"({"id":"codex","nome":"Codex","presente":false,"collegato":false,"nota":""}],)"
                     R"("cartelle":[],"file":[],"ignorate":[]})");
  // An unreadable discoveries file reads as none.
  fs::create_directories(file_scoperte());
  EXPECT_EQ(comando("ai_stato").testo, r.testo);
}

TEST_F(ComandiAi, StatoConScoperteEAgenti) {
  ai::Scoperte sc;
  // The second path holds a quote and a letter outside ASCII. In the answer the quote comes back
  // escaped and the letter as it is.
  sc.cartelle = {s("/home/u/progetto"), {"/srv/ü \"x\"", "codex", "2026-05-02T00:00:00+00:00"}};
  sc.file = {s("/home/u/nota.md")};
  sc.ignorate = {"/tmp/a", "/home/u/vecchio"};
  ASSERT_TRUE(ai::salva_scoperte(sc));
  // The agent's folder in the home is enough for "presente" to become true, while "collegato"
  // stays false until the agent is connected.
  fs::create_directories(cartella / "casa/.codex");
  Risposta r = comando("ai_stato");
  EXPECT_EQ(r.testo,
            R"({"agenti":[{"id":"claude","nome":"Claude Code","presente":false,"collegato":false,"nota":""},)"
            R"({"id":"codex","nome":"Codex","presente":true,"collegato":false,"nota":""}],)"
            R"("cartelle":[{"percorso":"/home/u/progetto","da":"claude","quando":"2026-05-01T10:00:00+00:00"},)"
            R"({"percorso":"/srv/ü \"x\"","da":"codex","quando":"2026-05-02T00:00:00+00:00"}],)"
            R"("file":[{"percorso":"/home/u/nota.md","da":"claude","quando":"2026-05-01T10:00:00+00:00"}],)"
            R"("ignorate":["/tmp/a","/home/u/vecchio"]})");
}

TEST_F(ComandiAi, CollegaEScollega) {
  // The console program beside the running one is what the hook starts.
  fs::create_directories(cartella / "programma");
  finta.programma = cartella / "programma/tarvo";
  // tarvo-cli is not there yet. The command must find that out before it writes, so .claude does
  // not exist after the failure.
  Risposta r = comando("ai_collega", R"({"agente":"claude","attiva":true})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.testo, "non trovo " + (cartella / "programma/tarvo-cli"));
  EXPECT_FALSE(fs::exists(cartella / "casa/.claude"));

  prove::scrivi_programma(cartella / "programma/tarvo-cli", "exit 0\n");
  r = comando("ai_collega", R"({"agente":"claude","attiva":true})");
  EXPECT_EQ(r.testo, "null");
  // Nothing in the test made .claude, so "presente" is true here because connecting created it.
  EXPECT_NE(comando("ai_stato").testo.find(R"({"id":"claude","nome":"Claude Code","presente":true,"collegato":true)"),
            std::string::npos);
  EXPECT_EQ(comando("ai_collega", R"({"agente":"claude","attiva":false})").testo, "null");
  // Disconnecting leaves the folder, so the agent stays present. The text searched names no agent,
  // but Codex has no folder in this test and cannot match it.
  EXPECT_NE(comando("ai_stato").testo.find(R"("presente":true,"collegato":false)"), std::string::npos);

  // Kept to show that an unknown agent, a name in the wrong case or a missing argument leaves the
  // settings byte for byte as they were.
  const std::string impostazioni = prove::leggi(cartella / "casa/.claude/settings.json");
  for (const char* argomenti : {R"({"agente":"Claude","attiva":true})", R"({"agente":"gemini","attiva":true})"}) {
    r = comando("ai_collega", argomenti);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.testo, "AI sconosciuta") << argomenti;
  }
  r = comando("ai_collega", R"({"agente":"claude"})");
  EXPECT_EQ(r.testo, "invalid args `attiva` for command `ai_collega`: command ai_collega missing required key attiva");
  EXPECT_EQ(prove::leggi(cartella / "casa/.claude/settings.json"), impostazioni);
}

TEST(IgnoraPercorso, ToglieCioCheStaDentroEAggiungeUnaVolta) {
  auto s = [](std::string p) { return ai::Scoperta{std::move(p), "claude", "t"}; };
  auto percorsi = [](const std::vector<ai::Scoperta>& v) {
    std::vector<std::string> r;
    for (const auto& x : v) r.push_back(x.percorso);
    return r;
  };
  struct Caso {
    std::string percorso;
    std::vector<std::string> cartelle, file, ignorate;
  };
  // /p/ab stands beside /p/a to catch a comparison by plain prefix: ignoring /p/a must remove
  // /p/a/b and keep /p/ab. The empty path among the files checks that it is inside no folder, not
  // even the root.
  const std::vector<std::string> tutte_c = {"/p/a", "/p/a/b", "/p/ab", "/q"};
  const std::vector<std::string> tutti_f = {"/p/a/x.txt", "/p/ab/y.txt", "/q/z.txt", ""};
  const Caso casi[] = {
      // A discovered folder: it and everything inside it go.
      {"/p/a", {"/p/ab", "/q"}, {"/p/ab/y.txt", "/q/z.txt", ""}, {"/vecchio", "/p/a"}},
      // With a separator at the end: the same folder.
      {"/p/a/", {"/p/ab", "/q"}, {"/p/ab/y.txt", "/q/z.txt", ""}, {"/vecchio", "/p/a/"}},
      // Inside a discovered folder: the folder stays.
      {"/p/a/b/c", tutte_c, tutti_f, {"/vecchio", "/p/a/b/c"}},
      // Nothing matches: only added.
      {"/altro", tutte_c, tutti_f, {"/vecchio", "/altro"}},
      // Letter case counts on this system.
      {"/P/A", tutte_c, tutti_f, {"/vecchio", "/P/A"}},
      // The empty path holds only the empty path.
      {"", tutte_c, {"/p/a/x.txt", "/p/ab/y.txt", "/q/z.txt"}, {"/vecchio", ""}},
      // Already ignored in its comparison form: not added again.
      {"/vecchio/", tutte_c, tutti_f, {"/vecchio"}},
      // The root holds every absolute path.
      {"/", {}, {""}, {"/vecchio", "/"}},
  };
  for (const Caso& c : casi) {
    ai::Scoperte sc;
    for (const auto& p : tutte_c) sc.cartelle.push_back(s(p));
    for (const auto& p : tutti_f) sc.file.push_back(s(p));
    sc.ignorate = {"/vecchio"};
    // Changes the record in place. What stays keeps its order, and a new path goes to the end of
    // the ignored ones in the form it was given: "/p/a/" keeps its separator although it is
    // compared without it.
    ignora_percorso(sc, c.percorso);
    EXPECT_EQ(percorsi(sc.cartelle), c.cartelle) << c.percorso;
    EXPECT_EQ(percorsi(sc.file), c.file) << c.percorso;
    EXPECT_EQ(sc.ignorate, c.ignorate) << c.percorso;
  }
}

TEST_F(ComandiAi, IgnoraSalvaAncheSenzaCambiamenti) {
  ai::Scoperte sc;
  sc.cartelle = {s("/p/a"), s("/p/b")};
  sc.file = {s("/p/a/x.txt")};
  ASSERT_TRUE(ai::salva_scoperte(sc));
  // Ignoring /p/a removes the folder and also x.txt, which was discovered on its own inside it.
  // /p/b is unrelated and stays.
  EXPECT_EQ(comando("ai_ignora", R"({"percorso":"/p/a"})").testo, "null");
  ai::Scoperte dopo = ai::carica_scoperte();
  ASSERT_EQ(dopo.cartelle.size(), 1u);
  EXPECT_EQ(dopo.cartelle[0].percorso, "/p/b");
  EXPECT_TRUE(dopo.file.empty());
  EXPECT_EQ(dopo.ignorate, std::vector<std::string>{"/p/a"});
  // Once more: nothing changes, the file is written all the same.
  fs::remove(file_scoperte());
  EXPECT_EQ(comando("ai_ignora", R"({"percorso":"/p/a/"})").testo, "null");
  ASSERT_TRUE(fs::exists(file_scoperte()));
  // With the file gone the ignored list starts empty, so its one entry is the path as just sent,
  // separator included.
  EXPECT_EQ(ai::carica_scoperte().ignorate, std::vector<std::string>{"/p/a/"});
}

// A discoveries file that cannot be read is never replaced: the command
// says so instead of answering as if the path were ignored.
TEST_F(ComandiAi, UnSalvataggioFallitoLoDice) {
  // A folder in the file's place makes it exist and yet be unreadable, which is not the same as a
  // missing file: a missing one is simply created.
  fs::create_directories(file_scoperte());
  Risposta r = comando("ai_ignora", R"({"percorso":"/p/a"})");
  EXPECT_FALSE(r.ok);
  // Just the beginning is compared, since the rest is the reason given for the failed read.
  EXPECT_EQ(r.testo.rfind(file_scoperte() + " non è leggibile: ", 0), 0u) << r.testo;
  EXPECT_TRUE(fs::is_directory(file_scoperte()));
}

}  // namespace
}  // namespace tarvo_lib
