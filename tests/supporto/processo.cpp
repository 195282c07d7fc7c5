/*
 * Runs a program with the given arguments, environment and folder, and gathers what it prints.
 * esegui does it in one call, with a single poll loop that feeds the input and drains both
 * outputs, and then reaps the child. SuTerminale keeps its child on a pseudo-terminal between
 * calls: schermo_ grows with each read and visto_ marks how far attendi has matched. Both ways
 * build their vectors with prepara and turn the end of the child into a code with attendi_fine.
 */
#include "supporto/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace prove {

namespace {

// Long enough for a sanitized build on a loaded machine; only a hung child
// ever reaches it.
constexpr auto LIMITE = std::chrono::seconds(120);

// The sanitizers read these in the child too.
constexpr const char* EREDITATE[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

[[noreturn]] void guasto(const std::string& cosa) {
  throw std::runtime_error(cosa + ": " + std::strerror(errno));
}

// The pointers in argv and envp lead into the strings of testi_argv and testi_env, so those must
// stay alive and unchanged until the program has been started.
struct Vettori {
  std::vector<std::string> testi_argv, testi_env;
  std::vector<char*> argv, envp;
};

// argv and envp for execve, built before any fork.
void prepara(Vettori& v, const std::string& programma, const std::vector<std::string>& argomenti,
             const Ambiente& ambiente) {
  v.testi_argv.push_back(programma);
  v.testi_argv.insert(v.testi_argv.end(), argomenti.begin(), argomenti.end());
  Ambiente tutto = ambiente;
  for (const char* nome : EREDITATE) {
    // A value the test gave itself wins over the inherited one.
    if (const char* valore = std::getenv(nome); valore != nullptr && !tutto.count(nome)) tutto[nome] = valore;
  }
  for (const auto& [nome, valore] : tutto) v.testi_env.push_back(nome + "=" + valore);
  // Pointers are taken only once all the strings are in place, since a growing vector moves them.
  // The null at the end of each list is how execve finds its length.
  for (auto& s : v.testi_argv) v.argv.push_back(s.data());
  v.argv.push_back(nullptr);
  for (auto& s : v.testi_env) v.envp.push_back(s.data());
  v.envp.push_back(nullptr);
}

int attendi_fine(int pid) {
  int stato = 0;
  while (::waitpid(pid, &stato, 0) < 0) {
    if (errno != EINTR) guasto("waitpid");
  }
  if (WIFEXITED(stato)) return WEXITSTATUS(stato);
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137; one that exits with 3 gives 3.
  if (WIFSIGNALED(stato)) return 128 + WTERMSIG(stato);
  return -1;
}

int millisecondi_rimasti(std::chrono::steady_clock::time_point scadenza) {
  auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - std::chrono::steady_clock::now());
  // Never negative, because poll takes a negative timeout as no limit at all.
  return resto.count() > 0 ? static_cast<int>(resto.count()) : 0;
}

timespec tempo_rimasto(std::chrono::steady_clock::time_point scadenza) {
  auto resto = std::chrono::duration_cast<std::chrono::nanoseconds>(scadenza - std::chrono::steady_clock::now());
  // ppoll refuses a negative time, so a deadline already past becomes zero. Nanoseconds keep short
  // kill delays exact: 1,500,000,000 become 1 second and 500,000,000 nanoseconds.
  if (resto.count() < 0) resto = resto.zero();
  timespec t{};
  t.tv_sec = static_cast<time_t>(resto.count() / 1'000'000'000);
  t.tv_nsec = static_cast<long>(resto.count() % 1'000'000'000);
  return t;
}

}  // namespace

EsitoProcesso esegui(const std::string& programma, const std::vector<std::string>& argomenti,
                     const Ambiente& ambiente, const std::string& cartella, std::string_view ingresso,
                     std::optional<std::chrono::microseconds> uccidi_dopo) {
  // Input the child leaves unread must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  Vettori v;
  prepara(v, programma, argomenti, ambiente);
  int in[2], out[2], err[2];
  // With O_CLOEXEC the child keeps just the copies made by dup2. If it also held the writing end
  // of its own input, it would never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) guasto("pipe2");
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_adddup2(&azioni, in[0], 0);
  posix_spawn_file_actions_adddup2(&azioni, out[1], 1);
  posix_spawn_file_actions_adddup2(&azioni, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&azioni, cartella.c_str());
  pid_t pid = -1;
  int r = ::posix_spawn(&pid, programma.c_str(), &azioni, nullptr, v.argv.data(), v.envp.data());
  posix_spawn_file_actions_destroy(&azioni);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns its error instead of setting errno, from which guasto takes the reason.
  if (r != 0) {
    errno = r;
    guasto("posix_spawn " + programma);
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  EsitoProcesso esito;
  std::size_t scritti = 0;
  int fd_in = in[1];
  if (ingresso.empty()) {
    ::close(fd_in);
    // poll skips a negative descriptor, so -1 marks a stream as finished here and in the loop
    // below.
    fd_in = -1;
  }
  auto scadenza = std::chrono::steady_clock::now() + LIMITE;
  // The kill delay can only bring the deadline forward, not move it past LIMITE.
  if (uccidi_dopo) scadenza = std::min(scadenza, std::chrono::steady_clock::now() + *uccidi_dopo);
  int aperti = 2;
  // Reading and writing share one loop: were all the input written first, a child blocked on a
  // full output pipe would stop reading it, and both sides would wait for each other.
  while (aperti > 0 || fd_in >= 0) {
    pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {fd_in, POLLOUT, 0}};
    timespec resto = tempo_rimasto(scadenza);
    int n = ::ppoll(p, 3, &resto, nullptr);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the deadline has passed. What was read so far stays in the result.
    if (n <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a bare hang-up too: the read then gives 0 and the stream is
      // closed.
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[65536];
      ssize_t letti = ::read(p[i].fd, buf, sizeof buf);
      if (letti > 0) {
        (i == 0 ? esito.uscita : esito.errori).append(buf, static_cast<std::size_t>(letti));
      } else if (letti == 0 || errno != EINTR) {
        ::close(p[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --aperti;
      }
    }
    if (fd_in >= 0 && p[2].revents != 0) {
      ssize_t w = ::write(fd_in, ingresso.data() + scritti, ingresso.size() - scritti);
      if (w > 0) scritti += static_cast<std::size_t>(w);
      // EAGAIN only means that the pipe is full for now. Another error, such as EPIPE, means the
      // rest of the input cannot be delivered, and it is dropped.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || scritti == ingresso.size()) {
        ::close(fd_in);  // all given, or the child closed its end
        fd_in = -1;
      }
    }
  }
  // After a kill the loop leaves early, with some of these still open.
  for (int fd : {out[0], err[0], fd_in}) {
    if (fd >= 0) ::close(fd);
  }
  esito.codice = attendi_fine(pid);
  return esito;
}

SuTerminale::SuTerminale(const std::string& programma, const std::vector<std::string>& argomenti,
                         const Ambiente& ambiente, const std::string& cartella) {
  Vettori v;
  prepara(v, programma, argomenti, ambiente);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) guasto("forkpty");
  // The child cannot report a failure by throwing, so it shows as the exit code: 126 when the
  // folder cannot be entered, 127 when the program cannot be started.
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    if (::chdir(cartella.c_str()) != 0) ::_exit(126);
    ::execve(v.argv[0], v.argv.data(), v.envp.data());
    ::_exit(127);
  }
  master_ = master;
  pid_ = pid;
}

SuTerminale::~SuTerminale() {
  // fine sets pid_ to -1 once it has reaped the child, so no signal goes to a number the system
  // may have given to another process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    attendi_fine(pid_);
  }
  if (master_ >= 0) ::close(master_);
}

bool SuTerminale::leggi_ancora() {
  if (master_ < 0) return false;
  // The limit starts afresh with each call, and a single successful read is enough to return.
  auto scadenza = std::chrono::steady_clock::now() + LIMITE;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    int n = ::poll(&p, 1, millisecondi_rimasti(scadenza));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[4096];
    ssize_t letti = ::read(master_, buf, sizeof buf);
    if (letti > 0) {
      schermo_.append(buf, static_cast<std::size_t>(letti));
      return true;
    }
    if (letti < 0 && errno == EINTR) continue;
    return false;  // EIO: the child's side of the terminal is closed
  }
}

bool SuTerminale::attendi(std::string_view testo) {
  for (;;) {
    // The search covers all the text not yet matched, so a text split between two reads is still
    // found. Moving visto_ past the match makes a second wait for the same prompt look for a new
    // one.
    if (std::size_t dove = schermo_.find(testo, visto_); dove != std::string::npos) {
      visto_ = dove + testo.size();
      return true;
    }
    if (!leggi_ancora()) return false;
  }
}

void SuTerminale::digita(std::string_view testo) {
  while (!testo.empty()) {
    ssize_t w = ::write(master_, testo.data(), testo.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      guasto("scrittura sul terminale");
    }
    testo.remove_prefix(static_cast<std::size_t>(w));
  }
}

bool SuTerminale::eco_attiva() const {
  termios t{};
  // On Linux the master side reports the settings the child made on its own side, such as echo
  // turned off for a password.
  if (::tcgetattr(master_, &t) != 0) guasto("tcgetattr");
  return (t.c_lflag & ECHO) != 0;
}

int SuTerminale::fine() {
  // The output is drained before the wait, since a child blocked on a full terminal buffer would
  // not exit. A later call finds pid_ at -1 and returns the stored code.
  while (leggi_ancora()) {
  }
  if (pid_ > 0) {
    codice_ = attendi_fine(pid_);
    pid_ = -1;
  }
  return codice_;
}

}  // namespace prove
