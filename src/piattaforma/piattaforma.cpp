// The parts of the platform layer that are the same on every system.

#include "piattaforma/piattaforma.hpp"

#include <atomic>
#include <cerrno>
#include <thread>

namespace piattaforma {

namespace {
// Null while no substitute is installed. The pointer is not owned, so the object behind it must
// stay alive as long as it is installed.
std::atomic<Piattaforma*> installata{nullptr};
}  // namespace

Piattaforma::~Piattaforma() = default;

Piattaforma& sistema() {
  // Built at the first call, even when a substitute is then returned.
  static Piattaforma reale;
  Piattaforma* p = installata.load(std::memory_order_acquire);
  return p != nullptr ? *p : reale;
}

// Keeping the former pointer lets substitutes nest, provided they are dropped in reverse order:
// with A then B, dropping B brings A back, while dropping A first would let B reinstall A
// afterwards.
Sostituto::Sostituto(Piattaforma& p) : precedente_(installata.exchange(&p, std::memory_order_acq_rel)) {}
Sostituto::~Sostituto() { installata.store(precedente_, std::memory_order_release); }

Esito<void> FileInLettura::posiziona(uint64_t) { return motore::fallimento(errore_sistema(ESPIPE)); }

Esito<Metadati> FileInLettura::metadati() { return motore::fallimento(errore_sistema(ENOSYS)); }

Esito<void> Sostituzione::imposta_modificato(Istante) { return motore::fallimento(errore_sistema(ENOSYS)); }

std::optional<uint64_t> Sostituzione::disco() const { return std::nullopt; }

Esito<std::unique_ptr<SincroniaDisco>> Sostituzione::apri_sincronia_disco() {
  return motore::fallimento(errore_sistema(ENOSYS));
}

// Falling back on the full conferma() costs at most a needless flush.
Esito<void> Sostituzione::conferma_gia_sincronizzato() { return conferma(); }

ErroreSistema errore_senza_numero(std::string testo) { return ErroreSistema{0, std::move(testo), false}; }

Esito<void> Piattaforma::sostituisci_file(const std::string& percorso, const std::string& temporaneo,
                                          std::string_view dati, OpzioniFile opzioni) {
  auto s = apri_sostituzione(percorso, temporaneo, opzioni);
  if (!s) return motore::fallimento(std::move(s).errore());
  // Returning here drops s unconfirmed, which removes the temporary file and leaves the target as
  // it was.
  if (auto r = s.valore()->scrivi(dati); !r) return r;
  return s.valore()->conferma();
}

IstanteMonotono Piattaforma::adesso_monotono() {
  // The cast fixes nanoseconds whatever tick steady_clock has.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
}

void Piattaforma::dormi(std::chrono::nanoseconds durata) {
  if (durata > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(durata);
}

unsigned Piattaforma::numero_processori() { return std::thread::hardware_concurrency(); }

}  // namespace piattaforma
