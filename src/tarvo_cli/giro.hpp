// The subcommand "salva": one backup run from the console.
//
// The run gets a shared record of its own, never paused and never asked to
// stop (nothing in the console program sets its flags or reads its
// progress). The handler prints nothing itself: the run's log lines, as the
// run writes them, are its only output. It runs on the calling thread and
// holds the run lock exactly as long as the run.

#pragma once

#include <string_view>

#include "tarvo_cli/programma.hpp"

namespace tarvo_cli {

// The flag that lets the run delete vanished files beyond the safety
// threshold; read by its presence alone.
inline constexpr std::string_view FORZA_CANCELLAZIONI = "forza-cancellazioni";

// The exit code of a run whose record lists errors.
inline constexpr int CODICE_CON_ERRORI = 2;

// Runs stato::esegui_giro, forced when FORZA_CANCELLAZIONI was given (with
// any value). Exit code 0 for a record without errors (warnings do not
// count) and when another run holds the lock, CODICE_CON_ERRORI for a record
// with errors; the run's error text otherwise.
Risultato salva(const Argomenti& a);

}  // namespace tarvo_cli
