/*
 * Turns the JSON on standard input into two lists of paths and hands them, with a time window, to
 * the agents' report registration. The steps run from cheap to costly, and a payload that cannot
 * be parsed ends the call before the configuration is loaded or created.
 */
#include "tarvo_cli/segnala.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "motore/ai/percorsi.hpp"
#include "motore/ai/segnalazioni.hpp"
#include "motore/config.hpp"
#include "motore/json/estraneo.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace tarvo_cli {

namespace pf = piattaforma;
namespace ai = motore::ai;
using Json = nlohmann::json;

using motore::json::membro;
using motore::json::testo_membro;

std::optional<PercorsiPayload> percorsi_del_payload(std::string_view testo) {
  if (!motore::testo::utf8_valido(testo)) return std::nullopt;
  auto doc = motore::json::leggi_estraneo<Json>(testo);
  if (!doc) return std::nullopt;
  PercorsiPayload p;
  const std::string* cwd = testo_membro(*doc, "cwd");
  const Json* strumento = membro(*doc, "tool_input");
  // Returns empty lists rather than nullopt, so segnala treats the payload as readable and carries
  // on.
  if (strumento == nullptr || !strumento->is_object()) return p;
  for (const char* chiave : {"file_path", "notebook_path"}) {
    if (const std::string* s = testo_membro(*strumento, chiave)) p.nominati.push_back(*s);
  }
  if (const std::string* comando = testo_membro(*strumento, "command")) {
    // A patch names its files outright, so they join nominati; paths picked out of any other
    // command go to da_testo and are registered separately.
    if (comando->find(INIZIO_PATCH) != std::string::npos) {
      for (std::string& f : ai::percorsi_da_patch(*comando, cwd != nullptr ? *cwd : std::string())) {
        p.nominati.push_back(std::move(f));
      }
    } else {
      p.da_testo = ai::percorsi_da_testo(*comando);
    }
  }
  return p;
}

uint64_t finestra_da_variabile(const std::optional<std::string>& testo) {
  if (!testo) return FINESTRA_PREDEFINITA;
  std::string_view cifre = *testo;
  if (!cifre.empty() && cifre.front() == '+') cifre.remove_prefix(1);
  // Catches both an empty variable and a lone "+". A second sign, as in "++5", fails the digit
  // test below.
  if (cifre.empty()) return FINESTRA_PREDEFINITA;
  uint64_t valore = 0;
  for (char c : cifre) {
    if (c < '0' || c > '9') return FINESTRA_PREDEFINITA;
    auto cifra = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, since unsigned overflow would wrap silently. With valore at
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and is accepted, while 6
    // lowers the limit to 1844674407370955160 and gives the default.
    if (valore > (UINT64_MAX - cifra) / 10) return FINESTRA_PREDEFINITA;
    valore = valore * 10 + cifra;
  }
  return valore;
}

void segnala(const Argomenti& a) {
  // An exception here would reach the agent as a crash report on standard
  // error; the entry ends quietly instead, whatever went wrong.
  try {
    auto& sistema = pf::sistema();
    // A JSON object cut off at the limit does not parse, so an oversized payload normally records
    // nothing.
    std::string testo = sistema.leggi_ingresso(MASSIMO_PAYLOAD);
    std::optional<PercorsiPayload> percorsi = percorsi_del_payload(testo);
    if (!percorsi) return;
    auto config = motore::config::carica();
    if (!config) return;
    const std::string* da = a.opzione("da");
    ai::Finestra finestra{finestra_da_variabile(sistema.variabile("TARVO_RECENTE_SECONDI")), 0};
    ai::registra_percorsi_agente(da != nullptr ? std::string_view(*da) : AGENTE_PREDEFINITO, percorsi->nominati,
                                 percorsi->da_testo, *config, sistema.adesso(), finestra);
  } catch (...) {
  }
}

}  // namespace tarvo_cli
