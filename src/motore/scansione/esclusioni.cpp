#include "motore/scansione/esclusioni.hpp"

#include <fmt/format.h>

#include "motore/testo.hpp"

namespace motore::scansione {

namespace {

// The characters a glob takes literally that the engine would not.
constexpr std::string_view SPECIALI = "#$&()+-.[\\]^{|}~";

// Enough for the largest glob under GLOB_MASSIMO ("?" repeated), which the
// engine's default budget refuses.
constexpr int64_t MEMORIA_GLOB = int64_t{64} << 20;

bool confronta(const std::vector<Modello>& modelli, std::string_view testo) {
  for (const Modello& m : modelli) {
    if (re2::RE2::FullMatch(re2::StringPiece(testo.data(), testo.size()), *m)) return true;
  }
  return false;
}

void aggiungi_modello(std::vector<Modello>& modelli, std::string_view glob) {
  if (Modello m = glob_a_regex(glob)) modelli.push_back(std::move(m));
}

}  // namespace

std::string testo_regex_da_glob(std::string_view glob) {
  std::string valido = testo::utf8_con_sostituzione(glob);
  std::string r = "(?i)^";
  r.reserve(valido.size() * 2 + 8);
  for (std::size_t i = 0; i < valido.size(); ++i) {
    char c = valido[i];
    if (c == '*') {
      if (i + 1 < valido.size() && valido[i + 1] == '*') {
        r.append(".*");
        ++i;
      } else {
        r.append("[^/]*");
      }
    } else if (c == '?') {
      r.append("[^/]");
    } else {
      if (SPECIALI.find(c) != std::string_view::npos) r.push_back('\\');
      r.push_back(c);
    }
  }
  r.push_back('$');
  return r;
}

Modello glob_a_regex(std::string_view glob) {
  if (glob.size() > GLOB_MASSIMO) return nullptr;
  re2::RE2::Options opzioni;
  opzioni.set_log_errors(false);
  opzioni.set_max_mem(MEMORIA_GLOB);
  auto m = std::make_unique<const re2::RE2>(testo_regex_da_glob(glob), opzioni);
  if (!m->ok()) programma_rotto(fmt::format("glob non compilabile ({}): {}", m->error(), testo::citazione(glob)));
  return m;
}

Esclusioni prepara_esclusioni(const config::Config& config, const std::vector<std::string>& escludi) {
  Esclusioni e;
  e.nomiCartelle.reserve(CARTELLE_ESCLUSE.size() + config.esclusi.cartelle.size());
  for (std::string_view nome : CARTELLE_ESCLUSE) e.nomiCartelle.push_back(testo::minuscolo(nome));
  for (const std::string& nome : config.esclusi.cartelle) e.nomiCartelle.push_back(testo::minuscolo(nome));
  for (std::string_view glob : FILE_ESCLUSI) aggiungi_modello(e.globFile, glob);
  for (const std::string& glob : config.esclusi.file) aggiungi_modello(e.globFile, glob);
  for (const std::string& voce : escludi) {
    std::string glob = voce;
    for (char& c : glob) {
      if (c == '\\') c = '/';
    }
    while (!glob.empty() && glob.back() == '/') glob.pop_back();
    aggiungi_modello(e.globPercorso, glob);
  }
  return e;
}

bool Esclusioni::escluso(std::string_view nome, std::string_view relativo) const {
  std::string minuscolo = testo::minuscolo(nome);
  for (const std::string& n : nomiCartelle) {
    if (n == minuscolo) return true;
  }
  return confronta(globPercorso, relativo);
}

bool Esclusioni::file_escluso(std::string_view nome, std::string_view relativo) const {
  return confronta(globFile, nome) || confronta(globPercorso, relativo);
}

bool Esclusioni::nome_file_escluso(std::string_view nome) const { return confronta(globFile, nome); }

}  // namespace motore::scansione
