// tarvo-cli: the console program. Its logic lives in src/tarvo_cli/.

#include <string>
#include <vector>

#include "piattaforma/piattaforma.hpp"
#include "tarvo_cli/programma.hpp"

int main(int argc, char** argv) {
  piattaforma::ignora_sigpipe();
  // No core file and no other process of the user may read the passphrase
  // or the keys out of this one. A failure is not worth a line: the hook
  // entry must stay silent, and the program works the same without it.
  (void)piattaforma::proteggi_processo();
  // Linux hands the arguments over already split, as bytes.
  std::vector<std::string> argomenti(argv, argv + argc);
  return tarvo_cli::main(argomenti);
}
