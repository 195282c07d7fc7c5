/*
 * Tests the source scan on real files in temporary folders, comparing what it returns with exact
 * expected values. Albero builds a tree, scansiona walks it under given exclusions, and
 * scansiona_elenco reads just a listed set of paths; small helpers then turn the EsitoScansione
 * into plain values that compare easily. Failures that are hard to produce on disk come from
 * subclasses of pf::Piattaforma, put in place by a pf::Sostituto. Such a subclass object is
 * declared before its Sostituto, so it is still alive when the substitute is destroyed. Path and
 * text rules are also checked by direct calls over tables of cases. The trees need a POSIX system
 * with a case-sensitive file system, since some hold names that differ only in case.
 */
#include "motore/scansione/scansione.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "supporto/supporto.hpp"

namespace motore::scansione {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// A source tree in a temporary folder.
class Albero {
 public:
  const std::string& radice() const { return t_.percorso(); }
  std::string operator/(std::string_view relativo) const { return t_ / relativo; }

  // Creates the missing parent folders first, so one relative path is enough to describe a whole
  // branch. The default content makes a file of one byte.
  void file(const std::string& relativo, std::string_view dati = "x") const {
    fs::create_directories(fs::path(t_ / relativo).parent_path());
    prove::scrivi(t_ / relativo, dati);
  }
  void cartella(const std::string& relativo) const { fs::create_directories(t_ / relativo); }
  // The destination is stored as given and not checked, so a link may dangle, loop or be absolute.
  void collegamento(const std::string& relativo, const std::string& destinazione) const {
    fs::create_directories(fs::path(t_ / relativo).parent_path());
    fs::create_symlink(destinazione, t_ / relativo);
  }

 private:
  prove::CartellaTemporanea t_;
};

config::Sorgente sorgente(const std::string& percorso, V escludi = {}) {
  config::Sorgente s;
  s.nome = "prova";
  s.percorso = percorso;
  s.escludi = std::move(escludi);
  return s;
}

// With the defaults no configured exclusion is set, so just the built-in ones apply.
EsitoScansione scansiona(const std::string& percorso, V escludi = {}, V cartelle = {}, V file = {}) {
  config::Config c;
  c.esclusi.cartelle = std::move(cartelle);
  c.esclusi.file = std::move(file);
  return scansiona_sorgente(c, sorgente(percorso, std::move(escludi)));
}

EsitoScansione scansiona_elenco(const std::string& percorso, V solo_file, V escludi = {}) {
  config::Config c;
  c.esclusi.cartelle = {"node_modules"};
  c.esclusi.file = {"*.txt"};
  config::Sorgente s = sorgente(percorso, std::move(escludi));
  s.soloFile = std::move(solo_file);
  return scansiona_sorgente(c, s);
}

// Keeps the order in which e.file iterates and does not sort, so comparing the result with a list
// checks the order of the keys too.
V chiavi(const EsitoScansione& e) {
  V r;
  for (const auto& [k, _] : e.file) r.push_back(k);
  return r;
}

// For messages whose order depends on how the file system lists a folder.
V ordinati(V v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A set makes the comparison independent of order but would hide a link recorded twice, so the
// number of links has to be checked separately.
std::set<std::pair<std::string, std::string>> collegamenti(const EsitoScansione& e) {
  std::set<std::pair<std::string, std::string>> r;
  for (const stato::Collegamento& c : e.collegamenti) r.emplace(c.rel, c.destinazione);
  return r;
}

// Takes the expected message from the platform layer, so the tests do not spell out the system's
// wording for each errno.
std::string testo(int numero) { return pf::errore_sistema(numero).testo; }

TEST(Scansione, EsclusioniIncorporateGlobaliEDellaSorgente) {
  struct Caso {
    const char* nome;
    V escludi, cartelle, file;
    V albero;  // files to create
    V tenuti;  // what the scan keeps, in byte order
  };
  const Caso casi[] = {
      {"incorporate",
       {},
       {},
       {},
       {"Cache/a.txt", "x/cache/b.txt", "x/y/CACHE/c.txt", "node_modules/m.js", "d/.Venv/e", "d/Code Cache/f",
        "cache", "Cache2/g", "~$report.docx", "Thumbs.db", "thumbs.DB", "DESKTOP.INI", "a.tmp", "s/x.TMP",
        "r.txt.tarvo-temp", "s/r.docx.tarvo-temp", "l.lock.tmp", ".DS_Store", "tenuto.txt", "src/main.cpp"},
       {"Cache2/g", "cache", "src/main.cpp", "tenuto.txt"}},
      {"cartelle globali: nomi, non modelli, mai file",
       {},
       {"Build", "dist*"},
       {},
       {"build/o.o", "a/BUILD/p.o", "f/build", "dist1/x", "dist*/y", "a/DIST*/z", "Build2/w"},
       {"Build2/w", "dist1/x", "f/build"}},
      {"file globali: sul nome solo, mai cartelle",
       {},
       {},
       {"*.bak", "file(1).txt"},
       {"a.BAK", "d/e/b.bak", "x.bak/f.txt", "k.txt", "q/file(1).txt", "q/file1.txt"},
       {"k.txt", "q/file1.txt", "x.bak/f.txt"}},
      {"della sorgente: sul percorso relativo",
       {"build", "**/gen", "out/", "docs\\old", "*.log", "**.tmp2", "a?b"},
       {},
       {},
       {"build/x", "BUILD.txt", "src/build/y", "src/gen/z", "gen/top", "out/o", "outer/o", "docs/old/v",
        "docs/Old/w", "docs/new/v", "x.log", "a/x.log", "q.tmp2", "a/b/q.tmp2", "a_b", "a/b/c", "aab", "aaab"},
       {"BUILD.txt", "a/b/c", "a/x.log", "aaab", "docs/new/v", "gen/top", "outer/o", "src/build/y"}},
      {"della sorgente: caratteri letterali",
       {"file(1).txt", "a+b", "build\\", "[x].md"},
       {},
       {},
       {"file(1).txt", "file1.txt", "a+b", "aab", "aaab", "Build/z", "src/build", "[x].md", "x.md"},
       {"aaab", "aab", "file1.txt", "src/build", "x.md"}},
  };
  for (const Caso& c : casi) {
    // A new tree for each case, so that files from one case cannot show up in the next.
    Albero a;
    for (const std::string& f : c.albero) a.file(f);
    EsitoScansione e = scansiona(a.radice(), c.escludi, c.cartelle, c.file);
    EXPECT_EQ(chiavi(e), c.tenuti) << c.nome;
    EXPECT_TRUE(e.collegamenti.empty()) << c.nome;
    // An excluded entry leaves no message: exclusion is not a read failure.
    EXPECT_TRUE(e.nonLeggibili.empty()) << c.nome;
  }
}

TEST(Scansione, DimensioneETempoDiOgniFile) {
  Albero a;
  a.file("vuoto", "");
  a.file("d/cinque.bin", "12345");
  auto e = scansiona(a.radice());
  ASSERT_EQ(chiavi(e), (V{"d/cinque.bin", "vuoto"}));
  const FileTrovato& f = e.file.at("d/cinque.bin");
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(e.file.at("vuoto").size, 0u);
  // Converts the file clock to system time and drops the fraction below a millisecond, which is
  // the precision the scan keeps.
  auto atteso = std::chrono::time_point_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(a / "d/cinque.bin")));
  EXPECT_EQ(f.mtimeMs, atteso.time_since_epoch().count());
  // A scan reads metadata alone, so the hash and the upload time stay unset.
  EXPECT_FALSE(f.sha256);
  EXPECT_FALSE(f.caricatoIl);
  // The file on the machine, as the platform names it.
  auto m = pf::sistema().metadati(a / "d/cinque.bin");
  ASSERT_TRUE(m);
  EXPECT_EQ(f.dispositivo, m->dispositivo);
  EXPECT_EQ(f.inode, m->inode);
  // Two separate files must differ here, which rules out a constant or an inode copied from the
  // parent folder.
  EXPECT_NE(f.inode, e.file.at("vuoto").inode);
  // Listed files too.
  auto elencati = scansiona_elenco(a.radice(), {"d/cinque.bin"});
  EXPECT_EQ(elencati.file.at("d/cinque.bin").inode, m->inode);
  EXPECT_EQ(elencati.file.at("d/cinque.bin").dispositivo, m->dispositivo);
}

TEST(Scansione, TempiInMillisecondiMaiPrimaDel1970) {
  struct Caso {
    const char* nome;
    pf::Istante quando;
    int64_t ms;
  };
  // Times before 1970 become 0 rather than negative: one second before the origin would be -1000
  // ms. Later times lose their fraction without rounding, so 1,999,999 ns gives 1 ms, not 2.
  const Caso casi[] = {
      {"1960", prove::istante(1960, 6, 1), 0},
      {"un secondo prima", prove::istante(1969, 12, 31, 23, 59, 59), 0},
      {"mezzo ms prima", prove::istante(1970, 1, 1) - 500us, 0},
      {"l'origine", prove::istante(1970, 1, 1), 0},
      {"frazione tolta", prove::istante(1970, 1, 1, 0, 0, 0, 1'999'999), 1},
      {"oggi", prove::istante(2023, 11, 14, 22, 13, 20, 123'456'789), 1'700'000'000'123},
  };
  Albero a;
  for (const Caso& c : casi) {
    a.file(c.nome);
    // The case name doubles as the file name, so it must not contain a slash.
    fs::last_write_time(a / c.nome, std::chrono::file_clock::from_sys(c.quando));
  }
  auto e = scansiona(a.radice());
  for (const Caso& c : casi) {
    // Checks the conversion alone and then through the disk, so a failure shows which of the two
    // steps changed the value.
    EXPECT_EQ(millisecondi_dal_1970(c.quando), c.ms) << c.nome;
    ASSERT_TRUE(e.file.count(c.nome)) << c.nome;
    EXPECT_EQ(e.file.at(c.nome).mtimeMs, c.ms) << c.nome;
  }
}

TEST(Scansione, ChiaviInOrdineDiByte) {
  Albero a;
  for (const char* f : {"é.txt", "a.txt", "dir/x", "B.txt", "_", "dir.x", "Z", "dir-x", "dir/A"}) a.file(f);
  // The whole path is compared byte by byte, not folder by folder: "-" (0x2D), "." (0x2E) and "/"
  // (0x2F) put dir-x and dir.x before dir/A. Capitals come before "_", which comes before small
  // letters, and "é" is last because its UTF-8 form starts with 0xC3.
  EXPECT_EQ(chiavi(scansiona(a.radice())), (V{"B.txt", "Z", "_", "a.txt", "dir-x", "dir.x", "dir/A", "dir/x", "é.txt"}));
}

TEST(Scansione, CollegamentiRegistratiMaiSeguiti) {
  Albero a;
  a.file("dati/f.txt");
  a.collegamento("al-file", "dati/f.txt");
  a.collegamento("alla-cartella", a / "dati");
  a.collegamento("nel-nulla", "manca/del/tutto");
  a.collegamento("giro-a", "giro-b");
  a.collegamento("giro-b", "giro-a");
  // Following this link would lead back to the root and walk the tree again without end.
  a.collegamento("dati/su", "..");
  a.collegamento("dati/fuori", "/");
  // The link's own name is valid, so it is recorded; only the bad byte in its destination is
  // replaced, by U+FFFD.
  a.collegamento("strano", "t\xff.txt");
  a.collegamento("node_modules/dentro", "..");  // inside an excluded folder: never met
  auto e = scansiona(a.radice());
  EXPECT_EQ(chiavi(e), V{"dati/f.txt"});
  EXPECT_EQ(collegamenti(e), (std::set<std::pair<std::string, std::string>>{
                                 {"al-file", "dati/f.txt"},
                                 {"alla-cartella", a / "dati"},
                                 {"nel-nulla", "manca/del/tutto"},
                                 {"giro-a", "giro-b"},
                                 {"giro-b", "giro-a"},
                                 {"dati/su", ".."},
                                 {"dati/fuori", "/"},
                                 {"strano", "t\xEF\xBF\xBD.txt"},
                             }));
  // The set above would merge duplicates, so the count shows that each link was recorded once.
  EXPECT_EQ(e.collegamenti.size(), 8u);
  EXPECT_TRUE(e.nonLeggibili.empty());
}

TEST(Scansione, FifoESocketSaltatiSenzaAttesa) {
  Albero a;
  a.file("d/f.txt");
  // Opening a FIFO for reading blocks until a writer appears, so a scan that opened it would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo((a / "d/tubo").c_str(), 0600), 0);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un indirizzo{};
  indirizzo.sun_family = AF_UNIX;
  std::string presa = a / "d/presa";
  // sun_path has a fixed size; the strict comparison leaves room for the final null that the copy
  // below includes.
  ASSERT_LT(presa.size(), sizeof indirizzo.sun_path);
  std::memcpy(indirizzo.sun_path, presa.c_str(), presa.size() + 1);
  // Binding is what creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&indirizzo), sizeof indirizzo), 0) << std::strerror(errno);
  auto e = scansiona(a.radice());
  ::close(fd);
  EXPECT_EQ(chiavi(e), V{"d/f.txt"});
  EXPECT_TRUE(e.nonLeggibili.empty());
  EXPECT_TRUE(e.collegamenti.empty());
}

TEST(Scansione, NomiNonUtf8SegnalatiENonTenuti) {
  Albero a;
  a.file("buono.txt");
  a.file("n\xff.txt");
  a.file("c\xfe/dentro.txt");  // a folder so named is not walked
  a.file("ok/e\xe9.txt");      // Latin-1, not UTF-8
  a.file("x\xff.tmp");         // excluded whatever its name
  // Gets no message in spite of its name: a FIFO is skipped for its type, not reported for its
  // bytes.
  ASSERT_EQ(::mkfifo((a / "t\xff").c_str(), 0600), 0);
  auto e = scansiona(a.radice());
  EXPECT_EQ(chiavi(e), V{"buono.txt"});
  // Written out in full, so that the wording and the number 84 (EILSEQ on Linux) are pinned and
  // cannot change unnoticed together with the platform layer.
  const std::string eilseq = "Invalid or incomplete multibyte or wide character (os error 84)";
  EXPECT_EQ(pf::errore_nome_non_valido().testo, eilseq);
  // The folder with the bad name gives one line for itself and none for the file inside it. Bad
  // bytes appear as U+FFFD, which keeps the messages valid UTF-8.
  EXPECT_EQ(ordinati(e.nonLeggibili), (V{
                                          "c\xEF\xBF\xBD: " + eilseq,
                                          "n\xEF\xBF\xBD.txt: " + eilseq,
                                          "ok/e\xEF\xBF\xBD.txt: " + eilseq,
                                      }));
}

TEST(Scansione, RadiceDaTildeEMancante) {
  Albero a;
  a.file("progetto/f.txt");
  prove::PiattaformaFinta finta;
  // Makes the tree the profile folder, which is where "~" has to lead.
  finta.cartelle[pf::CartellaNota::Profilo] = a.radice();
  pf::Sostituto sostituto(finta);
  EXPECT_EQ(chiavi(scansiona("~/progetto")), V{"f.txt"});
  // A slash at the end of the root must not change the keys.
  EXPECT_EQ(chiavi(scansiona(a.radice() + "/progetto/")), V{"f.txt"});

  ASSERT_EQ(::mkfifo((a / "tubo").c_str(), 0600), 0);
  struct Caso {
    std::string percorso;
    std::string atteso;
  };
  // Failures of the root itself are reported under ".". An empty path counts as missing and does
  // not fall back to the current folder.
  const Caso casi[] = {
      {a / "manca", ".: " + testo(ENOENT)},
      {a / "progetto/f.txt", ".: " + testo(ENOTDIR)},
      {a / "tubo", ".: " + testo(ENOTDIR)},  // never opened for reading: no wait for a writer
      {"", ".: " + testo(ENOENT)},
  };
  for (const Caso& c : casi) {
    auto e = scansiona(c.percorso);
    EXPECT_TRUE(e.file.empty()) << c.percorso;
    EXPECT_EQ(e.nonLeggibili, V{c.atteso}) << c.percorso;
  }
}

// The real file system with scripted failures: folders whose listing cannot
// start, entries whose metadata vanish, links that cannot be read, and
// folders given another folder's identity.
class PiattaformaScansione : public pf::Piattaforma {
 public:
  // This set and the other path collections here hold full paths, matched exactly against the
  // folder path and entry name joined by pf::unisci.
  std::set<std::string> non_elencabili;
  // Folders whose listing ends on an I/O error after its first entry (in
  // name order).
  std::set<std::string> interrotte;
  std::set<std::string> spariti;  // entries whose metadata can no longer be read
  std::set<std::string> negati;   // entries whose metadata are refused (EACCES)
  bool collegamenti_illeggibili = false;
  std::map<std::string, std::string> stessa_identita;  // folder -> folder whose identity it shows
  // Shows every inode as 0, the value that stands for an unknown identity.
  bool inode_ignoti = false;

  // Does the real listing first and then alters its entries, so whatever is not scripted behaves
  // as on disk. A folder in non_elencabili fails before that, with no entries at all.
  pf::Esito<std::vector<pf::VoceCartella>> elenca_cartella(const std::string& percorso,
                                                           std::optional<pf::ErroreSistema>* interrotto) override {
    if (non_elencabili.count(percorso)) return fallimento(pf::errore_sistema(EACCES));
    auto voci = Piattaforma::elenca_cartella(percorso, interrotto);
    if (!voci) return voci;
    // Returns entries and an error together: a folder with 1.txt, 2.txt and 3.txt gives 1.txt plus
    // EIO. Sorting first makes the surviving entry predictable.
    if (interrotte.count(percorso)) {
      std::vector<pf::VoceCartella>& v = voci.valore();
      std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) { return x.nome < y.nome; });
      // The minimum keeps an empty folder empty, where a plain resize to 1 would add a blank
      // entry.
      v.resize(std::min<std::size_t>(v.size(), 1));
      if (interrotto != nullptr) *interrotto = pf::errore_sistema(EIO);
    }
    for (pf::VoceCartella& v : voci.valore()) {
      std::string pieno = pf::unisci(percorso, v.nome);
      // The entry stays in the list and carries its own error, as when a name can be listed but
      // its metadata cannot be read.
      if (spariti.count(pieno)) v.errore = pf::errore_sistema(ENOENT);
      if (negati.count(pieno)) v.errore = pf::errore_sistema(EACCES);
      if (auto it = stessa_identita.find(pieno); it != stessa_identita.end()) {
        // Uses the base class to get the real identity of the other folder. That folder must
        // exist, because the result is used without a check.
        auto m = Piattaforma::metadati(it->second);
        v.dispositivo = m->dispositivo;
        v.inode = m->inode;
      }
      // Comes after the borrowed identity so that it wins over it: with inode_ignoti set, even a
      // scripted twin looks unknown.
      if (inode_ignoti) v.inode = 0;
    }
    return voci;
  }
  pf::Esito<pf::Metadati> metadati(const std::string& percorso) override {
    auto m = Piattaforma::metadati(percorso);
    // Hides the inode here as well, so that listing and direct lookup agree.
    if (m && inode_ignoti) m->inode = 0;
    return m;
  }
  pf::Esito<std::string> leggi_collegamento(const std::string& percorso) override {
    if (collegamenti_illeggibili) return fallimento(pf::errore_sistema(EACCES));
    return Piattaforma::leggi_collegamento(percorso);
  }
};

// What the scan could not read is reported, and what it could not learn
// (a folder it could not list, or list to its end, an entry it could not
// look at) is named in nonLetti: what was stored there is unknown, not gone.
// What vanished meanwhile is gone.
TEST(Scansione, CartelleIlleggibiliEVociSparite) {
  Albero a;
  for (const char* f : {"a/x.txt", "a/secret/s.txt", "a/secret/sotto/t.txt", "a/sparito.txt", "a/negato",
                        "b/y.txt", "c/1.txt", "c/2.txt", "c/3.txt", "z.txt"}) {
    a.file(f);
  }
  a.cartella("a/sparita");
  PiattaformaScansione finta;
  finta.non_elencabili = {a / "a/secret"};
  finta.spariti = {a / "a/sparito.txt", a / "a/sparita"};
  finta.negati = {a / "a/negato"};
  finta.interrotte = {a / "c"};
  pf::Sostituto sostituto(finta);
  auto e = scansiona(a.radice());
  // c/1.txt is kept although the listing of its folder broke off: what was read before the error
  // still counts.
  EXPECT_EQ(chiavi(e), (V{"a/x.txt", "b/y.txt", "c/1.txt", "z.txt"}));
  EXPECT_EQ(ordinati(e.nonLeggibili), (V{"a/negato: " + testo(EACCES), "a/secret: " + testo(EACCES),
                                         "a/sparita: " + testo(ENOENT), "a/sparito.txt: " + testo(ENOENT),
                                         "c: " + testo(EIO)}));
  // Compared without sorting, so the scan itself must give these in byte order. The two entries
  // that failed with ENOENT are absent, although both have a message above.
  EXPECT_EQ(e.nonLetti, (V{"a/negato", "a/secret", "c"}));

  // The substitute is still in place, so changing the object changes what the next scan sees.
  finta.non_elencabili = {a.radice()};
  e = scansiona(a.radice());
  EXPECT_TRUE(e.file.empty());
  EXPECT_EQ(e.nonLeggibili, V{".: " + testo(EACCES)});
  // The empty string is the root's relative path and covers the whole tree; sotto_uno_di treats it
  // the same way.
  EXPECT_EQ(e.nonLetti, V{""});

  // A root that vanished is unknown too: its files are not taken for gone.
  e = scansiona(a / "manca");
  EXPECT_EQ(e.nonLeggibili, V{".: " + testo(ENOENT)});
  EXPECT_EQ(e.nonLetti, V{""});
  EXPECT_TRUE(scansiona(a / "b").nonLetti.empty());
}

TEST(Scansione, SottoUnoDi) {
  struct Caso {
    const char* rel;
    V percorsi;
    bool sotto;
  };
  // A match needs whole path components: "a/b" covers itself and a/b/c.txt but not a/bc/d. An
  // empty string in the list covers everything, while an empty list covers nothing. The lists are
  // in byte order, as nonLetti is.
  const Caso casi[] = {
      {"a/b/c.txt", {"a"}, true},       {"a/b/c.txt", {"a/b"}, true},   {"a/b", {"a/b"}, true},
      {"a/bc/d", {"a/b"}, false},       {"a.txt", {"a"}, false},        {"ab/c", {"a"}, false},
      {"x/y", {"", "q"}, true},         {"x/y", {}, false},             {"a/b/c", {"a/b/c/d"}, false},
      {"z/1", {"a", "m/n", "z"}, true}, {"m/n/o/p", {"a", "m/n", "z"}, true},
  };
  for (const Caso& c : casi) EXPECT_EQ(sotto_uno_di(c.rel, c.percorsi), c.sotto) << c.rel;
}

TEST(Scansione, CollegamentoIlleggibileLasciatoSenzaTraccia) {
  Albero a;
  a.file("f.txt");
  a.collegamento("l", "f.txt");
  PiattaformaScansione finta;
  // Makes reading the destination fail while the entry itself can still be looked at, so this is
  // not the case of an entry whose metadata are refused.
  finta.collegamenti_illeggibili = true;
  pf::Sostituto sostituto(finta);
  auto e = scansiona(a.radice());
  EXPECT_EQ(chiavi(e), V{"f.txt"});
  EXPECT_TRUE(e.collegamenti.empty());
  EXPECT_TRUE(e.nonLeggibili.empty());
}

TEST(Scansione, CartellaGiaPercorsaNonRipercorsa) {
  Albero a;
  for (const char* f : {"uno/f.txt", "due/g.txt", "specchio/h.txt", "gemello/k.txt"}) a.file(f);
  struct Caso {
    const char* nome;
    std::map<std::string, std::string> identita;
    bool inode_ignoti;
    // Empty does not mean that nothing is kept: it marks the case where the result depends on the
    // listing order and is checked separately below.
    V tenuti;
  };
  // Device and inode together identify a folder. In the first case specchio looks like the root,
  // already being walked, so h.txt is not reached. In the last the same twin has inode 0, and
  // unknown identities must not be taken for equal, or real folders would be lost.
  const Caso casi[] = {
      {"come la radice (un bind mount di un antenato)",
       {{a / "specchio", a.radice()}},
       false,
       {"due/g.txt", "gemello/k.txt", "uno/f.txt"}},
      {"due sorelle: la seconda incontrata non si percorre", {{a / "gemello", a / "uno"}}, false, {}},
      {"inode sconosciuti: si percorre tutto",
       {{a / "specchio", a.radice()}},
       true,
       {"due/g.txt", "gemello/k.txt", "specchio/h.txt", "uno/f.txt"}},
  };
  for (const Caso& c : casi) {
    PiattaformaScansione finta;
    finta.stessa_identita = c.identita;
    finta.inode_ignoti = c.inode_ignoti;
    pf::Sostituto sostituto(finta);
    auto e = scansiona(a.radice());
    if (c.tenuti.empty()) {
      // Which of the two is met first is the listing's order.
      EXPECT_EQ(e.file.size(), 3u) << c.nome;
      EXPECT_TRUE(e.file.count("due/g.txt") && e.file.count("specchio/h.txt")) << c.nome;
      // Each count is 0 or 1, so being different means that exactly one of the twins was walked.
      EXPECT_NE(e.file.count("uno/f.txt"), e.file.count("gemello/k.txt")) << c.nome;
    } else {
      EXPECT_EQ(chiavi(e), c.tenuti) << c.nome;
    }
    // Passing over a folder already walked is normal and leaves no message.
    EXPECT_TRUE(e.nonLeggibili.empty()) << c.nome;
  }
}

TEST(Scansione, SoloFileElencati) {
  Albero a;
  a.file("x/y.txt", "yy");
  a.file("a.txt", "aaa");
  a.file("Thumbs.db");
  a.file("node_modules/m.js");
  a.cartella("d");
  ASSERT_EQ(::mkfifo((a / "tubo").c_str(), 0600), 0);
  a.collegamento("l", "a.txt");
  a.collegamento("l-d", "d");
  a.collegamento("giro", "giro");
  a.collegamento("rotto", "manca");
  fs::create_directories(a / "sorgente");
  a.file("fuori.txt");
  a.collegamento("sorgente/dentro", "..");
  // The first two entries reduce to the same key, x/y.txt, and must give one file. The rest cover
  // links, things that are not regular files, missing paths and entries that are not plain
  // relative paths. The explicit length 7 keeps the embedded null, which would otherwise end the
  // string at a.txt.
  V voci = {"x\\y.txt", "x/y.txt", "a.txt",   "Thumbs.db",    "node_modules/m.js", "manca.txt",
            "d",        "tubo",    "l",       "l-d",          "giro",              "rotto",
            "",         "/etc/hostname", "\\etc\\hostname", "x/../a.txt",   "./a.txt",   "x//y.txt",
            "x/",       "a.txt/oltre",   std::string("a.txt\0x", 7), "sorgente/../fuori.txt"};
  auto e = scansiona_elenco(a.radice(), voci, {"a.txt"});
  // No exclusion applies, not even the built-in ones; links are followed.
  EXPECT_EQ(chiavi(e), (V{"Thumbs.db", "a.txt", "l", "node_modules/m.js", "x/y.txt"}));
  EXPECT_EQ(e.file.at("x/y.txt").size, 2u);
  // Three bytes is the size of a.txt: a followed link takes its target's metadata but keeps its
  // own path as key.
  EXPECT_EQ(e.file.at("l").size, 3u);
  // Only the link that points to itself is reported. The missing file, the dangling link, the
  // folder, the FIFO and the malformed entries are left out without a message.
  EXPECT_EQ(e.nonLeggibili, V{"giro: " + testo(ELOOP)});
  EXPECT_TRUE(e.collegamenti.empty());

  // Through a link in the source, a listed path reaches outside: it is the
  // user's own list, read as it stands.
  EXPECT_EQ(chiavi(scansiona_elenco(a / "sorgente", {"dentro/fuori.txt"})), V{"dentro/fuori.txt"});

  // An empty list means no files at all; it does not fall back to walking the tree, as happens
  // when soloFile is not set.
  EXPECT_TRUE(chiavi(scansiona_elenco(a.radice(), {})).empty());
  EXPECT_TRUE(chiavi(scansiona_elenco(a / "manca", {"a.txt"})).empty());
  auto vuota = scansiona_elenco("", {"a.txt", "x/y.txt"});
  EXPECT_TRUE(vuota.file.empty());
  // Unlike a walk, which reports an empty root under ".", a listed scan of an empty root gives no
  // message.
  EXPECT_TRUE(vuota.nonLeggibili.empty());
}

TEST(Scansione, SoloFileVoceIlleggibile) {
  Albero a;
  a.file("chiuso/f.txt");
  class Finta : public pf::Piattaforma {
   public:
    std::string negata;
    // Refuses one exact path and leaves the rest to the real platform, so manca.txt below still
    // fails as truly missing.
    pf::Esito<pf::Metadati> metadati(const std::string& percorso) override {
      if (percorso == negata) return fallimento(pf::errore_sistema(EACCES));
      return Piattaforma::metadati(percorso);
    }
  } finta;
  finta.negata = a / "chiuso/f.txt";
  pf::Sostituto sostituto(finta);
  auto e = scansiona_elenco(a.radice(), {"chiuso\\f.txt", "manca.txt"});
  EXPECT_TRUE(e.file.empty());
  // The message and nonLetti use the key with forward slashes, not the entry as written. manca.txt
  // appears in neither, because a missing file is known to be gone while a refused one is unknown.
  EXPECT_EQ(e.nonLeggibili, V{"chiuso/f.txt: " + testo(EACCES)});
  EXPECT_EQ(e.nonLetti, V{"chiuso/f.txt"});
}

TEST(Scansione, ChiaveSoloFile) {
  struct Caso {
    std::string voce;
    std::optional<std::string> chiave;
  };
  // Backslashes become slashes before the checks, so "\etc" is refused as absolute and "..\x" as
  // climbing out. Empty, "." and ".." components are refused only when they are the whole
  // component: "..a/b.." and " /. " pass unchanged. An embedded null is refused too.
  const Caso casi[] = {
      {"a.txt", "a.txt"},
      {"x\\y.txt", "x/y.txt"},
      {"x/y\\z", "x/y/z"},
      {"..a/b..", "..a/b.."},
      {" /. ", " /. "},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc", std::nullopt},
      {"a//b", std::nullopt},
      {"a\\\\b", std::nullopt},
      {"a/", std::nullopt},
      {".", std::nullopt},
      {"./a", std::nullopt},
      {"a/./b", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"..\\x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Caso& c : casi) EXPECT_EQ(chiave_solo_file(c.voce), c.chiave) << c.voce;
}

TEST(Scansione, TestoDestinazione) {
  struct Caso {
    const char* grezzo;
    pf::Forma forma;
    const char* testo;
  };
  const Caso casi[] = {
      {"\\??\\C:\\Users\\me", pf::Forma::Windows, "C:\\Users\\me"},
      {"\\??\\UNC\\srv\\x", pf::Forma::Windows, "UNC\\srv\\x"},
      {"..\\rel", pf::Forma::Windows, "..\\rel"},
      {"\\??\\x", pf::Forma::Posix, "\\??\\x"},
      {"/abs/t\xff", pf::Forma::Posix, "/abs/t\xEF\xBF\xBD"},
      {"", pf::Forma::Posix, ""},
  };
  for (const Caso& c : casi) EXPECT_EQ(testo_destinazione(c.grezzo, c.forma), c.testo) << c.grezzo;
}

}  // namespace
}  // namespace motore::scansione
