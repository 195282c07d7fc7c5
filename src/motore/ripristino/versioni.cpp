/*
 * Turns one bucket listing into the time-ordered versions of a file or folder. The listing matches
 * by bare text prefix and so brings back too much; each key is then split into path and stamp, and
 * filtered on whole path components before the sort.
 */
#include "motore/ripristino/versioni.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace motore::ripristino {

namespace {

bool sotto(std::string_view rel, std::string_view percorso) {
  // Equality is tested before the trailing "/" is dropped, so "foto/" does not match a file named
  // "foto".
  if (percorso.empty() || rel == percorso) return true;
  while (!percorso.empty() && percorso.back() == '/') percorso.remove_suffix(1);
  // With "foto", "foto/a.jpg" passes and "foto2/a.jpg" does not; the size test keeps the index in
  // range.
  return rel.size() > percorso.size() && rel.starts_with(percorso) && rel[percorso.size()] == '/';
}

}  // namespace

std::string prefisso_versioni(std::string_view prefisso, std::string_view sorgente, std::string_view percorso) {
  return fmt::format("{}versioni/{}/{}", prefisso, sorgente, percorso);
}

std::vector<VoceVersione> chiavi_sotto_prefisso(const std::vector<std::pair<std::string, uint64_t>>& elenco,
                                                std::string_view prefisso_sorgente, std::string_view percorso) {
  std::vector<VoceVersione> voci;
  for (const auto& [chiave, dimensione] : elenco) {
    if (!std::string_view(chiave).starts_with(prefisso_sorgente)) continue;
    std::string_view resto = std::string_view(chiave).substr(prefisso_sorgente.size());
    std::size_t chiocciola = resto.rfind('@');
    if (chiocciola == std::string_view::npos) continue;
    std::string_view rel = resto.substr(0, chiocciola);
    if (!sotto(rel, percorso)) continue;
    voci.push_back(VoceVersione{std::string(rel), std::string(resto.substr(chiocciola + 1)), chiave, dimensione});
  }
  return voci;
}

Esito<std::vector<VoceVersione>> elenca_versioni(const config::Config& config, const r2::ClientR2& client,
                                                 std::string_view sorgente, std::string_view percorso) {
  auto elenco = client.elenca_oggetti(prefisso_versioni(config.prefisso, sorgente, percorso));
  if (!elenco) return fallimento(elenco.errore().descrivi());
  // Cuts only the source's prefix, without percorso, so rel stays relative to the source.
  auto voci = chiavi_sotto_prefisso(elenco.valore(), prefisso_versioni(config.prefisso, sorgente, ""), percorso);
  std::stable_sort(voci.begin(), voci.end(), [](const VoceVersione& a, const VoceVersione& b) { return a.ts < b.ts; });
  return voci;
}

}  // namespace motore::ripristino
