#include "tarvo_lib/comandi_ai.hpp"

#include <algorithm>
#include <vector>

#include "motore/ai/agenti.hpp"
#include "motore/ai/percorsi.hpp"
#include "motore/json/record.hpp"

namespace tarvo_lib {

namespace ai = motore::ai;
namespace json = motore::json;

std::string ai_stato() {
  ai::Scoperte scoperte = ai::carica_scoperte();
  std::vector<ai::Agente> agenti = ai::elenco_agenti();
  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("agenti");
  w.inizio_lista();
  for (const ai::Agente& a : agenti) {
    w.inizio_oggetto();
    w.chiave("id");
    w.testo(a.id);
    w.chiave("nome");
    w.testo(a.nome);
    w.chiave("presente");
    w.booleano(a.presente);
    w.chiave("collegato");
    w.booleano(a.collegato);
    w.chiave("nota");
    w.testo(a.nota);
    w.fine_oggetto();
  }
  w.fine_lista();
  w.chiave("cartelle");
  json::scrivi(w, scoperte.cartelle);
  w.chiave("file");
  json::scrivi(w, scoperte.file);
  w.chiave("ignorate");
  json::scrivi(w, scoperte.ignorate);
  w.fine_oggetto();
  return fuori;
}

motore::Esito<std::string> ai_collega(std::string_view agente, bool attiva) {
  if (auto r = ai::collega_agente(agente, attiva); !r) return motore::fallimento(std::move(r).errore());
  return std::string("null");
}

void ignora_percorso(ai::Scoperte& scoperte, std::string_view percorso) {
  auto dentro = [&](const ai::Scoperta& s) { return ai::dentro_cartella(s.percorso, percorso); };
  std::erase_if(scoperte.cartelle, dentro);
  std::erase_if(scoperte.file, dentro);
  std::string forma = ai::normalizza_percorso(percorso);
  bool gia = std::any_of(scoperte.ignorate.begin(), scoperte.ignorate.end(),
                         [&](const std::string& i) { return ai::normalizza_percorso(i) == forma; });
  if (!gia) scoperte.ignorate.emplace_back(percorso);
}

motore::Esito<std::string> ai_ignora(std::string_view percorso) {
  ai::Scoperte scoperte = ai::leggi_scoperte().scoperte;
  ignora_percorso(scoperte, percorso);
  if (auto r = ai::salva_scoperte(scoperte); !r) return motore::fallimento(std::move(r).errore());
  return std::string("null");
}

}  // namespace tarvo_lib
