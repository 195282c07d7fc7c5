/*
 * Checks the scan of Codex session logs: which JSONL files it picks up, which lines count as
 * actions, which paths it reports and where it resumes. The fixture builds a home, state folder
 * and configuration in a temporary folder behind a fake platform. A test writes session lines,
 * calls scansiona_sessioni_codex, then compares the returned count, the new report lines and the
 * exact text of the cursor file. Count and reports can differ, since an action counts even when it
 * reports no path. The last tests call the line parser and the un-escaping function directly.
 */
#include "motore/ai/codex.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "motore/ai/guasti.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/supporto.hpp"

namespace motore::ai {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using nlohmann::json;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// The real file system without creation times (so no report climbs to a new
// folder) and with chosen files that cannot be opened.
class PiattaformaCodex : public prove::PiattaformaConGuasti {
 public:
  // Matched by exact string, so a test must insert the path as the scan spells it. Metadata for
  // these paths still succeeds, which gives a file that is found and measured but cannot be read.
  std::set<std::string> non_apribili;
  // Goes up on each whole-file read of a cursor file, successful or not. Zero after a scan shows
  // that it stopped before looking at its saved positions.
  int letture_cursori = 0;

  pf::Esito<pf::Metadati> metadati(const std::string& percorso) override {
    auto m = Piattaforma::metadati(percorso);
    if (m) m->creato.reset();
    return m;
  }
  pf::Esito<std::unique_ptr<pf::FileInLettura>> apri_in_lettura(const std::string& percorso,
                                                               const pf::OpzioniLettura& opzioni = {}) override {
    if (non_apribili.count(percorso)) return motore::fallimento(pf::errore_sistema(EACCES));
    return Piattaforma::apri_in_lettura(percorso, opzioni);
  }
  pf::Esito<std::string> leggi_file(const std::string& percorso) override {
    if (percorso.ends_with(FILE_CURSORI)) ++letture_cursori;
    return PiattaformaConGuasti::leggi_file(percorso);
  }
};

class Codex : public ::testing::Test {
 protected:
  Codex() {
    finta.variabili["TARVO_CASA_AI"] = t / "casa";
    finta.variabili["TARVO_STATO"] = t / "stato";
    finta.variabili["TARVO_CONFIG"] = t / "config.json";
    finta.variabili["TMPDIR"] = t / "tmp";
    finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
    // The fake clock is frozen at the moment kept in the fixture. Log lines and expected reports
    // format that same moment, so whole lines can be compared as text.
    finta.ora = ora;
    prove::scrivi(t / "config.json", R"({"bucket":"b","sorgenti":[]})");
    fs::create_directories(sessioni());
    fs::create_directories(t / "lavoro");
    collega();
  }

  void collega() {
    prove::scrivi(t / "casa/.codex/hooks.json",
                  R"({"hooks":{"PostToolUse":[{"hooks":[{"command":"\"/x/tarvo-cli\" segnala --da codex"}]}]}})");
  }
  std::string sessioni() const { return t / "casa/.codex/sessions"; }
  std::string cursori() const { return t / "stato/ai-codex-cursori.json"; }
  // A file of the work folder, written now.
  std::string lavoro(const std::string& nome) {
    prove::scrivi(t / ("lavoro/" + nome), "x");
    return t / ("lavoro/" + nome);
  }
  std::string sessione(const std::string& rel, std::string_view testo) {
    fs::path p = fs::path(sessioni()) / rel;
    fs::create_directories(p.parent_path());
    prove::scrivi(p.string(), testo);
    return p.string();
  }
  void aggiungi(const std::string& percorso, std::string_view testo) {
    prove::scrivi(percorso, prove::leggi(percorso) + std::string(testo));
  }

  std::string adesso() const { return stato::testo_rfc3339(ora); }
  static std::string riga(const json& j) { return j.dump() + "\n"; }
  std::string riga_cwd(const std::string& cwd) const {
    return riga({{"timestamp", adesso()}, {"type", "turn_context"}, {"payload", {{"cwd", cwd}, {"model", "x"}}}});
  }
  // The arguments are dumped to text and then placed in the outer object, so they are JSON inside
  // a JSON string: {"command":"ls"} is written as "{\"command\":\"ls\"}". The parser has to decode
  // twice.
  std::string chiamata(const json& argomenti, bool con_tempo = true) const {
    json j = {{"type", "response_item"},
              {"payload", {{"type", "function_call"}, {"name", "shell"}, {"arguments", argomenti.dump()}}}};
    if (con_tempo) j["timestamp"] = adesso();
    return riga(j);
  }
  std::string libera(const std::string& input) const {
    return riga({{"timestamp", adesso()},
                 {"payload", {{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", input}}}});
  }
  // Joins the path in without JSON escaping, so it suits only paths with no quotes or backslashes.
  // The field order must match the writer's, because tests compare the raw line.
  std::string segnalazione(const std::string& percorso) const {
    return R"({"tipo":"file","percorso":")" + percorso + R"(","da":"codex","quando":")" + adesso() + "\"}";
  }
  // The report lines written since the last call.
  V nuove() {
    // Reads the whole report file, then cuts lines starting from the offset remembered in letti_.
    // It relies on each report ending with a line feed.
    std::string tutto = prove::leggi(t / "stato/segnalazioni.jsonl");
    V r;
    for (std::size_t i = letti_; i < tutto.size();) {
      std::size_t fine = tutto.find('\n', i);
      r.push_back(tutto.substr(i, fine - i));
      i = fine + 1;
    }
    letti_ = tutto.size();
    return r;
  }
  // Gives one entry without the outer braces, so callers can join several with commas. For key /s,
  // position 5 and an empty folder it yields "/s":{"posizione":5,"cwd":""}.
  static std::string cursore(const std::string& chiave, uint64_t posizione, const std::string& cwd) {
    return "\"" + chiave + "\":{\"posizione\":" + std::to_string(posizione) + ",\"cwd\":\"" + cwd + "\"}";
  }

  prove::CartellaTemporanea t;
  PiattaformaCodex finta;
  // Built from finta, so it must stay declared after it: members are created in this order and
  // destroyed in reverse.
  pf::Sostituto sostituto{finta};
  pf::Istante ora = pf::Piattaforma().adesso();

 private:
  std::size_t letti_ = 0;
};

// The session holds a reportable action throughout, so a zero count can come only from the missing
// hook or the unusable configuration. The final scan counts that same action.
TEST_F(Codex, SenzaHookNonLeggeNeScrive) {
  std::string s = sessione("a.jsonl", chiamata({{"command", "cat " + lavoro("a.txt")}}));
  prove::scrivi(t / "casa/.codex/hooks.json", "{}");
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  EXPECT_EQ(finta.letture_cursori, 0);
  EXPECT_FALSE(fs::exists(t / "stato"));

  // Nor without an agent home, nor with a configuration that cannot be loaded.
  collega();
  fs::create_directories(t / "stato");
  prove::scrivi(cursori(), "{}");
  prove::scrivi(t / "config.json", R"({"sorgenti":[]})");
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  EXPECT_EQ(prove::leggi(cursori()), "{}");
  EXPECT_EQ(finta.letture_cursori, 0);

  prove::scrivi(t / "config.json", R"({"bucket":"b","sorgenti":[]})");
  EXPECT_EQ(scansiona_sessioni_codex(), 1u);
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, fs::file_size(s), "") + "}");
}

// The count is 8, seven actions in a and one in b. Those in a are the patch, the two calls with
// usable paths, the call without a time, echo, the quoted path and the call dated "ieri".
// Arguments that do not parse add nothing.
TEST_F(Codex, PrimaScansionePoiNienteDiNuovo) {
  std::string cwd = t / "lavoro";
  std::string p = lavoro("p.txt");
  std::string c = lavoro("c.txt");
  std::string d = lavoro("d.txt");
  std::string e = lavoro("e e.txt");
  std::string f = lavoro("f.txt");
  std::string testo_a;
  testo_a += riga_cwd(cwd);
  // One patch is one action however many files it names. p.txt becomes absolute through the folder
  // set just before, while the name that does not exist gives no report.
  testo_a += libera("*** Begin Patch\n*** Add File: p.txt\n+ciao\n*** Update File: /non/esiste.txt\n*** End Patch");
  testo_a += chiamata({{"command", {"bash", "-lc", "cat " + c}}});
  testo_a += chiamata({{"cmd", "ls " + d}, {"command", 5}});
  testo_a += chiamata({{"command", "cat " + c}}, false);                       // no time: counted, nothing registered
  testo_a += chiamata({{"command", "echo ciao"}});                             // no path: counted
  testo_a += riga({{"cwd", "/altrove"}, {"payload", {{"type", "message"}}}});  // not the payload's cwd
  testo_a += libera("cat \\\"" + e + "\\\"");                                  // un-escaped before the search
  testo_a += riga({{"timestamp", adesso()}, {"payload", {{"type", "function_call"}, {"arguments", "non json"}}}});
  testo_a += riga({{"timestamp", "ieri"}, {"payload", {{"type", "function_call"}, {"arguments", "{\"cmd\":\"x\"}"}}}});
  std::string a = sessione("2026/05/01/a.jsonl", testo_a);
  std::string b = sessione("b.jsonl", chiamata({{"command", {"sh", 1, "cat " + f}}}));

  EXPECT_EQ(scansiona_sessioni_codex(), 8u);
  // The files come in listing order, each one's actions in order.
  V righe = nuove();
  // Which file is listed first depends on the file system, so b's single report is taken out
  // wherever it stands before the order within a is checked.
  auto di_b = std::find(righe.begin(), righe.end(), segnalazione(f));
  ASSERT_NE(di_b, righe.end());
  righe.erase(di_b);
  EXPECT_EQ(righe, (V{segnalazione(p), segnalazione(c), segnalazione(d), segnalazione(e)}));
  // Entries are written in key order whatever the listing order: 2026 sorts before b.jsonl. The
  // saved folder is still the work folder, not /altrove.
  const std::string atteso = "{" + cursore(a, fs::file_size(a), cwd) + "," + cursore(b, fs::file_size(b), "") + "}";
  EXPECT_EQ(prove::leggi(cursori()), atteso);

  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  EXPECT_EQ(nuove(), V{});
  EXPECT_EQ(prove::leggi(cursori()), atteso);
}

// Only lines ended by a line feed are consumed. The position stays at the start of the unfinished
// line, so it is read again whole once the rest arrives.
TEST_F(Codex, RigaCompletataDopo) {
  std::string x = lavoro("x.txt");
  std::string y = lavoro("y.txt");
  std::string prima = chiamata({{"command", "cat " + x}});
  std::string seconda = chiamata({{"command", "cat " + y}});
  std::string s = sessione("s.jsonl", prima + seconda.substr(0, 20));
  EXPECT_EQ(scansiona_sessioni_codex(), 1u);
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, prima.size(), "") + "}");
  aggiungi(s, seconda.substr(20, seconda.size() - 21));  // still no line feed
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  aggiungi(s, "\r\n");
  EXPECT_EQ(scansiona_sessioni_codex(), 1u);
  EXPECT_EQ(nuove(), (V{segnalazione(x), segnalazione(y)}));
  // The extra 1 is the carriage return: the line was closed with \r\n where seconda had only \n.
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, prima.size() + seconda.size() + 1, "") + "}");
}

// The saved position lies past the end of the rewritten file, so it no longer marks a line and
// reading starts again from 0.
TEST_F(Codex, FileRistrettoRilettoDaCapo) {
  std::string x = lavoro("x.txt");
  std::string s = sessione("s.jsonl", chiamata({{"command", "cat " + x}}) + chiamata({{"command", "echo 1"}}));
  EXPECT_EQ(scansiona_sessioni_codex(), 2u);
  std::string corta = chiamata({{"command", "ls"}});
  prove::scrivi(s, corta);
  EXPECT_EQ(scansiona_sessioni_codex(), 1u);
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, corta.size(), "") + "}");
}

TEST_F(Codex, NuovoFileGrandeLettoDalleUltime5MiB) {
  std::string x = lavoro("x.txt");
  std::string y = lavoro("y.txt");
  const uint64_t totale = 8u << 20;
  std::string testo = chiamata({{"command", "cat " + x}});  // before the last 5 MiB
  std::string riempitivo = R"({"type":"event","payload":{"text":")" + std::string(1000, 'a') + "\"}}\n";
  std::string a_cavallo = chiamata({{"command", "cat " + x + " " + std::string(3000, 'b')}});
  const uint64_t inizio = totale - CODA_NUOVA_SESSIONE;  // 3,145,728
  while (testo.size() + riempitivo.size() < inizio - 1000) testo += riempitivo;
  testo += a_cavallo;  // spans the start: its rest does not parse
  // The filler is 1,039 bytes a line and its loop stops between 1,000 and 2,039 bytes before the
  // start. The spanning line is over 3,000 bytes, so it must cross.
  ASSERT_GT(testo.size(), inizio);
  std::string ultima = chiamata({{"command", "cat " + y}});
  while (testo.size() + riempitivo.size() + ultima.size() + 1 <= totale) testo += riempitivo;
  // A line of spaces fills the gap to exactly 8 MiB. The loop above leaves room for the last
  // action and one line feed, so the number of spaces cannot be negative.
  testo += std::string(totale - testo.size() - ultima.size() - 1, ' ') + "\n" + ultima;
  ASSERT_EQ(testo.size(), totale + 0);
  std::string s = sessione("grande.jsonl", testo);
  EXPECT_EQ(scansiona_sessioni_codex(), 1u);
  EXPECT_EQ(nuove(), V{segnalazione(y)});
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, totale, "") + "}");
}

// The session has two actions, so the count tells where reading began: 1 means after the first
// line, 2 from the start, 0 at the end. An entry may be an object with its fields in either order,
// or a list of position and optional folder. One invalid part discards the whole cursor file. A
// position past the end differs: reading restarts at 0 but the saved folder is kept.
TEST_F(Codex, FormeDelCursore) {
  std::string cwd = t / "lavoro";
  std::string p = lavoro("p.txt");
  std::string prima = chiamata({{"command", "echo 1"}});
  std::string seconda = libera("*** Begin Patch\n*** Add File: p.txt\n*** End Patch");
  std::string s = sessione("s.jsonl", prima + seconda);
  const std::string n = std::to_string(prima.size());
  const std::string tutto = std::to_string(prima.size() + seconda.size());
  struct Caso {
    std::string cursori;
    uint64_t azioni;
    std::string cwd_dopo;
  };
  const std::string k = "\"" + s + "\"";
  const std::vector<Caso> casi = {
      {"{" + k + R"(:{"posizione":)" + n + R"(,"cwd":")" + cwd + "\"}}", 1, cwd},
      {" {" + k + R"(:{"cwd":")" + cwd + R"(","altro":[1,{}],"posizione":)" + n + "}}\n", 1, cwd},
      {"{" + k + ":[" + n + ",\"" + cwd + "\"]}", 1, cwd},
      {"{" + k + ":[" + n + "]}", 1, ""},
      {"{" + k + R"(:{"posizione":)" + n + "}}", 1, ""},
      {"{" + k + R"(:{"posizione":0},)" + k + R"(:{"posizione":)" + n + "}}", 1, ""},  // the later wins
      {"{" + k + R"(:{"posizione":)" + tutto + R"(,"cwd":"/c"}})", 0, "/c"},           // at the end: nothing read
      {"{" + k + R"(:{"posizione":99999,"cwd":"/c"}})", 2, "/c"},                      // beyond the end: from 0
      {"{" + k + R"(:{"posizione":)" + n + R"(,"cwd":null}})", 2, ""},                 // invalid: every file new
      {"{" + k + R"(:{"posizione":)" + n + R"(,"posizione":)" + n + "}}", 2, ""},
      {"{" + k + R"(:{"cwd":"/c"}})", 2, ""},
      {"{" + k + R"(:{"posizione":-1}})", 2, ""},
      {"{" + k + R"(:{"posizione":1.0}})", 2, ""},
      {"{" + k + ":[]}", 2, ""},
      {"{" + k + R"(:{"posizione":)" + n + "}} x", 2, ""},
      {"{\"\xff\":{\"posizione\":0}}", 2, ""},
      {"[]", 2, ""},
      {"", 2, ""},
      {R"({"/altro.jsonl":{"posizione":5,"cwd":""}})", 2, ""},  // dropped: not a file of the search
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.cursori);
    fs::create_directories(t / "stato");
    prove::scrivi(cursori(), c.cursori);
    EXPECT_EQ(scansiona_sessioni_codex(), c.azioni);
    EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, std::stoull(tutto), c.cwd_dopo) + "}");
  }
  // The cursor's folder makes the patch's names absolute.
  EXPECT_EQ(nuove()[0], segnalazione(p));
}

// The search and the scan are checked separately. The search returns six paths, but the scan
// counts four actions, because the dangling link and the pipe drop out before being opened.
TEST_F(Codex, FileCheNonContano) {
  std::string linea = chiamata({{"command", "echo 1"}});
  std::vector<std::string> contano = {
      sessione("a.jsonl", linea),
      sessione("2026/05/a.b.jsonl", linea),
  };
  sessione("x.JSONL", linea);
  sessione(".jsonl", linea);
  sessione("a.jsonl.bak", linea);
  sessione("cartella.jsonl/dentro.txt", linea);  // a folder with the extension is searched, not taken
  std::string vecchio = sessione("vecchio.jsonl", linea);
  fs::last_write_time(vecchio, fs::file_time_type::clock::now() - 49h);
  // A linked folder is not searched; a linked file counts with its own time.
  fs::create_directories(t / "altrove");
  prove::scrivi(t / "altrove/dentro.jsonl", linea);
  fs::create_directory_symlink(t / "altrove", sessioni() + "/collegata");
  fs::create_symlink(t / "altrove/dentro.jsonl", sessioni() + "/link.jsonl");
  contano.push_back(sessioni() + "/link.jsonl");
  fs::create_symlink(t / "manca.jsonl", sessioni() + "/rotto.jsonl");
  contano.push_back(sessioni() + "/rotto.jsonl");  // found, then skipped: no metadata
  // Opening a pipe for reading would block until a writer appears, so its kind must be checked
  // first.
  ASSERT_EQ(::mkfifo((sessioni() + "/coda.jsonl").c_str(), 0600), 0);
  contano.push_back(sessioni() + "/coda.jsonl");  // found, never opened
  // A name that is not UTF-8 is found under its own bytes.
  std::string strano = sessione("n\xff.jsonl", linea);
  contano.push_back(strano);

  V trovate;
  trova_sessioni_jsonl(sessioni(), ora - ETA_MASSIMA_SESSIONI, trovate);
  std::sort(trovate.begin(), trovate.end());
  std::sort(contano.begin(), contano.end());
  EXPECT_EQ(trovate, contano);

  // The link and the three regular files are read; the key of the strange
  // name has U+FFFD in place of its byte.
  EXPECT_EQ(scansiona_sessioni_codex(), 4u);
  std::string testo = prove::leggi(cursori());
  EXPECT_NE(testo.find(sessioni() + "/n\xEF\xBF\xBD.jsonl"), std::string::npos);
  EXPECT_EQ(testo.find("rotto"), std::string::npos);
  EXPECT_EQ(testo.find("coda"), std::string::npos);
  EXPECT_NE(testo.find("link.jsonl"), std::string::npos);

  V niente;
  trova_sessioni_jsonl(t / "manca", ora, niente);
  trova_sessioni_jsonl(t / "config.json", ora, niente);
  EXPECT_TRUE(niente.empty());
}

// The scan still runs with no sessions folder. It finds no files, so the old entry is dropped and
// an empty object is written.
TEST_F(Codex, CartellaSessioniMancante) {
  fs::remove_all(sessioni());
  fs::create_directories(t / "stato");
  prove::scrivi(cursori(), R"({"/x.jsonl":{"posizione":1,"cwd":""}})");
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  EXPECT_EQ(prove::leggi(cursori()), "{}");
}

// A file that cannot be opened keeps its starting point, so its lines are not lost once it opens
// again: a known file keeps position 3 and its folder, a new one gets 0.
TEST_F(Codex, FileChiusoTieneLaPartenza) {
  std::string s = sessione("s.jsonl", riga_cwd("/c") + chiamata({{"command", "ls"}}));
  finta.non_apribili.insert(s);
  fs::create_directories(t / "stato");
  prove::scrivi(cursori(), "{" + cursore(s, 3, "/vecchia") + "}");
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, 3, "/vecchia") + "}");
  fs::remove(cursori());
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, 0, "") + "}");
  // The state folder cannot be written: ignored.
  finta.variabili["TARVO_STATO"] = t / "config.json/stato";
  EXPECT_EQ(scansiona_sessioni_codex(), 0u);
}

// Three actions count: the 600,000-byte command, the one with the broken byte and the last. Each
// reports x.txt again, since repeats are kept. The other lines add nothing but are still passed,
// which leaves the position at the end.
TEST_F(Codex, RigheStraneNonFermanoNulla) {
  std::string x = lavoro("x.txt");
  std::string testo;
  testo += "{\"payload\":{\"type\":\"function_call\",\"arguments\":\"\xff\xfe\"}, \"cwd\" \n";  // not JSON
  testo += std::string(100000, '[') + "\"_call\"" + std::string(100000, ']') + "\n";            // deep
  // A long line read in several pieces still counts.
  testo += chiamata({{"command", "cat " + x + " " + std::string(600'000, 'w')}});
  // A line over the limit is skipped whole, and what follows it is read.
  testo += chiamata({{"command", "cat " + x + " " + std::string(RIGA_SESSIONE_MASSIMA, 'z')}});
  // Invalid UTF-8 in a command becomes U+FFFD, and the rest still counts.
  std::string rotta = chiamata({{"command", "cat " + x + " Y"}});
  // Done on the dumped text because json::dump throws on a string that is not valid UTF-8. A lone
  // C3 announces a second byte that does not follow.
  rotta.replace(rotta.find(" Y"), 2, " \xc3");
  testo += rotta;
  testo += chiamata({{"command", "cat " + x}});
  testo += "\n\n\r\n";
  std::string s = sessione("s.jsonl", testo);
  EXPECT_EQ(scansiona_sessioni_codex(), 3u);
  EXPECT_EQ(nuove(), (V{segnalazione(x), segnalazione(x), segnalazione(x)}));
  EXPECT_EQ(prove::leggi(cursori()), "{" + cursore(s, testo.size(), "") + "}");
}

// Calls the parser with one line and a folder it may change. The folder is taken from the payload
// only, and it changes even when the line holds no action. An empty optional in testo means no
// action, which differs from an action with empty text: a command list of [1] gives the latter. A
// time that cannot be read leaves quando empty, and the action still stands.
TEST(RigaSessione, Regole) {
  struct Caso {
    std::string riga;
    std::optional<std::string> testo;  // the action's text
    std::string cwd_dopo;
    bool con_tempo = true;
  };
  // 10:00:00.5 at two hours behind UTC is 12:00:00.5 UTC, the instant expected below.
  const std::string T = R"("timestamp":"2026-05-01T10:00:00.5-02:00")";
  const std::vector<Caso> casi = {
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":"{\"command\":\"ls -l\"}"}})", "ls -l", "/prima"},
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":"{\"command\":[\"a\",1,\"b\",null,\"c\"]}"}})",
       "a b c", "/prima"},
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":"{\"command\":[1]}"}})", "", "/prima"},
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":"{\"command\":{},\"cmd\":\"x\"}"}})", "x", "/prima"},
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":"[\"ls\"]"}})", std::nullopt, "/prima"},
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":{"cmd":"x"}}})", std::nullopt, "/prima"},
      {"{" + T + R"(,"payload":{"type":"function_call","arguments":"{}"}})", std::nullopt, "/prima"},
      {"{" + T + R"(,"payload":{"type":"custom_tool_call","input":"a\\nb"}})", "a\nb", "/prima"},
      {"{" + T + R"(,"payload":{"type":"custom_tool_call","input":7}})", std::nullopt, "/prima"},
      {"{" + T + R"(,"payload":{"type":"Function_call","arguments":"{\"cmd\":\"x\"}"}})", std::nullopt, "/prima"},
      {"{" + T + R"(,"payload":{"cwd":"/nuova","type":"function_call","arguments":"{\"cmd\":\"x\"}"}})", "x", "/nuova"},
      {R"({"payload":{"cwd":"/nuova"}})", std::nullopt, "/nuova"},
      {R"({"payload":{"cwd":5}})", std::nullopt, "/prima"},
      {R"({"cwd":"/nuova","payload":[]})", std::nullopt, "/prima"},
      {R"({"payload":{"cwd":"/nuova"}} x)", std::nullopt, "/prima"},
      {R"({"payload":{"c\u0077d":"/nuova"}})", std::nullopt, "/prima"},  // no marker as written: not parsed
      {R"(["_call\"", {"payload":{"cwd":"/nuova"}}])", std::nullopt, "/prima"},
      {R"({"timestamp":5,"payload":{"type":"function_call","arguments":"{\"cmd\":\"x\"}"}})", "x", "/prima", false},
      {R"({"timestamp":"ieri","payload":{"type":"function_call","arguments":"{\"cmd\":\"x\"}"}})", "x", "/prima",
       false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.riga);
    std::string cwd = "/prima";
    auto a = leggi_riga_sessione(c.riga, cwd);
    EXPECT_EQ(cwd, c.cwd_dopo);
    ASSERT_EQ(a.has_value(), c.testo.has_value());
    if (!a) continue;
    EXPECT_EQ(a->testo, *c.testo);
    EXPECT_EQ(a->quando.has_value(), c.con_tempo);
    if (c.con_tempo) {
      EXPECT_EQ(*a->quando, prove::istante(2026, 5, 1, 12, 0, 0, 500'000'000));
    }
  }
}

// Works in one pass from left to right and does not look again at what it produced: \\n becomes a
// backslash and n, not a line feed. An escaped r or t becomes a space, while unknown escapes and a
// final backslash stay as written.
TEST(RigaSessione, SenzaEscape) {
  const std::vector<std::pair<std::string, std::string>> casi = {
      {R"(a\"b\'c\\d\`e)", "a\"b'c\\d`e"},
      {R"(x\ny)", "x\ny"},
      {R"(x\ry\tz)", "x y z"},
      {R"(\q\u0041)", R"(\q\u0041)"},
      {"fine\\", "fine\\"},
      {R"(\\n)", "\\n"},
      {"", ""},
  };
  for (const auto& [dentro, fuori] : casi) EXPECT_EQ(senza_escape(dentro), fuori) << dentro;
}

}  // namespace
}  // namespace motore::ai
