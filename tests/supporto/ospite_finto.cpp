/*
 * Plays the user-interface loop and the tray for the desktop logic, noting what it is asked to
 * show as text. One mutex guards the records, the task queue and the exit code, and one condition
 * variable announces their changes, so a test can wait in attendi while other threads call in.
 * Posted tasks run in the loop of esegui or through esegui_posta, in both cases with the lock
 * released. esci ends the loop.
 */
#include "supporto/ospite_finto.hpp"

#include <algorithm>
#include <chrono>

namespace prove {

namespace {

constexpr std::chrono::seconds LIMITE{60};

const char* nome_icona(tarvo_lib::IconaVassoio i) {
  switch (i) {
    case tarvo_lib::IconaVassoio::ok:
      return "ok";
    case tarvo_lib::IconaVassoio::corso:
      return "corso";
    case tarvo_lib::IconaVassoio::pausa:
      return "pausa";
    case tarvo_lib::IconaVassoio::errore:
      return "errore";
  }
  return "?";
}

}  // namespace

void OspiteFinto::registra(std::string testo) {
  std::lock_guard<std::mutex> g(guardia_);
  chiamate_.push_back(std::move(testo));
  cambiato_.notify_all();
}

int OspiteFinto::esegui(tarvo_lib::Gestori& gestori, const tarvo_lib::OpzioniCiclo& o) {
  {
    std::lock_guard<std::mutex> g(guardia_);
    opzioni = o;
  }
  // Called without the lock: prepara may call back into the host, whose methods take guardia_
  // themselves. On failure the script does not run and no task does.
  motore::Esito<void> pronto = gestori.prepara();
  if (!pronto) {
    std::lock_guard<std::mutex> g(guardia_);
    errore_preparazione = pronto.errore();
    return 1;
  }
  if (copione) copione(gestori, *this);
  for (;;) {
    std::function<void()> compito;
    {
      std::unique_lock<std::mutex> g(guardia_);
      cambiato_.wait(g, [&] { return uscita_.has_value() || !coda_.empty(); });
      // The exit code goes before waiting tasks: with two still queued when esci is called,
      // neither runs here.
      if (uscita_) return *uscita_;
      compito = std::move(coda_.front());
      coda_.pop_front();
    }
    compito();
  }
}

void OspiteFinto::posta(std::function<void()> compito) {
  std::lock_guard<std::mutex> g(guardia_);
  // Tasks posted after esci are dropped, so attendi_posta does not count them.
  if (uscita_) return;
  coda_.push_back(std::move(compito));
  cambiato_.notify_all();
}

void OspiteFinto::esci(int codice) {
  std::lock_guard<std::mutex> g(guardia_);
  chiamate_.push_back("esci " + std::to_string(codice));
  // The first code stays: esci(0) and then esci(3) are both recorded, but esegui returns 0.
  if (!uscita_) uscita_ = codice;
  cambiato_.notify_all();
}

void OspiteFinto::mostra_finestra() { registra("mostra_finestra"); }
void OspiteFinto::nascondi_finestra() { registra("nascondi_finestra"); }

void OspiteFinto::emetti_evento(std::string_view nome, std::string_view payload_json) {
  registra("evento " + std::string(nome) + " " + std::string(payload_json));
}

motore::Esito<void> OspiteFinto::crea_vassoio(const std::vector<tarvo_lib::VoceMenu>& v,
                                              std::string_view suggerimento) {
  // Comes before the lock because registra takes the same mutex, which is not recursive. The call
  // and the menu are kept even when errore_vassoio makes it fail.
  registra("crea_vassoio " + std::string(suggerimento));
  std::lock_guard<std::mutex> g(guardia_);
  voci = v;
  if (errore_vassoio) return motore::fallimento(*errore_vassoio);
  return {};
}

void OspiteFinto::imposta_icona(tarvo_lib::IconaVassoio icona) { registra(std::string("icona ") + nome_icona(icona)); }
void OspiteFinto::imposta_suggerimento(std::string_view testo) { registra("suggerimento " + std::string(testo)); }
void OspiteFinto::imposta_etichetta(std::string_view id, std::string_view etichetta) {
  registra("etichetta " + std::string(id) + " " + std::string(etichetta));
}
void OspiteFinto::notifica(std::string_view titolo, std::string_view corpo) {
  registra("notifica " + std::string(titolo) + " | " + std::string(corpo));
}

std::vector<std::string> OspiteFinto::chiamate() const {
  std::lock_guard<std::mutex> g(guardia_);
  return chiamate_;
}

void OspiteFinto::cancella() {
  std::lock_guard<std::mutex> g(guardia_);
  chiamate_.clear();
}

std::size_t OspiteFinto::quante(std::string_view testo) const {
  std::lock_guard<std::mutex> g(guardia_);
  return static_cast<std::size_t>(std::count(chiamate_.begin(), chiamate_.end(), testo));
}

bool OspiteFinto::attendi(std::string_view testo, std::size_t volte) const {
  std::unique_lock<std::mutex> g(guardia_);
  return cambiato_.wait_for(g, LIMITE, [&] {
    return static_cast<std::size_t>(std::count(chiamate_.begin(), chiamate_.end(), testo)) >= volte;
  });
}

bool OspiteFinto::attendi_posta(std::size_t n) const {
  std::unique_lock<std::mutex> g(guardia_);
  return cambiato_.wait_for(g, LIMITE, [&] { return coda_.size() >= n; });
}

std::size_t OspiteFinto::esegui_posta() {
  std::deque<std::function<void()>> compiti;
  {
    std::lock_guard<std::mutex> g(guardia_);
    // Emptying the queue in one swap means that a task posted by a running task waits for the next
    // call and is not in this count.
    compiti.swap(coda_);
  }
  for (auto& c : compiti) c();
  return compiti.size();
}

}  // namespace prove
