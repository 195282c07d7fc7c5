// Process-wide set-up of the programs at start (see piattaforma.hpp).

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

// Both steps are tried even if the first fails; the first error is the one returned.
Esito<void> proteggi_processo() {
  Esito<void> esito;
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) esito = motore::fallimento(errore_sistema(errno));
  // Zero-initialised, so the soft and hard limits are both 0.
  struct rlimit nessuno {};
  if (::setrlimit(RLIMIT_CORE, &nessuno) != 0 && esito) esito = motore::fallimento(errore_sistema(errno));
  return esito;
}

void termina_subito(int codice) {
  // _exit does not flush stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  ::_exit(codice);
}

}  // namespace piattaforma
