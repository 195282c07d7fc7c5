// Subcommands that work on the PC and its local records, not on the bucket:
// "stato" (the record of the last run), "info" (the about text) and
// "ai-sessioni" (the Codex session logs scanned now).
//
// Each is a handler of the dispatcher (programma.hpp), runs on the calling
// thread, takes no lock and never fails: its result is always exit code 0.

#pragma once

#include <string>

#include "motore/stato/riepilogo.hpp"
#include "tarvo_cli/programma.hpp"

namespace tarvo_cli {

// What "stato" prints when there is no readable record of a last run.
inline constexpr std::string_view NESSUN_GIRO = "Nessun giro ancora eseguito.";

// The record as indented JSON (two blanks per level, ": " after each key,
// the keys in the record's order, errore only when present, texts beyond
// ASCII written as UTF-8), without a line feed at the end. It shows the
// record, not the file it came from: keys the record does not know are not
// shown.
std::string stampa_riepilogo(const motore::stato::Riepilogo& r);

// Prints the record of ultimo-giro.json, or NESSUN_GIRO when the file is
// missing, unreadable, not UTF-8 or not a whole record.
Risultato stato(const Argomenti& a);

// Prints the about text shared with the desktop program.
Risultato info(const Argomenti& a);

// Scans the Codex session logs now and prints "Azioni di Codex esaminate:
// {}" with the number of tool-call actions read (0 when the Codex hook is
// not installed).
Risultato ai_sessioni(const Argomenti& a);

}  // namespace tarvo_cli
