#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;

TEST(Percorsi, FormePosix) {
  EXPECT_EQ(unisci("/a", "b"), "/a/b");
  EXPECT_EQ(unisci("/a/", "b"), "/a/b");
  EXPECT_EQ(unisci("", "b"), "b");
  EXPECT_EQ(unisci("/a", "/b"), "/b");
  EXPECT_EQ(genitore("/a/b/c"), "/a/b");
  EXPECT_EQ(genitore("/a"), "/");
  EXPECT_EQ(genitore("/"), "");
  EXPECT_EQ(genitore("a"), "");
  EXPECT_EQ(genitore("a/b/"), "a");
  EXPECT_EQ(nome_file("/a/b.json"), "b.json");
  struct Caso {
    const char* percorso;
    const char* atteso;
  };
  const Caso casi[] = {
      {"/x/tarvo.config.json", "/x/tarvo.config.json.nuovo"},
      {"/x/config", "/x/config.json.nuovo"},
      {"/x/.config", "/x/.config.json.nuovo"},
      {"/x.d/indice-a.json", "/x.d/indice-a.json.nuovo"},
      {"a.", "a.json.nuovo"},
      {"settings.json", "settings.json.nuovo"},
  };
  for (const Caso& c : casi) EXPECT_EQ(con_estensione(c.percorso, "json.nuovo"), c.atteso);
  EXPECT_EQ(con_estensione("/h/.claude/settings.json", "tarvo-nuovo"), "/h/.claude/settings.tarvo-nuovo");
  EXPECT_TRUE(e_assoluto("/x"));
  EXPECT_FALSE(e_assoluto("x/y"));
  EXPECT_FALSE(e_assoluto("C:\\x"));
}

TEST(FileLinux, LetturaMancanteEAltriErrori) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  auto mancante = s.leggi_file(t / "no");
  ASSERT_FALSE(mancante);
  EXPECT_TRUE(mancante.errore().mancante);
  EXPECT_EQ(mancante.errore().testo, "No such file or directory (os error 2)");
  auto cartella = s.leggi_file(t.percorso());
  ASSERT_FALSE(cartella);
  EXPECT_FALSE(cartella.errore().mancante);
  EXPECT_EQ(cartella.errore().testo, "Is a directory (os error 21)");
  prove::scrivi(t / "f", std::string("a\0b", 3));
  EXPECT_EQ(*s.leggi_file(t / "f"), std::string("a\0b", 3));
}

TEST(FileLinux, LetturaCheNonAspettaAltriProgrammi) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  char buf[8];
  for (int e : {ENOENT, EACCES, EISDIR}) EXPECT_FALSE(file_in_uso(errore_sistema(e))) << e;

  // A FIFO with no writer opens, and reading it finds its end.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  auto fifo = s.apri_in_lettura(t / "fifo");
  ASSERT_TRUE(fifo);
  EXPECT_EQ(*fifo.valore()->leggi(buf, sizeof buf), 0u);

  // A write lease (how Samba holds a file for its clients): opening the file
  // would wait for the holder; it fails at once instead, as a file in use.
  prove::scrivi(t / "affittato", "dati");
  int fd = ::open((t / "affittato").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto prima = std::signal(SIGIO, SIG_IGN);  // the holder is told of the break
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    int e = errno;
    ::close(fd);
    std::signal(SIGIO, prima);
    GTEST_SKIP() << "il file system non concede lease: " << testo_errore(e);
  }
  auto occupato = s.apri_in_lettura(t / "affittato");
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  std::signal(SIGIO, prima);
  ASSERT_FALSE(occupato);
  EXPECT_TRUE(file_in_uso(occupato.errore()));
  EXPECT_EQ(occupato.errore().testo, "Resource temporarily unavailable (os error 11)");
  auto libero = s.apri_in_lettura(t / "affittato");
  ASSERT_TRUE(libero);
  EXPECT_EQ(*libero.valore()->leggi(buf, sizeof buf), 4u);
}

TEST(FileLinux, SostituzioneAtomica) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  std::string f = t / "f.json", tmp = t / "f.json.nuovo";
  ASSERT_TRUE(s.sostituisci_file(f, tmp, "uno"));
  EXPECT_EQ(prove::leggi(f), "uno");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(s.sostituisci_file(f, tmp, "due", OpzioniFile{.modo = 0640}));
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A replacement dropped before it is confirmed leaves the target alone.
  {
    auto r = s.apri_sostituzione(f, tmp);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r.valore()->scrivi("mezzo"));
  }
  EXPECT_EQ(prove::leggi(f), "due");
  EXPECT_FALSE(fs::exists(tmp));
  // A temporary path that is a link is never followed.
  fs::create_symlink(t / "altrove", tmp);
  EXPECT_FALSE(s.sostituisci_file(f, tmp, "tre"));
  EXPECT_FALSE(fs::exists(t / "altrove"));
  EXPECT_EQ(prove::leggi(f), "due");
}

TEST(FileLinux, CartelleEAggiunte) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  ASSERT_TRUE(s.crea_cartelle(t / "a/b/c"));
  ASSERT_TRUE(s.crea_cartelle(t / "a/b/c"));
  EXPECT_EQ(fs::status(t / "a/b").permissions() & fs::perms::all, fs::perms::owner_all);
  prove::scrivi(t / "file", "x");
  auto r = s.crea_cartelle(t / "file/sotto");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().numero, ENOTDIR);
  ASSERT_TRUE(s.aggiungi_a_file(t / "a/l", "1\n"));
  ASSERT_TRUE(s.aggiungi_a_file(t / "a/l", "2\n"));
  EXPECT_EQ(prove::leggi(t / "a/l"), "1\n2\n");
  EXPECT_TRUE(s.esiste(t / "a/l"));
  fs::create_symlink(t / "nessuno", t / "rotto");
  EXPECT_FALSE(s.esiste(t / "rotto"));
}

// Sets an environment variable for the scope of a test.
class Variabile {
 public:
  Variabile(const char* nome, const char* valore) : nome_(nome) {
    if (const char* v = std::getenv(nome)) prima_ = v;
    if (valore != nullptr) {
      ::setenv(nome, valore, 1);
    } else {
      ::unsetenv(nome);
    }
  }
  ~Variabile() {
    if (prima_) {
      ::setenv(nome_, prima_->c_str(), 1);
    } else {
      ::unsetenv(nome_);
    }
  }

 private:
  const char* nome_;
  std::optional<std::string> prima_;
};

TEST(AmbienteLinux, VariabiliSoloInUtf8) {
  auto& s = sistema();
  Variabile a("TARVO_PROVA_A", "caff\xC3\xA8");
  Variabile b("TARVO_PROVA_B", "\xFF\xFE");
  Variabile c("TARVO_PROVA_C", "");
  Variabile d("TARVO_PROVA_D", nullptr);
  EXPECT_EQ(s.variabile("TARVO_PROVA_A"), "caff\xC3\xA8");
  EXPECT_EQ(s.variabile("TARVO_PROVA_B"), std::nullopt);
  EXPECT_EQ(s.variabile("TARVO_PROVA_C"), "");
  EXPECT_EQ(s.variabile("TARVO_PROVA_D"), std::nullopt);
}

TEST(AmbienteLinux, VariabileTolta) {
  auto& s = sistema();
  Variabile v("TARVO_PROVA_SEGRETO", "segreto-di-prova");
  const char* dove = std::getenv("TARVO_PROVA_SEGRETO");
  ASSERT_NE(dove, nullptr);
  s.togli_variabile("TARVO_PROVA_SEGRETO");
  EXPECT_EQ(std::getenv("TARVO_PROVA_SEGRETO"), nullptr);
  EXPECT_EQ(s.variabile("TARVO_PROVA_SEGRETO"), std::nullopt);
  // The value was overwritten where the process kept it (the C library
  // keeps strings set by setenv alive, so the memory is still there).
  EXPECT_EQ(std::string(dove, 16), std::string(16, '\0'));
  s.togli_variabile("TARVO_PROVA_SEGRETO");  // not set: nothing happens
}

TEST(AmbienteLinux, CartelleNoteXdg) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  std::string casa = t / "casa";
  fs::create_directories(casa + "/.config");
  Variabile h("HOME", casa.c_str());
  Variabile c("XDG_CONFIG_HOME", nullptr);
  Variabile d("XDG_DATA_HOME", "relativo/non/conta");
  EXPECT_EQ(s.cartella_nota(CartellaNota::Profilo), casa);
  EXPECT_EQ(s.cartella_nota(CartellaNota::DatiRoaming), casa + "/.config");
  EXPECT_EQ(s.cartella_nota(CartellaNota::DatiLocali), casa + "/.local/share");
  EXPECT_EQ(s.cartella_nota(CartellaNota::Documenti), casa + "/Documents");
  prove::scrivi(casa + "/.config/user-dirs.dirs",
                "# commento\nXDG_DESKTOP_DIR=\"$HOME/Scrivania\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n");
  EXPECT_EQ(s.cartella_nota(CartellaNota::Documenti), casa + "/Documenti");
  prove::scrivi(casa + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/doc\"\n");
  EXPECT_EQ(s.cartella_nota(CartellaNota::Documenti), "/srv/doc");
  Variabile altra("XDG_CONFIG_HOME", (t / "cfg").c_str());
  EXPECT_EQ(s.cartella_nota(CartellaNota::DatiRoaming), t / "cfg");
  EXPECT_EQ(s.cartella_nota(CartellaNota::Documenti), casa + "/Documents");
}

TEST(AmbienteLinux, OrologioInNanosecondi) {
  auto a = sistema().adesso();
  auto b = sistema().adesso();
  EXPECT_LE(a, b);
  EXPECT_GT(a.time_since_epoch().count(), 1'700'000'000'000'000'000);
}

// In a child process, so that the test program itself can still dump core.
TEST(AvvioLinux, IlProcessoProtettoNonLasciaCoreNeMemoriaLeggibile) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  EXPECT_EXIT(
      {
        bool riuscito = proteggi_processo().ok();
        struct rlimit core {};
        bool senza_core = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        std::_Exit(riuscito && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && senza_core ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace piattaforma
