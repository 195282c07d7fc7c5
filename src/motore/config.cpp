/*
 * Loads, checks and saves the JSON configuration and resolves the folders it names. carica reads
 * the file, has it created from PREDEFINITA when it is missing, and hands the text to interpreta,
 * which parses it and then applies valida. Both ways of writing, salva and crea_predefinita, first
 * make the parent folder and pass a second path for the temporary file. Nothing is cached: each
 * call asks pf::sistema() again.
 */
#include "motore/config.hpp"

#include <fmt/format.h>

#include "motore/testo.hpp"

namespace motore::config {

namespace pf = piattaforma;

// Goes through interpreta like a file on disk, so it must stay valid JSON with well-formed,
// distinct source names, or creating the first configuration fails.
const std::string_view PREDEFINITA = R"({
  "bucket": "",
  "istantaneaSistema": true,
  "caricamentiInParallelo": 2,
  "sogliaCpu": 75,
  "fileGrandiAttivi": false,
  "maxFileMB": 1000,
  "limiteMBs": 0,
  "maxCancellazioniPercento": 30,
  "grandiMB": 50,
  "grandiOgniOre": 6,
  "versioniFinoAMB": 50,
  "intervalloMinuti": 60,
  "soloACorrente": true,
  "avvioAutomatico": true,
  "esclusi": {
    "cartelle": ["build", "dist", "target", "obj", ".tmp", "Crashpad", "sentry"],
    "file": ["*.mp4", "*.mov", "*.mkv", "*.avi", "*.mxf", "*.m4v", "*.mts", "*.braw", "*.r3d",
             "*.wav", "*.aif", "*.aiff", "*.iso", "*.vhdx", "*.gguf", "*.safetensors", "*.log"]
  },
  "sorgenti": [
    {
      "nome": "claude-code",
      "percorso": "~/.claude",
      "escludi": ["cache", "downloads", "paste-cache", "shell-snapshots", "session-env", "ide", "statsig"]
    },
    {
      "nome": "home-file",
      "percorso": "~",
      "soloFile": [".claude.json", ".gitconfig", ".npmrc", ".wslconfig"]
    },
    {
      "nome": "codex",
      "percorso": "~/.codex",
      "escludi": [".sandbox", ".sandbox-bin", "cache", "tmp", "vendor_imports", "node_repl", "*.tmp-*",
                  "..codex-global-state*", "thread-writer-locks", "mcp-oauth-locks",
                  "plugins/.plugin-appserver", "logs_*.sqlite*"]
    },
    { "nome": "agents", "percorso": "~/.agents" },
    { "nome": "ssh", "percorso": "~/.ssh" },
    { "nome": "config", "percorso": "~/.config" },
    {
      "nome": "app-claude",
      "percorso": "~/AppData/Local/Claude-Data/claude_k4w9trmbq2hxe",
      "escludi": ["vm_bundles", "claude-code", "claude-code-vm", "Code Cache", "GPUCache",
                  "GPUPersistentCache", "GrShaderCache", "DawnGraphiteCache", "DawnWebGPUCache",
                  "ShaderCache", "VideoDecodeStats", "Network", "Partitions", "blob_storage",
                  "Shared Dictionary", "pending-uploads", "dxt-stage-*", "git-shadow", "rpm",
                  "lockfile", "fcache", "logs"]
    },
    { "nome": "sistema", "percorso": "~/Documents/tarvo-sistema" }
  ]
})";

namespace {

// Must stay equal to the source name in PREDEFINITA: da_tenere and crea_predefinita recognise the
// snapshot source by it alone.
constexpr std::string_view NOME_SISTEMA = "sistema";
constexpr std::string_view CARTELLA_ISTANTANEA = "tarvo-sistema";

bool alfanumerico_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first character must be a letter or digit, the others may also be dot, underscore or hyphen:
// "app-claude" passes, while ".ssh", "a/b" and the empty name are refused.
bool nome_valido(std::string_view nome) {
  if (nome.empty() || !alfanumerico_ascii(nome[0])) return false;
  for (char c : nome) {
    if (!alfanumerico_ascii(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

// The snapshot source is kept even when its folder does not exist yet; another source needs its
// expanded path to exist at this moment.
bool Sorgente::da_tenere() const {
  if (nome == NOME_SISTEMA) return true;
  return pf::sistema().esiste(espandi_tilde(percorso));
}

std::string percorso_file() {
  auto& s = pf::sistema();
  // The variable gives the whole path, file name included, and nothing is appended to it.
  if (auto v = s.variabile("TARVO_CONFIG")) return *v;
  std::string base = s.cartella_nota(pf::CartellaNota::DatiRoaming).value_or("");
  return pf::unisci(pf::unisci(base, "Tarvo"), "tarvo.config.json");
}

Esito<Config> interpreta(std::string_view testo) {
  auto letto = json::leggi_testo<Config>(testo);
  if (!letto) return fallimento(fmt::format("configurazione non valida: {}", letto.errore()));
  if (auto v = valida(*letto); !v) return fallimento(std::move(v).errore());
  return std::move(letto).valore();
}

Esito<void> valida(Config& c) {
  for (std::size_t i = 0; i < c.sorgenti.size(); ++i) {
    const std::string& nome = c.sorgenti[i].nome;
    if (!nome_valido(nome)) {
      return fallimento(fmt::format("config: nome sorgente non valido: {}", testo::citazione(nome)));
    }
    // Comparing with the earlier entries only is enough to find a pair, and the error comes at its
    // second member. Names are compared byte by byte, so case matters.
    for (std::size_t j = 0; j < i; ++j) {
      if (c.sorgenti[j].nome == nome) {
        return fallimento(fmt::format("config: sorgente doppia: {}", testo::citazione(nome)));
      }
    }
  }
  // Zero is corrected rather than refused, which is why valida takes c by non-const reference;
  // interpreta returns the corrected value.
  if (c.caricamentiInParallelo == 0) c.caricamentiInParallelo = 1;
  return {};
}

std::string testo_indentato(const Config& c) { return json::scrivi_testo(c, json::Stile::Indentato); }

Esito<void> salva(const Config& c) {
  auto& s = pf::sistema();
  std::string percorso = percorso_file();
  if (auto r = s.crea_cartelle(pf::genitore(percorso)); !r) return fallimento(std::move(r).errore().testo);
  std::string temporaneo = pf::con_estensione(percorso, "json.nuovo");
  if (auto r = s.sostituisci_file(percorso, temporaneo, testo_indentato(c)); !r) {
    return fallimento(std::move(r).errore().testo);
  }
  return {};
}

std::string cartella_istantanea() {
  auto documenti = pf::sistema().cartella_nota(pf::CartellaNota::Documenti);
  return documenti ? pf::unisci(*documenti, CARTELLA_ISTANTANEA) : std::string(CARTELLA_ISTANTANEA);
}

// Gives the snapshot folder in tilde form when it lies under the profile, so that espandi_tilde
// can resolve it later. A documents folder elsewhere, such as D:\Documents, yields the full path
// instead.
std::string percorso_istantanea() {
  auto& s = pf::sistema();
  if (!s.cartella_nota(pf::CartellaNota::Documenti)) return "~/Documents/tarvo-sistema";
  std::string cartella = cartella_istantanea();
  if (auto profilo = s.cartella_nota(pf::CartellaNota::Profilo); profilo && !profilo->empty()) {
    std::string base = *profilo;
    if (!pf::e_separatore(base.back())) base.push_back(pf::separatore());
    if (cartella.compare(0, base.size(), base) == 0) return "~/" + cartella.substr(base.size());
  }
  return cartella;
}

namespace {

// Makes the file from the default text, unless another process made one
// first: the file is never replaced here, so a configuration saved in the
// meantime stays, and whoever calls reads the file that won.
Esito<void> crea_predefinita(const std::string& percorso) {
  auto& s = pf::sistema();
  if (auto r = s.crea_cartelle(pf::genitore(percorso)); !r) return fallimento(std::move(r).errore().testo);
  auto predefinita = interpreta(PREDEFINITA);
  if (!predefinita) return fallimento(std::move(predefinita).errore());
  Config c = std::move(predefinita).valore();
  std::vector<Sorgente> tenute;
  for (Sorgente& sorgente : c.sorgenti) {
    // Sources dropped here are left out of the written file, so a folder that appears later is not
    // picked up from the defaults.
    if (!sorgente.da_tenere()) continue;
    // The snapshot is written where the platform finds the documents folder.
    if (sorgente.nome == NOME_SISTEMA) sorgente.percorso = percorso_istantanea();
    tenute.push_back(std::move(sorgente));
  }
  c.sorgenti = std::move(tenute);
  auto r = s.crea_se_manca(percorso, pf::con_estensione(percorso, "json.nuovo"), testo_indentato(c));
  if (!r) return fallimento(std::move(r).errore().testo);
  return {};
}

}  // namespace

Esito<Config> carica() {
  auto& s = pf::sistema();
  std::string percorso = percorso_file();
  auto testo = s.leggi_file(percorso);
  // Only a missing file leads to the defaults; one that exists but cannot be read is reported with
  // its path and left alone.
  if (!testo && testo.errore().mancante) {
    if (auto r = crea_predefinita(percorso); !r) return fallimento(std::move(r).errore());
    testo = s.leggi_file(percorso);
  }
  if (!testo) return fallimento(fmt::format("{}: {}", percorso, testo.errore().testo));
  // Checked before parsing, so this error can name the file; those from interpreta carry no path.
  if (!testo::utf8_valido(*testo)) return fallimento(fmt::format("{}: il file non è testo UTF-8 valido", percorso));
  return interpreta(*testo);
}

std::string espandi_tilde_con(std::string_view percorso, const std::optional<std::string>& profilo,
                              pf::Forma forma) {
  auto separa = [forma](char c) { return c == '/' || (forma == pf::Forma::Windows && c == '\\'); };
  std::string casa = profilo.value_or("");
  if (percorso == "~") return casa;
  if (percorso.size() >= 2 && percorso[0] == '~' && separa(percorso[1])) {
    std::string r = casa;
    // A profile that already ends in a separator, such as C:\, gets no second one.
    if (r.empty() || !separa(r.back())) r.push_back(forma == pf::Forma::Windows ? '\\' : '/');
    // Without a profile folder the rest stands alone, as a relative path.
    if (casa.empty()) r.clear();
    r.append(percorso.substr(2));
    return r;
  }
  return std::string(percorso);
}

std::string espandi_tilde(std::string_view percorso) {
  return espandi_tilde_con(percorso, pf::sistema().cartella_nota(pf::CartellaNota::Profilo), pf::forma_locale());
}

}  // namespace motore::config
