/*
 * Turns recorded discoveries into configuration sources and checks the names, paths and order that
 * come out. Each folder becomes a source of its own, named from a slug and an FNV-1a hash, while
 * single files are grouped into one source per Windows drive or one source under the Linux root.
 * The first tests pass lists built in memory and an explicit Forma, so both path styles run in one
 * go. The fixture at the end adds a state directory: salva_scoperte writes the discoveries there
 * and aggiungi_sorgenti_ai appends what they yield to a copy of the configuration. Repeated names
 * are kept, and sorgenti_ripetute reports where they are.
 */
#include "motore/ai/sorgenti.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "supporto/supporto.hpp"

namespace motore::ai {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;

// Only the path varies between tests; no expectation here reads the other two values.
Scoperta sc(std::string percorso) { return Scoperta{std::move(percorso), "claude", "2026-05-01T12:00:00+00:00"}; }

Scoperte con(std::vector<std::string> cartelle, std::vector<std::string> file = {}) {
  Scoperte s;
  for (std::string& c : cartelle) s.cartelle.push_back(sc(std::move(c)));
  for (std::string& f : file) s.file.push_back(sc(std::move(f)));
  return s;
}

TEST(SorgentiAi, Fnv1a) {
  EXPECT_EQ(fnv1a(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a("foobar"), 0xbf9cf968u);
  // One round is XOR, then multiplication by the prime. A sign-extended 0xff would flip all 32
  // bits instead of the low eight and give another hash.
  EXPECT_EQ(fnv1a("\xff"), (0x811c9dc5u ^ 0xffu) * 16777619u);  // bytes count unsigned
}

TEST(SorgentiAi, NomiDelleCartelle) {
  struct Caso {
    Forma forma;
    const char* percorso;
    const char* slug;
    const char* confronto;  // what the hash is taken over
  };
  // On Windows the hashed text has "/" turned into "\", letters lower-cased and trailing
  // separators dropped, so the first three rows share one hash and "C:\" is hashed as "c:". On
  // Linux case stays, trailing slashes go, and the root keeps its single "/". The slug comes from
  // the last component: "a..b" gives "a--b" because dashes are not merged, but none stay at the
  // ends, so "---" gives nothing. A drive, a bare share, the root and ".." have an empty slug,
  // while a final "." is passed over.
  const Caso casi[] = {
      {Forma::Windows, "C:\\Users\\me\\Progetti\\Mio Sito", "mio-sito", "c:\\users\\me\\progetti\\mio sito"},
      {Forma::Windows, "c:/users/ME/Progetti/Mio Sito/", "mio-sito", "c:\\users\\me\\progetti\\mio sito"},
      {Forma::Windows, "C:\\Users\\me\\Progetti\\MIO SITO\\\\", "mio-sito", "c:\\users\\me\\progetti\\mio sito"},
      {Forma::Windows, "D:\\Città", "citt", "d:\\città"},
      {Forma::Windows, "D:\\---", "", "d:\\---"},
      {Forma::Windows, "D:\\àè", "", "d:\\àè"},
      {Forma::Windows, "D:\\a..b", "a--b", "d:\\a..b"},
      {Forma::Windows, "D:\\x\\.", "x", "d:\\x\\."},
      {Forma::Windows, "D:\\x\\..", "", "d:\\x\\.."},
      {Forma::Windows, "C:\\", "", "c:"},
      {Forma::Windows, "\\\\server\\share", "", "\\\\server\\share"},
      {Forma::Windows, "\\\\server\\share\\Dati_2", "dati-2", "\\\\server\\share\\dati_2"},
      {Forma::Windows, "E:\\ÉTÉ", "t", "e:\\été"},
      {Forma::Posix, "/home/me/Mio Sito", "mio-sito", "/home/me/Mio Sito"},
      {Forma::Posix, "/home/me/Mio Sito//", "mio-sito", "/home/me/Mio Sito"},
      {Forma::Posix, "/home/me/a\\b", "a-b", "/home/me/a\\b"},  // "\" is a plain character
      {Forma::Posix, "/", "", "/"},
      {Forma::Posix, "///", "", "/"},
      {Forma::Posix, "/srv/progetto.d", "progetto-d", "/srv/progetto.d"},
      {Forma::Posix, "/srv/x/..", "", "/srv/x/.."},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    EXPECT_EQ(slug_cartella(c.percorso, c.forma), c.slug);
    // An empty slug still leaves both dashes, so such a name is "ai--" and eight hex digits.
    EXPECT_EQ(nome_sorgente_cartella(c.percorso, c.forma), fmt::format("ai-{}-{:08x}", c.slug, fnv1a(c.confronto)));
  }
  // The name the system has always given this folder.
  EXPECT_EQ(nome_sorgente_cartella("C:\\Users\\me\\Progetti\\Mio Sito", Forma::Windows), "ai-mio-sito-cef7ff44");
  // Case counts on Linux: two folders, two names.
  EXPECT_NE(nome_sorgente_cartella("/home/me/Sito", Forma::Posix),
            nome_sorgente_cartella("/home/me/sito", Forma::Posix));
  // Leading zeros keep the eight digits.
  std::string corto;
  // About one hash in sixteen is small enough, so a match comes early; the bound ends the search
  // if none ever does.
  for (int i = 0; corto.empty() && i < 1'000'000; ++i) {
    std::string p = "/d" + std::to_string(i);
    if (fnv1a(p) < 0x10000000u) corto = p;
  }
  ASSERT_FALSE(corto.empty());
  // One "0" is written by hand, which fits hashes from 0x01000000 to 0x0fffffff. If the path
  // pattern changes, the first match must still fall in that range.
  EXPECT_EQ(nome_sorgente_cartella(corto, Forma::Posix),
            "ai-" + slug_cartella(corto, Forma::Posix) + "-0" + fmt::format("{:x}", fnv1a(corto)));
}

TEST(SorgentiAi, CartelleInOrdineCosiComeRiportate) {
  // Two spellings of one folder stay two entries: they share a name because the hashed text is the
  // same, but nothing is merged here.
  auto r = sorgenti_ai(con({"C:\\Users\\me\\Progetti\\Mio Sito", "c:/users/me/progetti/mio sito/"}), Forma::Windows);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].nome, "ai-mio-sito-cef7ff44");
  EXPECT_EQ(r[1].nome, "ai-mio-sito-cef7ff44");
  EXPECT_EQ(r[0].percorso, "C:\\Users\\me\\Progetti\\Mio Sito");
  EXPECT_EQ(r[1].percorso, "c:/users/me/progetti/mio sito/");  // its own text
  for (const config::Sorgente& s : r) {
    EXPECT_TRUE(s.attiva);
    EXPECT_TRUE(s.escludi.empty());
    EXPECT_FALSE(s.soloFile.has_value());  // the whole folder
  }
}

TEST(SorgentiAi, FilePerUnitaWindows) {
  auto r = sorgenti_ai(con({}, {"c:\\a\\x.txt", "D:\\z.txt", "C:/a/y.txt", "\\\\server\\share\\f.txt", "relativo.txt",
                                "c:\\a\\x.txt", "C:\\"}),
                       Forma::Windows);
  // Both spellings of drive C fall under one key. The share path and the relative path contain no
  // ":\" and are left out.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].nome, "ai-file-c");
  EXPECT_EQ(r[0].percorso, "C:\\");
  // Entries keep the order of discovery, repeats included, and use "/" below the drive. "C:\" has
  // nothing after its prefix and leaves an empty entry.
  EXPECT_EQ(r[0].soloFile, (std::vector<std::string>{"a/x.txt", "a/y.txt", "a/x.txt", ""}));
  EXPECT_EQ(r[1].nome, "ai-file-d");
  EXPECT_EQ(r[1].percorso, "D:\\");
  EXPECT_EQ(r[1].soloFile, (std::vector<std::string>{"z.txt"}));
  for (const config::Sorgente& s : r) EXPECT_TRUE(s.attiva && s.escludi.empty());

  // The key is whatever stands before the first ":\", in upper case, and the
  // keys come in byte order.
  auto strane = sorgenti_ai(con({}, {"é:\\q", "b:\\w:\\e", "A:\\r"}), Forma::Windows);
  ASSERT_EQ(strane.size(), 3u);
  EXPECT_EQ(strane[0].nome, "ai-file-a");
  EXPECT_EQ(strane[1].nome, "ai-file-b");
  // Only the first ":\" cuts the path, so the second one stays in the entry, with its backslash
  // turned.
  EXPECT_EQ(strane[1].soloFile, (std::vector<std::string>{"w:/e"}));
  // The key "É" begins with byte 0xC3 in UTF-8 and so sorts after the ASCII letters. The name
  // lower-cases the key, the path does not.
  EXPECT_EQ(strane[2].nome, "ai-file-é");
  EXPECT_EQ(strane[2].percorso, "É:\\");
}

TEST(SorgentiAi, FileSottoLaRadiceLinux) {
  auto r = sorgenti_ai(con({"/home/me/sito"}, {"/home/me/a.txt", "relativo/y", "/", "//etc/x.conf", "/home/me/a.txt",
                                               "C:\\w.txt", "/home/me/Città/b"}),
                       Forma::Posix);
  // Folders come before the file source. Entries that do not start with "/" are dropped,
  // "C:\w.txt" among them, and so is "/" itself, unlike a bare drive on Windows.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].nome, nome_sorgente_cartella("/home/me/sito", Forma::Posix));
  EXPECT_EQ(r[0].percorso, "/home/me/sito");
  EXPECT_EQ(r[1].nome, "ai-file");
  EXPECT_EQ(r[1].percorso, "/");
  // All leading slashes are removed, so "//etc/x.conf" becomes "etc/x.conf".
  EXPECT_EQ(r[1].soloFile,
            (std::vector<std::string>{"home/me/a.txt", "etc/x.conf", "home/me/a.txt", "home/me/Città/b"}));
  EXPECT_TRUE(r[1].attiva && r[1].escludi.empty());
  // When no file is left there is no "ai-file" source at all, rather than one with an empty list.
  EXPECT_TRUE(sorgenti_ai(con({}, {"relativo", "/"}), Forma::Posix).empty());
}

TEST(SorgentiAi, NomiValidiPerLaConfigurazione) {
  // Every folder name and the Linux file source pass the configuration's
  // rule for names, whatever the folder is called.
  config::Config c;
  c.sorgenti = sorgenti_ai(con({"/", "/a b/ÀÈ", "/x/---", "/srv/My.Site_2", "/t/\xff\xfe"}, {"/f"}), Forma::Posix);
  // Five folders and one file source. The root has an empty slug and the last folder is not valid
  // UTF-8, yet both must get an acceptable name.
  ASSERT_EQ(c.sorgenti.size(), 6u);
  EXPECT_TRUE(config::valida(c)) << config::valida(c).errore();
}

TEST(SorgentiAi, SorgentiRipetute) {
  // The path is the same for all, so only the name can tell two entries apart.
  auto s = [](std::string nome) { return config::Sorgente{std::move(nome), "/x", {}, std::nullopt, true}; };
  EXPECT_TRUE(sorgenti_ripetute({}).empty());
  EXPECT_TRUE(sorgenti_ripetute({s("a"), s("b"), s("A")}).empty());  // exact comparison
  // The result holds positions, not names: the first "a" at 0 and the first "ai-file" at 1 are not
  // reported, each later occurrence is.
  EXPECT_EQ(sorgenti_ripetute({s("a"), s("ai-file"), s("b"), s("ai-file"), s("a"), s("ai-file")}),
            (std::vector<std::size_t>{3, 4, 5}));
}

// Gives every test a fresh state directory through a substituted platform. Members are built in
// order and destroyed in reverse, so finta must stay above sostituto, which is constructed from
// it.
class AggiungiSorgentiAi : public ::testing::Test {
 protected:
  AggiungiSorgentiAi() {
    finta.variabili["TARVO_STATO"] = t / "stato";
    fs::create_directories(t / "stato");
    configurata.bucket = "b";
    // The second entry already bears the name "ai-file", so it collides with the source made from
    // discovered files.
    configurata.sorgenti = {config::Sorgente{"documenti", "~/Documenti", {"*.tmp"}, std::nullopt, true},
                            config::Sorgente{"ai-file", "/srv", {}, std::nullopt, false}};
  }

  prove::CartellaTemporanea t;
  prove::PiattaformaFinta finta;
  pf::Sostituto sostituto{finta};
  config::Config configurata;
};

TEST_F(AggiungiSorgentiAi, DopoLeConfigurate) {
  Scoperte s = con({"/home/me/b", "/home/me/a"}, {"/home/me/x.tmp"});
  ASSERT_TRUE(salva_scoperte(s));
  config::Config c = aggiungi_sorgenti_ai(configurata);
  ASSERT_EQ(c.sorgenti.size(), 5u);
  EXPECT_EQ(c.sorgenti[0].nome, "documenti");
  EXPECT_EQ(c.sorgenti[0].escludi, (std::vector<std::string>{"*.tmp"}));
  EXPECT_EQ(c.sorgenti[1].nome, "ai-file");
  // "b" stays ahead of "a": folders follow the saved order and are not sorted.
  EXPECT_EQ(c.sorgenti[2].percorso, "/home/me/b");
  EXPECT_EQ(c.sorgenti[3].percorso, "/home/me/a");
  EXPECT_EQ(c.sorgenti[4].nome, "ai-file");
  // The "*.tmp" exclusion belongs to "documenti" alone and does not filter the discovered file.
  EXPECT_EQ(c.sorgenti[4].soloFile, (std::vector<std::string>{"home/me/x.tmp"}));
  // The configured "ai-file" comes first; the extra one is the repeat.
  EXPECT_EQ(sorgenti_ripetute(c.sorgenti), (std::vector<std::size_t>{4}));
  EXPECT_EQ(c.bucket, "b");
  // Nothing is written: the discoveries file is as it was saved.
  EXPECT_EQ(carica_scoperte().cartelle.size(), 2u);
}

TEST_F(AggiungiSorgentiAi, SenzaScoperteNienteCambia) {
  // Comparing the serialized text covers all the fields that are written, with no need for an
  // equality operator.
  auto uguale = [&](const config::Config& c) { return json::scrivi_testo(c) == json::scrivi_testo(configurata); };
  EXPECT_TRUE(uguale(aggiungi_sorgenti_ai(configurata)));  // no file
  prove::scrivi(t / "stato/ai-scoperte.json", "{rotto");
  EXPECT_TRUE(uguale(aggiungi_sorgenti_ai(configurata)));  // a file that does not parse
  // Saving replaces the broken file from the step before, so this case starts from a valid one.
  ASSERT_TRUE(salva_scoperte(Scoperte{}));
  EXPECT_TRUE(uguale(aggiungi_sorgenti_ai(configurata)));  // an empty list
}

}  // namespace
}  // namespace motore::ai
