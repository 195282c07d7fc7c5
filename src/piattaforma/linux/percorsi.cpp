// POSIX path forms: "/" is the only separator and the only root.

#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

// Paths are treated as plain text with no disk access, and one is absolute exactly when its first
// character is a slash.
Forma forma_locale() { return Forma::Posix; }
char separatore() { return '/'; }
bool e_separatore(char c) { return c == '/'; }
bool e_assoluto(std::string_view percorso) { return !percorso.empty() && percorso.front() == '/'; }

std::string unisci(std::string_view a, std::string_view b) {
  // An absolute b replaces a entirely; returning early for an empty a also keeps r.back() valid
  // below.
  if (a.empty() || e_assoluto(b)) return std::string(b);
  std::string r(a);
  if (!e_separatore(r.back())) r.push_back('/');
  r.append(b);
  return r;
}

std::string genitore(std::string_view percorso) {
  while (percorso.size() > 1 && percorso.back() == '/') percorso.remove_suffix(1);
  std::size_t ultimo = percorso.rfind('/');
  if (ultimo == std::string_view::npos) return {};
  // The leading slash is the only one left: "/a" has the parent "/", while "/" has none and gives
  // an empty string.
  if (ultimo == 0) return percorso.size() > 1 ? "/" : "";
  std::string_view cartella = percorso.substr(0, ultimo);
  while (cartella.size() > 1 && cartella.back() == '/') cartella.remove_suffix(1);
  return std::string(cartella);
}

std::string_view nome_file(std::string_view percorso) {
  std::size_t ultimo = percorso.rfind('/');
  return ultimo == std::string_view::npos ? percorso : percorso.substr(ultimo + 1);
}

std::string con_estensione(std::string_view percorso, std::string_view est) {
  std::string_view nome = nome_file(percorso);
  std::string_view cartella = percorso.substr(0, percorso.size() - nome.size());
  std::string_view radice = nome;
  std::size_t punto = nome.rfind('.');
  // A dot at the start belongs to the name: with est "txt", ".profile" becomes ".profile.txt" and
  // "a.tar.gz" becomes "a.tar.txt".
  if (punto != std::string_view::npos && punto > 0 && nome != "..") radice = nome.substr(0, punto);
  std::string r(cartella);
  r.append(radice);
  r.push_back('.');
  r.append(est);
  return r;
}

}  // namespace piattaforma
