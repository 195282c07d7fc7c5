// Test support: running a built program as a child process, with a pipe or
// a pseudo-terminal on its standard streams, to test it from outside.
//
// The child gets only the environment the test gives it (plus the
// sanitizers' options when the test process has them), the folder the test
// names as its working folder, and nothing else of the test process. Every
// wait is bounded by a generous safety limit, after which the child is
// killed: a hung program fails its test instead of stalling the run. No
// result depends on how long anything takes.
//
// Not thread-safe: one test thread drives one child.

#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prove {

using Ambiente = std::map<std::string, std::string>;

struct EsitoProcesso {
  int codice = -1;     // the exit code; 128 + the signal's number when a signal ended it
  std::string uscita;  // all of standard output
  std::string errori;  // all of standard error
};

// Runs programma with the arguments (its own name is added in front) in the
// folder cartella, feeds ingresso to its standard input and then closes it,
// collects both output streams and waits for the end. Input the child does
// not read is dropped. With uccidi_dopo, a child still running that long
// after its start is killed (SIGKILL: codice 137), as a power cut or the
// task manager would end it.
EsitoProcesso esegui(const std::string& programma, const std::vector<std::string>& argomenti,
                     const Ambiente& ambiente, const std::string& cartella, std::string_view ingresso = {},
                     std::optional<std::chrono::microseconds> uccidi_dopo = std::nullopt);

// A child whose standard input, output and error are one pseudo-terminal:
// the test reads what the terminal shows (its echo included) and types into
// it, as a user at a console would.
class SuTerminale {
 public:
  SuTerminale(const std::string& programma, const std::vector<std::string>& argomenti, const Ambiente& ambiente,
              const std::string& cartella);
  ~SuTerminale();  // kills a child still running
  SuTerminale(const SuTerminale&) = delete;
  SuTerminale& operator=(const SuTerminale&) = delete;

  // Reads what the terminal shows until the screen, from where the last
  // wait stopped, holds testo; false when the child closed the terminal
  // first (or the safety limit passed).
  bool attendi(std::string_view testo);
  // Types the bytes (a carriage return is the Enter key).
  void digita(std::string_view testo);
  // Whether the terminal echoes what is typed, as it stands now.
  bool eco_attiva() const;
  // Reads the rest of what the terminal shows, waits for the end and gives
  // the exit code (as EsitoProcesso::codice).
  int fine();
  // Everything the terminal showed so far.
  const std::string& schermo() const { return schermo_; }

 private:
  bool leggi_ancora();  // false at the end of the output

  int master_ = -1;
  int pid_ = -1;
  int codice_ = -1;
  std::string schermo_;
  std::size_t visto_ = 0;
};

}  // namespace prove
