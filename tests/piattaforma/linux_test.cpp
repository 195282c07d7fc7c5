#include <fcntl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

// A file to be backed up is opened only as the regular file the scan saw:
// nothing in its place since (a link, a device, a FIFO, a folder) is read.
TEST(FileLinux, AperturaDiUnFileRegolare) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "file", "dati");
  fs::create_symlink(t / "file", t / "collegamento");
  fs::create_symlink("/dev/zero", t / "zeri");
  fs::create_symlink(t / "nessuno", t / "rotto");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_directory(t / "cartella");
  const std::string NON_REGOLARE = "non è un file regolare";
  const std::string CICLO = "Too many levels of symbolic links (os error 40)";
  struct Caso {
    std::string percorso;
    std::string errore;  // empty: opened, "dati" read
  };
  const Caso casi[] = {
      {t / "file", ""},          {t / "collegamento", CICLO},   {t / "zeri", CICLO},
      {t / "rotto", CICLO},      {t / "fifo", NON_REGOLARE},    {t / "cartella", NON_REGOLARE},
      {"/dev/null", NON_REGOLARE}, {t / "cartella/", NON_REGOLARE},
      {t / "manca", "No such file or directory (os error 2)"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.percorso);
    auto f = s.apri_in_lettura(c.percorso, OpzioniLettura{.solo_file_regolare = true});
    if (c.errore.empty()) {
      ASSERT_TRUE(f) << f.errore().testo;
      char buf[16];
      EXPECT_EQ(*f.valore()->leggi(buf, sizeof buf), 4u);
      continue;
    }
    ASSERT_FALSE(f);
    EXPECT_EQ(f.errore().testo, c.errore);
  }
  // Without the option a link is followed, as before.
  auto seguito = s.apri_in_lettura(t / "collegamento");
  ASSERT_TRUE(seguito);
}

TEST(FileLinux, LetturaFinoAUnMassimo) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "dieci", "0123456789");
  // Everything of a file of exactly the limit, nothing past a smaller one.
  struct Caso {
    uint64_t massimo;
    std::size_t pezzo;
    std::string letto;
    std::string errore;
  };
  const Caso casi[] = {
      {10, 64, "0123456789", ""}, {10, 3, "0123456789", ""}, {11, 64, "0123456789", ""},
      {9, 64, "", "è più grande di 9 byte"}, {9, 4, "01234567", "è più grande di 9 byte"},
      {0, 64, "", "è più grande di 0 byte"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(fmt::format("{} byte al massimo, letti a {}", c.massimo, c.pezzo));
    auto f = s.apri_in_lettura(t / "dieci", OpzioniLettura{.massimo = c.massimo});
    ASSERT_TRUE(f);
    std::string letto;
    std::optional<ErroreSistema> errore;
    for (;;) {
      std::string buf(c.pezzo, '\0');
      auto n = f.valore()->leggi(buf.data(), buf.size());
      if (!n) {
        errore = n.errore();
        break;
      }
      if (n.valore() == 0) break;
      letto.append(buf, 0, n.valore());
    }
    EXPECT_EQ(errore ? errore->testo : "", c.errore);
    EXPECT_EQ(letto.substr(0, c.letto.size()), c.letto);
    EXPECT_LE(letto.size(), c.massimo);
  }
  // A file without end stops at the limit.
  auto zeri = s.apri_in_lettura("/dev/zero", OpzioniLettura{.massimo = uint64_t{1} << 20});
  ASSERT_TRUE(zeri);
  std::vector<char> buf(256 * 1024);
  uint64_t letti = 0;
  for (int i = 0; i < 100; ++i) {
    auto n = zeri.valore()->leggi(buf.data(), buf.size());
    if (!n) {
      EXPECT_EQ(n.errore().testo, "è più grande di 1 MiB");
      break;
    }
    letti += n.valore();
  }
  EXPECT_EQ(letti, uint64_t{1} << 20);
}

TEST(FileLinux, SoloUnFileInUsoSiRiprovaAdAprire) {
  EXPECT_TRUE(apertura_da_riprovare(errore_sistema(EWOULDBLOCK)));
  for (int e : {EACCES, EPERM, ELOOP, ENAMETOOLONG, EISDIR, ENOENT, ENOTDIR, EIO}) {
    EXPECT_FALSE(apertura_da_riprovare(errore_sistema(e))) << e;
  }
  EXPECT_FALSE(apertura_da_riprovare(errore_senza_numero("non è un file regolare")));
}

TEST(FileLinux, SostituzioneAtomica) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  std::string f = t / "f.json", tmp = t / "f.json.nuovo";
  ASSERT_TRUE(s.sostituisci_file(f, tmp, "uno"));
  EXPECT_EQ(prove::leggi(f), "uno");
  EXPECT_EQ(prove::voci(t.percorso()), std::vector<std::string>{"f.json"});
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(s.sostituisci_file(f, tmp, "due", OpzioniFile{.modo = 0640}));
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A replacement dropped before it is confirmed leaves the target alone.
  {
    auto r = s.apri_sostituzione(f, tmp);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r.valore()->scrivi("mezzo"));
    // While it is written its temporary file is its own, named after tmp.
    auto nomi = prove::voci(t.percorso());
    ASSERT_EQ(nomi.size(), 2u);
    EXPECT_EQ(nomi[1].substr(0, 13), "f.json.nuovo-");
    EXPECT_EQ(nomi[1].size(), 13u + 16u);
  }
  EXPECT_EQ(prove::leggi(f), "due");
  EXPECT_EQ(prove::voci(t.percorso()), std::vector<std::string>{"f.json"});
  // A link where the temporary name stands is never followed, nor removed.
  fs::create_symlink(t / "altrove", tmp);
  EXPECT_TRUE(s.sostituisci_file(f, tmp, "tre"));
  EXPECT_FALSE(fs::exists(t / "altrove"));
  EXPECT_TRUE(fs::is_symlink(tmp));
  EXPECT_EQ(prove::leggi(f), "tre");
}

TEST(FileLinux, SostituzioneConNomeLunghissimo) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  // The longest name there can be: its temporary name is cut to fit.
  std::string nome(255, 'a');
  ASSERT_TRUE(s.sostituisci_file(t / nome, con_estensione(t / nome, "json.nuovo"), "x"));
  EXPECT_EQ(prove::leggi(t / nome), "x");
  EXPECT_EQ(prove::voci(t.percorso()), std::vector<std::string>{nome});
  // Never inside a UTF-8 sequence: here the cut would fall between the two
  // bytes of "è", so the character goes whole.
  std::string corto = std::string(237, 'b') + "\xC3\xA8";
  auto r = s.apri_sostituzione(t / corto, t / (corto + "z"));
  ASSERT_TRUE(r) << r.errore().testo;
  auto nomi = prove::voci(t.percorso());
  ASSERT_EQ(nomi.size(), 2u);
  EXPECT_EQ(nomi[1].substr(0, 238), std::string(237, 'b') + "-");
  EXPECT_EQ(nomi[1].size(), 237u + 1 + 16);
  ASSERT_TRUE(r.valore()->scrivi("y"));
  ASSERT_TRUE(r.valore()->conferma());
  EXPECT_EQ(prove::leggi(t / corto), "y");
}

// Avanzi of writers that died: only the temporary files of the same name,
// unlocked and not written for a minute, go at the next replacement.
TEST(FileLinux, SostituzioneTogliGliAvanziDiScrittoriMorti) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  std::string f = t / "c.json", tmp = t / "c.json.nuovo";
  struct Caso {
    std::string nome;
    bool vecchio;
    bool bloccato;
    bool tolto;
  };
  const std::vector<Caso> casi = {
      {"c.json.nuovo-0123456789abcdef", true, false, true},
      {"c.json.nuovo", true, false, true},                    // the fixed name of earlier versions
      {"c.json.nuovo-0123456789abcdee", false, false, false},  // just created by a live writer
      {"c.json.nuovo-0123456789abcded", true, true, false},    // a live writer, slow
      {"c.json.nuovo-0123456789ABCDEF", true, false, false},   // not a name of ours
      {"c.json.nuovo-0123456789abcde", true, false, false},
      {"c.json.nuovo-0123456789abcdef0", true, false, false},
      {"d.json.nuovo-0123456789abcdef", true, false, false},
      {"c.json.nuovo.0123456789abcdef", true, false, false},
  };
  std::vector<int> bloccati;
  for (const Caso& c : casi) {
    std::string p = t / c.nome;
    prove::scrivi(p, "avanzo");
    if (c.vecchio) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    if (c.bloccato) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      bloccati.push_back(fd);
    }
  }
  // A folder or a link of the name is never touched.
  fs::create_directory(t / "c.json.nuovo-aaaaaaaaaaaaaaaa");
  fs::create_symlink(t / "c.json.nuovo-0123456789abcdef", t / "c.json.nuovo-bbbbbbbbbbbbbbbb");

  ASSERT_TRUE(s.sostituisci_file(f, tmp, "{}"));
  for (const Caso& c : casi) EXPECT_EQ(fs::exists(t / c.nome), !c.tolto) << c.nome;
  EXPECT_TRUE(fs::is_directory(t / "c.json.nuovo-aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(fs::is_symlink(t / "c.json.nuovo-bbbbbbbbbbbbbbbb"));
  EXPECT_EQ(prove::leggi(f), "{}");
  for (int fd : bloccati) ::close(fd);
}

TEST(FileLinux, CreaSeMancaNonSostituisceMai) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  std::string f = t / "c.json", tmp = t / "c.json.nuovo";
  auto primo = s.crea_se_manca(f, tmp, "primo", OpzioniFile{.modo = 0640});
  ASSERT_TRUE(primo) << primo.errore().testo;
  EXPECT_TRUE(*primo);
  EXPECT_EQ(prove::leggi(f), "primo");
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto secondo = s.crea_se_manca(f, tmp, "secondo");
  ASSERT_TRUE(secondo);
  EXPECT_FALSE(*secondo);
  EXPECT_EQ(prove::leggi(f), "primo");
  EXPECT_EQ(prove::voci(t.percorso()), std::vector<std::string>{"c.json"});
  // A missing folder is the system's error.
  auto senza_cartella = s.crea_se_manca(t / "no/c.json", t / "no/c.json.nuovo", "x");
  ASSERT_FALSE(senza_cartella);
  EXPECT_TRUE(senza_cartella.errore().mancante);

  // Of many at once exactly one makes the file, whole.
  std::string g = t / "g.json";
  std::atomic<int> creati{0}, falliti{0};
  std::vector<std::thread> th;
  for (int i = 0; i < 12; ++i) {
    th.emplace_back([&, i] {
      auto r = s.crea_se_manca(g, g + ".nuovo", "scrittore " + std::to_string(i));
      if (!r) {
        ++falliti;
      } else if (*r) {
        ++creati;
      }
    });
  }
  for (auto& x : th) x.join();
  EXPECT_EQ(creati.load(), 1);
  EXPECT_EQ(falliti.load(), 0);
  EXPECT_EQ(prove::leggi(g).substr(0, 10), "scrittore ");
  EXPECT_EQ(prove::voci(t.percorso()), (std::vector<std::string>{"c.json", "g.json"}));
}

TEST(FileLinux, LetturaDiUnFileRegolareLimitata) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  prove::scrivi(t / "quattro", "1234");
  fs::create_symlink(t / "quattro", t / "link");
  fs::create_symlink("/dev/zero", t / "zero");
  fs::create_directory(t / "cartella");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  fs::create_symlink(t / "fifo", t / "link-fifo");
  struct Caso {
    std::string nome;
    uint64_t massimo;
    std::string atteso;  // the content, or the error text
    bool riesce;
  };
  const std::vector<Caso> casi = {
      {"quattro", 4, "1234", true},
      {"link", 100, "1234", true},
      {"quattro", 3, "è più grande di 3 byte", false},
      {"quattro", 0, "è più grande di 0 byte", false},
      {"zero", uint64_t{4} << 20, "non è un file regolare", false},
      {"fifo", 100, "non è un file regolare", false},
      {"link-fifo", 100, "non è un file regolare", false},
      {"cartella", 100, "non è un file regolare", false},
      {"nessuno", 100, "No such file or directory (os error 2)", false},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    auto r = s.leggi_file_regolare(t / c.nome, c.massimo);
    ASSERT_EQ(r.ok(), c.riesce);
    EXPECT_EQ(r.ok() ? *r : r.errore().testo, c.atteso);
    if (!r.ok()) {
      EXPECT_EQ(r.errore().mancante, c.nome == "nessuno");
    }
  }
  prove::scrivi(t / "grande", std::string((2u << 20) + 1, 'x'));
  EXPECT_EQ(s.leggi_file_regolare(t / "grande", 2u << 20).errore().testo, "è più grande di 2 MiB");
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

// The manifest's name of the PC: Windows' variable when a session sets it,
// else the host name.
TEST(AmbienteLinux, NomeDelComputer) {
  std::string host = prove::leggi("/proc/sys/kernel/hostname");
  host = host.substr(0, host.find('\n'));
  ASSERT_FALSE(host.empty());
  {
    Variabile v("COMPUTERNAME", nullptr);
    EXPECT_EQ(sistema().nome_computer(), host);
  }
  {
    Variabile v("COMPUTERNAME", "");
    EXPECT_EQ(sistema().nome_computer(), host);
  }
  Variabile v("COMPUTERNAME", "UFFICIO-PC");
  EXPECT_EQ(sistema().nome_computer(), "UFFICIO-PC");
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

// Rome's rules (forward at 02:00 on the last Sunday of March, back at 03:00
// on the last Sunday of October), Sydney's (the other way round, in the
// southern summer), India's half-hour offset and UTC, as POSIX rules.
constexpr const char* ROMA = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* SYDNEY = "AEST-10AEDT,M10.1.0,M4.1.0/3";
constexpr const char* INDIA = "IST-5:30";

TEST(OraLocale, IstantiNelFusoDelPc) {
  using prove::istante;
  struct Caso {
    const char* fuso;
    OraLocale ora;
    std::vector<Istante> attesi;
  };
  const Caso casi[] = {
      {ROMA, {2024, 5, 1, 10, 30, 0}, {istante(2024, 5, 1, 8, 30)}},
      {ROMA, {2024, 1, 15, 23, 59, 59}, {istante(2024, 1, 15, 22, 59, 59)}},
      // The hour skipped in spring, and its edges.
      {ROMA, {2024, 3, 31, 2, 0, 0}, {}},
      {ROMA, {2024, 3, 31, 2, 59, 59}, {}},
      {ROMA, {2024, 3, 31, 1, 59, 59}, {istante(2024, 3, 31, 0, 59, 59)}},
      {ROMA, {2024, 3, 31, 3, 0, 0}, {istante(2024, 3, 31, 1, 0, 0)}},
      // The hour shown twice in autumn: both instants, in order.
      {ROMA, {2024, 10, 27, 2, 30, 0}, {istante(2024, 10, 27, 0, 30), istante(2024, 10, 27, 1, 30)}},
      {ROMA, {2024, 10, 27, 3, 0, 0}, {istante(2024, 10, 27, 2, 0)}},
      {SYDNEY, {2024, 10, 6, 2, 30, 0}, {}},
      {SYDNEY, {2024, 4, 7, 2, 30, 0}, {istante(2024, 4, 6, 15, 30), istante(2024, 4, 6, 16, 30)}},
      {SYDNEY, {2024, 1, 1, 0, 0, 0}, {istante(2023, 12, 31, 13, 0)}},
      {INDIA, {2024, 5, 1, 0, 0, 0}, {istante(2024, 4, 30, 18, 30)}},
      {"UTC0", {2024, 2, 29, 12, 0, 0}, {istante(2024, 2, 29, 12, 0)}},
      // Dates and times that no clock shows.
      {"UTC0", {2023, 2, 29, 12, 0, 0}, {}},
      {"UTC0", {2024, 4, 31, 0, 0, 0}, {}},
      {"UTC0", {2024, 13, 1, 0, 0, 0}, {}},
      {"UTC0", {2024, 1, 1, 24, 0, 0}, {}},
      {"UTC0", {2024, 1, 1, 0, 60, 0}, {}},
      {"UTC0", {2024, 1, 1, 0, 0, 60}, {}},
      // Beyond what an instant holds.
      {"UTC0", {1600, 1, 1, 0, 0, 0}, {}},
      {"UTC0", {9999, 1, 1, 0, 0, 0}, {}},
  };
  for (const Caso& c : casi) {
    prove::FusoOrario fuso(c.fuso);
    const OraLocale& o = c.ora;
    EXPECT_EQ(sistema().istanti_locali(o), c.attesi)
        << c.fuso << " " << o.anno << "-" << o.mese << "-" << o.giorno << " " << o.ore << ":" << o.minuti << ":"
        << o.secondi;
  }
}

// The other way: what the clock shows at an instant, on both sides of each
// change and inside the hour shown twice.
TEST(OraLocale, OraDelPcAdUnIstante) {
  using prove::istante;
  struct Caso {
    const char* fuso;
    Istante t;
    OraLocale attesa;
  };
  const Caso casi[] = {
      {ROMA, istante(2026, 3, 5, 8, 7), {2026, 3, 5, 9, 7, 0}},
      {ROMA, istante(2024, 3, 31, 0, 59, 59), {2024, 3, 31, 1, 59, 59}},
      {ROMA, istante(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}},
      {ROMA, istante(2024, 10, 27, 0, 30), {2024, 10, 27, 2, 30, 0}},
      {ROMA, istante(2024, 10, 27, 1, 30), {2024, 10, 27, 2, 30, 0}},
      {SYDNEY, istante(2023, 12, 31, 13, 0), {2024, 1, 1, 0, 0, 0}},
      {INDIA, istante(2024, 4, 30, 18, 30), {2024, 5, 1, 0, 0, 0}},
      // The fraction is dropped, never rounded up, also before 1970.
      {"UTC0", istante(2024, 2, 29, 23, 59, 59, 999'999'999), {2024, 2, 29, 23, 59, 59}},
      {"UTC0", istante(1969, 12, 31, 23, 59, 59, 500'000'000), {1969, 12, 31, 23, 59, 59}},
  };
  for (const Caso& c : casi) {
    prove::FusoOrario fuso(c.fuso);
    std::optional<OraLocale> o = sistema().ora_locale(c.t);
    ASSERT_TRUE(o.has_value()) << c.fuso;
    const OraLocale& a = c.attesa;
    EXPECT_EQ(std::tie(o->anno, o->mese, o->giorno, o->ore, o->minuti, o->secondi),
              std::tie(a.anno, a.mese, a.giorno, a.ore, a.minuti, a.secondi))
        << c.fuso << " " << a.anno << "-" << a.mese << "-" << a.giorno << " " << a.ore << ":" << a.minuti;
  }
}

}  // namespace
}  // namespace piattaforma
