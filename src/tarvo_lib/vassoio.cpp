/*
 * Turns the program's state into the tray's icon, tooltip and pause label, and turns menu choices
 * into actions. Menu ids enter through evento_menu. The pause flag in condiviso is shared state:
 * imposta_pausa writes it and stato_dal_salvato receives it as an argument. While a run is in
 * progress the pause switch sets the tray directly; otherwise the tray is worked out again from
 * what is stored.
 */
#include "tarvo_lib/vassoio.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "motore/segreti/file.hpp"
#include "motore/stato/riepilogo.hpp"
#include "motore/stato/tempo.hpp"
#include "tarvo_lib/finestra.hpp"
#include "tarvo_lib/pianificatore.hpp"

namespace tarvo_lib {

std::vector<VoceMenu> voci_menu() {
  return {
      {std::string(VOCE_APRI), "Apri Tarvo"},
      {std::string(VOCE_SALVA), "Salva adesso"},
      {std::string(VOCE_PAUSA), std::string(ETICHETTA_PAUSA)},
      {"", "", true},
      {std::string(VOCE_ESCI), "Esci"},
  };
}

IconaVassoio icona_di(std::string_view stato) {
  if (stato == STATO_CORSO) return IconaVassoio::corso;
  if (stato == STATO_PAUSA) return IconaVassoio::pausa;
  if (stato == STATO_ERRORE) return IconaVassoio::errore;
  return IconaVassoio::ok;
}

std::string ora_breve_locale(std::string_view quando) {
  std::optional<piattaforma::Istante> t = motore::stato::leggi_rfc3339(quando);
  if (!t) return "";
  std::optional<piattaforma::OraLocale> o = piattaforma::sistema().ora_locale(*t);
  // The conversion to local time can give nothing too; the tooltip then ends in empty brackets,
  // "Tarvo: tutto salvato ()".
  if (!o) return "";
  return fmt::format("{:02}/{:02} {:02}:{:02}", o->giorno, o->mese, o->ore, o->minuti);
}

StatoVassoio stato_dal_salvato(bool in_pausa) {
  if (in_pausa) return {std::string(STATO_PAUSA), std::string(SUGGERIMENTO_PAUSA)};
  if (!motore::segreti::presenti()) return {std::string(STATO_ERRORE), std::string(SUGGERIMENTO_DA_CONFIGURARE)};
  std::optional<motore::stato::Riepilogo> r = motore::stato::leggi_ultimo_giro();
  if (!r) return {std::string(STATO_OK), std::string(SUGGERIMENTO_NESSUN_GIRO)};
  if (r->esito != "ok" && r->esito != "interrotto") {
    // A run can end badly with no error listed, so 0 entries still count as 1, while 3 stay 3.
    std::size_t errori = std::max<std::size_t>(r->errori.size(), 1);
    return {std::string(STATO_ERRORE), fmt::format("Tarvo: {} errori nell'ultimo giro", errori)};
  }
  return {std::string(STATO_OK), fmt::format("Tarvo: tutto salvato ({})", ora_breve_locale(r->quando))};
}

motore::Esito<void> crea_vassoio(const ManigliaApp& m) {
  motore::Esito<void> fatto = m.host().crea_vassoio(voci_menu(), SUGGERIMENTO_INIZIALE);
  // On failure voce_pausa is left unwritten, since there is no item to relabel.
  if (!fatto) return fatto;
  app()->voce_pausa.scrivi(std::string(VOCE_PAUSA));
  return {};
}

void aggiorna_vassoio(const ManigliaApp& m, std::string_view stato, std::string_view suggerimento) {
  m.host().imposta_icona(icona_di(stato));
  m.host().imposta_suggerimento(suggerimento);
}

void aggiorna_stato_vassoio(const ManigliaApp& m) {
  StatoVassoio s = stato_dal_salvato(app()->condiviso->pausa.load());
  aggiorna_vassoio(m, s.nome, s.suggerimento);
}

void imposta_pausa(const ManigliaApp& m, bool attiva) {
  std::shared_ptr<App> a = app();
  // Stored first because aggiorna_stato_vassoio below reads the flag back; stored later, the tray
  // would show the old state.
  a->condiviso->pausa.store(attiva);
  // The item is copied under its mutex and relabelled outside it: no lock
  // of App is held across a host call.
  if (std::optional<std::string> voce = a->voce_pausa.leggi()) {
    m.host().imposta_etichetta(*voce, attiva ? ETICHETTA_RIPRENDI : ETICHETTA_PAUSA);
  }
  // During a run the stored summary is not consulted: lifting the pause shows "corso", not the
  // result of an earlier run.
  if (a->in_corso.load()) {
    if (attiva) {
      aggiorna_vassoio(m, STATO_PAUSA, SUGGERIMENTO_PAUSA);
    } else {
      aggiorna_vassoio(m, STATO_CORSO, SUGGERIMENTO_CORSO);
    }
  } else {
    aggiorna_stato_vassoio(m);
  }
  emetti_aggiornato(m);
}

void salva_subito(const ManigliaApp& m) {
  // The pause goes off before the run starts, so the run does not begin with the flag still set.
  if (app()->condiviso->pausa.load()) imposta_pausa(m, false);
  avvia_giro(m);
}

void evento_menu(const ManigliaApp& m, std::string_view id) {
  if (id == VOCE_APRI) {
    mostra_finestra(m);
  } else if (id == VOCE_SALVA) {
    salva_subito(m);
  } else if (id == VOCE_PAUSA) {
    imposta_pausa(m, !app()->condiviso->pausa.load());
  } else if (id == VOCE_ESCI) {
    // Set before esci, so code that reads uscita while the loop ends already finds it true.
    app()->condiviso->uscita.store(true);
    m.host().esci(0);
  }
}

void clic_vassoio(const ManigliaApp& m) { mostra_finestra(m); }

}  // namespace tarvo_lib
