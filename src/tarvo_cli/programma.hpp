// The entry of tarvo-cli: one subcommand per process, from the command line
// to the exit code.
//
// main() reads the arguments, runs the hook entry "segnala" itself (it must
// stay silent and end with 0 whatever happens) and hands every other
// subcommand to the dispatcher, esegui_comando. A handler gives an exit code
// (0, or 2 for a run or restore that completed with per-file errors) or an
// Italian error text, which becomes the line "Errore: {}" on standard error
// and exit code 1.
//
// Adding a subcommand: write its handler (a function from Argomenti to
// Risultato, in a file of this folder), and add one line to the table in
// programma.cpp with its name, the handler and its flags (options read only
// by their presence, which never take the next word as their value).
//
// Output: what a handler shows goes to standard output through stampa (or
// stampa_righe for a text of several lines of its own); only the error line
// and an unknown subcommand's usage text go to standard error. The engine's
// log lines go where the log puts them. On a terminal, control characters
// and bytes that are not UTF-8 (of names, of values from outside) are shown
// as "\xNN" (motore::testo::per_terminale); a pipe or a file gets every byte
// as it is.
//
// The program starts no thread: everything runs on the calling thread.

#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "tarvo_cli/argomenti.hpp"

namespace tarvo_cli {

// A handler's outcome: the exit code, or an error text for the user.
using Risultato = motore::Esito<int>;
using Gestore = Risultato (*)(const Argomenti&);

struct Comando {
  std::string_view nome;  // compared whole, exact and case-sensitive
  Gestore gestore;
  std::span<const std::string_view> bandiere;  // options read only by their presence
};

// The usage text: eleven lines, no line feed at the end.
extern const std::string_view TESTO_USO;

// The subcommand named exactly nome, or nullptr.
const Comando* cerca_comando(std::string_view nome);

// Runs the handler of a.comando and gives its result. A name that matches no
// subcommand is no error: the usage text is written, to standard output with
// exit code 0 when no subcommand was given (or "--help"), else to standard
// error with exit code 1.
Risultato esegui_comando(const Argomenti& a);

// The whole program: the process's arguments (its own name first) to the
// exit code, with every text written where it belongs.
int main(const std::vector<std::string>& argomenti);

// One line for the user on standard output (the line feed is added; on a
// terminal a line feed inside riga shows as "\x0a").
void stampa(std::string_view riga);
// A text of several lines, split at its line feeds, each line as stampa
// writes it, on standard error when su_errore is set.
void stampa_righe(std::string_view testo, bool su_errore = false);

}  // namespace tarvo_cli
