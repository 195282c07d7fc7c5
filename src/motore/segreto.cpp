/*
 * Wipes memory with OpenSSL and then tells this thread's observer, if one is set.
 */
#include "motore/segreto.hpp"

#include <openssl/crypto.h>

namespace motore {

namespace {
thread_local dettaglio::OsservatoreCancellazioni osservatore = nullptr;
}  // namespace

void cancella_memoria(void* p, std::size_t n) noexcept {
  // With zero bytes p may be null, and the observer hears nothing.
  if (n == 0) return;
  OPENSSL_cleanse(p, n);
  if (osservatore != nullptr) osservatore(p, n);
}

namespace dettaglio {
void osserva_cancellazioni(OsservatoreCancellazioni o) noexcept { osservatore = o; }
}  // namespace dettaglio

}  // namespace motore
