// The desktop session on Linux: the start-at-login entry on a throw-away
// profile, programs started without waiting, and the file manager.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/piattaforma.hpp"
#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a file says once something else has written it (a program started
// without waiting); empty past a generous safety limit.
std::string attendi_file(const std::string& percorso) {
  // At most 6000 rounds of 10 ms, about 60 seconds of sleep. The file is read as soon as it
  // exists, so whoever writes it must make it appear complete: the scripts below write a .tmp file
  // and then rename it with mv.
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(percorso)) return prove::leggi(percorso);
    std::this_thread::sleep_for(10ms);
  }
  // An empty file gives the same result as a timeout, so callers should wait for files that have
  // some content.
  return "";
}

// ---- the entry's text ------------------------------------------------------------

TEST(ArgomentoExec, CitatoSoloQuandoServe) {
  struct Caso {
    std::string argomento, atteso;
  };
  // A percent sign is doubled but does not call for quotes by itself: 50% gives 50%%, and only the
  // blank in "50% sì" adds them. Inside the quotes a backslash goes before a double quote, a
  // backslash, a dollar and a backtick; other special characters, such as ~ or ;, need the quotes
  // alone.
  const Caso casi[] = {
      {"/usr/bin/tarvo", "/usr/bin/tarvo"},
      {"--nascosto", "--nascosto"},
      {"a=b,c:d@e+f", "a=b,c:d@e+f"},
      {"", R"("")"},
      {"/opt/il mio/tarvo", R"("/opt/il mio/tarvo")"},
      {"50%", "50%%"},
      {"50% sì", R"("50%% sì")"},
      {R"(a"b)", R"("a\"b")"},
      {"a'b", R"("a'b")"},
      {R"(a\b)", R"("a\\b")"},
      {"a$HOME", R"("a\$HOME")"},
      {"a`x`", R"("a\`x\`")"},
      {"~/x", R"("~/x")"},
      {"a#b", R"("a#b")"},
      {"a;b|c&d", R"("a;b|c&d")"},
      {"a*b?", R"("a*b?")"},
      {"(a)<b>", R"("(a)<b>")"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
  };
  for (const Caso& c : casi) EXPECT_EQ(argomento_exec(c.argomento), c.atteso) << c.argomento;
}

// TryExec holds a bare path and not a command line, so it keeps the single % and has no backslash
// before the quotes, while Exec needs both steps of escaping.
TEST(TestoVoceAvvio, UnPercorsoConBlancoPercentualeEVirgolette) {
  VoceAvvio v{"it.tarvo.Tarvo", "Tarvo", R"(/home/anna rossi/50% "nuovo"/tarvo)", {"--nascosto"}};
  auto t = testo_voce_avvio(v);
  ASSERT_TRUE(t) << t.errore().testo;
  // Exec: quoted for the command line (\" inside, %% for %), then each "\"
  // doubled by the escapes of the format's strings.
  EXPECT_EQ(*t,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarvo\n"
            "Exec=\"/home/anna rossi/50%% \\\\\"nuovo\\\\\"/tarvo\" --nascosto\n"
            "TryExec=/home/anna rossi/50% \"nuovo\"/tarvo\n"
            "Icon=it.tarvo.Tarvo\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-KDE-autostart-after=panel\n"
            "X-LXQt-Need-Tray=true\n");
}

TEST(TestoVoceAvvio, BarreInverseATempoACapoEPercorsiSemplici) {
  struct Caso {
    std::string programma, exec, try_exec;
  };
  // Two steps add up in Exec. For /opt/a\b the quoting makes two backslashes and the string
  // escapes make four; TryExec goes through the second step only and has two. A tab gets no
  // backslash from the quoting, only quotes around the argument, and is then written as \t in both
  // keys.
  const Caso casi[] = {
      {"/usr/bin/tarvo", "Exec=/usr/bin/tarvo --nascosto", "TryExec=/usr/bin/tarvo"},
      // A literal backslash in a quoted argument takes four.
      {R"(/opt/a\b/tarvo)", R"(Exec="/opt/a\\\\b/tarvo" --nascosto)", R"(TryExec=/opt/a\\b/tarvo)"},
      {"/opt/a\tb/tarvo", R"(Exec="/opt/a\tb/tarvo" --nascosto)", R"(TryExec=/opt/a\tb/tarvo)"},
      {"/opt/a\nb/tarvo", R"(Exec="/opt/a\nb/tarvo" --nascosto)", R"(TryExec=/opt/a\nb/tarvo)"},
      {"/opt/$x/tarvo", R"(Exec="/opt/\\$x/tarvo" --nascosto)", "TryExec=/opt/$x/tarvo"},
      {"/opt/ü/tarvo", "Exec=/opt/ü/tarvo --nascosto", "TryExec=/opt/ü/tarvo"},
  };
  for (const Caso& c : casi) {
    auto t = testo_voce_avvio(VoceAvvio{"it.tarvo.Tarvo", "Tarvo", c.programma, {"--nascosto"}});
    ASSERT_TRUE(t) << c.programma;
    // The line breaks on both sides make this a match of a whole line: a longer value or a key
    // with something before it would not pass.
    EXPECT_NE(t->find("\n" + c.exec + "\n"), std::string::npos) << *t;
    EXPECT_NE(t->find("\n" + c.try_exec + "\n"), std::string::npos) << *t;
  }
  // What the format cannot carry is refused, not written broken.
  for (std::string cattivo : {std::string("/opt/\xff/tarvo"), std::string("/opt/a\x01/tarvo"), std::string("/a\x7f")}) {
    auto t = testo_voce_avvio(VoceAvvio{"it.tarvo.Tarvo", "Tarvo", cattivo, {"--nascosto"}});
    ASSERT_FALSE(t);
    // Zero marks an error that does not come from the system, so only its text tells the cause.
    EXPECT_EQ(t.errore().numero, 0);
    EXPECT_NE(t.errore().testo.find("voce .desktop"), std::string::npos) << t.errore().testo;
  }
}

// A desktop's own reader of entries (GLib's, through gio) starts the
// program of the entry with exactly its arguments, however its path is
// spelt. (A "%" in the program's path is written as the format wants, but
// GLib looks for the program before it undoes "%%", so GLib's sessions
// skip such an entry: that path is left out here.)
TEST(TestoVoceAvvio, UnLettoreDelDesktopAvviaIlProgrammaConISuoiArgomenti) {
  auto gio = sistema().cerca_programma("gio");
  ASSERT_TRUE(gio) << "gio (libglib2.0-bin) manca";
  prove::CartellaTemporanea t;
  // The slash in the text makes two nested folders, the second with quotes, a backslash, a dollar,
  // backticks and a letter outside ASCII in its name.
  std::string cartella = t / R"(una cartella/"cit" \x $y `z` ü)";
  fs::create_directories(cartella);
  std::string programma = cartella + "/tarvo";
  // The script writes its own path and its arguments, with a bar after each one, so that an empty
  // argument still shows. The rename at the end keeps the waiting test from reading half a file.
  prove::scrivi_programma(programma, "printf '%s|' \"$0\" \"$@\" > '" + (t / "arg.tmp") + "'; /bin/mv '" +
                                         (t / "arg.tmp") + "' '" + (t / "arg") + "'\n");
  auto testo = testo_voce_avvio(VoceAvvio{"it.tarvo.Tarvo", "Tarvo", programma, {"--nascosto", "50%", "a b", ""}});
  ASSERT_TRUE(testo);
  prove::scrivi(t / "voce.desktop", *testo);
  Comando c;
  c.programma = *gio;
  c.argomenti = {"launch", t / "voce.desktop"};
  c.uscita = t / "gio.txt";
  c.limite = 60s;
  auto fine = sistema().esegui_processo(c);
  ASSERT_TRUE(fine) << fine.errore().testo;
  EXPECT_EQ(fine->codice, 0) << fine->errore;
  // The end of gio does not mean that the program it launched has finished, hence the wait. The
  // last two bars are the end of "a b" and the empty argument.
  EXPECT_EQ(attendi_file(t / "arg"), programma + "|--nascosto|50%|a b||");
}

TEST(UriFile, OgniByteFuoriDalleLettereCodificato) {
  struct Caso {
    std::string percorso, uri;
  };
  // Encoding works on bytes, not characters: ü is two bytes in UTF-8 and gives %C3%BC, and a byte
  // that is not valid UTF-8 gives %FF. The slash stays as the separator, but a colon in the path
  // becomes %3A.
  const Caso casi[] = {
      {"/", "file:///"},
      {"/home/anna/Documenti", "file:///home/anna/Documenti"},
      {"/a b/c#d/50%/e?f", "file:///a%20b/c%23d/50%25/e%3Ff"},
      {"/--help", "file:///--help"},
      {"/x/https:/esempio.it", "file:///x/https%3A/esempio.it"},
      {"/ü~._-", "file:///%C3%BC~._-"},
      {"/\xff\n'\"", "file:///%FF%0A%27%22"},
  };
  for (const Caso& c : casi) EXPECT_EQ(uri_file(c.percorso), c.uri) << c.percorso;
}

// ---- the entry on a throw-away profile ---------------------------------------------

class AvvioAlLogin : public ::testing::Test {
 protected:
  // The body runs once the members below are built, so finta is filled in after sostituto has been
  // set up on it. From then on sistema() finds the configuration folder inside the temporary one.
  AvvioAlLogin() {
    finta.cartelle[CartellaNota::DatiRoaming] = t / "config";
    finta.cartelle[CartellaNota::Profilo] = t / "casa";
  }
  std::string voce() const { return t / "config/autostart/it.tarvo.Tarvo.desktop"; }

  // The order of these members matters: sostituto is built from finta, so finta has to come first,
  // and it is then destroyed after sostituto.
  prove::CartellaTemporanea t;
  prove::PiattaformaFinta finta;
  Sostituto sostituto{finta};
  VoceAvvio tarvo{"it.tarvo.Tarvo", "Tarvo", "/opt/tarvo/tarvo", {"--nascosto"}};
};

TEST_F(AvvioAlLogin, AccesaSpentaELetta) {
  Piattaforma& s = sistema();
  auto prima = s.avvio_al_login_abilitato(tarvo.id);
  ASSERT_TRUE(prima);
  EXPECT_FALSE(*prima);
  EXPECT_TRUE(s.disabilita_avvio_al_login(tarvo.id));  // nothing there: nothing to do
  // Turning off an entry that was never there must not create the configuration folder as a side
  // effect.
  EXPECT_FALSE(fs::exists(t / "config"));

  ASSERT_TRUE(s.abilita_avvio_al_login(tarvo));
  EXPECT_EQ(prove::leggi(voce()), *testo_voce_avvio(tarvo));
  // Mode 0644: the owner writes, everyone reads.
  EXPECT_EQ(fs::status(voce()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The entry is alone in its folder, so no temporary file was left beside it.
  EXPECT_EQ(prove::voci(t / "config/autostart"), std::vector<std::string>{"it.tarvo.Tarvo.desktop"});
  EXPECT_TRUE(*s.avvio_al_login_abilitato(tarvo.id));

  // Turned on again as it is: not rewritten.
  struct stat prima_st {
  }, dopo_st{};
  ASSERT_EQ(::stat(voce().c_str(), &prima_st), 0);
  ASSERT_TRUE(s.abilita_avvio_al_login(tarvo));
  ASSERT_EQ(::stat(voce().c_str(), &dopo_st), 0);
  // A file put in place by a rename would have another inode number.
  EXPECT_EQ(prima_st.st_ino, dopo_st.st_ino);
  // Another program path: rewritten whole.
  tarvo.programma = "/usr/local/bin/tarvo";
  ASSERT_TRUE(s.abilita_avvio_al_login(tarvo));
  EXPECT_EQ(prove::leggi(voce()), *testo_voce_avvio(tarvo));

  ASSERT_TRUE(s.disabilita_avvio_al_login(tarvo.id));
  EXPECT_FALSE(fs::exists(voce()));
  EXPECT_FALSE(*s.avvio_al_login_abilitato(tarvo.id));
}

TEST_F(AvvioAlLogin, UnaVoceSpentaDallUtente) {
  struct Caso {
    std::string testo;
    bool accesa;
  };
  // An entry counts as on unless its own group says otherwise, with Hidden=true or
  // X-GNOME-Autostart-enabled=false. Missing keys, and even an empty file, mean on. Blanks around
  // the equals sign and a carriage return at the end of the line do not change the value.
  const Caso casi[] = {
      {"[Desktop Entry]\nExec=tarvo\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      // Only the entry's own group counts.
      {"[Desktop Entry]\nExec=tarvo\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  fs::create_directories(t / "config/autostart");
  for (const Caso& c : casi) {
    prove::scrivi(voce(), c.testo);
    auto a = sistema().avvio_al_login_abilitato(tarvo.id);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, c.accesa) << c.testo;
  }
  // Turning it on writes the whole entry again.
  prove::scrivi(voce(), "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(sistema().abilita_avvio_al_login(tarvo));
  EXPECT_TRUE(*sistema().avvio_al_login_abilitato(tarvo.id));
}

TEST_F(AvvioAlLogin, CioCheNonSiLeggeNonBlocca) {
  fs::create_directories(t / "config/autostart");
  // Opening a FIFO for reading normally waits for a writer, and here there is none: a plain open
  // would hang the test instead of giving the error expected below.
  ASSERT_EQ(::mkfifo(voce().c_str(), 0600), 0);
  auto a = sistema().avvio_al_login_abilitato(tarvo.id);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.errore().testo, voce() + ": non è un file regolare");
  fs::remove(voce());
  // A folder in the entry's place can be neither replaced nor removed: both calls fail and the
  // folder stays.
  fs::create_directories(voce());
  EXPECT_FALSE(sistema().abilita_avvio_al_login(tarvo));
  EXPECT_FALSE(sistema().disabilita_avvio_al_login(tarvo.id));
  EXPECT_TRUE(fs::is_directory(voce()));

  // With no known folder left there is nowhere to put the entry, and the error says so instead of
  // falling back on another place.
  finta.cartelle.clear();
  auto senza = sistema().abilita_avvio_al_login(tarvo);
  ASSERT_FALSE(senza);
  EXPECT_EQ(senza.errore().testo, "non trovo la cartella della configurazione dell'utente");
}

// ---- programs started without waiting -----------------------------------------------

class Staccato : public ::testing::Test {
 protected:
  std::string programma(const std::string& nome, std::string_view corpo) {
    std::string p = t / nome;
    prove::scrivi_programma(p, corpo);
    return p;
  }
  // This process has no child left, running or ended.
  static bool nessun_figlio() {
    // With WNOHANG, waitpid gives 0 while a child still runs and the child's pid once it has ended
    // unreaped. Only -1 with ECHILD means that there are no children, so both a running child and
    // a zombie make this false.
    int stato = 0;
    return ::waitpid(-1, &stato, WNOHANG) == -1 && errno == ECHILD;
  }
  prove::CartellaTemporanea t;
  Piattaforma& s = sistema();
};

TEST_F(Staccato, NonAttesoNeLasciatoZombie) {
  // The program outlives the call: it waits for the test to let it go.
  std::string p = programma("lento", "while [ ! -e '" + (t / "via") + "' ]; do sleep 0.01; done\n" +
                                         "printf '%s|' \"$#\" \"$@\" > '" + (t / "argomenti.tmp") + "'\n" +
                                         "/bin/mv '" + (t / "argomenti.tmp") + "' '" + (t / "argomenti") + "'\n");
  Comando c;
  c.programma = p;
  // No shell reads these on the way: the blank does not split, the empty one is kept and $HOME is
  // not expanded.
  c.argomenti = {"a b", "", "--help", "$HOME"};
  auto r = s.avvia_processo(c);
  ASSERT_TRUE(r) << r.errore().testo;
  // Checked while the program is still waiting for its signal file. These are EXPECT and not
  // ASSERT, so that a failure does not skip the write that ends the script's loop.
  EXPECT_TRUE(nessun_figlio());
  EXPECT_FALSE(fs::exists(t / "argomenti"));
  prove::scrivi(t / "via", "");
  EXPECT_EQ(attendi_file(t / "argomenti"), "4|a b||--help|$HOME|");
  EXPECT_TRUE(nessun_figlio());
}

TEST_F(Staccato, UnaSessioneTuttaSua) {
  // The reader of /proc/self is cat itself, which inherits the session of the script that runs it.
  std::string p = programma("sessione", "/bin/cat /proc/self/stat > '" + (t / "s.tmp") + "'; /bin/mv '" +
                                            (t / "s.tmp") + "' '" + (t / "s") + "'\n");
  Comando c;
  c.programma = p;
  ASSERT_TRUE(s.avvia_processo(c));
  std::string stat = attendi_file(t / "s");
  // Fields after the name: state, ppid, pgrp, session.
  std::size_t chiusa = stat.rfind(')');
  ASSERT_NE(chiusa, std::string::npos) << stat;
  std::vector<std::string> campi;
  // The program's name stands in parentheses and may itself hold blanks or parentheses, so the
  // fields are counted from the last one. From "12 (cat) S 45 40 40 0" the text left is "S 45 40
  // 40 0", and field 3 is the session, 40.
  std::string resto = stat.substr(chiusa + 2);
  for (std::size_t da = 0; campi.size() < 4;) {
    std::size_t spazio = resto.find(' ', da);
    campi.push_back(resto.substr(da, spazio - da));
    da = spazio + 1;
  }
  EXPECT_NE(std::stol(campi[3]), static_cast<long>(::getsid(0)));
  EXPECT_NE(std::stol(campi[1]), static_cast<long>(::getpid()));
}

TEST_F(Staccato, CioCheNonParte) {
  Comando c;
  c.programma = t / "manca";
  auto r = s.avvia_processo(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().numero, ENOENT);
  // The file exists but has no execute permission, which has to be told apart from a missing one.
  prove::scrivi(t / "non-eseguibile", "#!/bin/sh\n");
  c.programma = t / "non-eseguibile";
  r = s.avvia_processo(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().numero, EACCES);
  Comando relativo, con_nul;
  relativo.programma = "relativo";
  con_nul.programma = "/bin/true";
  // The explicit length keeps the NUL inside the string. A C argument ends at the first NUL, so
  // the program would receive only "a"; the command is refused instead.
  con_nul.argomenti = {std::string("a\0b", 3)};
  for (const Comando& cattivo : {relativo, con_nul}) {
    r = s.avvia_processo(cattivo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().numero, EINVAL);
  }
  // Failed starts must leave no child behind either.
  EXPECT_TRUE(nessun_figlio());
}

// ---- the file manager ------------------------------------------------------------------

class GestoreFile : public ::testing::Test {
 protected:
  GestoreFile() {
    fs::create_directories(t / "bin");
    // A stand-in for xdg-open: it writes the arguments it received.
    prove::scrivi_programma(t / "bin/xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + (t / "arg.tmp") + "'; /bin/mv '" +
                                                    (t / "arg.tmp") + "' '" + (t / "arg") + "'\n");
    finta.variabili["PATH"] = "bin:" + (t / "vuota") + ":" + (t / "bin");
  }
  std::string aperto(const std::string& percorso) {
    // Without this, a second call in the same test would read the answer of the first one.
    fs::remove(t / "arg");
    auto r = sistema().apri_nel_gestore_file(percorso);
    // An ASSERT cannot be used in a function that returns a value. After a failure here the wait
    // below still runs to its limit.
    EXPECT_TRUE(r) << r.errore().testo;
    return attendi_file(t / "arg");
  }
  prove::CartellaTemporanea t;
  prove::PiattaformaFinta finta;
  Sostituto sostituto{finta};
};

TEST_F(GestoreFile, UnSoloArgomentoUriAssoluto) {
  EXPECT_EQ(aperto(t / "x y"), "1|" + uri_file(t / "x y") + "|");
  // The path is tidied before it is encoded: "." goes, "b/.." cancels out and the extra slashes at
  // the end are dropped.
  EXPECT_EQ(aperto("/a/./b/../c//"), "1|file:///a/c|");
  // A relative text is a path from the working folder, never an option or
  // an address.
  std::string corrente = fs::current_path().string();
  EXPECT_EQ(aperto("--help"), "1|" + uri_file(corrente + "/--help") + "|");
  // Read as a path, the double slash shrinks to one, and uri_file then writes the colon as %3A.
  EXPECT_EQ(aperto("https://esempio.it/x"), "1|" + uri_file(corrente + "/https:/esempio.it/x") + "|");
}

TEST_F(GestoreFile, SenzaXdgOpen) {
  finta.variabili["PATH"] = t / "vuota";
  auto r = sistema().apri_nel_gestore_file("/tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().testo, "xdg-open: " + testo_errore(ENOENT));
  // PATH still leads nowhere, yet the error is EINVAL and not the one above: the path is checked
  // before the program is looked for.
  auto nul = sistema().apri_nel_gestore_file(std::string("/tmp\0x", 6));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.errore().numero, EINVAL);
}

}  // namespace
}  // namespace piattaforma
