// Work done ahead on a few threads, handed over in its own order.
//
// A restore reports every file in the order of its jobs (counts, errors, log
// lines), but waiting for each download before starting the next leaves the
// connection idle most of the time when files are small. esegui_in_ordine
// runs the jobs on up to `fili` threads and hands each result to the calling
// thread strictly in index order, so everything the caller does with the
// results reads as if the jobs had run one after another.
//
// Threading: lavoro runs on the worker threads (any number at once, each
// call with its own index) and must be safe for that; da_solo runs under
// the runner's lock; consegna runs only on the calling thread.

#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace motore::ripristino {

// Starts a thread running the function; throws (std::system_error) when the
// system cannot start one. Tests pass one that fails on purpose.
using AvviaFilo = std::function<std::thread(std::function<void()>)>;

// Runs lavoro(i) for every i in [0, n) and calls consegna(i, result) on the
// calling thread for i = 0, 1, 2, ... in this order, each as soon as its
// result is there. A job for which da_solo(i) is true starts only once every
// job before it has ended (its work depends on theirs). At most `anticipo`
// jobs are started past the oldest result not yet handed over, so memory
// does not grow with n beyond the results' slots. Returns after the last
// consegna; all threads have ended then. Threads are started with avvia
// (std::thread when empty); when the system starts fewer than asked, the
// jobs run on those it started, and on the calling thread, one after
// another, when it starts none.
// REQUIRES: fili >= 1, anticipo >= 1.
template <class R>
void esegui_in_ordine(std::size_t n, unsigned fili, std::size_t anticipo,
                      const std::function<bool(std::size_t)>& da_solo, const std::function<R(std::size_t)>& lavoro,
                      const std::function<void(std::size_t, R&)>& consegna, const AvviaFilo& avvia = {}) {
  if (n == 0) return;
  std::mutex guardia;
  std::condition_variable cambiato;
  std::size_t prossimo = 0;    // the next job to start
  std::size_t consegnati = 0;  // results handed over
  std::size_t in_testa = 0;    // every job below it has ended
  std::vector<std::optional<R>> risultati(n);

  auto filo = [&] {
    std::unique_lock<std::mutex> l(guardia);
    for (;;) {
      cambiato.wait(l, [&] {
        return prossimo >= n ||
               (prossimo < consegnati + anticipo && (in_testa == prossimo || !da_solo(prossimo)));
      });
      if (prossimo >= n) return;
      std::size_t i = prossimo++;
      l.unlock();
      R r = lavoro(i);
      l.lock();
      risultati[i].emplace(std::move(r));
      // A slot stays engaged once handed over (its value moved out).
      while (in_testa < n && risultati[in_testa].has_value()) ++in_testa;
      cambiato.notify_all();
    }
  };

  std::vector<std::thread> fili_attivi;
  unsigned quanti = static_cast<unsigned>(std::min<std::size_t>(fili, n));
  fili_attivi.reserve(quanti);
  // A thread that cannot be started must not end the process: the threads
  // already running would call std::terminate once this function unwound.
  try {
    for (unsigned k = 0; k < quanti; ++k) fili_attivi.push_back(avvia ? avvia(filo) : std::thread(filo));
  } catch (const std::exception&) {
  }
  if (fili_attivi.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      R r = lavoro(i);
      consegna(i, r);
    }
    return;
  }

  for (std::size_t i = 0; i < n; ++i) {
    std::unique_lock<std::mutex> l(guardia);
    cambiato.wait(l, [&] { return risultati[i].has_value(); });
    R r = std::move(*risultati[i]);
    l.unlock();
    consegna(i, r);
    l.lock();
    ++consegnati;
    cambiato.notify_all();
  }
  for (auto& t : fili_attivi) t.join();
}

}  // namespace motore::ripristino
