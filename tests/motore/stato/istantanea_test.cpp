/*
 * Runs the system snapshot against fake command-line tools and checks the files, arguments and
 * warnings that result. The fixture points the known folders and PATH into a temporary folder,
 * where shell scripts stand in for the real tools and note their arguments before they act. scatta
 * starts a snapshot and returns its warnings, an empty list meaning that none arose. The file
 * aggiornato.txt links one run to the next: its age decides whether a snapshot is due, so a test
 * that wants a second one deletes it or moves the clock.
 */
#include "motore/stato/istantanea.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "motore/config.hpp"
#include "motore/stato/tempo.hpp"
#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

namespace fs = std::filesystem;
namespace pf = piattaforma;
using namespace std::chrono_literals;
using prove::istante;

const std::string MANCA = "No such file or directory (os error 2)";

// The real system with scripted folders, search path and clock; writing
// chosen files in place fails.
class PiattaformaIstantanea : public prove::PiattaformaFinta {
 public:
  pf::Esito<void> scrivi_file(const std::string& percorso, std::string_view dati, pf::OpzioniFile o) override {
    // The path must match exactly as the caller spells it; other files reach the real disk. On
    // Linux ENOSPC is the 28 in the warning that CartellaCheNonSiScrive expects.
    if (non_scrivibili.count(percorso)) return motore::fallimento(pf::errore_sistema(ENOSPC));
    return Piattaforma::scrivi_file(percorso, dati, o);
  }
  std::set<std::string> non_scrivibili;
};

class Istantanea : public ::testing::Test {
 protected:
  Istantanea() {
    finta.cartelle[pf::CartellaNota::Profilo] = t / "casa";
    finta.cartelle[pf::CartellaNota::Documenti] = t / "casa/Documenti";
    finta.cartelle[pf::CartellaNota::DatiRoaming] = t / "casa/.config";
    // This folder is the whole search path, so tools installed on the machine are not picked up.
    finta.variabili["PATH"] = t / "bin";
    finta.ora = istante(2026, 5, 1, 12, 0, 0);
    fs::create_directories(t / "bin");
  }

  std::string in_istantanea(const std::string& rel) const { return t / ("casa/Documenti/tarvo-sistema/" + rel); }
  // Kept outside the snapshot folder so that contenuto does not list it. Whether the file exists
  // also tells whether the tool ran.
  std::string argomenti(const std::string& nome) const { return t / ("argomenti-" + nome); }

  // A fake tool: notes its arguments (one per line), then runs corpo.
  void strumento(const std::string& nome, const std::string& corpo) {
    // Quoting "$@" keeps an argument with spaces on one line. The note is written before corpo, so
    // it is there even if corpo fails or is killed, and each run overwrites the previous note.
    prove::scrivi_programma(t / ("bin/" + nome), "printf '%s\\n' \"$@\" > '" + argomenti(nome) + "'\n" + corpo);
  }
  void tutti_gli_strumenti() {
    for (const char* nome : {"apt-mark", "flatpak", "snap", "dpkg-query", "crontab"}) {
      strumento(nome, std::string("echo 'elenco di ") + nome + "'\n");
    }
  }
  // Another snapshot is due at once.
  void dimentica() { fs::remove(in_istantanea("aggiornato.txt")); }
  std::vector<std::string> scatta(std::chrono::milliseconds limite = 60s) {
    return scatta_istantanea(OpzioniIstantanea{limite});
  }
  // The files of the snapshot folder, relative, in byte order.
  std::set<std::string> contenuto() const {
    std::set<std::string> r;
    std::string base = in_istantanea("");
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
      r.insert(fs::relative(it->path(), base).string() + (it->is_directory() ? "/" : ""));
    }
    return r;
  }

  prove::CartellaTemporanea t;
  PiattaformaIstantanea finta;
  pf::Sostituto sostituto{finta};
};

TEST_F(Istantanea, OgniLettoreNelSuoFile) {
  tutti_gli_strumenti();
  std::string unita = t / "casa/.config/systemd/user";
  fs::create_directories(unita + "/timers.target.wants");
  fs::create_directories(unita + "/backup.service.d");
  prove::scrivi(unita + "/backup.service", "[Service]\nExecStart=/usr/bin/backup\n");
  prove::scrivi(unita + "/backup.timer", "[Timer]\nOnCalendar=daily\n");
  prove::scrivi(unita + "/backup.service.d/override.conf", "[Service]\nNice=19\n");
  // Links are not copied but listed with their target. From timers.target.wants, ../backup.timer
  // leads up one folder, so the list shows the full path of backup.timer; the wants folder itself
  // is still created, empty.
  fs::create_symlink("../backup.timer", unita + "/timers.target.wants/backup.timer");
  fs::create_symlink("/dev/null", unita + "/mascherato.service");
  std::string ambiente = t / "casa/.config/environment.d";
  fs::create_directories(ambiente);
  // Written before 10-prima.conf but applied after it, because files are taken in name order and
  // the later value wins: A ends as dopo. Blanks around name and value, the carriage return and
  // the quotes are removed, which leaves C as a b.
  prove::scrivi(ambiente + "/20-dopo.conf", "A=dopo\n  C = \"a b\"  \r\n");
  // Comments starting with # or ;, lines without =, an empty name and a name starting with a digit
  // are skipped. ${HOME} and $PATH stay unexpanded, and E= is kept with an empty value.
  prove::scrivi(ambiente + "/10-prima.conf",
                "# commento\n; anche\nA=prima\nB=${HOME}/bin:$PATH\nnon una assegnazione\n1X=no\n=no\nD='x'\nE=\n");
  prove::scrivi(ambiente + "/nota.txt", "F=non letto\n");
  finta.variabili["G"] = "dal processo";  // never read

  EXPECT_EQ(scatta(), std::vector<std::string>{});

  // The whole set is compared, so an extra entry fails too, such as a leftover .nuovo file or a
  // copy of mascherato.service.
  EXPECT_EQ(contenuto(), (std::set<std::string>{
                             "aggiornato.txt",
                             "attivita/",
                             "attivita/crontab.txt",
                             "attivita/systemd-collegamenti.txt",
                             "attivita/systemd/",
                             "attivita/systemd/backup.service",
                             "attivita/systemd/backup.service.d/",
                             "attivita/systemd/backup.service.d/override.conf",
                             "attivita/systemd/backup.timer",
                             "attivita/systemd/timers.target.wants/",
                             "programmi-apt.txt",
                             "programmi-flatpak.txt",
                             "programmi-installati.txt",
                             "programmi-snap.txt",
                             "variabili-utente.json",
                         }));
  EXPECT_EQ(prove::leggi(in_istantanea("aggiornato.txt")), "2026-05-01T12:00:00+00:00");
  EXPECT_EQ(prove::leggi(in_istantanea("programmi-apt.txt")), "elenco di apt-mark\n");
  EXPECT_EQ(prove::leggi(in_istantanea("programmi-flatpak.txt")), "elenco di flatpak\n");
  EXPECT_EQ(prove::leggi(in_istantanea("programmi-snap.txt")), "elenco di snap\n");
  EXPECT_EQ(prove::leggi(in_istantanea("programmi-installati.txt")), "elenco di dpkg-query\n");
  EXPECT_EQ(prove::leggi(in_istantanea("attivita/crontab.txt")), "elenco di crontab\n");
  EXPECT_EQ(prove::leggi(argomenti("apt-mark")), "showmanual\n");
  EXPECT_EQ(prove::leggi(argomenti("flatpak")), "list\n--app\n--columns=application,branch,origin,installation\n");
  EXPECT_EQ(prove::leggi(argomenti("snap")), "list\n");
  // printf %s does not interpret backslashes in its argument, so the note shows that dpkg-query
  // receives \t and \n as two characters each and has to expand them itself. The final newline
  // comes from the note.
  EXPECT_EQ(prove::leggi(argomenti("dpkg-query")),
            "-W\n--showformat=${binary:Package}\\t${Version}\\t${db:Status-Abbrev}\\n\n");
  EXPECT_EQ(prove::leggi(argomenti("crontab")), "-l\n");
  EXPECT_EQ(prove::leggi(in_istantanea("attivita/systemd/backup.service")), "[Service]\nExecStart=/usr/bin/backup\n");
  EXPECT_EQ(prove::leggi(in_istantanea("attivita/systemd/backup.service.d/override.conf")), "[Service]\nNice=19\n");
  EXPECT_EQ(prove::leggi(in_istantanea("attivita/systemd-collegamenti.txt")),
            "mascherato.service -> /dev/null\ntimers.target.wants/backup.timer -> " + unita + "/backup.timer\n");
  EXPECT_EQ(prove::leggi(in_istantanea("variabili-utente.json")),
            "{\n"
            "  \"A\": \"dopo\",\n"
            "  \"B\": \"${HOME}/bin:$PATH\",\n"
            "  \"C\": \"a b\",\n"
            "  \"D\": \"x\",\n"
            "  \"E\": \"\"\n"
            "}");

  // The next snapshot leaves out what the user has since removed.
  fs::remove(unita + "/backup.service.d/override.conf");
  fs::remove(t / "bin/snap");
  // Opens the 20-hour gate whatever the clock says, so this run really takes place. The missing
  // snap gives no warning, and its earlier list is deleted rather than kept.
  dimentica();
  EXPECT_EQ(scatta(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(in_istantanea("attivita/systemd/backup.service.d/override.conf")));
  EXPECT_FALSE(fs::exists(in_istantanea("programmi-snap.txt")));
  EXPECT_TRUE(fs::exists(in_istantanea("attivita/systemd/backup.service")));
}

TEST_F(Istantanea, OgniVentiOre) {
  tutti_gli_strumenti();
  EXPECT_TRUE(istantanea_dovuta(in_istantanea("")));  // never taken
  ASSERT_EQ(scatta(), std::vector<std::string>{});
  // Age is counted from the modification time of aggiornato.txt, not from the time written in it,
  // so the cases are offset from this value.
  pf::Istante scritto = finta.metadati(in_istantanea("aggiornato.txt"))->modificato;
  struct Caso {
    std::chrono::nanoseconds dopo;
    bool dovuta;
  };
  // The limit is inclusive: exactly 20h is due, one second less is not.
  const Caso casi[] = {
      {0s, false},    {19h + 59min + 59s, false}, {20h, true}, {20h + 1ns, true}, {400h, true},
      {-1s, false},  // written "in the future": shut until 20 hours after that time
      {-300h, false},
  };
  for (const Caso& c : casi) {
    finta.ora = scritto + c.dopo;
    EXPECT_EQ(istantanea_dovuta(in_istantanea("")), c.dovuta) << c.dopo.count();
  }

  // Not due: nothing runs and nothing is touched.
  fs::remove(argomenti("apt-mark"));
  // Two marks show whether a run happened: the deleted argument note would come back, and this
  // text would be replaced.
  prove::scrivi(in_istantanea("programmi-apt.txt"), "di prima");
  finta.ora = scritto + 19h;
  EXPECT_EQ(scatta(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(argomenti("apt-mark")));
  EXPECT_EQ(prove::leggi(in_istantanea("programmi-apt.txt")), "di prima");
  // Due: taken again, aggiornato.txt with the new time.
  finta.ora = scritto + 20h;
  EXPECT_EQ(scatta(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(argomenti("apt-mark")));
  EXPECT_EQ(prove::leggi(in_istantanea("aggiornato.txt")), testo_rfc3339(scritto + 20h));
}

// The apt-mark script sits one folder above bin and must not be found, since the lookup follows
// PATH alone.
TEST_F(Istantanea, StrumentiMancanti) {
  // Nothing on the search path, no configuration folder: the two tools every
  // Debian system has are warned about; the optional ones and cron are not.
  prove::scrivi_programma(t / "apt-mark", "echo fuori dal percorso\n");
  fs::create_directories(in_istantanea(""));
  // The old list of a tool that is no longer present must go, even though the absence itself gives
  // no warning.
  prove::scrivi(in_istantanea("programmi-flatpak.txt"), "di quando c'era flatpak");
  EXPECT_EQ(scatta(), (std::vector<std::string>{
                          "apt-mark showmanual: " + MANCA,
                          "elenco programmi installati non riuscito: dpkg-query: " + MANCA,
                      }));
  EXPECT_EQ(contenuto(), (std::set<std::string>{"aggiornato.txt", "attivita/", "variabili-utente.json"}));
  EXPECT_EQ(prove::leggi(in_istantanea("variabili-utente.json")), "{}");
  // Missing tools do not stop the snapshot from counting as taken: the time is still written, so
  // the next one waits its 20 hours.
  EXPECT_EQ(prove::leggi(in_istantanea("aggiornato.txt")), "2026-05-01T12:00:00+00:00");
}

// A failed tool keeps its previous file and loses its partial output, so a complete old list is
// not replaced by a broken one.
TEST_F(Istantanea, StrumentiCheFalliscono) {
  struct Caso {
    const char* nome;
    const char* corpo;
    std::string avviso;  // empty: none
    const char* file;    // what that tool's file holds afterwards
    const char* contenuto;
  };
  // The warning gives the exit code and the first line of stderr, trimmed: "  E: guasto " followed
  // by altro becomes codice 3: E: guasto. With no stderr the code stands alone, and death by a
  // signal is worded differently from an exit. When crontab says no crontab for root, there are no
  // jobs to save, so its file is emptied without a warning.
  const Caso casi[] = {
      {"apt-mark", "echo parziale\nprintf '  E: guasto \\naltro\\n' >&2\nexit 3\n",
       "apt-mark showmanual: codice 3: E: guasto", "programmi-apt.txt", "di prima"},
      {"apt-mark", "exit 100\n", "apt-mark showmanual: codice 100", "programmi-apt.txt", "di prima"},
      {"flatpak", "exit 1\n", "flatpak list: codice 1", "programmi-flatpak.txt", "di prima"},
      {"dpkg-query", "echo parziale\nkill -KILL $$\n",
       "elenco programmi installati non riuscito: dpkg-query: terminato dal segnale 9", "programmi-installati.txt",
       "di prima"},
      {"crontab", "echo 'no crontab for root' >&2\nexit 1\n", "", "attivita/crontab.txt", ""},
      {"crontab", "echo 'crontab: guasto' >&2\nexit 1\n",
       "esportazione attività: crontab -l: codice 1: crontab: guasto", "attivita/crontab.txt", "di prima"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.corpo);
    // Restores the working scripts, since the previous case left one tool broken.
    tutti_gli_strumenti();
    strumento(c.nome, c.corpo);
    fs::create_directories(in_istantanea("attivita"));
    prove::scrivi(in_istantanea(c.file), "di prima");
    dimentica();
    auto avvisi = scatta();
    EXPECT_EQ(avvisi, c.avviso.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.avviso});
    EXPECT_EQ(prove::leggi(in_istantanea(c.file)), c.contenuto);
    EXPECT_FALSE(fs::exists(in_istantanea(std::string(c.file) + ".nuovo")));
    // The other readers ran.
    EXPECT_EQ(prove::leggi(in_istantanea("programmi-snap.txt")), "elenco di snap\n");
    EXPECT_TRUE(fs::exists(in_istantanea("variabili-utente.json")));
  }
}

TEST_F(Istantanea, StrumentoAppesoInterrottoAlLimite) {
  tutti_gli_strumenti();
  // The script also starts a background child that inherits its output. The run has to end at the
  // limit despite that child, not after the 1000 seconds it sleeps.
  strumento("dpkg-query", "sleep 1000 &\nsleep 1000\n");
  EXPECT_EQ(scatta(250ms), (std::vector<std::string>{
                               "elenco programmi installati non riuscito: dpkg-query: nessuna risposta in 0.25 s: "
                               "interrotto",
                           }));
  // The readers after it still ran; the snapshot is complete.
  EXPECT_EQ(prove::leggi(in_istantanea("attivita/crontab.txt")), "elenco di crontab\n");
  EXPECT_EQ(prove::leggi(in_istantanea("aggiornato.txt")), "2026-05-01T12:00:00+00:00");
  EXPECT_FALSE(fs::exists(in_istantanea("programmi-installati.txt")));
  // Checks the wording for LIMITE_PROGRAMMA directly, without waiting ten minutes. Whole seconds
  // show no decimals, while the 250 ms above read 0.25 s.
  EXPECT_EQ(motivo_fine(pf::FineProcesso{pf::FineProcesso::Come::Scaduto, 0, ""}, LIMITE_PROGRAMMA),
            "nessuna risposta in 600 s: interrotto");
}

TEST_F(Istantanea, UscitaGrandeSenzaPassareDallaMemoria) {
  // 64 MiB reach the file straight from the tool.
  tutti_gli_strumenti();
  // The count is 64 x 1024 x 1024, and file_size compares the length without loading the file into
  // the test.
  strumento("dpkg-query", "head -c 67108864 /dev/zero\n");
  EXPECT_EQ(scatta(), std::vector<std::string>{});
  EXPECT_EQ(fs::file_size(in_istantanea("programmi-installati.txt")), 67108864u);
}

TEST_F(Istantanea, CartellaCheNonSiScrive) {
  tutti_gli_strumenti();
  prove::scrivi(t / "file", "x");
  // The documents folder is now a regular file, so creating attivita below it fails. That happens
  // before the tools start, and the single warning is the whole result.
  finta.cartelle[pf::CartellaNota::Documenti] = t / "file";
  EXPECT_EQ(scatta(),
            (std::vector<std::string>{
                "istantanea di sistema: " + (t / "file/tarvo-sistema/attivita") + ": Not a directory (os error 20)",
            }));
  EXPECT_FALSE(fs::exists(argomenti("apt-mark")));  // nothing ran

  // aggiornato.txt that cannot be written: warned, and the next run tries again.
  finta.cartelle[pf::CartellaNota::Documenti] = t / "casa/Documenti";
  finta.non_scrivibili.insert(in_istantanea("aggiornato.txt"));
  EXPECT_EQ(scatta(),
            (std::vector<std::string>{
                "istantanea di sistema: " + in_istantanea("aggiornato.txt") + ": No space left on device (os error 28)",
            }));
  // The tools succeeded, yet without aggiornato.txt there is no time to count from, so the
  // snapshot stays due.
  EXPECT_TRUE(istantanea_dovuta(in_istantanea("")));
}

TEST_F(Istantanea, CartellaSenzaDocumenti) {
  // Without a documents folder the snapshot goes to tarvo-sistema under the
  // working folder, as the configuration's own rule says.
  finta.cartelle.erase(pf::CartellaNota::Documenti);
  EXPECT_EQ(config::cartella_istantanea(), "tarvo-sistema");
  finta.cartelle[pf::CartellaNota::Documenti] = t / "casa/Documenti";
  EXPECT_EQ(config::cartella_istantanea(), t / "casa/Documenti/tarvo-sistema");
  // The profile folder is t/casa, so the same place reads with ~ here, while cartella_istantanea
  // returns the full path.
  EXPECT_EQ(config::percorso_istantanea(), "~/Documenti/tarvo-sistema");
}

}  // namespace
}  // namespace motore::stato
