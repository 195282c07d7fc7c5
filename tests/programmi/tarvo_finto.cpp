// A desktop program with the fake host and a run that never ends: it
// presses "Salva adesso", waits until the run is at work, prints "giro al
// lavoro" and presses "Esci". The run keeps using an object that a static
// destructor tears down (as the engine's shared objects are at a normal
// exit), and aborts if it ever finds it torn down: the program must leave
// with exit code 0 without running that destructor.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "supporto/ospite_finto.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/avvio.hpp"

namespace {

struct Risorsa {
  std::atomic<bool> viva{true};
  ~Risorsa() {
    viva.store(false);
    // Long enough for the run thread to meet it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
};

Risorsa risorsa;
std::atomic<bool> al_lavoro{false};

}  // namespace

int main(int argc, char** argv) {
  prove::OspiteFinto ospite;
  auto servizi = std::make_shared<tarvo_lib::Servizi>(*tarvo_lib::servizi_reali());
  servizi->avvia_pianificatore = [](const tarvo_lib::ManigliaApp&) {};
  servizi->esegui_giro = [](std::shared_ptr<motore::stato::StatoCondiviso>) -> motore::stato::EsitoGiro {
    al_lavoro.store(true);
    for (;;) {
      if (!risorsa.viva.load()) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  ospite.copione = [](tarvo_lib::Gestori& gestori, prove::OspiteFinto&) {
    gestori.voce_scelta("salva");
    while (!al_lavoro.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::fputs("giro al lavoro\n", stdout);
    gestori.voce_scelta("esci");
  };
  return tarvo_lib::run(ospite, std::vector<std::string>(argv, argv + argc), servizi);
}
