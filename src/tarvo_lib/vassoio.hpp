// The tray icon of the desktop program: its four states and tooltips, its
// menu, the pause switch, "save now" and the exit.
//
// The host draws the icon and the menu; the rules here choose what they
// show and what their items do. The menu and icon handlers, imposta_pausa
// and salva_subito run on the UI thread; aggiorna_vassoio and
// aggiorna_stato_vassoio also on the run thread. Tray updates never fail
// their caller.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

// State names, as the run thread and the rules below give them.
inline constexpr std::string_view STATO_OK = "ok";
inline constexpr std::string_view STATO_CORSO = "corso";
inline constexpr std::string_view STATO_PAUSA = "pausa";
inline constexpr std::string_view STATO_ERRORE = "errore";

inline constexpr std::string_view SUGGERIMENTO_INIZIALE = "Tarvo";
inline constexpr std::string_view SUGGERIMENTO_PAUSA = "Tarvo: in pausa";
inline constexpr std::string_view SUGGERIMENTO_CORSO = "Tarvo: salvataggio in corso";
inline constexpr std::string_view SUGGERIMENTO_DA_CONFIGURARE = "Tarvo: da configurare";
inline constexpr std::string_view SUGGERIMENTO_NESSUN_GIRO = "Tarvo: nessun salvataggio ancora";

// Menu item ids and labels.
inline constexpr std::string_view VOCE_APRI = "apri";
inline constexpr std::string_view VOCE_SALVA = "salva";
inline constexpr std::string_view VOCE_PAUSA = "pausa";
inline constexpr std::string_view VOCE_ESCI = "esci";
inline constexpr std::string_view ETICHETTA_PAUSA = "Metti in pausa";
inline constexpr std::string_view ETICHETTA_RIPRENDI = "Riprendi";

// The menu, in order: "Apri Tarvo", "Salva adesso", "Metti in pausa", a
// separator, "Esci".
std::vector<VoceMenu> voci_menu();

// The icon of a state name; any name but the four selects the "ok" icon.
IconaVassoio icona_di(std::string_view stato);

struct StatoVassoio {
  std::string nome;
  std::string suggerimento;
};

// The tray state from what is stored, first rule that holds: paused;
// segreti.dat missing ("errore", "Tarvo: da configurare"); no readable
// ultimo-giro.json ("ok", "Tarvo: nessun salvataggio ancora"); an esito
// other than "ok" and "interrotto" ("errore", "Tarvo: {} errori
// nell'ultimo giro", at least 1); else "ok", "Tarvo: tutto salvato ({})"
// with the record's time in the PC's local time. in_corso is not looked at.
StatoVassoio stato_dal_salvato(bool in_pausa);

// An RFC 3339 time as the PC's clock showed it, "%d/%m %H:%M" (two digits
// each); empty when the text is no RFC 3339 time.
std::string ora_breve_locale(std::string_view quando);

// Builds the tray icon (the "ok" icon, the tooltip "Tarvo", voci_menu())
// and keeps the pause item in voce_pausa. The host's error is handed back.
// REQUIRES: called once, from setup.
motore::Esito<void> crea_vassoio(const ManigliaApp& m);

// Sets the icon of the state name and the tooltip.
void aggiorna_vassoio(const ManigliaApp& m, std::string_view stato, std::string_view suggerimento);
// The same with stato_dal_salvato.
void aggiorna_stato_vassoio(const ManigliaApp& m);

// The pause switch, the whole sequence also when nothing changes: pausa of
// condiviso set to attiva; the pause item's label "Riprendi" or "Metti in
// pausa"; with a run in progress the tray "pausa" or "corso", else from the
// stored state; the event to the page.
void imposta_pausa(const ManigliaApp& m, bool attiva);

// "Save now": a pause is first switched off (imposta_pausa(false)), then a
// run is started unless one is in progress.
void salva_subito(const ManigliaApp& m);

// A menu item chosen: "apri" shows the window, "salva" salva_subito,
// "pausa" switches the pause, "esci" sets uscita and ends the event loop
// with code 0 at once (a run in progress is not waited for); any other id
// nothing.
void evento_menu(const ManigliaApp& m, std::string_view id);

// A left click on the tray icon (the host passes no other): the window
// comes up.
void clic_vassoio(const ManigliaApp& m);

}  // namespace tarvo_lib
