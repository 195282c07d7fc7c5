// The status commands of the page: the about text, the program's state,
// pause and save-now, today's log and the index summary.
//
// Answers are JSON texts made by our writer, keys in the order given.
// stato_app and riepilogo_indice are asked for every second during a run,
// on the UI thread: they read only small local files, and the index summary
// is kept for as long as the index file stays the same file with the same
// size and time. Safe from any thread (pausa and salva_adesso: the UI
// thread, as the tray's handlers).

#pragma once

#include <cstddef>
#include <string>

#include "motore/esito.hpp"
#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

// How many lines log_di_oggi answers at most.
inline constexpr std::size_t RIGHE_LOG_DI_OGGI = 300;

// The about text, motore::informazioni(), as a JSON string.
std::string info();

// The state object: versione, configurato (segreti.dat exists), bucket
// (null when the configuration cannot be loaded), inCorso, inPausa,
// avanzamento (the progress, its JSON form), ultimo (ultimo-giro.json's
// record, or null), ultimoErrore (or null), prossimoTraSecondi (whole
// seconds to prossimo_giro, 0 once it has come), cartellaStato, casa (the
// profile folder, or null), fileConfig. App's mutexes are taken one at a
// time, each for one copy; texts that are not valid UTF-8 are written with
// U+FFFD in place of each faulty sequence.
std::string stato_app();

// imposta_pausa(attiva); the answer is null.
std::string pausa(const ManigliaApp& m, bool attiva);

// salva_subito; the answer, null, comes at once, not after the run.
std::string salva_adesso(const ManigliaApp& m);

// The last RIGHE_LOG_DI_OGGI lines of today's log (the UTC date names it),
// joined by line feeds with none after the last; a carriage return before a
// line feed is dropped, a line feed at the very end starts no further line.
// Missing, unreadable or not valid UTF-8 anywhere: the empty text. The
// answer is that text as a JSON string. The file is read in pieces; memory
// holds those lines and the one being read.
std::string log_di_oggi();

// For each source of the configured prefix's local index, in byte order of
// its name: {"file": files, "byte": sum of their sizes, "ultimoCaricamento":
// the largest caricatoIl, or null}. A missing or unreadable index gives {}.
// The configuration that cannot be loaded: its error text.
motore::Esito<std::string> riepilogo_indice();

}  // namespace tarvo_lib
