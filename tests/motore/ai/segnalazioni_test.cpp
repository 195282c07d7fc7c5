/*
 * Exercises the reporting side: candidate paths given by an agent are filtered, turned into a file
 * or folder report and appended as JSON lines in one write. A recently created file is reported
 * through the highest new folder above it, so the tests need folders of chosen age, which the
 * substitute platform scripts on top of the real file system. The fixture marks its base folders
 * as old and then varies one condition at a time, reading back the lines added since the last
 * look. Separate tests cover the line format, the temporary-folder rule and the limits of the time
 * window.
 */
#include "motore/ai/segnalazioni.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "supporto/supporto.hpp"

namespace motore::ai {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using prove::istante;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// The real file system, with creation times and devices scripted per path
// (birth times cannot be set, and mounts cannot be made, by a test), and
// every append recorded.
class PiattaformaReport : public prove::PiattaformaFinta {
 public:
  // Looked up by the exact path text, so a test must enter the path in the form in which the code
  // asks for it.
  std::map<std::string, std::optional<pf::Istante>> creazioni;
  std::map<std::string, uint64_t> dispositivi;  // the device of a folder and all it holds
  std::optional<std::string> corrente;
  // Takes precedence over corrente, so a test can set it without clearing the other.
  bool senza_corrente = false;
  int aggiunte = 0;

  pf::Esito<pf::Metadati> metadati(const std::string& percorso) override {
    // The real lookup comes first: a path that does not exist still fails, whatever was scripted
    // for it.
    auto m = Piattaforma::metadati(percorso);
    if (!m) return m;
    if (auto it = creazioni.find(percorso); it != creazioni.end()) m->creato = it->second;
    for (const auto& [cartella, d] : dispositivi) {
      // The added slash keeps a sibling such as "montata2" out of "montata". When nested folders
      // both match, the deeper one wins, since a path sorts after its own prefix in the map.
      if (percorso == cartella || percorso.starts_with(cartella + "/")) m->dispositivo = d;
    }
    return m;
  }
  pf::Esito<std::string> cartella_corrente() override {
    // Imitates a working folder that has been deleted, for which the system answers ENOENT.
    if (senza_corrente) return motore::fallimento(pf::errore_sistema(ENOENT));
    if (corrente) return *corrente;
    return Piattaforma::cartella_corrente();
  }
  pf::Esito<void> aggiungi_a_file(const std::string& percorso, std::string_view dati) override {
    // Counted before the real write, so an attempt that fails would show up as well.
    ++aggiunte;
    return Piattaforma::aggiungi_a_file(percorso, dati);
  }
};

// Changes the working folder of the process for one test.
class InCartella {
 public:
  // The old folder is remembered before the change and put back by the destructor, even when a
  // test returns early. Copying is disabled because a second object would restore the folder at
  // the wrong time.
  explicit InCartella(const std::string& cartella) : prima_(fs::current_path()) { fs::current_path(cartella); }
  ~InCartella() { fs::current_path(prima_); }
  InCartella(const InCartella&) = delete;
  InCartella& operator=(const InCartella&) = delete;

 private:
  fs::path prima_;
};

// The text form of finta.ora: its 250'000'000 nanoseconds appear as ".250".
constexpr const char* QUANDO = "2026-05-01T12:00:00.250+00:00";

class Segnalazioni : public ::testing::Test {
 protected:
  // Everything here was really created a moment ago, so each base folder has to be marked old;
  // otherwise the climb from a new file would run past the folder under test and report one of
  // these instead.
  Segnalazioni() {
    finta.variabili["TARVO_STATO"] = t / "stato";
    finta.variabili["TMPDIR"] = t / "tmp";
    finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
    finta.ora = istante(2026, 5, 1, 12, 0, 0, 250'000'000);
    for (const char* c : {"vecchia", "casa", "tmp"}) fs::create_directories(t / c);
    vecchio(t.percorso());
    for (const char* c : {"vecchia", "casa", "tmp"}) vecchio(t / c);
  }
  // Checked after each test: registering paths must print nothing, whatever goes wrong, because it
  // works on behalf of an agent.
  ~Segnalazioni() override {
    EXPECT_TRUE(finta.uscita().empty());
    EXPECT_TRUE(finta.errori().empty());
  }

  // With the window of 600 seconds used by registra, 24 hours fall outside it and 30 seconds
  // inside.
  void vecchio(const std::string& p) { finta.creazioni[p] = evento - 24h; }
  void nuovo(const std::string& p) { finta.creazioni[p] = evento - 30s; }

  // A chain of folders rel in the folder sotto of t, each created just now.
  std::string cartelle_nuove(const std::string& sotto, const std::string& rel) {
    std::string base = t / sotto;
    fs::create_directories(base + "/" + rel);
    // Walks from the deepest folder up and ends when rel is used up: "n1/n2" marks n1/n2 and n1
    // but leaves the age of the folder sotto as it was.
    for (fs::path p = rel; !p.empty(); p = p.parent_path()) nuovo(base + "/" + p.string());
    return base + "/" + rel;
  }
  // A file below t, in folders created long ago when they are new to the
  // test; an old file was written and created a day before the event.
  std::string file(const std::string& rel, bool vecchio_ = true) {
    std::vector<fs::path> da_fare;
    // The missing folders are collected before they are created, since afterwards they could not
    // be told from those already there, whose scripted age must not change.
    for (fs::path p = fs::path(t / rel).parent_path(); !fs::exists(p); p = p.parent_path()) da_fare.push_back(p);
    fs::create_directories(fs::path(t / rel).parent_path());
    for (const fs::path& p : da_fare) vecchio(p.string());
    prove::scrivi(t / rel, "x");
    if (vecchio_) {
      // Modification times can be set for real, unlike creation times, so this one goes to the
      // disk while vecchio scripts the other.
      fs::last_write_time(t / rel, fs::file_time_type::clock::now() - 48h);
      vecchio(t / rel);
    } else {
      nuovo(t / rel);
    }
    return t / rel;
  }

  void registra(const V& espliciti, const V& da_testo = {}) {
    // The event time is the same throughout a test, which keeps the age of a path fixed however
    // long the test runs.
    registra_percorsi_agente("claude", espliciti, da_testo, config, evento, Finestra{600, 0});
  }
  std::string file_segnalazioni() const { return t / "stato/segnalazioni.jsonl"; }
  // The lines written since the last call.
  V nuove_righe() {
    // Assumes that the file only grows and that its lines end in a line feed; letti_ remembers how
    // much was seen.
    std::string tutto = prove::leggi(file_segnalazioni());
    V r;
    for (std::size_t i = letti_; i < tutto.size();) {
      std::size_t fine = tutto.find('\n', i);
      r.push_back(tutto.substr(i, fine - i));
      i = fine + 1;
    }
    letti_ = tutto.size();
    return r;
  }
  // Put together by hand so that the expected text does not depend on the JSON writer under test.
  // It escapes nothing, so it suits plain paths only.
  static std::string riga(const std::string& tipo, const std::string& percorso) {
    return R"({"tipo":")" + tipo + R"(","percorso":")" + percorso + R"(","da":"claude","quando":")" + QUANDO + "\"}";
  }

  prove::CartellaTemporanea t;
  PiattaformaReport finta;
  pf::Sostituto sostituto{finta};
  // Comes from the real clock, unlike finta.ora, because it is compared with modification times
  // that the file system sets itself; finta.ora supplies the time written in the lines.
  pf::Istante evento = pf::Piattaforma().adesso();
  config::Config config;

 private:
  std::size_t letti_ = 0;
};

TEST_F(Segnalazioni, FileEsplicitoVecchio) {
  std::string a = file("vecchia/a.txt");
  registra({a});
  EXPECT_EQ(prove::leggi(file_segnalazioni()), riga("file", a) + "\n");
  EXPECT_EQ(finta.aggiunte, 1);
}

TEST_F(Segnalazioni, CatenaNuovaDaLaSuaCartellaPiuAlta) {
  cartelle_nuove("vecchia", "n1/n2");
  std::string f = file("vecchia/n1/n2/f.txt", false);
  // From f.txt the climb goes through n2 and n1 and stops at vecchia, which is old. The folder n2,
  // given directly, leads to n1 in the same way, hence two equal lines.
  registra({f, t / "vecchia/n1/n2"});
  // Nothing is de-duplicated.
  EXPECT_EQ(nuove_righe(), V(2, riga("cartella", t / "vecchia/n1")));
  registra({}, {f});
  EXPECT_EQ(nuove_righe(), V{riga("cartella", t / "vecchia/n1")});
  // A folder just inside the profile is reported; the profile never is.
  nuovo(t / "casa");
  cartelle_nuove("casa", "nuova");
  std::string g = file("casa/nuova/g.txt", false);
  // The profile counts as new here, so it is its role and not its age that keeps it from being
  // reported and ends the climb from g.txt below it.
  registra({g, t / "casa"});
  EXPECT_EQ(nuove_righe(), V{riga("cartella", t / "casa/nuova")});
  // Without a profile folder that stop is gone.
  finta.cartelle.clear();
  registra({g});
  // With no profile known, casa is just another new folder, and the climb ends at the old test
  // root above it.
  EXPECT_EQ(nuove_righe(), V{riga("cartella", t / "casa")});
}

TEST_F(Segnalazioni, LaSalitaSiFermaAlPuntoDiMontaggio) {
  cartelle_nuove("vecchia", "montata/nuova");
  std::string f = file("vecchia/montata/nuova/f.txt", false);
  registra({f});
  EXPECT_EQ(nuove_righe(), V{riga("cartella", t / "vecchia/montata")});
  // Now montata and its content are on another device than vecchia. Montata is thus a mount point,
  // and the highest folder that may be reported is the one below it.
  finta.dispositivi[t / "vecchia/montata"] = 4242;
  registra({f});
  EXPECT_EQ(nuove_righe(), V{riga("cartella", t / "vecchia/montata/nuova")});
}

TEST_F(Segnalazioni, CartelleVecchieERadice) {
  fs::create_directories(t / "vecchia/sotto");
  vecchio(t / "vecchia/sotto");
  std::string a = file("vecchia/a.txt");
  // An old folder is never reported, given either way; "/" ends the climb at once.
  registra({t / "vecchia/sotto", "/", ""}, {"/", t / "vecchia"});
  // With no line to write, not even the state folder is created.
  EXPECT_FALSE(fs::exists(t / "stato"));
  cartelle_nuove("vecchia", "nuova");
  registra({t / "vecchia/nuova", a});
  EXPECT_EQ(nuove_righe(), (V{riga("cartella", t / "vecchia/nuova"), riga("file", a)}));
}

TEST_F(Segnalazioni, PercorsiRelativiELink) {
  std::string a = file("vecchia/a.txt");
  finta.corrente = t / "vecchia";
  fs::create_symlink(a, t / "vecchia/collegamento");
  // There is no folder x, so "./x/../a.txt" can only work if the dots are resolved in the text and
  // not on disk. The link is reported under its own name, not that of its target.
  registra({"a.txt", "./x/../a.txt", "collegamento", "../vecchia//a.txt/"});
  EXPECT_EQ(nuove_righe(),
            (V{riga("file", a), riga("file", a), riga("file", t / "vecchia/collegamento"), riga("file", a)}));
  // Without a working folder only relative candidates are lost.
  finta.senza_corrente = true;
  registra({"a.txt", a});
  EXPECT_EQ(nuove_righe(), V{riga("file", a)});
}

// Every filter stops a candidate that the same call would report without it.
TEST_F(Segnalazioni, OgniFiltroFerma) {
  std::string a = file("vecchia/a.txt");

  // A NUL would cut the path down to one that exists.
  registra({a + std::string("\0/zzz", 5), t / "vecchia/manca.txt"});
  EXPECT_FALSE(fs::exists(file_segnalazioni()));

  // Temporary and system folders.
  std::string tmp = file("tmp/x.txt");
  std::string run = file("run/y.txt");
  finta.variabili["XDG_RUNTIME_DIR"] = t / "run";
  registra({tmp, run, "/proc/self/status", "/sys/kernel", "/dev/null"});
  EXPECT_FALSE(fs::exists(file_segnalazioni()));
  finta.variabili["TMPDIR"] = "/non/esiste";
  finta.variabili.erase("XDG_RUNTIME_DIR");
  registra({tmp, run});
  // The same two files pass once the variables point elsewhere, which shows that the folders and
  // not the files were the reason.
  EXPECT_EQ(nuove_righe(), (V{riga("file", tmp), riga("file", run)}));

  // The state folder, however it is written.
  std::string s = file("stato/x.txt");
  vecchio(t / "stato");  // made by the writes above
  for (const std::string& stato : {t / "stato", t / "stato/", t.percorso() + "//stato/."}) {
    finta.variabili["TARVO_STATO"] = stato;
    registra({s});
  }
  EXPECT_EQ(nuove_righe(), V{});
  {
    // The process itself moves, so the relative "stato" names the same folder for real file calls
    // too.
    InCartella qui(t.percorso());
    finta.variabili["TARVO_STATO"] = "stato";  // relative: compared in its absolute form
    registra({s});
    EXPECT_EQ(nuove_righe(), V{});
  }
  finta.variabili["TARVO_STATO"] = t / "altro-stato";
  registra({s});
  // Read directly because nuove_righe looks at the usual state folder. The file s is reported now
  // that its folder no longer holds the state.
  EXPECT_EQ(prove::leggi(t / "altro-stato/segnalazioni.jsonl"), riga("file", s) + "\n");
  finta.variabili["TARVO_STATO"] = t / "stato";

  // Configured sources, switched off or not; a source of listed files covers nothing.
  std::string c = file("casa/progetto/c.txt");
  auto sorgente = [](std::string percorso, bool attiva, std::optional<V> solo) {
    config::Sorgente x;
    x.nome = "s";
    x.percorso = std::move(percorso);
    x.attiva = attiva;
    x.soloFile = std::move(solo);
    return x;
  };
  // "~/progetto" has to be expanded to the profile folder, here t/casa, before it can cover c.txt.
  // The inactive source still covers its folder.
  config.sorgenti = {sorgente(t / "vecchia/", false, std::nullopt), sorgente("~/progetto", true, std::nullopt)};
  registra({a, c});
  EXPECT_EQ(nuove_righe(), V{});
  // An empty list is still a list: such a source covers nothing, unlike one with no list at all.
  // Even c.txt, named in its source, is reported.
  config.sorgenti = {sorgente(t / "vecchia", true, V{}), sorgente("~/progetto", true, V{"c.txt"})};
  registra({a, c});
  EXPECT_EQ(nuove_righe(), (V{riga("file", a), riga("file", c)}));
  config.sorgenti.clear();

  // Excluded folder names anywhere on the path, and excluded file names.
  config.esclusi.cartelle = {"Segreti"};
  config.esclusi.file = {"*.bak"};
  // Names such as node_modules, Cache and Thumbs.db are excluded without any setting, Segreti and
  // *.bak through the configuration, and letter case does not matter in either. The new folder
  // n/Cache is dropped whole instead of being reported as its parent n.
  V esclusi = {file("vecchia/node_modules/x.js"),   file("vecchia/CODE cache/x"),
               file("vecchia/Thumbs.db"),           file("vecchia/a.TMP"),
               file("vecchia/SEGRETI/x"),           file("vecchia/a.Bak"),
               cartelle_nuove("vecchia", "n/Cache")};
  registra(esclusi);
  EXPECT_EQ(nuove_righe(), V{});
  config.esclusi = {};
  // Folder names are compared with folders only, and Thumbs.db.txt shows that a file name must
  // match in full.
  std::string cache = file("vecchia/cache");  // a file, not a folder, named cache
  V ammessi = {file("vecchia/ok/x.js"), file("vecchia/Thumbs.db.txt"), cache};
  registra(ammessi);
  EXPECT_EQ(nuove_righe(), (V{riga("file", ammessi[0]), riga("file", ammessi[1]), riga("file", cache)}));

  // Paths found in text must have changed recently; explicit ones need not.
  registra({}, {a});
  EXPECT_EQ(nuove_righe(), V{});
  registra({a}, {});
  EXPECT_EQ(nuove_righe(), V{riga("file", a)});
  std::string scritto = file("vecchia/scritto.txt");
  // Either time is enough: scritto.txt has an old creation time and a fresh modification,
  // creato.txt the opposite.
  fs::last_write_time(scritto, fs::file_time_type::clock::now());
  std::string creato = file("vecchia/creato.txt");
  nuovo(creato);
  registra({}, {scritto, creato});
  EXPECT_EQ(nuove_righe(), (V{riga("file", scritto), riga("file", creato)}));
}

TEST_F(Segnalazioni, AlPiuCinquantaCandidati) {
  V espliciti;
  for (int i = 0; i < 60; ++i) espliciti.push_back(file("vecchia/f" + std::to_string(i) + ".txt"));
  std::string recente = file("vecchia/recente.txt", false);
  registra(espliciti, {recente});
  V righe = nuove_righe();
  // Explicit paths are taken first, so the first 50 of the 60 fill the limit and the recent path
  // from text is not reached.
  ASSERT_EQ(righe.size(), 50u);
  EXPECT_EQ(righe.front(), riga("file", espliciti[0]));
  EXPECT_EQ(righe.back(), riga("file", espliciti[49]));
  EXPECT_EQ(finta.aggiunte, 1);

  // Skipped candidates count too: 10 empty and 39 valid leave room for one in text.
  V misti(10, "");
  misti.insert(misti.end(), espliciti.begin(), espliciti.begin() + 39);
  registra(misti, {recente, espliciti[59]});
  righe = nuove_righe();
  // 10 empty and 39 valid make 49, so recente is the fiftieth candidate and the last one looked
  // at. The lines are 39 plus 1, as the empty ones use up room but write nothing.
  ASSERT_EQ(righe.size(), 40u);
  EXPECT_EQ(righe.back(), riga("file", recente));
}

TEST_F(Segnalazioni, RigheEscapeEUnaSolaScrittura) {
  fs::create_directory(t / "stato");
  prove::scrivi(file_segnalazioni(), "riga precedente\n");
  // Linux allows all these characters in a file name. A raw line feed would split the report in
  // two, so the writer has to escape it.
  std::string nome = "vecchia/q\"b\\s\n\x01\x1f\tz.txt";
  std::string strano = file(nome);
  std::string b = file("vecchia/b.txt");
  registra_percorsi_agente("a\"gente\\", {strano, b}, {}, config, evento, Finestra{600, 0});
  std::string escape = t / "vecchia/q\\\"b\\\\s\\n\\u0001\\u001f\\tz.txt";
  EXPECT_EQ(prove::leggi(file_segnalazioni()),
            "riga precedente\n"
            R"({"tipo":"file","percorso":")" +
                escape + R"(","da":"a\"gente\\","quando":")" + QUANDO + "\"}\n" + R"({"tipo":"file","percorso":")" + b +
                R"(","da":"a\"gente\\","quando":")" + QUANDO + "\"}\n");
  EXPECT_EQ(finta.aggiunte, 1);
  std::string testo = prove::leggi(file_segnalazioni());
  // "riga precedente" and its line feed take 16 characters, so this cuts out the second line
  // without its ending.
  std::string prima = testo.substr(16, testo.find('\n', 16) - 16);
  auto letta = json::leggi_testo<Segnalazione>(prima);
  ASSERT_TRUE(letta) << letta.errore();
  // Reading the line back must give the original name, byte for byte.
  EXPECT_EQ(letta->percorso, strano);
  EXPECT_EQ(letta->da, "a\"gente\\");
}

TEST_F(Segnalazioni, NienteDaScrivereONessunPostoDove) {
  registra({}, {});
  registra({t / "manca"}, {});
  EXPECT_FALSE(fs::exists(t / "stato"));
  EXPECT_EQ(finta.aggiunte, 0);
  // A state folder that cannot be made loses the call's lines, silently.
  prove::scrivi(t / "stato", "un file");
  // A plain file stands where the state folder should be, so creating the folder fails; the
  // fixture's destructor checks that nothing was printed about it.
  registra({file("vecchia/a.txt")});
  EXPECT_EQ(prove::leggi(t / "stato"), "un file");
}

TEST(Segnalazione, RigaCompatta) {
  std::string righe = "x\n";
  // The text already in the string must stay, since several reports are gathered in it before the
  // single write. The byte \xff cannot occur in UTF-8 and becomes U+FFFD, the three bytes EF BF
  // BD, so the line stays readable as JSON.
  aggiungi_segnalazione(righe, "codex", "2026-01-02T03:04:05+00:00", "cartella", "/a\xff/b");
  EXPECT_EQ(righe,
            "x\n"
            R"({"tipo":"cartella","percorso":"/a)"
            "\xEF\xBF\xBD"
            R"(/b","da":"codex","quando":"2026-01-02T03:04:05+00:00"})"
            "\n");
  auto letta = json::leggi_testo<Segnalazione>(R"({"tipo":"file","percorso":"/p","da":"ai","quando":"q"})");
  ASSERT_TRUE(letta);
  EXPECT_EQ(letta->tipo, "file");
  // All four fields are required; a line without "quando" is no report.
  EXPECT_FALSE(json::leggi_testo<Segnalazione>(R"({"tipo":"file","percorso":"/p","da":"ai"})"));
}

TEST(Segnalazione, CartelleTemporanee) {
  const V posix = {"/tmp", "/run/user/1000"};
  struct Caso {
    const char* percorso;
    pf::Forma forma;
    bool temporaneo;
  };
  // In the Windows form the parts AppData\Local\Temp may stand under any root and in any case, but
  // something must follow them. In the Posix form the given folders count, compared by whole parts
  // and with case, and the folder itself is included.
  const Caso casi[] = {
      {"C:\\Users\\me\\AppData\\Local\\Temp\\x.txt", pf::Forma::Windows, true},
      {"c:/users/me/APPDATA/local/TEMP/sub/x", pf::Forma::Windows, true},
      {"D:\\AppData\\Local\\Temp\\x", pf::Forma::Windows, true},
      {"C:\\Users\\me\\AppData\\Local\\Temp", pf::Forma::Windows, false},
      {"C:\\Users\\me\\AppData\\Local\\Tempo\\x", pf::Forma::Windows, false},
      {"C:\\tmp\\x", pf::Forma::Windows, false},
      {"/tmp/x", pf::Forma::Posix, true},
      {"/tmp", pf::Forma::Posix, true},
      {"/tmpx/y", pf::Forma::Posix, false},
      {"/run/user/1000/bus", pf::Forma::Posix, true},
      {"/home/me/AppData/Local/Temp/x", pf::Forma::Posix, false},
      {"/TMP/x", pf::Forma::Posix, false},
  };
  for (const Caso& c : casi) EXPECT_EQ(in_cartella_temporanea(c.percorso, c.forma, posix), c.temporaneo) << c.percorso;
}

TEST(Segnalazione, Finestra) {
  pf::Istante e = istante(2026, 5, 1, 12);
  struct Caso {
    std::optional<pf::Istante> tempo;
    Finestra finestra;
    bool dentro;
  };
  // The limit is strict and works in both directions, and a window of zero holds nothing. The last
  // two rows guard against overflow: 1700 is about 1.03e19 nanoseconds away and 10'000'000'000
  // seconds make 1e19, both beyond the 9.22e18 of a signed 64-bit number. Seconds and nanoseconds
  // therefore cannot simply be merged into one such count.
  const Caso casi[] = {
      {std::nullopt, {600, 0}, false},
      {e, {0, 0}, false},
      {e, {0, 1}, true},
      {e - 600s, {600, 0}, false},  // exactly the window away is outside
      {e + 600s, {600, 0}, false},
      {e - 599s - 999'999'999ns, {600, 0}, true},
      {e + 599s + 999'999'999ns, {600, 0}, true},
      {e - 600s, {600, 1}, true},
      {e - 600s - 1ns, {600, 1}, false},
      {e + 100s, {100, 500}, true},
      {istante(1700, 1, 1), {UINT64_MAX, 999'999'999}, true},
      {istante(2200, 1, 1), {10'000'000'000, 0}, true},
  };
  for (const Caso& c : casi) {
    // The text after the check is evaluated only when it fails, so the plain subtraction in it
    // does not run for the far-off dates in a passing test.
    EXPECT_EQ(entro_finestra(c.tempo, e, c.finestra), c.dentro)
        << (c.tempo ? (*c.tempo - e).count() : 0) << " " << c.finestra.secondi << "." << c.finestra.nanosecondi;
  }
}

}  // namespace
}  // namespace motore::ai
