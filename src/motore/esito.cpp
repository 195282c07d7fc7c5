/*
 * Prints a final message, then ends the process through abort, running no destructors.
 */
#include "motore/esito.hpp"

#include <cstdio>
#include <cstdlib>

namespace motore {

void programma_rotto(std::string_view messaggio) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(messaggio.size()), messaggio.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace motore
