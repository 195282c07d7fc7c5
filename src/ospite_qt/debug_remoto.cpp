#include "ospite_qt/debug_remoto.hpp"

#include <cstdint>

namespace ospite_qt {

namespace {

bool porta_valida(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  uint32_t n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n >= 1 && n <= 65535;
}

// Whether the web engine would read the word as a switch of the debugging
// port: it takes a switch after one dash as well as after two, and drops
// the double quotes in a word (which may stand anywhere in it).
bool switch_debug_remoto(std::string_view parola) {
  std::string senza_virgolette;
  for (char c : parola) {
    if (c != '"') senza_virgolette.push_back(c);
  }
  const std::size_t inizio = senza_virgolette.find_first_not_of('-');
  return inizio != std::string::npos && inizio > 0 &&
         std::string_view(senza_virgolette).substr(inizio).starts_with("remote-debugging");
}

}  // namespace

std::optional<std::string> indirizzo_debug_remoto(std::string_view valore) {
  std::string_view porta = valore;
  if (const auto due_punti = valore.rfind(':'); due_punti != std::string_view::npos) {
    const std::string_view host = valore.substr(0, due_punti);
    if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
    porta = valore.substr(due_punti + 1);
  }
  if (!porta_valida(porta)) return std::nullopt;
  return "127.0.0.1:" + std::string(porta);
}

std::string senza_debug_remoto(std::string_view flag) {
  std::string fuori;
  std::size_t i = 0;
  while (i < flag.size()) {
    while (i < flag.size() && (flag[i] == ' ' || flag[i] == '\t' || flag[i] == '\n')) ++i;
    std::size_t fine = i;
    while (fine < flag.size() && flag[fine] != ' ' && flag[fine] != '\t' && flag[fine] != '\n') ++fine;
    const std::string_view parola = flag.substr(i, fine - i);
    if (!parola.empty() && !switch_debug_remoto(parola)) {
      if (!fuori.empty()) fuori += ' ';
      fuori += parola;
    }
    i = fine;
  }
  return fuori;
}

}  // namespace ospite_qt
