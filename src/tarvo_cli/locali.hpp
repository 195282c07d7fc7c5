// Subcommands that work on the PC and its local records, not on the bucket:
// "stato" (the record of the last run), "info" (the about text),
// "ai-sessioni" (the Codex session logs scanned now) and "anteprima" (what
// each source would contribute to a run, nothing uploaded).
//
// Each is a handler of the dispatcher (programma.hpp), runs on the calling
// thread and takes no lock. Only anteprima can fail (on the configuration);
// the others always give exit code 0.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Lists the configured sources, then the extra sources of the discoveries
// file as it stands (the agents' waiting reports are not consumed, the Codex
// logs not scanned), one line each: the name filled to 22 characters, then
// "spenta", "cartella assente ({percorso as configured})" or the files found,
// their size in GB and the links; then "Totale: {} file, {:.2} GB". A name a
// source before it already has is left out, as a run handles it once.
// Nothing is written, but for a default configuration file made when there
// was none. Failure: the configuration's text.
Risultato anteprima(const Argomenti& a);

// The line of a scanned source: "- {:<22} {:>7} file {:>7.2} GB  collegamenti
// {}", the size in units of 2^30 bytes.
std::string riga_anteprima(std::string_view nome, uint64_t file, uint64_t byte, uint64_t collegamenti);

}  // namespace tarvo_cli
