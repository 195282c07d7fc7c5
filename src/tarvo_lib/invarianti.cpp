/*
 * Starts detached worker threads and counts them, and stops a thread on a broken invariant by
 * writing the message before it throws.
 */
#include "tarvo_lib/invarianti.hpp"

#include <atomic>
#include <thread>

#include "piattaforma/piattaforma.hpp"

namespace tarvo_lib {

void ferma_thread(std::string_view messaggio) {
  std::string riga(messaggio);
  riga.push_back('\n');
  piattaforma::sistema().scrivi_console(true, riga);
  throw ThreadFermato{std::string(messaggio)};
}

namespace {
std::atomic<unsigned> attivi{0};
}  // namespace

void avvia_thread(std::function<void()> corpo) {
  // Counted before the start, so a thread not yet running is included.
  attivi.fetch_add(1);
  try {
    std::thread([corpo = std::move(corpo)] {
      corpo_di_thread(corpo);
      attivi.fetch_sub(1);
    }).detach();
  } catch (...) {
    attivi.fetch_sub(1);
    throw;
  }
}

unsigned thread_attivi() { return attivi.load(); }

}  // namespace tarvo_lib
