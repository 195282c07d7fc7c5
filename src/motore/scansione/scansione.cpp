#include "motore/scansione/scansione.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "motore/aritmetica.hpp"
#include "motore/scansione/esclusioni.hpp"
#include "motore/testo.hpp"

namespace motore::scansione {

namespace {

namespace pf = piattaforma;

std::string voce_illeggibile(std::string_view relativo, const pf::ErroreSistema& errore) {
  return fmt::format("{}: {}", relativo.empty() ? std::string_view(".") : relativo, errore.testo);
}

FileTrovato trovato(uint64_t dimensione, pf::Istante modificato, uint64_t dispositivo, uint64_t inode) {
  FileTrovato f;
  f.size = dimensione;
  f.mtimeMs = millisecondi_dal_1970(modificato);
  f.dispositivo = dispositivo;
  f.inode = inode;
  return f;
}

// Whether the error says the thing is no longer there: then what was stored
// of it is gone, not unknown.
bool sparito(const pf::ErroreSistema& e) { return pf::percorso_assente(e); }

// A folder on the machine: its device and inode.
struct Identita {
  uint64_t dispositivo;
  uint64_t inode;
  bool operator==(const Identita&) const = default;
};

struct HashIdentita {
  std::size_t operator()(const Identita& i) const noexcept {
    return std::hash<uint64_t>{}(i.inode * 0x9E3779B97F4A7C15u ^ i.dispositivo);
  }
};

// One walk of a source folder. The stack holds the relative paths of the
// folders still to list; visitate the folders pushed so far, so that a
// folder reached twice (a bind mount of an ancestor) ends the loop there.
class Cammino {
 public:
  Cammino(pf::Piattaforma& s, std::string radice, const Esclusioni& esclusioni, EsitoScansione& esito)
      : s_(s), radice_(std::move(radice)), esclusioni_(esclusioni), esito_(esito) {}

  void esegui() {
    if (auto m = s_.metadati(radice_); m && m->tipo == pf::TipoVoce::Cartella) prima_volta({m->dispositivo, m->inode});
    pila_.emplace_back();
    while (!pila_.empty()) {
      std::string cartella = std::move(pila_.back());
      pila_.pop_back();
      elenca(cartella);
    }
  }

 private:
  std::string sul_disco(std::string_view relativo) const {
    return relativo.empty() ? radice_ : pf::unisci(radice_, relativo);
  }

  // Whether the folder is met for the first time. An inode of 0 names
  // nothing reliably (some file systems report it for every folder): such a
  // folder is always walked.
  bool prima_volta(Identita id) { return id.inode == 0 || visitate_.insert(id).second; }

  void elenca(const std::string& cartella) {
    std::optional<pf::ErroreSistema> interrotto;
    auto voci = s_.elenca_cartella(sul_disco(cartella), &interrotto);
    if (!voci) {
      non_letto(cartella, voci.errore(), cartella.empty());
      return;
    }
    // What the listing gave before its error is kept; what it did not give
    // is unknown.
    if (interrotto) non_letto(cartella, *interrotto, true);
    std::string relativo;
    for (pf::VoceCartella& v : voci.valore()) {
      relativo.clear();
      if (!cartella.empty()) {
        relativo.append(cartella);
        relativo.push_back('/');
      }
      relativo.append(v.nome);
      if (!testo::utf8_valido(v.nome)) {
        nome_non_valido(v, relativo);
      } else {
        voce(v, relativo);
      }
    }
  }

  // A path the walk could not read: its entry, and unless it was found
  // gone (sempre: whatever the error), its place among the unread.
  void non_letto(const std::string& relativo, const pf::ErroreSistema& errore, bool sempre) {
    esito_.nonLeggibili.push_back(voce_illeggibile(relativo, errore));
    if (sempre || !sparito(errore)) esito_.nonLetti.push_back(relativo);
  }

  void voce(const pf::VoceCartella& v, std::string& relativo) {
    if (v.errore) {
      non_letto(relativo, *v.errore, false);
      return;
    }
    switch (v.tipo) {
      case pf::TipoElemento::Collegamento:
        collegamento(relativo);
        break;
      case pf::TipoElemento::Cartella:
        if (!esclusioni_.escluso(v.nome, relativo) && prima_volta({v.dispositivo, v.inode})) {
          pila_.push_back(relativo);
        }
        break;
      case pf::TipoElemento::File:
        if (!esclusioni_.file_escluso(v.nome, relativo)) {
          esito_.file.emplace(relativo, trovato(v.dimensione, v.modificato, v.dispositivo, v.inode));
        }
        break;
      case pf::TipoElemento::Altro:
        break;  // FIFOs, sockets and devices hold no content to keep
    }
  }

  void collegamento(const std::string& relativo) {
    auto destinazione = s_.leggi_collegamento(sul_disco(relativo));
    if (!destinazione) return;
    esito_.collegamenti.push_back({relativo, testo_destinazione(*destinazione, pf::forma_locale())});
  }

  // A name that is not valid UTF-8 cannot become a key of the index or of
  // an object: it is reported, unless it is something the scan would pass
  // over in any case, and a folder so named is not walked.
  void nome_non_valido(const pf::VoceCartella& v, std::string_view relativo) {
    std::string nome = testo::utf8_con_sostituzione(v.nome);
    std::string leggibile = testo::utf8_con_sostituzione(relativo);
    if (!v.errore) {
      if (v.tipo == pf::TipoElemento::Altro) return;
      if (v.tipo == pf::TipoElemento::Cartella && esclusioni_.escluso(nome, leggibile)) return;
      if (v.tipo == pf::TipoElemento::File && esclusioni_.file_escluso(nome, leggibile)) return;
    }
    esito_.nonLeggibili.push_back(voce_illeggibile(leggibile, pf::errore_nome_non_valido()));
  }

  pf::Piattaforma& s_;
  const std::string radice_;
  const Esclusioni& esclusioni_;
  EsitoScansione& esito_;
  std::vector<std::string> pila_;
  std::unordered_set<Identita, HashIdentita> visitate_;
};

void scansiona_solo_file(pf::Piattaforma& s, const std::string& radice, const std::vector<std::string>& voci,
                         EsitoScansione& esito) {
  if (radice.empty()) return;  // no folder: nothing there, not the working folder
  for (const std::string& voce : voci) {
    std::optional<std::string> chiave = chiave_solo_file(voce);
    if (!chiave) continue;
    auto m = s.metadati(pf::unisci(radice, *chiave));
    if (!m) {
      if (!sparito(m.errore())) {
        esito.nonLeggibili.push_back(voce_illeggibile(*chiave, m.errore()));
        esito.nonLetti.push_back(std::move(*chiave));
      }
      continue;
    }
    if (m->tipo != pf::TipoVoce::File) continue;
    esito.file.insert_or_assign(std::move(*chiave), trovato(m->dimensione, m->modificato, m->dispositivo, m->inode));
  }
}

}  // namespace

int64_t millisecondi_dal_1970(pf::Istante t) {
  int64_t ns = t.time_since_epoch().count();
  return ns < 0 ? 0 : ns / 1'000'000;
}

std::optional<std::string> chiave_solo_file(std::string_view voce) {
  std::string chiave(voce);
  for (char& c : chiave) {
    if (c == '\\') c = '/';
  }
  if (chiave.empty() || chiave.find('\0') != std::string::npos || pf::e_assoluto(chiave)) return std::nullopt;
  std::string_view resto = chiave;
  for (;;) {
    std::size_t fine = resto.find('/');
    std::string_view segmento = resto.substr(0, fine);
    if (segmento.empty() || segmento == "." || segmento == "..") return std::nullopt;
    if (fine == std::string_view::npos) break;
    resto.remove_prefix(fine + 1);
  }
  return chiave;
}

std::string testo_destinazione(std::string_view grezzo, pf::Forma forma) {
  std::string testo = testo::utf8_con_sostituzione(grezzo);
  if (forma == pf::Forma::Windows && testo.starts_with("\\??\\")) testo.erase(0, 4);
  return testo;
}

bool sotto_uno_di(std::string_view rel, const std::vector<std::string>& percorsi) {
  if (percorsi.empty()) return false;
  auto c_e = [&](std::string_view p) { return std::binary_search(percorsi.begin(), percorsi.end(), p); };
  if (c_e("")) return true;
  for (std::size_t i = rel.find('/'); i != std::string_view::npos; i = rel.find('/', i + 1)) {
    if (c_e(rel.substr(0, i))) return true;
  }
  return c_e(rel);
}

EsitoScansione scansiona_sorgente(const config::Config& config, const config::Sorgente& sorgente) {
  EsitoScansione esito;
  pf::Piattaforma& s = pf::sistema();
  std::string radice = config::espandi_tilde(sorgente.percorso);
  if (sorgente.soloFile) {
    scansiona_solo_file(s, radice, *sorgente.soloFile, esito);
  } else {
    Esclusioni esclusioni = prepara_esclusioni(config, sorgente.escludi);
    Cammino(s, std::move(radice), esclusioni, esito).esegui();
  }
  std::vector<std::string>& n = esito.nonLetti;
  std::sort(n.begin(), n.end());
  n.erase(std::unique(n.begin(), n.end()), n.end());
  return esito;
}

Conteggio conta(const EsitoScansione& esito) {
  Conteggio c;
  c.file = esito.file.size();
  for (const auto& [rel, info] : esito.file) c.byte = aritmetica::somma(c.byte, info.size);
  c.collegamenti = esito.collegamenti.size();
  c.nonLeggibili = esito.nonLeggibili.size();
  return c;
}

}  // namespace motore::scansione
