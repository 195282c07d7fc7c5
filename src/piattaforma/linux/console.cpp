// The console and the environment on Linux: the hook's payload, the
// passphrase prompt with the terminal's echo off, whether the output
// streams are terminals, and secrets handed over in environment variables.

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

// The terminal as it was before echo went off, put back by the signal
// handler when a signal ends the process during the prompt. Written before
// the handlers are installed; the handlers only read it.
struct termios terminale_prima;

// The signals whose default action ends the process and that a user can
// send from the keyboard or a closing window.
constexpr int SEGNALI[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr std::size_t QUANTI_SEGNALI = sizeof SEGNALI / sizeof SEGNALI[0];

extern "C" void rimetti_terminale_e_termina(int segnale) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &terminale_prima);
  ::signal(segnale, SIG_DFL);
  ::raise(segnale);  // delivered, with the default action, once the handler returns
}

// The terminal of standard input without echo for the object's lifetime.
// Signals that would end the process meanwhile first put the terminal back;
// signals the process ignores or handles itself are left as they are.
class EcoSpenta {
 public:
  EcoSpenta() {
    if (::tcgetattr(STDIN_FILENO, &terminale_prima) != 0) return;
    struct sigaction azione {};
    azione.sa_handler = rimetti_terminale_e_termina;
    sigemptyset(&azione.sa_mask);
    for (std::size_t i = 0; i < QUANTI_SEGNALI; ++i) {
      if (::sigaction(SEGNALI[i], nullptr, &precedenti_[i]) != 0) continue;
      if (precedenti_[i].sa_handler != SIG_DFL || (precedenti_[i].sa_flags & SA_SIGINFO) != 0) continue;
      installati_[i] = ::sigaction(SEGNALI[i], &azione, nullptr) == 0;
    }
    struct termios senza_eco = terminale_prima;
    senza_eco.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    senza_eco.c_lflag |= ECHONL;  // the user still sees the line end
    // Drops what was typed ahead while it was still being echoed.
    spenta_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &senza_eco) == 0;
  }
  ~EcoSpenta() {
    if (spenta_) ::tcsetattr(STDIN_FILENO, TCSANOW, &terminale_prima);
    for (std::size_t i = 0; i < QUANTI_SEGNALI; ++i) {
      if (installati_[i]) ::sigaction(SEGNALI[i], &precedenti_[i], nullptr);
    }
  }
  EcoSpenta(const EcoSpenta&) = delete;
  EcoSpenta& operator=(const EcoSpenta&) = delete;

 private:
  struct sigaction precedenti_[QUANTI_SEGNALI] {};
  bool installati_[QUANTI_SEGNALI] = {};
  bool spenta_ = false;
};

}  // namespace

bool Piattaforma::ingresso_da_terminale() { return ::isatty(STDIN_FILENO) == 1; }

bool Piattaforma::uscita_su_terminale(bool su_errore) {
  return ::isatty(su_errore ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

std::string Piattaforma::leggi_ingresso(std::size_t massimo) {
  std::string dati;
  char buf[65536];
  while (dati.size() < massimo) {
    ssize_t n = ::read(STDIN_FILENO, buf, std::min(sizeof buf, massimo - dati.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    dati.append(buf, static_cast<std::size_t>(n));
  }
  return dati;
}

RigaLetta Piattaforma::chiedi_riga(std::string_view domanda, std::size_t massimo, bool senza_eco) {
  bool terminale = ingresso_da_terminale();
  std::optional<EcoSpenta> eco;
  if (senza_eco && terminale) eco.emplace();  // before the prompt: nothing typed after it is echoed
  scrivi_console(false, domanda);
  RigaLetta riga;
  riga.testo.reserve(massimo);  // never reallocated: no stray copy of a secret is left behind
  // One byte at a time, so that nothing past the line is taken from a pipe.
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (riga.testo.size() < massimo) {
      riga.testo.push_back(c);
      continue;
    }
    riga.troppo_lunga = true;
    if (!terminale) break;
  }
  return riga;
}

void Piattaforma::togli_variabile(std::string_view nome) {
  std::string n(nome);
  if (char* valore = std::getenv(n.c_str()); valore != nullptr) ::explicit_bzero(valore, ::strlen(valore));
  ::unsetenv(n.c_str());
}

}  // namespace piattaforma
