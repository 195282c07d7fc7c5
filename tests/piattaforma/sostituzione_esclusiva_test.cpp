// What a restore asks of the file system: a replacement whose temporary
// sibling is always a new file, the time given to it, the kinds of entries
// without following links, links made with their exact text.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "piattaforma/linux/catena.hpp"
#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;

// For its lifetime, temporary files of a fixed name are made the way of file
// systems without unnamed files: under a random name, then moved.
class SenzaFileSenzaNome {
 public:
  SenzaFileSenzaNome() { linux_interno::file_senza_nome = false; }
  ~SenzaFileSenzaNome() { linux_interno::file_senza_nome = true; }
};

// The names in a folder, sorted.
std::vector<std::string> nomi_in(const std::string& cartella) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(cartella)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

OpzioniFile esclusiva() {
  OpzioniFile o;
  o.nome_esatto = true;
  o.sincronizza_cartella = false;
  return o;
}

Esito<void> sostituisci(const std::string& f, const std::string& tmp, std::string_view dati, OpzioniFile o) {
  return sistema().sostituisci_file(f, tmp, dati, o);
}

TEST(SostituzioneEsclusiva, IlTemporaneoENuovo) {
  prove::CartellaTemporanea t;
  std::string f = t / "f", tmp = t / "f.tarvo-temp";

  // A sibling left behind, with a second name: that other name keeps its
  // content (the old file is unlinked, never emptied in place).
  prove::scrivi(tmp, "avanzo");
  fs::create_hard_link(tmp, t / "altro-nome");
  ASSERT_TRUE(sostituisci(f, tmp, "nuovo", esclusiva()));
  EXPECT_EQ(prove::leggi(f), "nuovo");
  EXPECT_EQ(prove::leggi(t / "altro-nome"), "avanzo");
  EXPECT_FALSE(fs::exists(tmp));

  // A link in its place is removed, its target untouched.
  prove::scrivi(t / "bersaglio", "intatto");
  fs::create_symlink(t / "bersaglio", tmp);
  ASSERT_TRUE(sostituisci(f, tmp, "ancora", esclusiva()));
  EXPECT_EQ(prove::leggi(t / "bersaglio"), "intatto");
  EXPECT_EQ(prove::leggi(f), "ancora");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));

  // A folder in its place is an error; the target stays.
  fs::create_directory(tmp);
  auto r = sostituisci(f, tmp, "mai", esclusiva());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().testo, "file temporaneo " + tmp + ": " + testo_errore(21));
  EXPECT_EQ(prove::leggi(f), "ancora");
  EXPECT_TRUE(fs::is_directory(tmp));

  // One that a live writer holds is left alone.
  {
    auto vivo = sistema().apri_sostituzione(t / "primo", tmp + "2", esclusiva());
    ASSERT_TRUE(vivo);
    ASSERT_TRUE(vivo.valore()->scrivi("in corso"));
    auto altro = sistema().apri_sostituzione(f, tmp + "2", esclusiva());
    ASSERT_FALSE(altro);
    EXPECT_EQ(altro.errore().testo, "file temporaneo " + tmp + "2: " + testo_errore(16));
    ASSERT_TRUE(vivo.valore()->conferma());
    EXPECT_EQ(prove::leggi(t / "primo"), "in corso");
  }

  // New files are private; a given mode is kept exactly.
  fs::remove(f);
  ASSERT_TRUE(sostituisci(f, t / "g.tarvo-temp", "x", esclusiva()));
  EXPECT_EQ(sistema().metadati(f)->permessi, 0600u);
  OpzioniFile modo = esclusiva();
  modo.modo = 0754;
  ASSERT_TRUE(sostituisci(f, t / "g.tarvo-temp", "y", modo));
  EXPECT_EQ(sistema().metadati(f)->permessi, 0754u);

  // A move over a folder fails and leaves no temporary file.
  fs::create_directories(t / "cartella/dentro");
  auto s = sistema().apri_sostituzione(t / "cartella", t / "cartella.tarvo-temp", esclusiva());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s.valore()->scrivi("contenuto"));
  auto c = s.valore()->conferma();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.errore().testo, testo_errore(21));
  s.valore().reset();
  EXPECT_FALSE(fs::exists(t / "cartella.tarvo-temp"));
  EXPECT_TRUE(fs::is_directory(t / "cartella/dentro"));
}

// What a writer that stopped left (killed, or ended by a power cut) is
// taken at once, however young: a writer holds its file locked from before
// the name names it. Only a file that a writer holds is left alone, and the
// error names it. Both ways of making the file: unnamed, then linked; or
// under a name of its own, then moved.
TEST(SostituzioneEsclusiva, UnAvanzoSiPrendeSubito) {
  for (bool senza_nome : {true, false}) {
    SCOPED_TRACE(senza_nome ? "senza nome" : "con un nome provvisorio");
    std::optional<SenzaFileSenzaNome> altra_via;
    if (!senza_nome) altra_via.emplace();
    prove::CartellaTemporanea t;
    std::string f = t / "f", tmp = t / "f.tarvo-temp";
    struct Caso {
      const char* nome;
      std::function<void()> lascia;
    };
    const Caso casi[] = {
        {"appena scritto", [&] { prove::scrivi(tmp, "mezzo file"); }},
        {"vuoto", [&] { prove::scrivi(tmp, ""); }},
        // A clock set back since, or a file system that keeps odd times.
        {"dal futuro",
         [&] {
           prove::scrivi(tmp, "x");
           fs::last_write_time(tmp, fs::file_time_type::clock::now() + std::chrono::hours(1));
         }},
        {"collegamento rotto", [&] { fs::create_symlink("non-esiste", tmp); }},
    };
    for (const Caso& c : casi) {
      SCOPED_TRACE(c.nome);
      c.lascia();
      auto s = sistema().apri_sostituzione(f, tmp, esclusiva());
      ASSERT_TRUE(s) << s.errore().testo;
      ASSERT_TRUE(s.valore()->scrivi(c.nome));
      ASSERT_TRUE(s.valore()->conferma());
      EXPECT_EQ(prove::leggi(f), c.nome);
      EXPECT_EQ(nomi_in(t.percorso()), std::vector<std::string>{"f"});
    }

    // One that a writer holds (a lock on it, as a writer keeps until its
    // move) stays, whatever its age.
    prove::scrivi(tmp, "di un altro");
    fs::last_write_time(tmp, fs::file_time_type::clock::now() - std::chrono::hours(1));
    {
      auto tenuto = sistema().blocca_file(tmp);
      ASSERT_TRUE(tenuto);
      auto s = sistema().apri_sostituzione(f, tmp, esclusiva());
      ASSERT_FALSE(s);
      EXPECT_EQ(s.errore().numero, 16);
      EXPECT_EQ(s.errore().testo, "file temporaneo " + tmp + ": " + testo_errore(16));
      EXPECT_EQ(prove::leggi(tmp), "di un altro");
    }
    // Its writer gone, it is a leftover like any other.
    ASSERT_TRUE(sostituisci(f, tmp, "dopo", esclusiva()));
    EXPECT_EQ(prove::leggi(f), "dopo");
    EXPECT_EQ(nomi_in(t.percorso()), std::vector<std::string>{"f"});
  }
}

// A writer whose temporary name came to name another file moves nothing.
TEST(SostituzioneEsclusiva, IlFileDiUnAltroScrittoreResta) {
  prove::CartellaTemporanea t;
  std::string f = t / "f", tmp = t / "f.tarvo-temp";
  auto a = sistema().apri_sostituzione(f, tmp, esclusiva());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a.valore()->scrivi("contenuto verificato di A"));
  fs::remove(tmp);
  prove::scrivi(tmp, "B, a metà");
  auto c = a.valore()->conferma();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.errore().testo, "il file temporaneo " + tmp + " è stato tolto o sostituito da un altro: non spostato");
  a.valore().reset();
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(prove::leggi(tmp), "B, a metà");

  // Gone altogether: nothing moved either.
  fs::remove(tmp);
  auto b = sistema().apri_sostituzione(f, tmp, esclusiva());
  ASSERT_TRUE(b);
  fs::remove(tmp);
  EXPECT_FALSE(b.valore()->conferma());
  EXPECT_FALSE(fs::exists(f));
}

void molti_scrittori();

// Many writers of one destination at once: each either gives way (EBUSY)
// or moves its own file, whole. Half of them give their file an old time
// before the move, as a restore does, so a held file that looks old is
// still never taken.
TEST(SostituzioneEsclusiva, MoltiScrittoriNonSiScambianoIFile) {
  for (bool senza_nome : {true, false}) {
    SCOPED_TRACE(senza_nome ? "senza nome" : "con un nome provvisorio");
    std::optional<SenzaFileSenzaNome> altra_via;
    if (!senza_nome) altra_via.emplace();
    molti_scrittori();
  }
}

void molti_scrittori() {
  prove::CartellaTemporanea t;
  std::string f = t / "a", tmp = f + ".tarvo-temp";
  constexpr int FILI = 12, GIRI = 6000;
  std::atomic<int> riusciti{0};
  std::mutex guardia;
  std::vector<std::string> guasti;
  auto guasto = [&](std::string testo) {
    std::lock_guard<std::mutex> g(guardia);
    if (guasti.size() < 5) guasti.push_back(std::move(testo));
  };
  std::vector<std::thread> fili;
  for (int k = 0; k < FILI; ++k) {
    fili.emplace_back([&, k] {
      for (int i = 0; i < GIRI; ++i) {
        auto s = sistema().apri_sostituzione(f, tmp, esclusiva());
        if (!s) {
          if (s.errore().numero != 16) guasto("apertura: " + s.errore().testo);
          continue;
        }
        std::string mio = "scrittore " + std::to_string(k) + " giro " + std::to_string(i);
        if (!s.valore()->scrivi(mio)) guasto("scrittura");
        if (i % 2 == 1) (void)s.valore()->imposta_modificato(prove::istante(2020, 1, 1));
        if (auto c = s.valore()->conferma(); !c) {
          guasto("conferma: " + c.errore().testo);
        } else {
          riusciti.fetch_add(1);
        }
      }
    });
  }
  for (auto& filo : fili) filo.join();
  EXPECT_TRUE(guasti.empty()) << guasti.front();
  EXPECT_GT(riusciti.load(), 0);
  EXPECT_TRUE(prove::leggi(f).starts_with("scrittore ")) << prove::leggi(f);
  EXPECT_EQ(nomi_in(t.percorso()), std::vector<std::string>{"a"});
}

// With senza_sostituire the move never replaces a file or folder; a
// broken link counts as nothing.
TEST(SostituzioneEsclusiva, SenzaSostituire) {
  prove::CartellaTemporanea t;
  prove::scrivi(t / "file", "del proprietario");
  fs::create_directory(t / "cartella");
  fs::create_symlink(t / "file", t / "al-file");
  fs::create_symlink("non-esiste", t / "rotto");
  struct Caso {
    const char* nome;
    bool spostato;
  };
  for (const Caso& c : {Caso{"nuovo", true}, Caso{"file", false}, Caso{"cartella", false}, Caso{"al-file", false},
                        Caso{"rotto", true}}) {
    OpzioniFile o = esclusiva();
    o.senza_sostituire = true;
    std::string bersaglio = t / c.nome;
    auto s = sistema().apri_sostituzione(bersaglio, bersaglio + ".tarvo-temp", o);
    ASSERT_TRUE(s) << c.nome;
    ASSERT_TRUE(s.valore()->scrivi("ripristinato"));
    auto r = s.valore()->conferma();
    s.valore().reset();
    EXPECT_EQ(r.ok(), c.spostato) << c.nome;
    if (!r) {
      EXPECT_TRUE(esiste_gia(r.errore())) << c.nome << ": " << r.errore().testo;
    } else {
      EXPECT_EQ(prove::leggi(bersaglio), "ripristinato") << c.nome;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(bersaglio + ".tarvo-temp"))) << c.nome;
  }
  EXPECT_EQ(prove::leggi(t / "file"), "del proprietario");
  EXPECT_TRUE(fs::is_symlink(t / "al-file"));
  EXPECT_FALSE(fs::is_symlink(t / "rotto"));
  EXPECT_FALSE(esiste_gia(errore_sistema(2)));
}

TEST(SostituzioneEsclusiva, NomeTroppoLungo) {
  prove::CartellaTemporanea t;
  std::string nome(250, 'n');
  auto r = sistema().apri_sostituzione(t / nome, t / (nome + ".tarvo-temp"), esclusiva());
  ASSERT_FALSE(r);
  EXPECT_TRUE(nome_troppo_lungo(r.errore()));
  EXPECT_FALSE(nome_troppo_lungo(errore_sistema(2)));
}

TEST(SostituzioneEsclusiva, TempoDiModifica) {
  prove::CartellaTemporanea t;
  std::string f = t / "f";
  using namespace std::chrono;
  for (Istante quando : {prove::istante(2024, 2, 29, 12, 30, 45, 123'000'000), Istante{milliseconds{-1500}},
                         Istante{nanoseconds{0}}}) {
    auto s = sistema().apri_sostituzione(f, f + ".tarvo-temp", esclusiva());
    ASSERT_TRUE(s);
    ASSERT_TRUE(s.valore()->scrivi("dati"));
    ASSERT_TRUE(s.valore()->imposta_modificato(quando));
    ASSERT_TRUE(s.valore()->conferma());
    EXPECT_EQ(sistema().metadati(f)->modificato, quando);
  }
}

TEST(TipoElemento, SenzaSeguireICollegamenti) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "file", "x");
  fs::create_directory(t / "cartella");
  fs::create_symlink("non-esiste", t / "rotto");
  fs::create_symlink("cartella", t / "alla-cartella");
  EXPECT_EQ(*s.tipo_elemento(t / "file"), TipoElemento::File);
  EXPECT_EQ(*s.tipo_elemento(t / "cartella"), TipoElemento::Cartella);
  EXPECT_EQ(*s.tipo_elemento(t / "rotto"), TipoElemento::Collegamento);
  EXPECT_EQ(*s.tipo_elemento(t / "alla-cartella"), TipoElemento::Collegamento);
  auto mancante = s.tipo_elemento(t / "niente");
  ASSERT_FALSE(mancante);
  EXPECT_TRUE(mancante.errore().mancante);
  auto sotto_file = s.tipo_elemento(t / "file/dentro");
  ASSERT_FALSE(sotto_file);
  EXPECT_FALSE(sotto_file.errore().mancante);
  EXPECT_EQ(s.tipo_elemento(std::string("a\0b", 3)).errore().numero, 22);
}

TEST(CreaCollegamento, TestoEsatto) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  ASSERT_TRUE(s.crea_collegamento(t / "relativo", "../su/giu"));
  ASSERT_TRUE(s.crea_collegamento(t / "assoluto", "/mnt/dati"));
  EXPECT_EQ(fs::read_symlink(t / "relativo"), "../su/giu");
  EXPECT_EQ(fs::read_symlink(t / "assoluto"), "/mnt/dati");
  auto doppio = s.crea_collegamento(t / "relativo", "altro");
  ASSERT_FALSE(doppio);
  EXPECT_EQ(doppio.errore().testo, testo_errore(17));
  EXPECT_EQ(fs::read_symlink(t / "relativo"), "../su/giu");
  EXPECT_EQ(s.crea_collegamento(t / "nul", std::string("a\0b", 3)).errore().numero, 22);
}

}  // namespace
}  // namespace piattaforma

namespace piattaforma {
namespace {

// Below a root folder nothing is made or looked at through a link: the
// root itself is followed, any link under it is refused by name.
class SottoUnaRadice : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(radice_ + "/vera/sotto");
    fs::create_directories(fuori_);
    prove::scrivi(fuori_ + "/esistente", "di fuori");
    fs::create_symlink(fuori_, radice_ + "/link");
    fs::create_symlink(fuori_, radice_ + "/vera/link");
    prove::scrivi(radice_ + "/file", "un file");
    prove::scrivi(radice_ + "/vera/sotto/x", "dentro");
  }

  Esito<void> sostituisci(const std::string& radice, std::string_view rel) {
    auto s = sistema().apri_sostituzione_sotto(radice, rel, "t.tarvo-temp", esclusiva());
    if (!s) return motore::fallimento(std::move(s).errore());
    if (auto w = s.valore()->scrivi("nuovo"); !w) return w;
    return s.valore()->conferma();
  }

  std::map<std::string, std::string> fuori() const {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(fuori_)) {
      r[e.path().lexically_relative(fuori_).string()] = e.is_regular_file() ? prove::leggi(e.path()) : "";
    }
    return r;
  }

  prove::CartellaTemporanea t_;
  std::string radice_ = t_ / "radice";
  std::string fuori_ = t_ / "fuori";
};

TEST_F(SottoUnaRadice, UnCollegamentoSullaStradaERifiutato) {
  struct Caso {
    const char* rel;
    std::string collegamento;  // the link named in the error
  };
  const std::vector<Caso> casi = {
      {"link/esistente", radice_ + "/link"},
      {"link/nuovo/profondo", radice_ + "/link"},
      {"vera/link/esistente", radice_ + "/vera/link"},
  };
  auto& s = sistema();
  for (const Caso& c : casi) {
    std::string atteso = "percorso attraverso un collegamento: " + c.collegamento;
    auto m = s.metadati_sotto(radice_, c.rel);
    ASSERT_FALSE(m) << c.rel;
    EXPECT_TRUE(m.errore().collegamento) << c.rel;
    EXPECT_FALSE(m.errore().mancante) << c.rel;
    EXPECT_EQ(m.errore().testo, atteso);
    auto w = sostituisci(radice_, c.rel);
    ASSERT_FALSE(w) << c.rel;
    EXPECT_TRUE(w.errore().collegamento) << c.rel;
    EXPECT_EQ(w.errore().testo, atteso);
    auto l = s.crea_collegamento_sotto(radice_, c.rel, "/altrove");
    ASSERT_FALSE(l) << c.rel;
    EXPECT_EQ(l.errore().testo, atteso);
  }
  EXPECT_EQ(fuori(), (std::map<std::string, std::string>{{"esistente", "di fuori"}}));

  // The last part may be a link: it is looked at as what it leads to.
  auto ultimo = s.metadati_sotto(radice_, "vera/link");
  ASSERT_TRUE(ultimo);
  EXPECT_EQ(ultimo->tipo, TipoVoce::Cartella);
}

TEST_F(SottoUnaRadice, LaRadiceStessaPuoEssereUnCollegamento) {
  std::string scelta = t_ / "scelta";
  fs::create_symlink(radice_, scelta);
  ASSERT_TRUE(sostituisci(scelta, "vera/sotto/x"));
  EXPECT_EQ(prove::leggi(radice_ + "/vera/sotto/x"), "nuovo");
  auto m = sistema().metadati_sotto(scelta, "vera/sotto/x");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->dimensione, 5u);
  ASSERT_TRUE(sistema().crea_collegamento_sotto(scelta, "vera/nuovo-link", "../x"));
  EXPECT_EQ(fs::read_symlink(radice_ + "/vera/nuovo-link"), "../x");
}

TEST_F(SottoUnaRadice, CartelleMancantiEFileSullaStrada) {
  auto& s = sistema();
  // Missing folders, the root's too, are made private.
  std::string nuova = t_ / "nuova";
  ASSERT_TRUE(sostituisci(nuova, "a/b/c"));
  EXPECT_EQ(prove::leggi(nuova + "/a/b/c"), "nuovo");
  EXPECT_EQ(s.metadati(nuova + "/a/b")->permessi, 0700u);
  ASSERT_TRUE(s.crea_collegamento_sotto(nuova, "d/e", "x"));
  EXPECT_EQ(fs::read_symlink(nuova + "/d/e"), "x");

  // Nothing there: missing, without making anything.
  for (const char* rel : {"manca", "manca/sotto/x"}) {
    auto m = s.metadati_sotto(radice_, rel);
    ASSERT_FALSE(m) << rel;
    EXPECT_TRUE(m.errore().mancante) << rel;
  }
  EXPECT_FALSE(fs::exists(radice_ + "/manca"));
  EXPECT_TRUE(s.metadati_sotto(t_ / "nessuna", "x").errore().mancante);

  // A file where a folder should be: EEXIST for the folder that would hold
  // the file (as making it says), ENOTDIR deeper and for a link.
  EXPECT_EQ(sostituisci(radice_, "file/x").errore().numero, 17);
  EXPECT_EQ(sostituisci(radice_, "file/x/y").errore().numero, 20);
  EXPECT_EQ(s.crea_collegamento_sotto(radice_, "file/x", "y").errore().numero, 20);
  EXPECT_TRUE(percorso_assente(s.metadati_sotto(radice_, "file/x").errore()));
  EXPECT_EQ(prove::leggi(radice_ + "/file"), "un file");

  // Anything at a link's path is left as it is.
  auto doppio = s.crea_collegamento_sotto(radice_, "vera/link", "altro");
  ASSERT_FALSE(doppio);
  EXPECT_TRUE(esiste_gia(doppio.errore()));

  // Parts that could climb, and NUL, are refused.
  for (const std::string& rel : std::vector<std::string>{"", "a//b", "./a", "a/..", "../x", std::string("a\0b", 3)}) {
    EXPECT_EQ(s.metadati_sotto(radice_, rel).errore().numero, 22) << rel;
    EXPECT_EQ(sostituisci(radice_, rel).errore().numero, 22) << rel;
    EXPECT_EQ(s.crea_collegamento_sotto(radice_, rel, "x").errore().numero, 22) << rel;
  }
  EXPECT_EQ(s.apri_sostituzione_sotto(radice_, "y", "a/b").errore().numero, 22);
}

}  // namespace
}  // namespace piattaforma
