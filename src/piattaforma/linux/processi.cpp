// File locks, the program search and child processes on Linux.
//
// A child is started with posix_spawn (no shell) as the leader of a process
// group of its own, so that a time limit can kill it together with whatever
// it started. Standard output goes straight to a file the child writes
// itself; standard error comes back through a pipe that is drained to its
// end, keeping only its first bytes. The wait watches the child through a
// pidfd where the kernel has them, else by looking every few milliseconds.
//
// A program started without waiting (avvia_processo) goes through a
// double fork: the intermediate child starts a session, forks the program
// and ends at once, so this process reaps it at once and the program,
// whose parent is gone, is reaped by the system whenever it ends. Its exec
// failure comes back through a close-on-exec pipe: an end of file means
// the exec happened.

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "piattaforma/piattaforma.hpp"

extern char** environ;

namespace piattaforma {

namespace {

using Orologio = std::chrono::steady_clock;

// Closes the descriptor however the function ends.
class Descrittore {
 public:
  explicit Descrittore(int fd = -1) : fd_(fd) {}
  ~Descrittore() { chiudi(); }
  Descrittore(const Descrittore&) = delete;
  Descrittore& operator=(const Descrittore&) = delete;
  int get() const { return fd_; }
  bool valido() const { return fd_ >= 0; }
  void chiudi() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Moves the descriptor above standard input, output and error, so that
  // placing it there in the child never overwrites another of ours.
  bool sopra_standard() {
    if (fd_ > 2) return true;
    int alto = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (alto < 0) return false;
    ::close(fd_);
    fd_ = alto;
    return true;
  }

 private:
  int fd_;
};

class BloccoLinux final : public BloccoFile {
 public:
  explicit BloccoLinux(int fd) : fd_(fd) {}
  ~BloccoLinux() override { ::close(fd_); }

 private:
  int fd_;
};

bool ha_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string percorso_predefinito() {
  std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/usr/bin:/bin";
  std::string r(n, '\0');
  ::confstr(_CS_PATH, r.data(), n);
  r.resize(n - 1);
  return r;
}

bool eseguibile(const std::string& percorso) {
  struct stat st {};
  return ::stat(percorso.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(percorso.c_str(), X_OK) == 0;
}

// The spawn attributes and file actions, released however the start ends.
class Avvio {
 public:
  Avvio() {
    ::posix_spawnattr_init(&attributi_);
    ::posix_spawn_file_actions_init(&azioni_);
  }
  ~Avvio() {
    ::posix_spawn_file_actions_destroy(&azioni_);
    ::posix_spawnattr_destroy(&attributi_);
  }
  Avvio(const Avvio&) = delete;
  Avvio& operator=(const Avvio&) = delete;

  // Returns 0 or the error number of the first step that failed.
  int prepara(int uscita, int errore) {
    sigset_t predefiniti;
    sigemptyset(&predefiniti);
    // This process ignores SIGPIPE; the child starts with the usual
    // dispositions and no blocked signal.
    for (int s : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&predefiniti, s);
    sigset_t vuota;
    sigemptyset(&vuota);
    int r = 0;
    auto passo = [&r](int esito) {
      if (r == 0) r = esito;
    };
    passo(::posix_spawnattr_setflags(
        &attributi_, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)));
    passo(::posix_spawnattr_setpgroup(&attributi_, 0));
    passo(::posix_spawnattr_setsigdefault(&attributi_, &predefiniti));
    passo(::posix_spawnattr_setsigmask(&attributi_, &vuota));
    passo(::posix_spawn_file_actions_adddup2(&azioni_, uscita, STDOUT_FILENO));
    passo(::posix_spawn_file_actions_adddup2(&azioni_, errore, STDERR_FILENO));
    passo(::posix_spawn_file_actions_addopen(&azioni_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    // Whatever a library opened without close-on-exec stays out of the child.
    passo(::posix_spawn_file_actions_addclosefrom_np(&azioni_, 3));
    return r;
  }

  int avvia(pid_t* pid, const Comando& c) {
    std::vector<char*> argv;
    argv.reserve(c.argomenti.size() + 2);
    argv.push_back(const_cast<char*>(c.programma.c_str()));
    for (const std::string& a : c.argomenti) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return ::posix_spawn(pid, c.programma.c_str(), &azioni_, &attributi_, argv.data(), environ);
  }

 private:
  posix_spawnattr_t attributi_;
  posix_spawn_file_actions_t azioni_;
};

// Reads what the pipe holds now into the kept bytes (up to the cap; the rest
// is dropped). Returns false once the pipe has reached its end or failed.
bool leggi_errore(int fd, std::string& tenuto, std::size_t massimo) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t spazio = massimo > tenuto.size() ? massimo - tenuto.size() : 0;
      tenuto.append(buf, std::min(spazio, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has none. (Called through syscall: the C library's declaration of
// pidfd_open lacks C linkage in some versions.)
int apri_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The child's wait status once it has ended; nothing while it runs (WNOHANG).
std::optional<int> attendi(pid_t pid, int opzioni) {
  int stato = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &stato, opzioni);
    if (r == pid) return stato;
    if (r == 0 || errno != EINTR) return std::nullopt;
  }
}

FineProcesso fine_da(std::optional<int> attesa, std::string errore) {
  FineProcesso f;
  f.errore = std::move(errore);
  int stato = attesa.value_or(0);
  if (WIFSIGNALED(stato)) {
    f.come = FineProcesso::Come::Segnale;
    f.codice = WTERMSIG(stato);
  } else {
    f.come = FineProcesso::Come::Uscito;
    f.codice = WEXITSTATUS(stato);
  }
  return f;
}

// Waits for the child, draining its standard error, until it ends or the
// deadline passes (then its process group is killed).
FineProcesso sorveglia(pid_t pid, Descrittore& tubo, const Comando& c) {
  Descrittore pidfd(apri_pidfd(pid));
  const Orologio::time_point scadenza = Orologio::now() + c.limite;
  constexpr std::chrono::milliseconds PASSO_SENZA_PIDFD{10};
  std::string errore;
  bool tubo_aperto = true;
  for (;;) {
    if (!pidfd.valido()) {
      std::optional<int> stato = attendi(pid, WNOHANG);
      if (stato) {
        if (tubo_aperto) leggi_errore(tubo.get(), errore, c.errore_massimo);
        return fine_da(stato, std::move(errore));
      }
    }
    auto resta = std::chrono::ceil<std::chrono::milliseconds>(scadenza - Orologio::now());
    if (resta.count() <= 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);  // the leader itself, whatever became of its group
      (void)attendi(pid, 0);
      if (tubo_aperto) leggi_errore(tubo.get(), errore, c.errore_massimo);
      FineProcesso f;
      f.come = FineProcesso::Come::Scaduto;
      f.errore = std::move(errore);
      return f;
    }
    if (!pidfd.valido()) resta = std::min(resta, PASSO_SENZA_PIDFD);
    pollfd attese[2];
    nfds_t n = 0;
    int indice_tubo = -1, indice_pidfd = -1;
    if (tubo_aperto) {
      indice_tubo = static_cast<int>(n);
      attese[n++] = pollfd{tubo.get(), POLLIN, 0};
    }
    if (pidfd.valido()) {
      indice_pidfd = static_cast<int>(n);
      attese[n++] = pollfd{pidfd.get(), POLLIN, 0};
    }
    int pronti = ::poll(attese, n, static_cast<int>(std::min<int64_t>(resta.count(), 1 << 30)));
    if (pronti < 0) continue;  // EINTR: look again
    if (indice_tubo >= 0 && attese[indice_tubo].revents != 0) {
      tubo_aperto = leggi_errore(tubo.get(), errore, c.errore_massimo);
    }
    if (indice_pidfd >= 0 && attese[indice_pidfd].revents != 0) {
      std::optional<int> stato = attendi(pid, 0);
      // What it wrote before ending is still in the pipe; whatever it left
      // running may keep the pipe open, so nothing more is waited for.
      if (tubo_aperto) leggi_errore(tubo.get(), errore, c.errore_massimo);
      return fine_da(stato, std::move(errore));
    }
  }
}

}  // namespace

Esito<std::unique_ptr<BloccoFile>> Piattaforma::blocca_file(const std::string& percorso) {
  if (ha_nul(percorso)) return motore::fallimento(errore_sistema(EINVAL));
  int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    ErroreSistema errore = errore_sistema(e);
    errore.occupato = e == EWOULDBLOCK;
    return motore::fallimento(std::move(errore));
  }
  return std::unique_ptr<BloccoFile>(std::make_unique<BloccoLinux>(fd));
}

Esito<std::string> Piattaforma::cerca_programma(std::string_view nome) {
  if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string_view::npos || ha_nul(nome)) {
    return motore::fallimento(errore_sistema(ENOENT));
  }
  std::string ricerca = variabile("PATH").value_or(percorso_predefinito());
  std::string_view resto = ricerca;
  while (!resto.empty()) {
    std::size_t fine = resto.find(':');
    std::string_view cartella = resto.substr(0, fine);
    resto = fine == std::string_view::npos ? std::string_view{} : resto.substr(fine + 1);
    // An empty or relative entry would name the working folder: never searched.
    if (!e_assoluto(cartella)) continue;
    std::string candidato = unisci(cartella, nome);
    if (eseguibile(candidato)) return candidato;
  }
  return motore::fallimento(errore_sistema(ENOENT));
}

Esito<FineProcesso> Piattaforma::esegui_processo(const Comando& c) {
  bool nul = ha_nul(c.programma) || ha_nul(c.uscita) ||
             std::any_of(c.argomenti.begin(), c.argomenti.end(), [](const std::string& a) { return ha_nul(a); });
  if (!e_assoluto(c.programma) || nul) return motore::fallimento(errore_sistema(EINVAL));

  const char* destinazione = c.uscita.empty() ? "/dev/null" : c.uscita.c_str();
  // A link at the output path is refused: it could send the output over any
  // file of the user.
  Descrittore uscita(::open(destinazione, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!uscita.valido()) {
    ErroreSistema e = errore_sistema(errno);
    e.testo = std::string(destinazione) + ": " + e.testo;
    return motore::fallimento(std::move(e));
  }
  int estremi[2];
  if (::pipe2(estremi, O_CLOEXEC) != 0) return motore::fallimento(errore_sistema(errno));
  Descrittore lettura(estremi[0]), scrittura(estremi[1]);
  if (!uscita.sopra_standard() || !lettura.sopra_standard() || !scrittura.sopra_standard()) {
    return motore::fallimento(errore_sistema(errno));
  }

  Avvio avvio;
  if (int e = avvio.prepara(uscita.get(), scrittura.get()); e != 0) return motore::fallimento(errore_sistema(e));
  pid_t pid = 0;
  if (int e = avvio.avvia(&pid, c); e != 0) return motore::fallimento(errore_sistema(e));
  uscita.chiudi();
  scrittura.chiudi();
  ::fcntl(lettura.get(), F_SETFL, ::fcntl(lettura.get(), F_GETFL) | O_NONBLOCK);
  return sorveglia(pid, lettura, c);
}

Esito<void> Piattaforma::avvia_processo(const Comando& c) {
  bool nul = ha_nul(c.programma) ||
             std::any_of(c.argomenti.begin(), c.argomenti.end(), [](const std::string& a) { return ha_nul(a); });
  if (!e_assoluto(c.programma) || nul) return motore::fallimento(errore_sistema(EINVAL));

  // Everything the children use is made here: between fork and exec only
  // calls that are safe in a child of a threaded process are made.
  std::vector<char*> argv;
  argv.reserve(c.argomenti.size() + 2);
  argv.push_back(const_cast<char*>(c.programma.c_str()));
  for (const std::string& a : c.argomenti) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Descrittore nulla(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nulla.valido()) return motore::fallimento(errore_sistema(errno));
  int estremi[2];
  if (::pipe2(estremi, O_CLOEXEC) != 0) return motore::fallimento(errore_sistema(errno));
  Descrittore lettura(estremi[0]), scrittura(estremi[1]);
  if (!lettura.sopra_standard() || !scrittura.sopra_standard() || !nulla.sopra_standard()) {
    return motore::fallimento(errore_sistema(errno));
  }
  long limite_descrittori = ::sysconf(_SC_OPEN_MAX);
  if (limite_descrittori < 0) limite_descrittori = 1024;

  // No handler of this process may run in the child before its signals are
  // set back to their defaults.
  sigset_t tutti, prima, nessuno;
  sigfillset(&tutti);
  sigemptyset(&nessuno);
  ::pthread_sigmask(SIG_SETMASK, &tutti, &prima);
  pid_t intermedio = ::fork();
  if (intermedio == 0) {
    const int fd_errore = scrittura.get();
    auto riferisci = [fd_errore](int numero) {
      ssize_t scritti;
      do {
        scritti = ::write(fd_errore, &numero, sizeof numero);
      } while (scritti < 0 && errno == EINTR);
    };
    struct sigaction predefinita {};
    predefinita.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) (void)::sigaction(s, &predefinita, nullptr);
    ::setsid();
    if (::dup2(nulla.get(), STDIN_FILENO) < 0) {
      riferisci(errno);
      ::_exit(127);
    }
    // Whatever a library opened without close-on-exec stays out of the
    // program (the pipe's end too: its closing tells of the exec).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (long fd = 3; fd < limite_descrittori; ++fd) (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    pid_t programma = ::_Fork();
    if (programma == 0) {
      ::pthread_sigmask(SIG_SETMASK, &nessuno, nullptr);
      ::execve(argv[0], argv.data(), environ);
      riferisci(errno);
      ::_exit(127);
    }
    if (programma < 0) riferisci(errno);
    ::_exit(0);
  }
  int errore_fork = errno;
  ::pthread_sigmask(SIG_SETMASK, &prima, nullptr);
  if (intermedio < 0) return motore::fallimento(errore_sistema(errore_fork));
  scrittura.chiudi();
  nulla.chiudi();
  (void)attendi(intermedio, 0);

  int numero = 0;
  std::size_t letti = 0;
  while (letti < sizeof numero) {
    ssize_t n = ::read(lettura.get(), reinterpret_cast<char*>(&numero) + letti, sizeof numero - letti);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    letti += static_cast<std::size_t>(n);
  }
  if (letti == sizeof numero) return motore::fallimento(errore_sistema(numero));
  return {};
}

}  // namespace piattaforma
