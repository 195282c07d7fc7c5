/*
 * Turns the saved discoveries into extra sources and appends them to a configuration. Each
 * discovered folder becomes a source of its own, named from its last path component and a hash of
 * its whole path. Discovered files are instead grouped under a root, one source per drive on
 * Windows and a single one elsewhere, with their paths listed relative to that root. Repeated
 * names are not checked while appending; a separate function finds them.
 */
#include "motore/ai/sorgenti.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "motore/testo.hpp"

namespace motore::ai {

namespace pf = piattaforma;

namespace {

bool alfanumerico_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

config::Sorgente sorgente(std::string nome, std::string percorso) {
  config::Sorgente s;
  s.nome = std::move(nome);
  s.percorso = std::move(percorso);
  s.attiva = true;
  return s;
}

// Windows: one source per drive key, in byte order of the keys.
void sorgenti_file_windows(const std::vector<Scoperta>& file, std::vector<config::Sorgente>& fuori) {
  std::map<std::string, std::vector<std::string>> per_unita;
  for (const Scoperta& f : file) {
    std::string p = f.percorso;
    std::replace(p.begin(), p.end(), '/', '\\');
    std::size_t radice = p.find(":\\");
    if (radice == std::string::npos) continue;  // a network share or a relative path
    std::string sotto = p.substr(radice + 2);
    std::replace(sotto.begin(), sotto.end(), '\\', '/');
    // The upper-case key puts both spellings of a drive in one source: "c:/dati/a.txt" gives key
    // "C" and path "dati/a.txt".
    per_unita[testo::maiuscolo(p.substr(0, radice))].push_back(std::move(sotto));
  }
  for (auto& [unita, percorsi] : per_unita) {
    config::Sorgente s = sorgente("ai-file-" + testo::minuscolo(unita), unita + ":\\");
    s.soloFile = std::move(percorsi);
    fuori.push_back(std::move(s));
  }
}

// Posix: the one root holds every file.
void sorgenti_file_posix(const std::vector<Scoperta>& file, std::vector<config::Sorgente>& fuori) {
  std::vector<std::string> percorsi;
  for (const Scoperta& f : file) {
    std::string_view p = f.percorso;
    if (p.empty() || p.front() != '/') continue;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (p.empty()) continue;  // the root itself is no file
    percorsi.emplace_back(p);
  }
  // Without a usable path no source is added, so "/" never appears with an empty list.
  if (percorsi.empty()) return;
  config::Sorgente s = sorgente("ai-file", "/");
  s.soloFile = std::move(percorsi);
  fuori.push_back(std::move(s));
}

}  // namespace

uint32_t fnv1a(std::string_view dati) {
  uint32_t h = 0x811c9dc5u;
  for (char c : dati) {
    // The cast keeps bytes above 0x7F from being sign-extended, which would change the hash and so
    // the source names.
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

std::string slug_cartella(std::string_view percorso, Forma forma) {
  // Lower case first: one character may become several, each its own dash.
  std::string nome = testo::minuscolo(ultimo_nome(percorso, forma));
  std::string slug;
  for (char c : nome) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      // UTF-8 continuation bytes add nothing, so "Caffè (2)" becomes "caff---2-", then "caff---2"
      // once trimmed.
      slug.push_back(alfanumerico_ascii(c) ? c : '-');
    } else if ((b & 0xC0) != 0x80) {
      slug.push_back('-');  // the first byte of a character beyond ASCII
    }
  }
  std::size_t inizio = slug.find_first_not_of('-');
  if (inizio == std::string::npos) return {};
  return slug.substr(inizio, slug.find_last_not_of('-') - inizio + 1);
}

// The hash tells apart folders that share a last name; an empty slug still gives a name, "ai--"
// and eight hex digits.
std::string nome_sorgente_cartella(std::string_view percorso, Forma forma) {
  return fmt::format("ai-{}-{:08x}", slug_cartella(percorso, forma), fnv1a(normalizza_percorso(percorso, forma)));
}

std::vector<config::Sorgente> sorgenti_ai(const Scoperte& scoperte, Forma forma) {
  std::vector<config::Sorgente> r;
  for (const Scoperta& c : scoperte.cartelle)
    r.push_back(sorgente(nome_sorgente_cartella(c.percorso, forma), c.percorso));
  if (forma == Forma::Windows) {
    sorgenti_file_windows(scoperte.file, r);
  } else {
    sorgenti_file_posix(scoperte.file, r);
  }
  return r;
}

config::Config aggiungi_sorgenti_ai(config::Config c) {
  for (config::Sorgente& s : sorgenti_ai(carica_scoperte(), pf::forma_locale())) c.sorgenti.push_back(std::move(s));
  return c;
}

// Gives the index of each later use of a name, not the first: a, b, a, a yields 2 and 3.
std::vector<std::size_t> sorgenti_ripetute(const std::vector<config::Sorgente>& sorgenti) {
  std::vector<std::size_t> r;
  std::set<std::string_view> visti;
  for (std::size_t i = 0; i < sorgenti.size(); ++i) {
    if (!visti.insert(sorgenti[i].nome).second) r.push_back(i);
  }
  return r;
}

}  // namespace motore::ai
