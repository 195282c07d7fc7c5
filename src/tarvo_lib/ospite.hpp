// The host of the desktop program: what only a GUI toolkit can do for it.
//
// tarvo_lib holds all of the desktop program's logic (application state,
// scheduler, run thread, tray rules, page commands) and includes no GUI
// library. What needs a toolkit (the event loop, the window "principale"
// with its page, the tray icon and its menu, desktop notifications, the
// single-instance guard) sits behind Ospite. The Qt host (src/ospite_qt/)
// is one implementation; the tests have a fake one. No toolkit type crosses
// this line: only texts, numbers and std::function.
//
// The two directions:
//   - tarvo_lib calls the host through Ospite (show the window, set the
//     tray, emit an event to the page, notify, leave the loop);
//   - the host calls tarvo_lib through Gestori (setup, a page command, a
//     menu item, a click on the tray icon, a close request, a second launch),
//     always on the UI thread, one call at a time.
//
// Threading: every member of Ospite but esegui may be called from any
// thread at any time after esegui has started, also at the same time; a
// call from another thread than the UI thread is carried out later on the
// UI thread, in the order of the calls made by that thread. None waits for
// the UI thread, none fails its caller: what the toolkit cannot do (no tray
// yet, no notification daemon, no window) is dropped or done when it becomes
// possible, as each comment says. esegui is called once, by tarvo_lib::run
// on the program's main thread.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"

namespace tarvo_lib {

// The application's reverse-domain identifier, one value for the program
// and its host: it names the start-at-login entry, the desktop entry, the
// single-instance guard's files and the notifications' sender.
inline constexpr std::string_view ID_APPLICAZIONE = "it.tarvo.Tarvo";

// The four icons of the tray; each is the program's symbol with a status dot
// of its colour (ok green, corso blue, pausa orange, errore red).
enum class IconaVassoio { ok, corso, pausa, errore };

// One entry of the tray menu, in menu order. A separator has no id and no
// label; every other entry is enabled and has no accelerator.
struct VoceMenu {
  std::string id;         // "apri", "salva", "pausa", "esci"
  std::string etichetta;  // the label shown
  bool separatore = false;
};

// The answer to one page command: the JSON text of the value (made by our
// writer; the host hands it to the page as it is, to be parsed there) or an
// error text, which the page receives unchanged as the rejection.
struct Risposta {
  bool ok = true;
  std::string testo;

  static Risposta valore(std::string json) { return {true, std::move(json)}; }
  static Risposta errore(std::string testo) { return {false, std::move(testo)}; }
};

// Called with the command's one answer, exactly once, on the UI thread.
using Rispondi = std::function<void(Risposta)>;

// What the host calls in the program. Every call comes on the UI thread,
// one at a time, between the event loop's other work.
class Gestori {
 public:
  virtual ~Gestori() = default;

  // The setup step: called once, when the event loop runs and the window
  // "principale" has been created hidden, before any other call of this
  // interface. An error stops the program (the host ends esegui with a
  // failure status after writing "avvio di Tarvo: " and the text to standard
  // error).
  virtual motore::Esito<void> prepara() = 0;

  // A page command: its name and its arguments as the page sent them (the
  // JSON text of an object, or of whatever the page passed). rispondi is
  // called exactly once, perhaps after this call has returned; a name that
  // is no command gets the command-not-found text.
  virtual void comando(std::string nome, std::string argomenti_json, Rispondi rispondi) = 0;

  // The tray menu entry with this id was chosen.
  virtual void voce_scelta(std::string_view id) = 0;

  // The tray icon was clicked with the left button (reported on release).
  // Other buttons, presses, double clicks and pointer moves are not passed.
  virtual void clic_vassoio() = 0;

  // The user asked to close the window. The host has already prevented the
  // close; the program decides what happens (it hides the window).
  virtual void chiusura_richiesta() = 0;

  // Another launch of the program found this instance holding the
  // single-instance guard. Its arguments and folder are not passed on.
  virtual void seconda_istanza() = 0;
};

// How the host runs the event loop.
struct OpzioniCiclo {
  // Take the per-user single-instance guard before anything else. When
  // another instance holds it, that instance gets seconda_istanza and esegui
  // returns 0 at once, without calling any handler of this one.
  bool istanza_unica = true;
};

class Ospite {
 public:
  virtual ~Ospite() = default;

  // ---- the event loop (main thread) ----

  // Runs the event loop with these handlers until esci: creates the window
  // "principale" hidden, then calls gestori.prepara, then delivers events.
  // Returns the code given to esci (0 when another instance took the call,
  // see OpzioniCiclo), or a failure status when setup failed or the toolkit
  // could not start. REQUIRES: called once, on the main thread; gestori
  // outlives the call.
  virtual int esegui(Gestori& gestori, const OpzioniCiclo& opzioni) = 0;

  // Runs compito on the UI thread, after what is queued already. Tasks
  // posted once the loop has ended are dropped.
  virtual void posta(std::function<void()> compito) = 0;

  // Ends the event loop: esegui returns codice. A loop that has already
  // ended ignores it.
  virtual void esci(int codice) = 0;

  // ---- the window "principale" ----

  // Shows the window, restores it from the minimised state and gives it the
  // keyboard focus; each step's failure is ignored.
  virtual void mostra_finestra() = 0;
  // Hides the window; the page and its state live on.
  virtual void nascondi_finestra() = 0;

  // ---- the page ----

  // Sends the event nome with its payload (a JSON text, e.g. "null") to the
  // page's listeners of that name. A page not loaded yet misses it.
  virtual void emetti_evento(std::string_view nome, std::string_view payload_json) = 0;

  // ---- the tray ----

  // Builds the tray icon with the "ok" icon, the tooltip and the menu of
  // these entries. An error (an entry, the menu, the icon image or the tray
  // icon that cannot be made) is returned; a desktop that shows no tray yet
  // is no error: the icon appears when a tray does. REQUIRES: called once,
  // from prepara.
  virtual motore::Esito<void> crea_vassoio(const std::vector<VoceMenu>& voci, std::string_view suggerimento) = 0;
  // Sets the icon; before crea_vassoio, nothing.
  virtual void imposta_icona(IconaVassoio icona) = 0;
  // Sets the tooltip; before crea_vassoio, nothing.
  virtual void imposta_suggerimento(std::string_view testo) = 0;
  // Sets the label of the menu entry with this id; an unknown id, nothing.
  virtual void imposta_etichetta(std::string_view id, std::string_view etichetta) = 0;

  // ---- notifications ----

  // Shows a desktop notification (the tray's own message when no
  // notification service answers); failures are ignored.
  virtual void notifica(std::string_view titolo, std::string_view corpo) = 0;
};

}  // namespace tarvo_lib
