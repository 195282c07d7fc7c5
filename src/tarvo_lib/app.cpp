/*
 * Keeps the one App of the process in a locked slot and hands out shared pointers to it, and
 * builds the set of real services as callable members. An App must be registered before app() is
 * called.
 */
#include "tarvo_lib/app.hpp"

#include <mutex>

#include "motore/ai/codex.hpp"
#include "motore/ripristino/manifest.hpp"
#include "tarvo_lib/avvio_automatico.hpp"
#include "tarvo_lib/pianificatore.hpp"

namespace tarvo_lib {

namespace {

// The state store: one slot, read by copying the pointer under its own lock
// (never held with a lock of App).
std::mutex guardia_registro;
std::shared_ptr<App> registrata;  // guarded by guardia_registro

}  // namespace

// Only the time of the next run comes from the caller; the other named values start empty.
App::App(IstanteMonotono prossimo)
    : condiviso(std::make_shared<motore::stato::StatoCondiviso>()),
      prossimo_giro("prossimo_giro", prossimo),
      fine_ultimo_giro("fine_ultimo_giro", std::nullopt),
      manifest_in_memoria("manifest_in_memoria", nullptr),
      voce_pausa("voce_pausa", std::nullopt),
      ultimo_errore("ultimo_errore", std::nullopt) {}

void registra_app(std::shared_ptr<App> a) {
  std::lock_guard<std::mutex> g(guardia_registro);
  // The App held before is released under the lock, so a destructor that runs here must not call
  // app().
  registrata = std::move(a);
}

// Callers that already hold a pointer keep the App alive; only later lookups find the slot empty.
void togli_app() { registra_app(nullptr); }

std::shared_ptr<App> app() {
  std::shared_ptr<App> a;
  {
    std::lock_guard<std::mutex> g(guardia_registro);
    // Copying the pointer adds an owner, so the App outlives a togli_app that runs right after the
    // lock is released.
    a = registrata;
  }
  if (!a) ferma_thread("state() called before manage() for tarvo_lib::App");
  return a;
}

std::shared_ptr<const Servizi> servizi_reali() {
  auto s = std::make_shared<Servizi>();
  s->esegui_giro = [](std::shared_ptr<motore::stato::StatoCondiviso> c) {
    // The false means that runs started through this service never force deletions beyond the
    // safety threshold.
    return motore::stato::esegui_giro(std::move(c), false);
  };
  s->scansiona_codex = [] { (void)motore::ai::scansiona_sessioni_codex(); };
  // The outcome is dropped, so a failure to enable the automatic start does not reach the caller.
  s->abilita_avvio_automatico = [] { (void)abilita_avvio_automatico(); };
  s->avvia_pianificatore = avvia_pianificatore;
  return s;
}

}  // namespace tarvo_lib
