// tarvo-cli: the console program. Its logic lives in src/tarvo_cli/.

#include <string>
#include <vector>

#include "piattaforma/piattaforma.hpp"
#include "tarvo_cli/programma.hpp"

int main(int argc, char** argv) {
  piattaforma::ignora_sigpipe();
  // Still to come: the platform layer's process hardening (the process made
  // non-dumpable, so the passphrase cannot be read from a core file or by
  // another process of the user), called here once it exists.
  // Linux hands the arguments over already split, as bytes.
  std::vector<std::string> argomenti(argv, argv + argc);
  return tarvo_cli::main(argomenti);
}
