// tarvo: the desktop program. Its logic lives in src/tarvo_lib/, its Qt host
// in src/ospite_qt/.

#include <string>
#include <vector>

#include "ospite_qt/ospite_qt.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_lib/avvio.hpp"

int main(int argc, char** argv) {
  // No core file and no other process of the user may read the keys out of
  // this one; first of all, before any secret is read. The program works
  // the same when the system refuses.
  (void)piattaforma::proteggi_processo();
  auto ospite = ospite_qt::crea(argc > 0 ? argv[0] : "tarvo");
  std::vector<std::string> argomenti(argv, argv + argc);
  return tarvo_lib::run(*ospite, argomenti);
}
