#include "motore/ripristino/sincronia.hpp"

#include <utility>

namespace motore::ripristino {

namespace pf = piattaforma;

SincroniaDiGruppo::SincroniaDiGruppo(std::unique_ptr<pf::SincroniaDisco> disco) : disco_(std::move(disco)) {}

pf::Esito<void> SincroniaDiGruppo::attendi() {
  std::unique_lock<std::mutex> l(guardia_);
  // The first flush to begin from now on; the one running (if any) began
  // before this caller's writes were known to have ended.
  const uint64_t mia = iniziate_ + 1;
  ++per_prossima_;
  while (finite_ < mia) {
    if (iniziate_ > finite_) {
      finita_.wait(l);
      continue;
    }
    // None running, and none since the call has ended: this caller runs
    // flush number mia for everyone waiting for it.
    ++iniziate_;
    std::size_t partecipanti = std::exchange(per_prossima_, 0);
    l.unlock();
    auto r = disco_->sincronizza();
    l.lock();
    if (!r) falliti_.emplace(iniziate_, Fallimento{std::move(r).errore(), partecipanti});
    ++finite_;
    finita_.notify_all();
  }
  // Exactly flush mia's result: a later one that succeeded may not have seen
  // a failure this one reported.
  auto f = falliti_.find(mia);
  if (f == falliti_.end()) return {};
  pf::ErroreSistema errore = f->second.errore;
  if (--f->second.restanti == 0) falliti_.erase(f);
  return motore::fallimento(std::move(errore));
}

std::size_t SincroniaDiGruppo::in_attesa() const {
  std::lock_guard<std::mutex> g(guardia_);
  return per_prossima_;
}

SincroniaDiGruppo* SincroniePerDisco::per(pf::Sostituzione& file) {
  auto disco = file.disco();
  if (!disco) return nullptr;
  std::lock_guard<std::mutex> g(guardia_);
  auto [it, nuovo] = gruppi_.try_emplace(*disco);
  if (nuovo) {
    auto s = file.apri_sincronia_disco();
    if (s) it->second = std::make_unique<SincroniaDiGruppo>(std::move(s).valore());
  }
  return it->second.get();
}

}  // namespace motore::ripristino
