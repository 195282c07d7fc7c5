/*
 * Exercises the stored lists of discovered folders, files and ignored paths: reading and saving
 * them, applying one report to them, and consuming the agents' reports file into them. The fixture
 * works on a real temporary folder while a substitute platform supplies the environment, a frozen
 * clock and read or write failures for chosen paths. Reports go from the reports file through a
 * work file into the lists, and the work file goes away once the lists are saved. Much of the
 * checking concerns what stays on disk when a step fails, so that neither old lists nor unread
 * reports are lost. The path rules are tested apart, without the disk, in both the Windows and the
 * Posix form.
 */
#include "motore/ai/scoperte.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "motore/ai/guasti.hpp"
#include "supporto/supporto.hpp"

namespace motore::ai {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using prove::istante;

// The default "q" is no real time, which lets a test tell an entry that was stored beforehand from
// one added by a report, whose time comes from riga.
Scoperta sc(std::string percorso, std::string da = "claude", std::string quando = "q") {
  return Scoperta{std::move(percorso), std::move(da), std::move(quando)};
}

// Keeps the order of the list, so comparisons also check where an entry was put, while sender and
// time are left out.
std::vector<std::string> percorsi(const std::vector<Scoperta>& v) {
  std::vector<std::string> r;
  for (const Scoperta& s : v) r.push_back(s.percorso);
  return r;
}

// A report line as the agents' registration writes it.
std::string riga(std::string_view tipo, std::string_view percorso,
                 std::string_view quando = "2026-05-01T11:00:00+00:00") {
  // The line feed is what ends a report; ConsumoCompleto takes it off again to imitate a write
  // that was cut short.
  Segnalazione s{std::string(tipo), std::string(percorso), "claude", std::string(quando)};
  return json::scrivi_testo(s) + "\n";
}

class Scoperte_ : public ::testing::Test {
 protected:
  Scoperte_() {
    finta.variabili["TARVO_STATO"] = t / "stato";
    // With the clock frozen, the name of a file set aside is known in advance, and two saves in
    // one test fall in the same second.
    finta.ora = istante(2026, 5, 1, 12, 0, 0);
    fs::create_directories(t / "stato");
    fs::create_directories(t / "dati");
  }

  std::string file_scoperte() const { return t / "stato/ai-scoperte.json"; }
  std::string segnalazioni() const { return t / "stato/segnalazioni.jsonl"; }
  std::string lavoro() const { return t / "stato/segnalazioni.jsonl.lavoro"; }
  // Builds the path without creating anything, so it also serves for entries that must be missing
  // from the disk, such as "sparita".
  std::string dati(const std::string& rel) const { return t / ("dati/" + rel); }
  // A file or folder that exists under dati.
  std::string esiste(const std::string& rel, bool cartella = false) {
    fs::path p = dati(rel);
    if (cartella) {
      fs::create_directories(p);
    } else {
      // The parent folders come first because the file could not be written without them.
      fs::create_directories(p.parent_path());
      prove::scrivi(p.string(), "x");
    }
    return p.string();
  }

  prove::CartellaTemporanea t;
  prove::PiattaformaConGuasti finta;
  // Declared after finta, to which it refers, so it is destroyed before it.
  pf::Sostituto sostituto{finta};
};

TEST_F(Scoperte_, SalvaECarica) {
  // A missing file is a state of its own, not an error: the lists come back empty and nothing has
  // to be set aside later.
  auto vuota = leggi_scoperte();
  EXPECT_EQ(vuota.stato, StatoScoperte::Mancante);
  EXPECT_TRUE(vuota.scoperte.cartelle.empty() && vuota.scoperte.file.empty() && vuota.scoperte.ignorate.empty());

  Scoperte s;
  // The second path holds backslashes and quotes to pin down the escaping, and "ieri" shows that
  // the time is kept as plain text and never has to be a date.
  s.cartelle = {sc("/a/b", "claude", "2026-05-01T12:00:00+00:00"), sc("C:\\x\\\"y\"", "codex", "ieri")};
  s.ignorate = {"/z", "Città"};
  ASSERT_TRUE(salva_scoperte(s));
  EXPECT_EQ(prove::leggi(file_scoperte()),
            "{\n"
            "  \"cartelle\": [\n"
            "    {\n"
            "      \"percorso\": \"/a/b\",\n"
            "      \"da\": \"claude\",\n"
            "      \"quando\": \"2026-05-01T12:00:00+00:00\"\n"
            "    },\n"
            "    {\n"
            "      \"percorso\": \"C:\\\\x\\\\\\\"y\\\"\",\n"
            "      \"da\": \"codex\",\n"
            "      \"quando\": \"ieri\"\n"
            "    }\n"
            "  ],\n"
            "  \"file\": [],\n"
            "  \"ignorate\": [\n"
            "    \"/z\",\n"
            "    \"Città\"\n"
            "  ]\n"
            "}");
  // A file with this suffix left beside the saved one would mean that the save did not finish its
  // last step.
  EXPECT_FALSE(fs::exists(t / "stato/ai-scoperte.json.nuovo"));
  auto letta = leggi_scoperte();
  EXPECT_EQ(letta.stato, StatoScoperte::Letto);
  EXPECT_EQ(percorsi(letta.scoperte.cartelle), (std::vector<std::string>{"/a/b", "C:\\x\\\"y\""}));
  EXPECT_EQ(letta.scoperte.ignorate, s.ignorate);

  // The state folder is created by the save.
  finta.variabili["TARVO_STATO"] = t / "nuovo/stato";
  // Two folder levels are missing here. The test also relies on the variable being looked up again
  // at each save, since it changed after the first one.
  ASSERT_TRUE(salva_scoperte(s));
  EXPECT_TRUE(fs::exists(t / "nuovo/stato/ai-scoperte.json"));
}

// Pins what counts as a valid file. Unknown keys, any key order and absent lists are accepted; a
// missing field, a repeated key, a wrong type, a null list, text after the end, bytes that are not
// UTF-8 and a cut-off text make the whole file invalid.
TEST_F(Scoperte_, RegoleDiLettura) {
  struct Caso {
    std::string testo;
    bool valido;
  };
  // Arrays are read by position: the outer one as cartelle, file, ignorate, and an entry as
  // percorso, da, quando. So [["p","d","q"]] under "file" is one complete entry.
  const std::vector<Caso> casi = {
      {R"({"ignorate":["x"],"altro":{"a":[1,null]},"file":[{"quando":"q","da":"d","percorso":"p","in":0}]})", true},
      {R"([[{"percorso":"c","da":"d","quando":"q"}],[],["x"]])", true},
      {R"({})", true},
      {R"({"file":[["p","d","q"]]})", true},
      {R"({"file":[{"percorso":"p","da":"d"}]})", false},  // no quando
      {R"({"file":[],"file":[]})", false},
      {R"({"file":[{"percorso":1,"da":"d","quando":"q"}]})", false},
      {R"({"cartelle":null})", false},
      {R"({} x)", false},
      {"{\"ignorate\":[\"\xff\"]}", false},
      {R"({"ignorate":[)", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.testo);
    prove::scrivi(file_scoperte(), c.testo);
    auto l = leggi_scoperte();
    EXPECT_EQ(l.stato, c.valido ? StatoScoperte::Letto : StatoScoperte::NonValido);
    if (!c.valido) {
      EXPECT_FALSE(l.errore.empty());
      // For an invalid file carica_scoperte returns empty lists without saying why; code that must
      // tell this from a truly empty store needs the state given by leggi_scoperte.
      Scoperte s = carica_scoperte();
      EXPECT_TRUE(s.cartelle.empty() && s.file.empty() && s.ignorate.empty());
    }
  }
  prove::scrivi(file_scoperte(), "");
  EXPECT_EQ(leggi_scoperte().stato, StatoScoperte::Mancante);  // nothing to keep in an empty file
  // The file is still on disk and just its reading fails. This has to stay distinct from
  // NonValido, because an invalid file may be set aside and replaced while an unreadable one must
  // be left alone.
  finta.illeggibili.insert(file_scoperte());
  auto l = leggi_scoperte();
  EXPECT_EQ(l.stato, StatoScoperte::Illeggibile);
  EXPECT_EQ(l.errore, "Permission denied (os error 13)");
}

// Saving over content that could not be parsed must keep that content under another name, since it
// may hold entries a person can still recover.
TEST_F(Scoperte_, SalvataggioNonPerdeIlFileCheNonSiLegge) {
  // The entry has no "quando", which makes the file invalid although it is well-formed JSON.
  const std::string rotto = R"({"file":[{"percorso":"C:\\a","da":"claude"}]})";
  prove::scrivi(file_scoperte(), rotto);
  Scoperte s;
  s.ignorate = {"/x"};
  ASSERT_TRUE(salva_scoperte(s));
  // The name carries the frozen time with hyphens in place of colons, which Windows does not allow
  // in file names: 12:00:00 becomes 12-00-00.
  std::string messo = t / "stato/ai-scoperte.json.2026-05-01T12-00-00Z.vecchio";
  EXPECT_EQ(prove::leggi(messo), rotto);
  EXPECT_EQ(leggi_scoperte().scoperte.ignorate, s.ignorate);
  // Once the file is valid again it is simply replaced.
  ASSERT_TRUE(salva_scoperte(s));
  int vecchi = 0;
  // The comparison adds 1 for a match and 0 otherwise. The total stays 1 because the second save
  // found a valid file and set nothing aside.
  for (const auto& e : fs::directory_iterator(t / "stato")) vecchi += e.path().extension() == ".vecchio";
  EXPECT_EQ(vecchi, 1);
  // A second bad file in the same second never replaces the first one set aside.
  prove::scrivi(file_scoperte(), "{");
  ASSERT_TRUE(salva_scoperte(s));
  EXPECT_EQ(prove::leggi(messo), rotto);
  // The time in the name is the same as before, so a counter is appended: the first file keeps its
  // name and content, the second gets ".1".
  EXPECT_EQ(prove::leggi(messo + ".1"), "{");

  // An unreadable file is never replaced; a failed write says so.
  finta.illeggibili.insert(file_scoperte());
  // Setting the file aside is no option here: nobody knows whether its content is good, so the
  // save stops and passes on the system error.
  auto r = salva_scoperte(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), file_scoperte() + " non è leggibile: Permission denied (os error 13)");
  finta.illeggibili.clear();
  finta.non_scrivibili.insert(file_scoperte());
  r = salva_scoperte(Scoperte{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore(), "non riesco a salvare " + file_scoperte() + ": No space left on device (os error 28)");
  // The failed save was of empty lists, yet the earlier content is still there: a write that does
  // not succeed leaves the old file whole.
  EXPECT_EQ(leggi_scoperte().scoperte.ignorate, s.ignorate);
}

// Two saves that both found the file invalid: the other one sets it aside
// between this one's read and its own setting aside.
TEST_F(Scoperte_, UnFileMessoDaParteDaUnAltroNonFaFallireIlSalvataggio) {
  // Plays the rival save at the exact moment it matters. Before the first rename it moves the same
  // source away itself, so the rename that was asked for finds nothing; the flag lets later
  // renames go straight through.
  struct AltroSalvataggio : prove::PiattaformaFinta {
    bool fatto = false;
    pf::Esito<void> rinomina(const std::string& da, const std::string& a) override {
      if (!fatto) {
        fatto = true;
        (void)Piattaforma::rinomina(da, da + ".suo.vecchio");
      }
      return Piattaforma::rinomina(da, a);
    }
  } altro;
  // The replacement platform needs the same state folder and the same clock, or it would look for
  // the file elsewhere.
  altro.variabili = finta.variabili;
  altro.ora = finta.ora;
  pf::Sostituto s(altro);
  prove::scrivi(file_scoperte(), "{");
  Scoperte mie;
  mie.ignorate = {"/mia"};
  auto r = salva_scoperte(mie);
  // The bad file being gone already is as good as having moved it, so the save goes on and writes
  // its own lists.
  ASSERT_TRUE(r) << r.errore();
  EXPECT_EQ(leggi_scoperte().scoperte.ignorate, mie.ignorate);
  // The invalid content survives under the rival's name, so nothing was lost between the two.
  EXPECT_EQ(prove::leggi(file_scoperte() + ".suo.vecchio"), "{");
}

// The rules of one report, in the Windows path form.
TEST(ApplicaSegnalazione, FormaWindows) {
  const auto W = pf::Forma::Windows;
  // The result tells whether the report changed the lists; the list c stands for folders already
  // covered by configured sources.
  auto applica = [&](Scoperte& s, std::string_view tipo, std::string_view p, const std::vector<std::string>& c = {}) {
    return applica_segnalazione(s, Segnalazione{std::string(tipo), std::string(p), "codex", "q2"}, c, W);
  };
  {
    // A folder report takes the place of what it covers.
    Scoperte s;
    // main.py and the folder written "c:/progetti/app/sub" both lie in C:\Progetti\app once case
    // and slashes are evened out, so they go. altro.py and D:\x lie outside and keep their places,
    // and the new folder is appended last.
    s.file = {sc("C:\\Progetti\\app\\main.py"), sc("C:\\Progetti\\altro.py")};
    s.cartelle = {sc("c:/progetti/app/sub"), sc("D:\\x")};
    EXPECT_TRUE(applica(s, "cartella", "C:\\Progetti\\app"));
    EXPECT_EQ(percorsi(s.file), std::vector<std::string>{"C:\\Progetti\\altro.py"});
    EXPECT_EQ(percorsi(s.cartelle), (std::vector<std::string>{"D:\\x", "C:\\Progetti\\app"}));
    EXPECT_EQ(s.cartelle.back().da, "codex");
    EXPECT_EQ(s.cartelle.back().quando, "q2");
    // Inside or equal to a discovered folder, or the same file: skipped.
    for (std::string p : {"C:\\Progetti\\app\\x.txt", "c:/progetti/APP/", "C:\\Progetti\\altro.py",
                          "c:/progetti/ALTRO.PY\\", "C:/Progetti/altro.py"}) {
      EXPECT_FALSE(applica(s, "file", p)) << p;
      // Just a path holding lower-case "app" is tried again as a folder. For the others a folder
      // inside app is used, because altro.py reported as a folder would be accepted and replace
      // the file entry, as checked below.
      EXPECT_FALSE(applica(s, "cartella", p.find("app") != std::string::npos ? p : "C:\\Progetti\\app\\n")) << p;
    }
    EXPECT_EQ(s.file.size(), 1u);
    // A folder report equal to a discovered file replaces it.
    EXPECT_TRUE(applica(s, "cartella", "C:\\Progetti\\altro.py"));
    EXPECT_TRUE(s.file.empty());
    EXPECT_EQ(s.cartelle.size(), 3u);
  }
  {
    Scoperte s;
    s.cartelle = {sc("C:\\dati")};
    // Containment goes by whole path parts: "C:\dati2" begins with the letters of "C:\dati" but is
    // not inside it.
    EXPECT_TRUE(applica(s, "file", "C:\\dati2\\x.txt"));
    EXPECT_FALSE(applica(s, "file", "c:\\DATI\\x.txt"));
    // Only "cartella" in that case is a folder report.
    EXPECT_TRUE(applica(s, "Cartella", "E:\\cartella"));
    EXPECT_EQ(percorsi(s.file), (std::vector<std::string>{"C:\\dati2\\x.txt", "E:\\cartella"}));
    // An empty type is handled like an unknown one and ends up in the file list.
    EXPECT_TRUE(applica(s, "", "E:\\y"));
    EXPECT_EQ(s.file.size(), 3u);
  }
  {
    // Ignored paths and covered folders; a drive root covers its drive.
    Scoperte s;
    // The root already ends in a separator, so a comparison that simply added another one would
    // look for "C:\\" and miss everything on the drive.
    s.ignorate = {"C:\\"};
    EXPECT_FALSE(applica(s, "file", "c:/qualsiasi/x"));
    EXPECT_FALSE(applica(s, "file", "D:\\Sorgente\\a", {"d:/sorgente/"}));
    // The trailing slash of the covered folder must not count as part of its name, nor may
    // Sorgente2 pass for Sorgente.
    EXPECT_TRUE(applica(s, "file", "D:\\Sorgente2\\a", {"d:/sorgente/"}));
    // An empty covered folder holds only the empty path and those beginning with "\".
    EXPECT_FALSE(applica(s, "file", "\\\\server\\share\\f", {""}));
    EXPECT_FALSE(applica(s, "file", "", {""}));
    // Shows that an empty covered folder does not swallow ordinary drive paths, which would
    // silence every report.
    EXPECT_TRUE(applica(s, "file", "D:\\f", {""}));
  }
}

TEST(ApplicaSegnalazione, FormaPosix) {
  const auto P = pf::Forma::Posix;
  Scoperte s;
  s.cartelle = {sc("/home/me/app")};
  auto applica = [&](std::string_view tipo, std::string_view p) {
    return applica_segnalazione(s, Segnalazione{std::string(tipo), std::string(p), "codex", "q"}, {"/home/me/src"}, P);
  };
  EXPECT_FALSE(applica("file", "/home/me/app/x"));
  EXPECT_FALSE(applica("file", "/home/me/src/x"));
  EXPECT_TRUE(applica("file", "/home/me/App/x"));  // case counts
  // Without its trailing slash this is the file added one line earlier, hence a duplicate.
  EXPECT_FALSE(applica("file", "/home/me/App/x/"));
  EXPECT_TRUE(applica("file", "/home/me/app2"));
  // The parent folder takes in app, App/x and app2 together. That it also contains the covered
  // folder /home/me/src does not stop it: what counts is whether the reported path lies inside a
  // covered one, not the reverse.
  EXPECT_TRUE(applica("cartella", "/home/me"));
  EXPECT_TRUE(s.file.empty());
  EXPECT_EQ(percorsi(s.cartelle), std::vector<std::string>{"/home/me"});
}

// Runs one consumption with nearly every kind of line at once, then compares the count and the
// exact saved text.
TEST_F(Scoperte_, ConsumoCompleto) {
  // Sources: an active one, a switched-off one and one of listed files.
  std::vector<config::Sorgente> sorgenti(3);
  // The optional list holds the names of a source limited to certain files; the final flag says
  // whether the source is active.
  sorgenti[0] = {"src", dati("sorgente"), {}, std::nullopt, true};
  sorgenti[1] = {"spenta", dati("spenta"), {}, std::nullopt, false};
  sorgenti[2] = {"solo", dati("solo"), {}, std::vector<std::string>{"c.txt"}, true};

  Scoperte prima;
  prima.cartelle = {sc(esiste("vecchia/sub", true)), sc(dati("sparita"))};
  prima.file = {sc(esiste("app/main.py")), sc(esiste("f.txt"))};
  prima.ignorate = {dati("ignorata")};
  ASSERT_TRUE(salva_scoperte(prima));

  // What an interrupted consumption left, its last line without a line feed.
  std::string w = riga("file", esiste("w.txt"));
  // The missing line feed must not glue this report to the first one of the new file, which would
  // make both unreadable.
  w.pop_back();
  prove::scrivi(lavoro(), w);

  std::string r;
  r += riga("file", esiste("ignorata/x.txt"));     // ignored
  r += riga("file", esiste("sorgente/a.txt"));     // in a source
  r += riga("file", esiste("spenta/b.txt"));       // in a switched-off source
  r += riga("file", esiste("solo/c.txt"));         // added: listed files cover no folder
  r += riga("file", esiste("vecchia/sub/d.txt"));  // in a discovered folder
  r += riga("cartella", esiste("app", true));      // replaces app/main.py
  r += riga("cartella", esiste("vecchia", true));  // replaces vecchia/sub
  r += riga("file", dati("f.txt"));                // already discovered
  r += riga("file", dati("f.txt/"));               // the same in comparison form
  r += riga("file", esiste("nuovo.txt"));          // added once
  r += riga("file", dati("nuovo.txt"));
  r += riga("file", dati("cancellato.txt"));  // added, counted, then pruned
  r += "\n   \n{\n{\"tipo\":\"file\"}\n";     // lines that are no report
  r += R"({"tipo":"file","tipo":"file","percorso":"/x","da":"d","quando":"q"})"
       "\n";
  r += R"({"tipo":"file","percorso":"/x","da":"d","quando":"q"} x)"
       "\n";
  r += "{\"tipo\":\"file\",\"percorso\":\"" + dati("rotto-\xff.txt") + "\",\"da\":\"d\",\"quando\":\"q\"}\n";
  r += "[\"file\",\"" + esiste("array.txt") + "\",\"codex\",\"q\"]\r\n";  // the array form, with CR LF
  r += riga("Cartella", esiste("maiuscola", true));                       // a file report
  prove::scrivi(segnalazioni(), r);

  // Eight reports changed the lists: w.txt, solo/c.txt, the folders app and vecchia, nuovo.txt,
  // cancellato.txt, array.txt and maiuscola. The count is taken before pruning, so cancellato.txt
  // is in it though it is not saved.
  EXPECT_EQ(raccogli_segnalazioni(sorgenti), 8u);
  EXPECT_FALSE(fs::exists(segnalazioni()));
  EXPECT_FALSE(fs::exists(lavoro()));
  // Writes one entry at the saved file's indentation; the defaults match what riga produces.
  auto voce = [](const std::string& p, const std::string& da = "claude",
                 const std::string& quando = "2026-05-01T11:00:00+00:00") {
    return "    {\n      \"percorso\": \"" + p + "\",\n      \"da\": \"" + da + "\",\n      \"quando\": \"" + quando +
           "\"\n    }";
  };
  // Surviving old entries come first, then the interrupted work file, then the new reports.
  // "sparita" and cancellato.txt are gone because they do not exist, while maiuscola stays in the
  // file list although it is a folder: its existence is enough.
  EXPECT_EQ(prove::leggi(file_scoperte()),
            "{\n  \"cartelle\": [\n" + voce(dati("app")) + ",\n" + voce(dati("vecchia")) + "\n  ],\n  \"file\": [\n" +
                voce(dati("f.txt"), "claude", "q") + ",\n" + voce(dati("w.txt")) + ",\n" + voce(dati("solo/c.txt")) +
                ",\n" + voce(dati("nuovo.txt")) + ",\n" + voce(dati("array.txt"), "codex", "q") + ",\n" +
                voce(dati("maiuscola")) + "\n  ],\n  \"ignorate\": [\n    \"" + dati("ignorata") + "\"\n  ]\n}");
}

TEST_F(Scoperte_, NienteDaConsumare) {
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_FALSE(fs::exists(file_scoperte()));
  // Saved only when the pruning removed something.
  Scoperte s;
  s.file = {sc(esiste("a.txt"))};
  ASSERT_TRUE(salva_scoperte(s));
  std::string prima = prove::leggi(file_scoperte());
  auto tempo = fs::last_write_time(file_scoperte());
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  // An unchanged modification time proves that the file was not rewritten, which equal content
  // alone would not show.
  EXPECT_EQ(fs::last_write_time(file_scoperte()), tempo);
  fs::remove(dati("a.txt"));
  // The missing a.txt is removed and the lists are saved, yet the result is 0 because pruning is
  // not counted.
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_EQ(prove::leggi(file_scoperte()), "{\n  \"cartelle\": [],\n  \"file\": [],\n  \"ignorate\": []\n}");
  // An empty reports file is consumed (and deleted) without a save.
  prove::scrivi(segnalazioni(), "");
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_FALSE(fs::exists(segnalazioni()) || fs::exists(lavoro()));
}

TEST_F(Scoperte_, UnaRigaNonUtf8PerdeSoloSeStessa) {
  std::string a = esiste("a.txt");
  std::string b = esiste("b.txt");
  // The byte \xc3 opens a two-byte character that \x28 cannot complete. Lines are judged one at a
  // time, so the reports before and after it still count.
  prove::scrivi(segnalazioni(), riga("file", a) + "{\"tipo\":\"file\",\"percorso\":\"\xc3\x28\"}\n" + riga("file", b));
  EXPECT_EQ(raccogli_segnalazioni({}), 2u);
  EXPECT_EQ(percorsi(carica_scoperte().file), (std::vector<std::string>{a, b}));
}

TEST_F(Scoperte_, FileDelleScoperteIllegibileFermaTutto) {
  Scoperte s;
  s.file = {sc(esiste("a.txt"))};
  ASSERT_TRUE(salva_scoperte(s));
  const std::string r = riga("file", esiste("b.txt"));
  prove::scrivi(segnalazioni(), r);
  prove::scrivi(lavoro(), riga("file", esiste("c.txt")));
  finta.illeggibili.insert(file_scoperte());
  // The lists are read before either report file is changed; otherwise reports would be consumed
  // with nowhere to record them.
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_EQ(prove::leggi(segnalazioni()), r);
  EXPECT_TRUE(fs::exists(lavoro()));
  finta.illeggibili.clear();

  // A work file that cannot be read is not replaced by the new reports.
  finta.illeggibili.insert(lavoro());
  // Moving the new reports over the work file would destroy the left-over ones, so both wait for a
  // later call.
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_EQ(prove::leggi(segnalazioni()), r);
  finta.illeggibili.clear();

  EXPECT_EQ(raccogli_segnalazioni({}), 2u);
  // c.txt comes before b.txt because the work file is older than the new reports.
  EXPECT_EQ(percorsi(carica_scoperte().file), (std::vector<std::string>{dati("a.txt"), dati("c.txt"), dati("b.txt")}));
}

TEST_F(Scoperte_, FileDelleScoperteNonValidoMessoDaParte) {
  const std::string rotto = R"({"file":[{"percorso":"/a","da":"claude"}]})";
  prove::scrivi(file_scoperte(), rotto);
  // With nothing consumed the file is not touched.
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_EQ(prove::leggi(file_scoperte()), rotto);

  prove::scrivi(segnalazioni(), riga("file", esiste("b.txt")));
  // Now there is a report to record, so the invalid file is moved away and the new lists start
  // from nothing.
  EXPECT_EQ(raccogli_segnalazioni({}), 1u);
  EXPECT_EQ(prove::leggi(t / "stato/ai-scoperte.json.2026-05-01T12-00-00Z.vecchio"), rotto);
  EXPECT_EQ(percorsi(carica_scoperte().file), std::vector<std::string>{dati("b.txt")});
  EXPECT_FALSE(fs::exists(lavoro()));
}

TEST_F(Scoperte_, SalvataggioFallitoTieneIlFileDiLavoro) {
  std::string a = esiste("a.txt");
  std::string b = esiste("b.txt");
  std::string c = esiste("c.txt");
  finta.non_scrivibili.insert(file_scoperte());
  prove::scrivi(segnalazioni(), riga("file", a));
  // The count tells what was applied in memory, and is 1 even though saving failed.
  EXPECT_EQ(raccogli_segnalazioni({}), 1u);
  // After a failed save this is the one place that still holds the report, so it must not be
  // deleted.
  EXPECT_EQ(prove::leggi(lavoro()), riga("file", a));
  EXPECT_FALSE(fs::exists(file_scoperte()));

  // Failing again: the work file holds the left-over and the new reports.
  prove::scrivi(segnalazioni(), riga("file", b));
  EXPECT_EQ(raccogli_segnalazioni({}), 2u);
  // The new reports are appended behind the left-over ones, which keeps their order for the next
  // attempt.
  EXPECT_EQ(prove::leggi(lavoro()), riga("file", a) + riga("file", b));
  EXPECT_FALSE(fs::exists(segnalazioni()));

  finta.non_scrivibili.clear();
  prove::scrivi(segnalazioni(), riga("file", c));
  // The store was never written, so a, b and c all count as new in this first successful run.
  EXPECT_EQ(raccogli_segnalazioni({}), 3u);
  EXPECT_EQ(percorsi(carica_scoperte().file), (std::vector<std::string>{a, b, c}));
  EXPECT_FALSE(fs::exists(lavoro()));
  // Consuming the same reports again changes nothing.
  prove::scrivi(lavoro(), riga("file", a) + riga("file", b));
  // Replaying a work file that survived a finished save adds no second entries, so being stopped
  // between saving and deleting costs nothing.
  EXPECT_EQ(raccogli_segnalazioni({}), 0u);
  EXPECT_EQ(percorsi(carica_scoperte().file), (std::vector<std::string>{a, b, c}));
}

}  // namespace
}  // namespace motore::ai
