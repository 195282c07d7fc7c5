// The bench of the desktop program's tests: a state folder and a
// configuration file in a temporary folder, a scripted platform, the fake
// host, fake engine services and a registered App.
//
// The fake run (giro) answers what esito_giro holds; when trattieni is set
// it first waits until the test calls rilascia(), so a test can act while a
// run is in progress. The destructor lets a held run go, waits until every
// thread the program started has ended, then unregisters App.

#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "motore/stato/giro.hpp"
#include "supporto/ospite_finto.hpp"
#include "supporto/supporto.hpp"
#include "tarvo_lib/app.hpp"
#include "tarvo_lib/smistamento.hpp"

namespace prove {

class BancoApp : public ::testing::Test {
 protected:
  using IstanteMonotono = piattaforma::IstanteMonotono;

  BancoApp() {
    std::filesystem::create_directories(cartella / "casa");
    finta.variabili["TARVO_STATO"] = stato();
    finta.variabili["TARVO_CONFIG"] = cartella / "tarvo.config.json";
    // No program of the machine (a file manager) is ever started from here.
    finta.variabili["PATH"] = cartella / "bin";
    finta.cartelle[piattaforma::CartellaNota::Profilo] = cartella / "casa";
    finta.cartelle[piattaforma::CartellaNota::Documenti] = cartella / "casa/Documenti";
    finta.monotono = IstanteMonotono{} + std::chrono::hours(1000);
    auto s = std::make_shared<tarvo_lib::Servizi>();
    s->esegui_giro = [this](std::shared_ptr<motore::stato::StatoCondiviso> c) { return giro(std::move(c)); };
    s->scansiona_codex = [this] { ++scansioni; };
    s->abilita_avvio_automatico = [this] { ospite.nota("abilita_avvio_automatico"); };
    s->avvia_pianificatore = [this](const tarvo_lib::ManigliaApp&) { ospite.nota("avvia_pianificatore"); };
    servizi = s;
    applicazione = std::make_shared<tarvo_lib::App>(finta.monotono + std::chrono::seconds(120));
    tarvo_lib::registra_app(applicazione);
  }

  ~BancoApp() override {
    rilascia();
    EXPECT_TRUE(attendi_thread()) << "un thread del programma non è finito";
    tarvo_lib::togli_app();
  }

  tarvo_lib::ManigliaApp maniglia() { return {&ospite, servizi}; }

  // A sync command through the dispatcher: answered before smista_comando
  // returns (a command not found or no answer fails the test).
  tarvo_lib::Risposta comando(std::string_view nome, std::string_view argomenti = "{}") {
    std::optional<tarvo_lib::Risposta> r;
    EXPECT_TRUE(
        tarvo_lib::smista_comando(maniglia(), nome, argomenti, [&](tarvo_lib::Risposta x) { r = std::move(x); }));
    EXPECT_TRUE(r.has_value());
    return r.value_or(tarvo_lib::Risposta::errore("nessuna risposta"));
  }
  // A command the dispatcher runs as a task: the task it posts to the fake
  // host is run here, on the test's thread, and its answer given.
  tarvo_lib::Risposta comando_asincrono(std::string_view nome, std::string_view argomenti) {
    std::optional<tarvo_lib::Risposta> r;
    EXPECT_TRUE(
        tarvo_lib::smista_comando(maniglia(), nome, argomenti, [&](tarvo_lib::Risposta x) { r = std::move(x); }));
    EXPECT_TRUE(ospite.attendi_posta(1));
    ospite.esegui_posta();
    return r.value_or(tarvo_lib::Risposta::errore("nessuna risposta"));
  }

  std::string stato() const { return cartella / "stato"; }
  void scrivi_stato(const std::string& nome, std::string_view testo) {
    std::filesystem::create_directories(stato());
    scrivi(stato() + "/" + nome, testo);
  }
  void configura() { scrivi_stato("segreti.dat", "x"); }

  // Waits until every thread the program started (runs, command tasks)
  // has ended; false past a generous safety limit.
  static bool attendi_thread() {
    for (int i = 0; i < 60'000; ++i) {
      if (tarvo_lib::thread_attivi() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Waits until a run is inside the engine's run (trattieni set).
  void attendi_giro_in_corso() {
    std::unique_lock<std::mutex> g(guardia);
    EXPECT_TRUE(cambiato.wait_for(g, std::chrono::seconds(60), [&] { return giri_iniziati > giri_finiti; }));
  }
  void rilascia() {
    std::lock_guard<std::mutex> g(guardia);
    trattieni = false;
    cambiato.notify_all();
  }
  unsigned iniziati() {
    std::lock_guard<std::mutex> g(guardia);
    return giri_iniziati;
  }

  CartellaTemporanea cartella;
  PiattaformaFinta finta;
  piattaforma::Sostituto sostituto{finta};
  OspiteFinto ospite;
  std::shared_ptr<const tarvo_lib::Servizi> servizi;
  std::shared_ptr<tarvo_lib::App> applicazione;
  std::atomic<unsigned> scansioni{0};

  // Set before a run starts.
  motore::stato::EsitoGiro esito_giro = std::optional<motore::stato::Riepilogo>{};
  bool trattieni = false;  // guarded by guardia once runs may start
  std::shared_ptr<motore::stato::StatoCondiviso> condiviso_ricevuto;

 private:
  motore::stato::EsitoGiro giro(std::shared_ptr<motore::stato::StatoCondiviso> c) {
    std::unique_lock<std::mutex> g(guardia);
    ++giri_iniziati;
    condiviso_ricevuto = std::move(c);
    cambiato.notify_all();
    cambiato.wait(g, [&] { return !trattieni; });
    ++giri_finiti;
    cambiato.notify_all();
    return esito_giro;
  }

  std::mutex guardia;
  std::condition_variable cambiato;
  unsigned giri_iniziati = 0;  // guarded by guardia
  unsigned giri_finiti = 0;    // guarded by guardia
};

}  // namespace prove
