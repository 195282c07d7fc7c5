#include "motore/ai/scoperte.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "motore/ai/percorsi.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"

namespace motore::ai {

namespace pf = piattaforma;

namespace {

LetturaScoperte leggi_da(const std::string& percorso) {
  LetturaScoperte r;
  auto testo = pf::sistema().leggi_file(percorso);
  if (!testo) {
    r.stato = testo.errore().mancante ? StatoScoperte::Mancante : StatoScoperte::Illeggibile;
    if (!testo.errore().mancante) r.errore = std::move(testo).errore().testo;
    return r;
  }
  auto letto = json::leggi_testo<Scoperte>(*testo);
  if (!letto) {
    r.stato = StatoScoperte::NonValido;
    r.errore = std::move(letto).errore();
    // An empty file holds nothing worth keeping.
    if (testo->empty()) r.stato = StatoScoperte::Mancante;
    return r;
  }
  r.stato = StatoScoperte::Letto;
  r.scoperte = std::move(letto).valore();
  return r;
}

// Renames the file to its set-aside name, never over an earlier one.
Esito<void> metti_da_parte(const std::string& percorso) {
  auto& s = pf::sistema();
  std::string base = nome_messo_da_parte(percorso, stato::ora_compatta());
  std::string nome = base;
  for (int i = 1; s.esiste(nome) && i < 1000; ++i) nome = fmt::format("{}.{}", base, i);
  // Gone already: another saver set it aside first.
  if (auto r = s.rinomina(percorso, nome); !r && !r.errore().mancante) {
    return fallimento(fmt::format("non riesco a mettere da parte {}: {}", percorso, r.errore().testo));
  }
  return {};
}

// The lines of a reports text: split at "\n", a "\r" before it removed; a
// last line without "\n" counts.
template <class F>
void per_riga(std::string_view testo, F&& f) {
  while (!testo.empty()) {
    std::size_t a_capo = testo.find('\n');
    std::string_view riga = testo.substr(0, a_capo);
    testo = a_capo == std::string_view::npos ? std::string_view{} : testo.substr(a_capo + 1);
    if (a_capo != std::string_view::npos && !riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
    f(riga);
  }
}

// Drops the entries whose path cannot be reached (links followed); returns
// how many went.
std::size_t togli_mancanti(std::vector<Scoperta>& voci) {
  auto& s = pf::sistema();
  std::size_t prima = voci.size();
  std::erase_if(voci, [&](const Scoperta& v) { return !s.metadati(v.percorso); });
  return prima - voci.size();
}

}  // namespace

LetturaScoperte leggi_scoperte() { return leggi_da(stato::percorso_stato(FILE_SCOPERTE)); }

Scoperte carica_scoperte() { return leggi_scoperte().scoperte; }

std::string nome_messo_da_parte(std::string_view percorso, std::string_view tempo_compatto) {
  return fmt::format("{}.{}.vecchio", percorso, tempo_compatto);
}

Esito<void> salva_scoperte(const Scoperte& scoperte) {
  auto& s = pf::sistema();
  std::string cartella = stato::cartella_stato();
  (void)s.crea_cartelle(cartella);  // a failure shows in the write below
  std::string percorso = pf::unisci(cartella, FILE_SCOPERTE);
  LetturaScoperte attuale = leggi_da(percorso);
  if (attuale.stato == StatoScoperte::Illeggibile) {
    return fallimento(fmt::format("{} non è leggibile: {}", percorso, attuale.errore));
  }
  if (attuale.stato == StatoScoperte::NonValido) {
    if (auto r = metti_da_parte(percorso); !r) return r;
  }
  std::string testo = json::scrivi_testo(scoperte, json::Stile::Indentato);
  if (auto r = s.sostituisci_file(percorso, pf::con_estensione(percorso, "json.nuovo"), testo); !r) {
    return fallimento(fmt::format("non riesco a salvare {}: {}", percorso, r.errore().testo));
  }
  return {};
}

bool applica_segnalazione(Scoperte& scoperte, const Segnalazione& s, const std::vector<std::string>& coperte,
                          pf::Forma forma) {
  auto sotto = [&](std::string_view cartella) { return dentro_cartella(s.percorso, cartella, forma); };
  if (std::any_of(scoperte.ignorate.begin(), scoperte.ignorate.end(), sotto)) return false;
  if (std::any_of(coperte.begin(), coperte.end(), sotto)) return false;
  if (std::any_of(scoperte.cartelle.begin(), scoperte.cartelle.end(),
                  [&](const Scoperta& c) { return sotto(c.percorso); })) {
    return false;
  }
  Scoperta nuova{s.percorso, s.da, s.quando};
  if (s.tipo == "cartella") {
    auto coperta = [&](const Scoperta& v) { return dentro_cartella(v.percorso, s.percorso, forma); };
    std::erase_if(scoperte.file, coperta);
    std::erase_if(scoperte.cartelle, coperta);
    scoperte.cartelle.push_back(std::move(nuova));
    return true;
  }
  std::string confronto = normalizza_percorso(s.percorso, forma);
  if (std::any_of(scoperte.file.begin(), scoperte.file.end(),
                  [&](const Scoperta& f) { return normalizza_percorso(f.percorso, forma) == confronto; })) {
    return false;
  }
  scoperte.file.push_back(std::move(nuova));
  return true;
}

uint64_t raccogli_segnalazioni(const std::vector<config::Sorgente>& sorgenti) {
  auto& s = pf::sistema();
  const std::string segnalazioni = stato::percorso_stato(FILE_SEGNALAZIONI);
  const std::string lavoro = pf::con_estensione(segnalazioni, "jsonl.lavoro");

  // Reports are consumed only into a discoveries file that can be saved
  // without losing what it holds; an unreadable one stops everything here,
  // and the reports wait.
  LetturaScoperte lettura = leggi_scoperte();
  if (lettura.stato == StatoScoperte::Illeggibile) return 0;
  Scoperte& scoperte = lettura.scoperte;

  // What an interrupted consumption left. A work file that exists but
  // cannot be read is not replaced by the new reports.
  std::string avanzo;
  if (auto t = s.leggi_file(lavoro)) {
    avanzo = std::move(t).valore();
  } else if (!t.errore().mancante) {
    return 0;
  }

  // The hand-over: reports appended from now on go to a new file.
  bool tieni_lavoro = false;
  std::string nuovo;
  if (s.rinomina(segnalazioni, lavoro)) {
    if (auto t = s.leggi_file(lavoro)) {
      nuovo = std::move(t).valore();
      // The rename replaced the left-over; the work file holds both again
      // until they are saved, so a stop in between loses neither.
      if (!avanzo.empty()) {
        std::string tutto = avanzo;
        if (tutto.back() != '\n') tutto.push_back('\n');
        tutto += nuovo;
        (void)s.sostituisci_file(lavoro, pf::con_estensione(lavoro, "lavoro.nuovo"), tutto);
      }
    } else {
      tieni_lavoro = true;  // its reports wait for the next consumption
    }
  }

  std::vector<std::string> coperte = percorsi_sorgenti(sorgenti);
  pf::Forma forma = pf::forma_locale();
  uint64_t aggiunte = 0;
  auto consuma = [&](std::string_view riga) {
    auto letta = json::leggi_testo<Segnalazione>(riga);
    if (letta && applica_segnalazione(scoperte, *letta, coperte, forma)) ++aggiunte;
  };
  per_riga(avanzo, consuma);
  per_riga(nuovo, consuma);

  std::size_t tolte = togli_mancanti(scoperte.cartelle);
  tolte += togli_mancanti(scoperte.file);
  if (!avanzo.empty() || !nuovo.empty() || tolte > 0) {
    if (!salva_scoperte(scoperte)) tieni_lavoro = true;
  }
  if (!tieni_lavoro) (void)s.rimuovi_file(lavoro);
  return aggiunte;
}

}  // namespace motore::ai
