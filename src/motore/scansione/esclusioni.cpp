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

// The same options for a glob alone and for a set of them. "**" stands
// for any run of characters, and names may hold a line feed: the dot must
// take it too.
re2::RE2::Options opzioni_glob() {
  re2::RE2::Options opzioni;
  opzioni.set_log_errors(false);
  opzioni.set_dot_nl(true);
  opzioni.set_max_mem(MEMORIA_GLOB);
  return opzioni;
}

bool confronta(const std::vector<Modello>& modelli, const Insieme& insieme, std::string_view testo) {
  if (modelli.empty()) return false;
  re2::StringPiece t(testo.data(), testo.size());
  if (insieme) {
    re2::RE2::Set::ErrorInfo errore{};
    if (insieme->Match(t, nullptr, &errore)) return true;
    // Only a set whose automaton ran out of memory on this text leaves the
    // answer open: then the patterns one by one give it.
    if (errore.kind == re2::RE2::Set::kNoError) return false;
  }
  for (const Modello& m : modelli) {
    if (re2::RE2::FullMatch(t, *m)) return true;
  }
  return false;
}

// The set of the compiled patterns, or nothing when it is not worth it (one
// pattern or none) or cannot be built (then the list serves alone).
Insieme insieme_di(const std::vector<Modello>& modelli) {
  if (modelli.size() < 2) return nullptr;
  auto insieme = std::make_shared<re2::RE2::Set>(opzioni_glob(), re2::RE2::ANCHOR_BOTH);
  for (const Modello& m : modelli) {
    if (insieme->Add(m->pattern(), nullptr) < 0) return nullptr;
  }
  if (!insieme->Compile()) return nullptr;
  return insieme;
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
  auto m = std::make_unique<const re2::RE2>(testo_regex_da_glob(glob), opzioni_glob());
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
  e.insiemeFile = insieme_di(e.globFile);
  e.insiemePercorso = insieme_di(e.globPercorso);
  return e;
}

bool Esclusioni::escluso(std::string_view nome, std::string_view relativo) const {
  std::string minuscolo = testo::minuscolo(nome);
  for (const std::string& n : nomiCartelle) {
    if (n == minuscolo) return true;
  }
  return confronta(globPercorso, insiemePercorso, relativo);
}

bool Esclusioni::file_escluso(std::string_view nome, std::string_view relativo) const {
  return confronta(globFile, insiemeFile, nome) || confronta(globPercorso, insiemePercorso, relativo);
}

bool Esclusioni::nome_file_escluso(std::string_view nome) const { return confronta(globFile, insiemeFile, nome); }

}  // namespace motore::scansione
