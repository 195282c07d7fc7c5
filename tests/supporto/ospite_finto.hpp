// Test support: a host for the desktop program's logic without a toolkit.
//
// It records every call the program makes of it, in order, as short texts:
//   "mostra_finestra", "nascondi_finestra", "crea_vassoio {tooltip}",
//   "icona {ok|corso|pausa|errore}", "suggerimento {text}",
//   "etichetta {id} {label}", "evento {name} {payload}",
//   "notifica {title} | {body}", "esci {code}".
// posta() only queues the task: the test (standing for the UI thread) runs
// the queue with esegui_posta(). esegui() records its options, calls
// prepara, then the script (on the same thread, as the UI thread), then
// runs posted tasks until esci.
//
// Every member function may be called from any thread at once; tests read
// the records after the threads that call it have been waited for (or wait
// for a record with attendi).

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarvo_lib/ospite.hpp"

namespace prove {

class OspiteFinto : public tarvo_lib::Ospite {
 public:
  // Set before use.
  std::optional<std::string> errore_vassoio;                       // crea_vassoio fails with it
  std::function<void(tarvo_lib::Gestori&, OspiteFinto&)> copione;  // run by esegui after prepara

  int esegui(tarvo_lib::Gestori& gestori, const tarvo_lib::OpzioniCiclo& opzioni) override;
  void posta(std::function<void()> compito) override;
  void esci(int codice) override;
  void mostra_finestra() override;
  void nascondi_finestra() override;
  void emetti_evento(std::string_view nome, std::string_view payload_json) override;
  motore::Esito<void> crea_vassoio(const std::vector<tarvo_lib::VoceMenu>& voci,
                                   std::string_view suggerimento) override;
  void imposta_icona(tarvo_lib::IconaVassoio icona) override;
  void imposta_suggerimento(std::string_view testo) override;
  void imposta_etichetta(std::string_view id, std::string_view etichetta) override;
  void notifica(std::string_view titolo, std::string_view corpo) override;

  // Records a text of the test's own among the calls (a fake service notes
  // when it ran, so that its order among the host's calls shows).
  void nota(std::string testo) { registra(std::move(testo)); }

  // The calls so far, in order; cancella() forgets them.
  std::vector<std::string> chiamate() const;
  void cancella();
  // How many recorded calls equal testo.
  std::size_t quante(std::string_view testo) const;
  // Waits until testo has been recorded at least volte times; false past a
  // generous safety limit (a hung program fails its test).
  bool attendi(std::string_view testo, std::size_t volte = 1) const;

  // Waits until at least n tasks are queued (same limit); runs every queued
  // task, in order, on the calling thread, and gives how many ran.
  bool attendi_posta(std::size_t n) const;
  std::size_t esegui_posta();

  // What esegui received and did.
  std::optional<tarvo_lib::OpzioniCiclo> opzioni;
  std::optional<std::string> errore_preparazione;
  // The menu crea_vassoio received.
  std::vector<tarvo_lib::VoceMenu> voci;

 private:
  void registra(std::string testo);

  mutable std::mutex guardia_;
  mutable std::condition_variable cambiato_;
  std::vector<std::string> chiamate_;
  std::deque<std::function<void()>> coda_;
  std::optional<int> uscita_;
};

}  // namespace prove
