#include "motore/ai/agenti.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "motore/json/estraneo.hpp"
#include "motore/testo.hpp"

namespace motore::ai {

namespace pf = piattaforma;
using nlohmann::ordered_json;

namespace {

struct VoceTabella {
  std::string_view id;
  std::string_view nome;
  std::string_view cartella;  // under the agent home
  std::string_view file;      // in that folder
  std::string_view matcher;   // the tools after which the hook runs
};

constexpr std::array<VoceTabella, 2> TABELLA{{
    {"claude", "Claude Code", ".claude", "settings.json", "Write|Edit|MultiEdit|NotebookEdit|Bash|PowerShell"},
    {"codex", "Codex", ".codex", "hooks.json", "apply_patch|Bash"},
}};

const VoceTabella* cerca(std::string_view id) {
  for (const VoceTabella& v : TABELLA) {
    if (v.id == id) return &v;
  }
  return nullptr;
}

constexpr int TIMEOUT_HOOK = 10;  // seconds the agent waits for the hook

// The members of an object: nlohmann's ordered_map, a vector of pairs.
using Membri = ordered_json::object_t;

// The settings file's content; larger files are refused, and only a regular
// file is read (a link to a device or a FIFO would never end or never come).
pf::Esito<std::string> leggi_impostazioni(const std::string& percorso) {
  return pf::sistema().leggi_file_regolare(percorso, MASSIMO_IMPOSTAZIONI);
}

// Whether the settings file holds this program's entry; false whenever it
// cannot be read or is not shaped as expected.
bool ha_voce_di_tarvo(const std::string& percorso) {
  auto testo = leggi_impostazioni(percorso);
  if (!testo) return false;
  auto doc = json::leggi_estraneo<ordered_json>(*testo);
  if (!doc || !doc->is_object()) return false;
  auto hooks = doc->find("hooks");
  if (hooks == doc->end() || !hooks->is_object()) return false;
  auto lista = hooks->find("PostToolUse");
  if (lista == hooks->end() || !lista->is_array()) return false;
  for (const ordered_json& voce : *lista) {
    if (voce_di_tarvo(voce)) return true;
  }
  return false;
}

ordered_json voce_hook(std::string_view matcher, std::string comando) {
  ordered_json hook = ordered_json::object();
  hook["type"] = "command";
  hook["command"] = std::move(comando);
  hook["timeout"] = TIMEOUT_HOOK;
  ordered_json voce = ordered_json::object();
  voce["matcher"] = std::string(matcher);
  voce["hooks"] = ordered_json::array({std::move(hook)});
  return voce;
}

}  // namespace

std::string_view nome_programma_console() {
  return pf::forma_locale() == pf::Forma::Windows ? "tarvo-cli.exe" : "tarvo-cli";
}

std::optional<std::string> casa_agenti() {
  auto& s = pf::sistema();
  if (auto v = s.variabile("TARVO_CASA_AI")) return v;
  return s.cartella_nota(pf::CartellaNota::Profilo);
}

std::optional<std::string> percorso_config_agente(std::string_view id) {
  const VoceTabella* v = cerca(id);
  if (v == nullptr) return std::nullopt;
  auto casa = casa_agenti();
  if (!casa) return std::nullopt;
  return pf::unisci(pf::unisci(*casa, v->cartella), v->file);
}

std::vector<Agente> elenco_agenti() {
  auto& s = pf::sistema();
  std::vector<Agente> r;
  for (const VoceTabella& v : TABELLA) {
    Agente a;
    a.id = v.id;
    a.nome = v.nome;
    if (auto percorso = percorso_config_agente(v.id)) {
      a.collegato = ha_voce_di_tarvo(*percorso);
      std::string cartella = pf::genitore(*percorso);
      a.presente = !cartella.empty() && s.metadati(cartella).ok();
    }
    r.push_back(std::move(a));
  }
  return r;
}

std::string comando_hook(std::string_view programma, std::string_view agente, pf::Forma forma) {
  std::string r;
  if (forma == pf::Forma::Windows) {
    r.push_back('"');
    for (char c : programma) r.push_back(c == '\\' ? '/' : c);
    r.push_back('"');
  } else if (programma.find_first_of("\"$`\\!") == std::string_view::npos) {
    r.push_back('"');
    r.append(programma);
    r.push_back('"');
  } else {
    // Nothing is special inside single quotes; a single quote itself ends
    // them, is written escaped, and opens them again.
    r.push_back('\'');
    for (char c : programma) {
      if (c == '\'') {
        r.append("'\\''");
      } else {
        r.push_back(c);
      }
    }
    r.push_back('\'');
  }
  r.append(" segnala --da ");
  r.append(agente);
  return r;
}

bool voce_di_tarvo(const ordered_json& voce) {
  if (!voce.is_object()) return false;
  auto hooks = voce.find("hooks");
  if (hooks == voce.end() || !hooks->is_array()) return false;
  for (const ordered_json& hook : *hooks) {
    if (!hook.is_object()) continue;
    auto comando = hook.find("command");
    if (comando == hook.end() || !comando->is_string()) continue;
    const auto& testo = comando->get_ref<const std::string&>();
    if (testo.find("tarvo-cli") != std::string::npos && testo.find("segnala") != std::string::npos) return true;
  }
  return false;
}

void rimuovi_scambiando(ordered_json& oggetto, std::string_view chiave) {
  auto& membri = oggetto.get_ref<Membri&>();
  auto tolto = std::find_if(membri.begin(), membri.end(), [&](const auto& m) { return m.first == chiave; });
  if (tolto == membri.end()) return;
  // The members are rebuilt in their new order (a key cannot be assigned in
  // place), each appended once: the DOM's own erase would shift every later
  // member up by one instead.
  auto ultimo = std::prev(membri.end());
  Membri nuovi;
  nuovi.reserve(membri.size() - 1);
  for (auto it = membri.begin(); it != membri.end(); ++it) {
    if (it == tolto) {
      if (tolto != ultimo) nuovi.Membri::Container::emplace_back(ultimo->first, std::move(ultimo->second));
    } else if (it != ultimo) {
      nuovi.Membri::Container::emplace_back(it->first, std::move(it->second));
    }
  }
  membri.swap(nuovi);
}

void applica_collegamento(ordered_json& radice, const std::optional<ordered_json>& nuova) {
  auto hooks = radice.find("hooks");
  if (hooks == radice.end()) {
    radice["hooks"] = ordered_json::object();  // appended as the last member
  } else if (!hooks->is_object()) {
    *hooks = ordered_json::object();  // replaced where it stands
  }
  ordered_json& h = radice["hooks"];
  ordered_json lista = ordered_json::array();
  if (auto vecchia = h.find("PostToolUse"); vecchia != h.end() && vecchia->is_array()) {
    for (ordered_json& voce : *vecchia) {
      if (!voce_di_tarvo(voce)) lista.push_back(std::move(voce));
    }
  }
  if (nuova) lista.push_back(*nuova);
  if (!lista.empty()) {
    h["PostToolUse"] = std::move(lista);  // in its old place, or appended
    return;
  }
  rimuovi_scambiando(h, "PostToolUse");
  if (h.empty()) rimuovi_scambiando(radice, "hooks");
}

std::string testo_impostazioni(const ordered_json& radice) {
  // Every text here is valid UTF-8 (read through our reader, or made
  // valid), so the replacement handler never changes one.
  return radice.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Esito<void> collega_agente(std::string_view agente, bool attiva) {
  const VoceTabella* voce = cerca(agente);
  auto percorso = percorso_config_agente(agente);
  if (voce == nullptr || !percorso) return fallimento("AI sconosciuta");
  auto& s = pf::sistema();

  // A settings file that is a link is rewritten where it leads, so the link
  // stays.
  auto reale = s.segui_collegamenti(*percorso);
  if (!reale) return fallimento(std::move(reale).errore().testo);
  const std::string& file = *reale;

  // Only a missing file means "no settings yet": any other failure to read
  // it writes nothing, so the user's settings are never replaced by a file
  // that lacks them.
  ordered_json radice = ordered_json::object();
  auto letto = leggi_impostazioni(file);
  if (letto) {
    auto doc = json::leggi_estraneo<ordered_json>(*letto);
    if (!doc) return fallimento(fmt::format("{} non è leggibile: {}", *percorso, doc.errore()));
    if (!doc->is_object()) return fallimento(fmt::format("{} ha un formato inatteso", *percorso));
    radice = std::move(doc).valore();
  } else if (!letto.errore().mancante) {
    return fallimento(fmt::format("{} non è leggibile: {}", *percorso, letto.errore().testo));
  }

  // The first change of an existing file keeps a copy of it as it was;
  // both keep the file's permission bits.
  pf::OpzioniFile opzioni;
  if (letto) {
    if (auto m = s.metadati(file)) opzioni.modo = m->permessi;
    std::string copia = pf::con_estensione(*percorso, "prima-di-tarvo.json");
    if (!s.metadati(copia)) {
      auto r = s.sostituisci_file(copia, pf::con_estensione(copia, "json.nuovo"), *letto, opzioni);
      if (!r) return fallimento(std::move(r).errore().testo);
    }
  }

  std::optional<ordered_json> nuova;
  if (attiva) {
    auto eseguibile = s.programma_corrente();
    if (!eseguibile) return fallimento(std::move(eseguibile).errore().testo);
    std::string console = pf::unisci(pf::genitore(*eseguibile), nome_programma_console());
    if (!s.metadati(console)) return fallimento(fmt::format("non trovo {}", console));
    nuova = voce_hook(voce->matcher, comando_hook(testo::utf8_con_sostituzione(console), voce->id, pf::forma_locale()));
  }
  applica_collegamento(radice, nuova);

  // The agent's own folder is made when missing, but never the folders a
  // dangling link points into.
  if (std::string cartella = pf::genitore(file); !cartella.empty() && file == *percorso) {
    if (auto r = s.crea_cartelle(cartella); !r) return fallimento(std::move(r).errore().testo);
  }
  auto r = s.sostituisci_file(file, pf::con_estensione(file, "tarvo-nuovo"), testo_impostazioni(radice), opzioni);
  if (!r) return fallimento(std::move(r).errore().testo);
  return {};
}

}  // namespace motore::ai
