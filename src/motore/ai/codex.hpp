// The scan of Codex session logs: besides its hook, Codex logs every tool
// call in JSON Lines files under ~/.codex/sessions. The new lines of the
// recently changed logs are read, their shell commands and apply-patch texts
// give the touched paths, and those are registered as reports (agent
// "codex"). A read position per file, kept in ai-codex-cursori.json of the
// state folder, makes each logged action examined once.
//
// The scan runs on its caller's thread (the desktop scheduler, a run, or the
// console's ai-sessioni) and takes no lock: two overlapping scans may both
// register the same actions, and the cursor file written last stays. Lines
// are read in bounded pieces, so memory does not grow with the logs.

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/json/record.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::ai {

// The cursor file of the state folder.
inline constexpr std::string_view FILE_CURSORI = "ai-codex-cursori.json";

// Session logs changed within this time are searched.
inline constexpr std::chrono::seconds ETA_MASSIMA_SESSIONI{172'800};
// A log with no cursor is taken up at most this many bytes before its end.
inline constexpr uint64_t CODA_NUOVA_SESSIONE = 5'242'880;
// A session line longer than this is skipped whole rather than held.
inline constexpr std::size_t RIGA_SESSIONE_MASSIMA = 4u << 20;
// Reports of a logged action count files changed this near its time.
inline constexpr uint64_t FINESTRA_CODEX_SECONDI = 300;

// The read position of one session file.
struct Cursore {
  uint64_t posizione = 0;  // every byte before it belongs to handled lines
  std::string cwd;         // the last working folder the file reported, "" when none
};

template <class V>
void descrivi(V& v, Cursore& c) {
  v.record("Cursore");
  v.campo("posizione", c.posizione, json::richiesto);
  v.campo("cwd", c.cwd);
}

// Key: the session file's full path as text.
using Cursori = std::map<std::string, Cursore>;

// The cursor map of a cursor-file text; empty when the text is not a valid
// one (the later of two equal keys wins). Never fails.
Cursori leggi_cursori(std::string_view testo);

// One logged action: the command or patch text, and the logged time when it
// is an RFC 3339 text.
struct Azione {
  std::string testo;
  std::optional<piattaforma::Istante> quando;
};

// Reads one session line (UTF-8, no line feed). A line holding neither "cwd"
// in quotes nor `_call"` is not parsed. A string payload.cwd becomes cwd. A
// payload of type "function_call" gives the "command" (a string, or an
// array's strings joined by blanks) or else the "cmd" of its JSON
// "arguments"; one of type "custom_tool_call" gives its "input" with
// backslash sequences undone (senza_escape). Nothing when the line holds no
// action. Never fails.
std::optional<Azione> leggi_riga_sessione(std::string_view riga, std::string& cwd);

// The input of a free-form tool call with \" \' \\ \` made plain, \n a line
// feed, \r and \t a blank; any other backslash is kept with what follows.
std::string senza_escape(std::string_view testo);

// Appends to fuori the session files below the folder, in listing order, a
// subfolder's files in its place: entries other than folders (links
// included, a linked folder is not searched) whose name's extension is
// exactly "jsonl" and whose own last-write time is at or after limite.
// Unlistable folders and unreadable entries give nothing. Never fails.
void trova_sessioni_jsonl(const std::string& cartella, piattaforma::Istante limite, std::vector<std::string>& fuori);

// When Codex's hook is installed, reads what is new in the session logs
// changed in the last 48 hours (from each file's cursor, or its last 5 MiB
// when it has none; complete lines only), registers the paths of their
// actions, and rewrites the cursor file with one cursor per file examined.
// Returns the number of actions read; 0 when the hook is not installed,
// there is no agent home or the configuration cannot be loaded (the cursor
// file is then untouched). Never fails and reports nothing.
uint64_t scansiona_sessioni_codex();

}  // namespace motore::ai
