// The coding agents that report to Tarvo (Claude Code and Codex) and the
// hook entry that connects each one: an entry under "hooks"/"PostToolUse" of
// the agent's JSON settings file that runs the console program's segnala
// subcommand after each matching tool call.
//
// The settings files belong to the agents: they are read whole, only the
// hook entry is changed, every other member keeps its place, and the file is
// replaced whole through a sibling and a rename, so the agent never reads a
// half-written file. No lock is taken (the agent may rewrite its file at any
// time). elenco_agenti may run on any thread; collega_agente runs on the
// desktop program's UI thread.

#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::ai {

// The state of one agent, as the window shows it.
struct Agente {
  std::string id;          // "claude" or "codex"
  std::string nome;        // "Claude Code" or "Codex"
  bool presente = false;   // the folder of its settings file exists
  bool collegato = false;  // its settings file holds this program's entry
  std::string nota;        // always empty
};

// The largest settings file read: far above any real one, and a bound on
// what a file replaced by something hostile can cost.
inline constexpr uint64_t MASSIMO_IMPOSTAZIONI = uint64_t{4} << 20;

// The console program's file name beside the running program.
std::string_view nome_programma_console();

// The folder under which the agents keep their folders: TARVO_CASA_AI when it
// is set (empty counts, making the settings paths relative), else the
// profile folder; nothing when neither can be had.
std::optional<std::string> casa_agenti();

// The agent's settings file under the agent home (.claude/settings.json,
// .codex/hooks.json); nothing for an unknown id (ids are compared exactly)
// or without an agent home. Looks at nothing on disk.
std::optional<std::string> percorso_config_agente(std::string_view id);

// The two agents, "claude" first. An unreadable or unparsable settings file
// (one that is not a regular file or is larger than MASSIMO_IMPOSTAZIONI
// included) reads as not connected. Never fails, never blocks on a FIFO.
std::vector<Agente> elenco_agenti();

// Connects (attiva) or disconnects the agent: removes every entry of this
// program from "hooks"/"PostToolUse", appends a fresh one when connecting,
// and rewrites the settings file (creating its folder). The first change of
// an existing file first copies it to *.prima-di-tarvo.json, once. The file
// keeps its permission bits, and a settings file that is a link is rewritten
// where the link leads (a dangling link's missing folders are not made: the
// write then fails). Time and memory grow linearly with the file.
//
// Failures, the settings file then as it was: "AI sconosciuta" (unknown id
// or no agent home); "{file} non è leggibile: {text}", the JSON reader's
// text, "non è un file regolare", "è più grande di 4 MiB" or the system's
// text when it exists but cannot be read; "{file} ha un formato inatteso"
// (the root is not an object); "non trovo {path}" (connecting without the
// console program beside the running program); the system's text when the
// backup, the folder, the write or the rename fails.
Esito<void> collega_agente(std::string_view agente, bool attiva);

// ---- pure helpers (tested in both path forms) --------------------------------

// The hook's command text: the console program's path quoted, then
// " segnala --da " and the agent id. Windows: in double quotes, every "\"
// written "/". Posix: in double quotes, unless the path holds one of " $ ` \ !
// which a shell would expand inside them; then in single quotes, each "'"
// written '\''.
std::string comando_hook(std::string_view programma, std::string_view agente, piattaforma::Forma forma);

// Whether a "PostToolUse" entry is this program's: its "hooks" is an array
// holding an object whose "command" is a string containing both "tarvo-cli"
// and "segnala" (case counts).
bool voce_di_tarvo(const nlohmann::ordered_json& voce);

// Removes the member from the object by moving the object's last member into
// its place (the others keep theirs). Nothing happens when it is absent.
// REQUIRES: oggetto is an object.
void rimuovi_scambiando(nlohmann::ordered_json& oggetto, std::string_view chiave);

// Applies the connection to a settings document: the new "PostToolUse" list
// is the old one without this program's entries, plus nuova at its end when
// given; an empty list is removed from "hooks" and an empty "hooks" from the
// root, each with rimuovi_scambiando. REQUIRES: radice is an object.
void applica_collegamento(nlohmann::ordered_json& radice, const std::optional<nlohmann::ordered_json>& nuova);

// The settings document as written: two blanks per level, non-ASCII as
// UTF-8, no final line break.
std::string testo_impostazioni(const nlohmann::ordered_json& radice);

}  // namespace motore::ai
