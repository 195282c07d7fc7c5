// Broken invariants of the desktop program, and the mutex that can be found
// broken.
//
// A broken invariant (a mutex of App left broken by a holder that failed
// while holding it, App asked for before it was registered) is a
// programming error no code recovers from: it stops the thread that meets
// it, and only that thread. In C++ that is an unwinding: ferma_thread writes
// the message to standard error and throws ThreadFermato, which only the
// outermost frame of a thread catches:
//   - the threads tarvo_lib starts (scheduler, run, command tasks) end there,
//     a command task after giving its one answer (the failed-task text);
//   - on the UI thread the handlers of Gestori catch it and end the program
//     (motore::programma_rotto): the UI thread is the program.
// ThreadFermato crosses tarvo_lib's own functions on purpose; it never
// leaves tarvo_lib, and no code catches it to go on.
//
// Custodito<T> is a value under a mutex that is held for one read, copy or
// assignment only, never across a call into the engine, the host or a file.
// A holder that fails in the middle (an allocation that throws during the
// copy) leaves it broken for good, as a poisoned lock: from then on every
// user meets a broken invariant. Thread-safe.

#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo_lib {

// What unwinds a thread stopped by a broken invariant. The message has been
// written already.
struct ThreadFermato {
  std::string messaggio;
};

// Writes the message (one line) to standard error and stops the calling
// thread by throwing ThreadFermato.
[[noreturn]] void ferma_thread(std::string_view messaggio);

// Runs corpo as the body of a thread that tarvo_lib starts: a ThreadFermato
// (or any other exception, which would otherwise end the process) ends the
// thread quietly here, after the message is written.
template <class F>
void corpo_di_thread(F&& corpo) noexcept {
  try {
    std::forward<F>(corpo)();
  } catch (const ThreadFermato&) {
    // The message is on standard error; the thread ends.
  } catch (...) {
    try {
      ferma_thread("un thread di Tarvo si è fermato su un'eccezione inattesa");
    } catch (...) {
    }
  }
}

// Starts corpo on a new detached thread, run through corpo_di_thread.
// Throws std::system_error when the system refuses the thread (nothing is
// started then).
void avvia_thread(std::function<void()> corpo);

// How many threads started by avvia_thread are still in their body (tests
// wait for 0 before the fakes those threads use go away).
unsigned thread_attivi();

template <class T>
class Custodito {
 public:
  // nome names the field in the message of a broken mutex.
  Custodito(std::string_view nome, T iniziale) : nome_(nome), valore_(std::move(iniziale)) {}
  Custodito(const Custodito&) = delete;
  Custodito& operator=(const Custodito&) = delete;

  // A copy of the value. Broken: a broken invariant.
  T leggi() const {
    {
      std::lock_guard<std::mutex> g(guardia_);
      if (!rotto_) return valore_;
    }
    rottura();
  }

  // Replaces the value. Broken: a broken invariant. The old value is freed
  // after the mutex is released (it may be a whole manifest).
  void scrivi(T nuovo) {
    aggiorna([&](T& v) { std::swap(v, nuovo); });
  }

  // The general form: modifica(valore) under the mutex. When it throws, the
  // mutex is left broken and the exception goes on. REQUIRES: modifica is
  // one short change: no input, output, engine or host call, no other lock.
  template <class F>
  void aggiorna(F&& modifica) {
    {
      std::lock_guard<std::mutex> g(guardia_);
      if (!rotto_) {
        try {
          std::forward<F>(modifica)(valore_);
        } catch (...) {
          rotto_ = true;
          throw;
        }
        return;
      }
    }
    rottura();
  }

 private:
  // Outside the mutex: the message is written under the console's own lock.
  [[noreturn]] void rottura() const {
    ferma_thread("il mutex di " + std::string(nome_) + " è rotto: chi lo teneva si è fermato");
  }

  std::string_view nome_;
  mutable std::mutex guardia_;
  T valore_;            // guarded by guardia_
  bool rotto_ = false;  // guarded by guardia_
};

}  // namespace tarvo_lib
