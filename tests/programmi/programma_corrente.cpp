// Prints the path the platform layer gives for this program's own file
// (programma_corrente), after doing to that file what the first argument
// says:
//   niente       nothing;
//   cancella     the file removed, nothing put in its place;
//   sostituisci  a new file renamed over it, as a package upgrade does.
// A test copies the program into a folder of its own and starts the copy by
// its absolute path. Prints "errore: " and the text when the call fails;
// exits 2 when the file cannot be changed.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "piattaforma/piattaforma.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string azione = argc > 1 ? argv[1] : "niente";
  const fs::path io = argv[0];
  std::error_code e;
  if (azione == "cancella") {
    fs::remove(io, e);
  } else if (azione == "sostituisci") {
    fs::path nuovo = io;
    nuovo += ".nuovo";
    if (fs::copy_file(io, nuovo, e)) fs::rename(nuovo, io, e);
  }
  if (e) {
    std::fprintf(stderr, "%s: %s\n", io.c_str(), e.message().c_str());
    return 2;
  }
  auto p = piattaforma::sistema().programma_corrente();
  if (!p) {
    std::printf("errore: %s", p.errore().testo.c_str());
    return 0;
  }
  std::fwrite(p->data(), 1, p->size(), stdout);
  return 0;
}
