// The settings and system commands of the page: the whole configuration
// read and saved, the start at login, a folder shown in the file manager.
//
// All run on the UI thread and touch only small local files, the
// start-at-login entry and the start of the file manager (which is not
// waited for). Answers are JSON texts made by our writer; failures are the
// texts the page shows unchanged.

#pragma once

#include <optional>
#include <string>

#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

// The text of a source whose folder is blank ({} is its name).
inline constexpr std::string_view CARTELLA_SENZA_PERCORSO = "la cartella '{}' non ha un percorso";

// The configuration as config::carica reads it (creating the file from the
// built-in default when it is missing), written compactly in the record's
// key order (soloFile only where a source has it). Failure: its text.
motore::Esito<std::string> config_leggi();

// Saves the whole configuration nuova: in this order config::valida (its
// text; a caricamentiInParallelo of 0 saved as 1), the first source whose
// percorso is empty once Unicode white space is trimmed from both ends
// (CARTELLA_SENZA_PERCORSO with its name; the path itself is saved as
// sent), config::salva (its text). Only then the next scheduled run moves
// to the instant before the file is read again plus the interval of what
// is read (prossimo_dopo: at least 5 minutes, 60 when it cannot be read).
// The answer is null. Nothing changes on a failure.
motore::Esito<std::string> config_salva(motore::config::Config nuova);

// The start at login. With TARVO_STATO set (even empty): the answer is
// attiva (false when none) and nothing is read or touched. Otherwise, with
// attiva none: whether the entry is on. With attiva: the entry turned on
// or off, then avvioAutomatico of the configuration set to it and saved,
// then whether the entry is on. Failures: the entry's text (nothing else
// changed), config::carica's or config::salva's text (the entry stays as
// it was made).
motore::Esito<std::string> avvio_automatico(std::optional<bool> attiva);

// Shows the path in the file manager: the absolute path made from its text
// ("." and ".." taken away without following links, a relative path taken
// from the working folder, as the file manager is shown it); for anything
// there but a folder (a file, a FIFO), the folder holding it, so that the
// file manager never opens it with a program of its own; any other path as
// it is (not expanded, not checked: a path that does not exist is the file
// manager's business). The answer is null once the file manager has
// started; failure: the system's text of the failed start (or of the
// working folder that cannot be had).
motore::Esito<std::string> apri_in_esplora(const std::string& percorso);

}  // namespace tarvo_lib
