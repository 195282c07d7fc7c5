/*
 * Runs small shell scripts as child processes and checks how they are started, bounded and
 * reported, then looks up programs and takes file locks. In the fixture, programma writes a
 * script, comando wraps it with an output file and a time limit, and esegui_processo runs it to a
 * result that tells an exit, a signal and an expiry apart. A child that could not be started is an
 * error instead of a result. Scripts that leave something running write its pid to a file, through
 * which the test finds it later.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Processi : public ::testing::Test {
 protected:
  // A fake program in the test's folder.
  std::string programma(const std::string& nome, std::string_view corpo) {
    std::string p = t / nome;
    prove::scrivi_programma(p, corpo);
    return p;
  }
  // The 60 s limit is a backstop for scripts that should end by themselves; tests of the limit or
  // of the output change the returned Comando.
  Comando comando(std::string programma, std::vector<std::string> argomenti = {}) {
    Comando c;
    c.programma = std::move(programma);
    c.argomenti = std::move(argomenti);
    c.uscita = t / "uscita";
    c.limite = 60s;
    return c;
  }
  // Whether the process has gone (or only its exit status is left): waits
  // for it to go, as a killed process needs a moment to be torn down.
  static bool sparito(const std::string& pid) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream f("/proc/" + pid + "/stat");
      std::string tutto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // The second field of stat is the program's name in parentheses and may hold a ) itself, so
      // the last one is searched for. The state letter follows it: ") Z " is a zombie, ended but
      // not yet waited for.
      std::size_t chiusa = tutto.rfind(')');
      if (!f || chiusa == std::string::npos || tutto.compare(chiusa, 4, ") Z ") == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  prove::CartellaTemporanea t;
  Piattaforma& s = sistema();
};

TEST_F(Processi, ArgomentiComeSonoUscitaNelFileErroreECodice) {
  std::string p = programma("eco", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nprintf 'male\\n' >&2\nexit 7\n");
  // Words a shell would split, expand or drop if the command line passed through one. The script
  // prints them in brackets, so an empty argument shows as [].
  const std::vector<std::string> argomenti = {"a b", "", "$HOME", "'q'", "\"d\"", ";ls", "*", "\\", "ü", "-x"};
  auto fine = s.esegui_processo(comando(p, argomenti));
  ASSERT_TRUE(fine) << fine.errore().testo;
  EXPECT_EQ(fine->come, FineProcesso::Come::Uscito);
  EXPECT_EQ(fine->codice, 7);
  EXPECT_EQ(fine->errore, "male\n");
  EXPECT_EQ(prove::leggi(t / "uscita"), "[a b]\n[]\n[$HOME]\n['q']\n[\"d\"]\n[;ls]\n[*]\n[\\]\n[ü]\n[-x]\n");
  EXPECT_EQ(fs::status(t / "uscita").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Processi, IngressoVuotoUscitaSovrascrittaOScartata) {
  std::string p = programma("leggi", "if IFS= read -r x; then echo \"letto $x\"; else echo vuoto; fi\n");
  // Longer than the new output, so that a file written over without being emptied first would keep
  // a tail of it.
  prove::scrivi(t / "uscita", "vecchio contenuto più lungo\n");
  auto fine = s.esegui_processo(comando(p));
  ASSERT_TRUE(fine);
  EXPECT_EQ(prove::leggi(t / "uscita"), "vuoto\n");
  Comando scarta = comando(p);
  scarta.uscita.clear();
  fine = s.esegui_processo(scarta);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->codice, 0);
}

TEST_F(Processi, FinitoDaUnSegnale) {
  // SIGPIPE, ignored by this process, is the child's default again.
  std::string p = programma("segnale", "kill -${1} $$\nexit 3\n");
  // exit 3 is reached only if the signal does not end the shell, so an ignored SIGPIPE would show
  // as Uscito with 3.
  for (auto [nome, numero] : {std::pair{"TERM", SIGTERM}, std::pair{"PIPE", SIGPIPE}}) {
    auto fine = s.esegui_processo(comando(p, {nome}));
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->come, FineProcesso::Come::Segnale) << nome;
    EXPECT_EQ(fine->codice, numero) << nome;
  }
}

TEST_F(Processi, NonAvviati) {
  std::string p = programma("ok", "exit 0\n");
  prove::scrivi(t / "non-eseguibile", "#!/bin/sh\n");
  fs::create_symlink(t / "altrove", t / "collegamento");
  struct Caso {
    const char* nome;
    Comando c;
    std::string testo;
  };
  Comando nul = comando(p, {std::string("a\0b", 3)});
  Comando cartella_mancante = comando(p);
  cartella_mancante.uscita = t / "manca/uscita";
  Comando uscita_collegamento = comando(p);
  uscita_collegamento.uscita = t / "collegamento";
  // An error about the program is the bare system text; one about the output file starts with its
  // path, so the two can be told apart.
  const Caso casi[] = {
      {"relativo", comando("ok"), "Invalid argument (os error 22)"},
      {"nul", nul, "Invalid argument (os error 22)"},
      {"mancante", comando(t / "manca-programma"), "No such file or directory (os error 2)"},
      {"non eseguibile", comando(t / "non-eseguibile"), "Permission denied (os error 13)"},
      {"cartella", comando(t.percorso()), "Permission denied (os error 13)"},
      {"uscita in cartella mancante", cartella_mancante, t / "manca/uscita: No such file or directory (os error 2)"},
      {"uscita collegamento", uscita_collegamento, t / "collegamento: Too many levels of symbolic links (os error 40)"},
  };
  for (const Caso& c : casi) {
    auto fine = s.esegui_processo(c.c);
    ASSERT_FALSE(fine) << c.nome;
    EXPECT_EQ(fine.errore().testo, c.testo) << c.nome;
  }
  EXPECT_FALSE(fs::exists(t / "altrove"));  // nothing was written through the link
}

TEST_F(Processi, OltreIlLimiteIlGruppoEUcciso) {
  // The program and a child of its own both hang; both are killed.
  std::string p = programma("appeso", "sleep 1000 &\necho $! > \"$1\"\nprintf 'inizio\\n' >&2\nsleep 1000\n");
  Comando c = comando(p, {t / "figlio"});
  // Has to leave the script time to write the pid and inizio, yet stay far below its sleep of 1000
  // s.
  c.limite = 300ms;
  auto fine = s.esegui_processo(c);
  ASSERT_TRUE(fine) << fine.errore().testo;
  EXPECT_EQ(fine->come, FineProcesso::Come::Scaduto);
  EXPECT_EQ(fine->errore, "inizio\n");
  std::string figlio = prove::leggi(t / "figlio");
  while (!figlio.empty() && figlio.back() == '\n') figlio.pop_back();
  ASSERT_FALSE(figlio.empty());
  // figlio is a grandchild of this process, so its end cannot be waited for directly and is read
  // from /proc instead.
  EXPECT_TRUE(sparito(figlio)) << figlio;
}

TEST_F(Processi, NonAspettaChiTieneApertoLErrore) {
  // What the program leaves running keeps standard error open after it ends;
  // its end is what counts.
  std::string p = programma("lascia", "sleep 1000 >/dev/null &\necho $! > \"$1\"\necho fatto\n");
  Comando c = comando(p, {t / "figlio"});
  // The sleep of 1000 s outlasts the 60 s limit: waiting for standard error to close would end in
  // Scaduto, not Uscito.
  auto fine = s.esegui_processo(c);
  std::string figlio = prove::leggi(t / "figlio");
  while (!figlio.empty() && figlio.back() == '\n') figlio.pop_back();
  // Killed before the first assertion, which on failure would leave the test and let the sleep run
  // on.
  if (!figlio.empty()) ::kill(std::stoi(figlio), SIGKILL);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->come, FineProcesso::Come::Uscito);
  EXPECT_EQ(prove::leggi(t / "uscita"), "fatto\n");
}

TEST_F(Processi, MoltaUscitaVaNelFileLErroreHaUnTetto) {
  // 64 MiB of output reach the file through the child's own descriptor; 8
  // MiB of standard error are read to their end (the child would block
  // otherwise) and only the first bytes kept.
  std::string p = programma("molto", "head -c 8388608 /dev/zero | tr '\\0' e >&2\nhead -c 67108864 /dev/zero\n");
  Comando c = comando(p);
  // Of the 8388608 bytes of e written, 1000 are kept; dropping the rest must neither fail the run
  // nor change its code.
  c.errore_massimo = 1000;
  auto fine = s.esegui_processo(c);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->come, FineProcesso::Come::Uscito);
  EXPECT_EQ(fine->codice, 0);
  EXPECT_EQ(fine->errore, std::string(1000, 'e'));
  EXPECT_EQ(fs::file_size(t / "uscita"), 67108864u);
}

TEST_F(Processi, IlFiglioNonEreditaDescrittori) {
  // Not the lock, not any other descriptor of this process: only 0, 1, 2
  // and the one ls opens for its listing.
  auto blocco = s.blocca_file(t / "tarvo.lock");
  ASSERT_TRUE(blocco);
  prove::scrivi(t / "aperto", "");
  std::ifstream aperto(t / "aperto");  // one more descriptor, without close-on-exec
  ASSERT_TRUE(aperto.is_open());
  // ls lists its own descriptors with the paths they lead to, so an inherited one would show up by
  // its file name.
  std::string p = programma("descrittori", "ls -l /proc/self/fd/\n");
  auto fine = s.esegui_processo(comando(p));
  ASSERT_TRUE(fine);
  std::string elenco = prove::leggi(t / "uscita");
  EXPECT_NE(elenco.find(" 1 -> "), std::string::npos) << elenco;
  EXPECT_EQ(elenco.find("tarvo.lock"), std::string::npos) << elenco;
  EXPECT_EQ(elenco.find("aperto"), std::string::npos) << elenco;
}

TEST_F(Processi, CercaProgramma) {
  prove::CartellaTemporanea altra;
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  prove::scrivi_programma(t / "b/strumento", "exit 0\n");
  prove::scrivi_programma(altra / "strumento", "exit 0\n");
  prove::scrivi(t / "a/strumento", "non eseguibile");  // passed over
  fs::create_directories(t / "a/cartella");
  prove::scrivi_programma(t / "relativo", "exit 0\n");
  prove::PiattaformaFinta finta;
  // Two empty entries and a relative one come first and yield nothing; a/strumento lacks the
  // execute bit, so b is the first match, ahead of altra.
  finta.variabili["PATH"] = "::relativo:" + (t / "a") + ":" + (t / "b") + ":" + altra.percorso();
  EXPECT_EQ(*finta.cerca_programma("strumento"), t / "b/strumento");
  // relativo and b/strumento exist under t, which is not itself on the path; cartella lies in a,
  // which is, but it is a folder.
  for (const char* nome : {"cartella", "manca", "", ".", "..", "b/strumento", "relativo"}) {
    auto r = finta.cerca_programma(nome);
    ASSERT_FALSE(r) << nome;
    EXPECT_TRUE(r.errore().mancante) << nome;
    EXPECT_EQ(r.errore().testo, "No such file or directory (os error 2)") << nome;
  }
  // Without a search path: the system's own.
  finta.variabili.erase("PATH");
  EXPECT_EQ(*finta.cerca_programma("sh"), "/bin/sh");
}

TEST(Blocchi, EsclusivoSenzaAttesaNeSvuotatoNeCancellato) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  std::string file = t / "tarvo.lock";
  {
    auto primo = s.blocca_file(file);
    ASSERT_TRUE(primo) << primo.errore().testo;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A second holder, even in this process, finds it taken.
    auto secondo = s.blocca_file(file);
    ASSERT_FALSE(secondo);
    EXPECT_TRUE(secondo.errore().occupato);
    EXPECT_EQ(secondo.errore().testo, "Resource temporarily unavailable (os error 11)");
  }
  // primo is gone with its scope and so is its lock, while the file stays. The x written now would
  // vanish if taking the lock truncated the file.
  prove::scrivi(file, "x");
  auto terzo = s.blocca_file(file);
  ASSERT_TRUE(terzo);
  EXPECT_EQ(prove::leggi(file), "x");  // never emptied
}

TEST(Blocchi, FileCheNonSiApre) {
  prove::CartellaTemporanea t;
  auto& s = sistema();
  struct Caso {
    std::string file;
    const char* testo;
  };
  // None of these is occupato: a caller can tell a lock held elsewhere from a file that cannot be
  // opened.
  const Caso casi[] = {
      {t / "manca/tarvo.lock", "No such file or directory (os error 2)"},
      {t.percorso(), "Is a directory (os error 21)"},
      {std::string("a\0b", 3), "Invalid argument (os error 22)"},
  };
  for (const Caso& c : casi) {
    auto b = s.blocca_file(c.file);
    ASSERT_FALSE(b) << c.file;
    EXPECT_FALSE(b.errore().occupato) << c.file;
    EXPECT_EQ(b.errore().testo, c.testo) << c.file;
  }
}

}  // namespace
}  // namespace piattaforma
