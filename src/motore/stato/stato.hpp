// The state folder and the log.
//
// Both programs keep their local state in one folder per user (credentials,
// run records, local index, log, coding-agent files, run lock). Its path is
// computed anew at every call and never cached; nothing here creates it
// except the log writer, and every other writer creates it just before it
// writes.
//
// stato::scrivi_log is called from several threads at once and by both
// programs; it takes no lock of its own beyond the console's guard, and
// every file line is one append.

#pragma once

#include <string>
#include <string_view>

namespace motore::stato {

// TARVO_STATO when set to valid UTF-8 (as it is; empty means the working
// folder), else Tarvo in the local data folder, else Tarvo in the profile,
// else the relative folder Tarvo. Never fails, creates nothing.
std::string cartella_stato();

// A file of the state folder.
std::string percorso_stato(std::string_view nome);

// Writes one log line, "{time} {level padded to 5} {message}\n", to standard
// output (INFO) or standard error (WARN, ERR), as scrivi_riga_console does,
// and appends it as it is to the day's file log/YYYY-MM-DD.log of the state
// folder, creating the folders. Never fails its caller: whatever goes wrong
// only loses that copy of the line.
void scrivi_log(std::string_view livello, std::string_view messaggio);

// Writes the line and a line feed to standard output or standard error, in
// one write. When that stream is a terminal the line is shown as
// testo::per_terminale does (a name cannot drive the terminal, nor break
// the line); a pipe or a file gets its bytes as they are.
void scrivi_riga_console(bool su_errore, std::string_view riga);

// The line as it is written, for a given time text.
std::string riga_log(std::string_view tempo, std::string_view livello, std::string_view messaggio);

}  // namespace motore::stato
