#include "motore/ai/codex.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "motore/ai/agenti.hpp"
#include "motore/ai/percorsi.hpp"
#include "motore/ai/segnalazioni.hpp"
#include "motore/config.hpp"
#include "motore/json/estraneo.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"

namespace motore::ai {

namespace pf = piattaforma;
using Json = nlohmann::json;

namespace {

constexpr std::size_t PEZZO = 256u << 10;  // bytes read from a log at a time

using json::membro;
using json::testo_membro;

// Nothing for a text that is not one JSON value.
std::optional<Json> analizza(std::string_view testo) {
  try {
    Json j = Json::parse(testo, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The command of a function call's arguments.
std::optional<std::string> comando_di(const std::string& argomenti) {
  std::optional<Json> a = analizza(argomenti);
  if (!a) return std::nullopt;
  if (const std::string* c = testo_membro(*a, "command")) return *c;
  if (const Json* c = membro(*a, "command"); c != nullptr && c->is_array()) {
    std::string r;
    bool primo = true;
    for (const Json& parte : *c) {
      if (!parte.is_string()) continue;
      if (!primo) r.push_back(' ');
      r += parte.get_ref<const std::string&>();
      primo = false;
    }
    return r;
  }
  if (const std::string* c = testo_membro(*a, "cmd")) return *c;
  return std::nullopt;
}

// Whether the line can hold what the line rule looks for; the others are
// never parsed.
bool da_esaminare(std::string_view riga) {
  return riga.find("\"cwd\"") != std::string_view::npos || riga.find("_call\"") != std::string_view::npos;
}

// Reads up to quanti bytes of the file from where it stands, in pieces, and
// hands each complete line (line feed removed) to per_riga. Returns the
// number of bytes up to and including the last line feed read; a line not
// yet ended is left for later. A line longer than RIGA_SESSIONE_MASSIMA is
// skipped, never held whole. A read failure ends the reading there.
template <class F>
uint64_t leggi_righe(pf::FileInLettura& file, uint64_t quanti, F&& per_riga) {
  std::unique_ptr<char[]> buf(new char[PEZZO]);
  std::string riga;  // the beginning of a line that began in an earlier piece
  bool troppo_lunga = false;
  uint64_t letti = 0;
  uint64_t elaborati = 0;
  while (letti < quanti) {
    auto n = file.leggi(buf.get(), static_cast<std::size_t>(std::min<uint64_t>(PEZZO, quanti - letti)));
    if (!n || *n == 0) break;
    std::string_view pezzo(buf.get(), *n);
    uint64_t inizio_pezzo = letti;
    letti += *n;
    std::size_t da = 0;
    while (da < pezzo.size()) {
      std::size_t a_capo = pezzo.find('\n', da);
      std::string_view parte =
          pezzo.substr(da, a_capo == std::string_view::npos ? std::string_view::npos : a_capo - da);
      if (!troppo_lunga) {
        if (riga.size() + parte.size() > RIGA_SESSIONE_MASSIMA) {
          troppo_lunga = true;
          riga.clear();
          riga.shrink_to_fit();
        } else if (a_capo != std::string_view::npos && riga.empty()) {
          per_riga(parte);  // the whole line is in this piece
        } else {
          riga.append(parte);
          if (a_capo != std::string_view::npos) per_riga(std::string_view(riga));
        }
      }
      if (a_capo == std::string_view::npos) break;
      riga.clear();
      troppo_lunga = false;
      elaborati = inizio_pezzo + a_capo + 1;
      da = a_capo + 1;
    }
  }
  return elaborati;
}

// What one scan knows and counts.
class Scansione {
 public:
  explicit Scansione(const config::Config& config) : config_(config) {}

  uint64_t azioni() const { return azioni_; }

  // One line of a session file, with the file's current folder.
  void riga(std::string_view grezza, std::string& cwd) {
    if (!grezza.empty() && grezza.back() == '\r') grezza.remove_suffix(1);
    if (!da_esaminare(grezza)) return;  // the markers are ASCII: no decoding needed to look
    std::string riga = testo::utf8_con_sostituzione(grezza);
    std::optional<Azione> azione = leggi_riga_sessione(riga, cwd);
    if (!azione) return;
    ++azioni_;
    if (!azione->quando) return;
    std::vector<std::string> espliciti, da_testo;
    if (azione->testo.find("*** Begin Patch") != std::string::npos) {
      espliciti = percorsi_da_patch(azione->testo, cwd);
    } else {
      da_testo = percorsi_da_testo(azione->testo);
    }
    if (espliciti.empty() && da_testo.empty()) return;
    registra_percorsi_agente("codex", espliciti, da_testo, config_, *azione->quando,
                             Finestra{FINESTRA_CODEX_SECONDI, 0});
  }

  // The new complete lines of one file from inizio up to its size; returns
  // the new position.
  uint64_t file(const std::string& percorso, uint64_t inizio, uint64_t dimensione, std::string& cwd) {
    auto& s = pf::sistema();
    auto f = s.apri_in_lettura(percorso);
    if (!f) return inizio;
    if (!f.valore()->posiziona(inizio)) return inizio;
    uint64_t elaborati = leggi_righe(*f.valore(), dimensione - inizio, [&](std::string_view r) { riga(r, cwd); });
    return inizio + elaborati;
  }

 private:
  const config::Config& config_;
  uint64_t azioni_ = 0;
};

bool codex_collegato() {
  std::vector<Agente> agenti = elenco_agenti();
  return std::any_of(agenti.begin(), agenti.end(), [](const Agente& a) { return a.id == "codex" && a.collegato; });
}

// Whether the name's extension (after its last dot, a dot that does not
// begin the name) is exactly "jsonl".
bool nome_sessione(std::string_view nome) {
  std::size_t punto = nome.rfind('.');
  return punto != std::string_view::npos && punto > 0 && nome.substr(punto + 1) == "jsonl";
}

}  // namespace

Cursori leggi_cursori(std::string_view testo) {
  auto r = json::leggi_testo<Cursori>(testo);
  if (!r) return {};
  return std::move(r).valore();
}

std::string senza_escape(std::string_view testo) {
  std::string r;
  r.reserve(testo.size());
  for (std::size_t i = 0; i < testo.size(); ++i) {
    char c = testo[i];
    if (c != '\\' || i + 1 == testo.size()) {
      r.push_back(c);
      continue;
    }
    char dopo = testo[++i];
    switch (dopo) {
      case '"':
      case '\'':
      case '\\':
      case '`':
        r.push_back(dopo);
        break;
      case 'n':
        r.push_back('\n');
        break;
      case 'r':
      case 't':
        r.push_back(' ');
        break;
      default:
        r.push_back('\\');
        r.push_back(dopo);
    }
  }
  return r;
}

std::optional<Azione> leggi_riga_sessione(std::string_view riga, std::string& cwd) {
  if (!da_esaminare(riga)) return std::nullopt;
  std::optional<Json> j = analizza(riga);
  if (!j) return std::nullopt;
  const Json* payload = membro(*j, "payload");
  if (payload == nullptr || !payload->is_object()) return std::nullopt;
  if (const std::string* c = testo_membro(*payload, "cwd")) cwd = *c;

  std::optional<std::string> testo;
  const std::string* tipo = testo_membro(*payload, "type");
  if (tipo != nullptr && *tipo == "function_call") {
    if (const std::string* a = testo_membro(*payload, "arguments")) testo = comando_di(*a);
  } else if (tipo != nullptr && *tipo == "custom_tool_call") {
    if (const std::string* in = testo_membro(*payload, "input")) testo = senza_escape(*in);
  }
  if (!testo) return std::nullopt;
  Azione azione{std::move(*testo), std::nullopt};
  if (const std::string* t = testo_membro(*j, "timestamp")) azione.quando = stato::leggi_rfc3339(*t);
  return azione;
}

void trova_sessioni_jsonl(const std::string& cartella, pf::Istante limite, std::vector<std::string>& fuori) {
  auto& s = pf::sistema();
  // Depth first without recursion: a subfolder's files come in its place.
  struct Livello {
    std::string cartella;
    std::vector<pf::VoceCartella> voci;
    std::size_t prossima = 0;
  };
  std::vector<Livello> pila;
  auto entra = [&](std::string c) {
    auto voci = s.elenca_cartella(c);
    if (voci) pila.push_back(Livello{std::move(c), std::move(voci).valore()});
  };
  entra(cartella);
  while (!pila.empty()) {
    Livello& l = pila.back();
    if (l.prossima == l.voci.size()) {
      pila.pop_back();
      continue;
    }
    const pf::VoceCartella& v = l.voci[l.prossima++];
    if (v.errore) continue;
    std::string percorso = pf::unisci(l.cartella, v.nome);
    if (v.tipo == pf::TipoElemento::Cartella) {
      entra(std::move(percorso));  // may move l: nothing of it is used after
    } else if (nome_sessione(v.nome) && v.modificato >= limite) {
      fuori.push_back(std::move(percorso));
    }
  }
}

uint64_t scansiona_sessioni_codex() {
  if (!codex_collegato()) return 0;
  auto casa = casa_agenti();
  if (!casa) return 0;
  auto config = config::carica();
  if (!config) return 0;

  auto& s = pf::sistema();
  const std::string file_cursori = stato::percorso_stato(FILE_CURSORI);
  Cursori vecchi;
  if (auto t = s.leggi_file(file_cursori)) vecchi = leggi_cursori(*t);

  std::vector<std::string> sessioni;
  trova_sessioni_jsonl(pf::unisci(pf::unisci(*casa, ".codex"), "sessions"), s.adesso() - ETA_MASSIMA_SESSIONI,
                       sessioni);

  Scansione scansione(*config);
  Cursori nuovi;
  for (const std::string& percorso : sessioni) {
    std::string chiave = testo::utf8_con_sostituzione(percorso);
    auto m = s.metadati(percorso);
    // Only a regular file is read: opening a FIFO would wait for a writer.
    if (!m || m->tipo != pf::TipoVoce::File) continue;
    uint64_t dimensione = m->dimensione;
    Cursore c;
    uint64_t inizio;
    if (auto vecchio = vecchi.extract(chiave)) {
      inizio = vecchio.mapped().posizione <= dimensione ? vecchio.mapped().posizione : 0;  // shrunk: again from 0
      c.cwd = std::move(vecchio.mapped().cwd);
    } else {
      inizio = dimensione > CODA_NUOVA_SESSIONE ? dimensione - CODA_NUOVA_SESSIONE : 0;
    }
    c.posizione = inizio < dimensione ? scansione.file(percorso, inizio, dimensione, c.cwd) : inizio;
    nuovi.insert_or_assign(std::move(chiave), std::move(c));
  }

  (void)s.crea_cartelle(stato::cartella_stato());
  (void)s.scrivi_file(file_cursori, json::scrivi_testo(nuovi));
  return scansione.azioni();
}

}  // namespace motore::ai
