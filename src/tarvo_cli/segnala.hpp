// The hook entry: a coding agent runs "tarvo-cli segnala --da <agent>" after
// each matching tool call and writes the call's details as one JSON document
// to standard input. The paths the call named or touched are handed to the
// agents' report registration, which keeps those that changed recently
// outside the configured sources.
//
// The agent waits for the hook, so the entry reads at most 4 MiB, loads only
// the configuration, does no network work, prints nothing and always ends
// with exit code 0: nothing it meets may disturb the agent.
//
// Runs on the calling thread; the helpers are pure.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo_cli/argomenti.hpp"

namespace tarvo_cli {

// The most of standard input read; what follows stays unread.
inline constexpr std::size_t MASSIMO_PAYLOAD = 4'194'304;
// The window in seconds when TARVO_RECENTE_SECONDI gives none.
inline constexpr uint64_t FINESTRA_PREDEFINITA = 600;
// The reporter when --da is not given.
inline constexpr std::string_view AGENTE_PREDEFINITO = "ai";
// A command holding this text is an apply-patch text.
inline constexpr std::string_view INIZIO_PATCH = "*** Begin Patch";

// The two lists of paths of one payload.
struct PercorsiPayload {
  // "file_path", then "notebook_path" of "tool_input" (each when a string),
  // then the files of an apply-patch "command" (relative ones joined to
  // "cwd").
  std::vector<std::string> nominati;
  // The paths found in any other "command" text.
  std::vector<std::string> da_testo;
};

// The paths of a payload text, or nothing when the text is not one JSON
// value (white space around it allowed), is not UTF-8, or nests deeper than
// the strict reader allows. A value of another shape gives empty lists.
// Never fails.
std::optional<PercorsiPayload> percorsi_del_payload(std::string_view testo);

// The window of TARVO_RECENTE_SECONDI: an unsigned decimal number that fits
// in 64 bits with an optional leading "+" and nothing else; anything else,
// or no variable, gives FINESTRA_PREDEFINITA. 0 is a valid window.
uint64_t finestra_da_variabile(const std::optional<std::string>& testo);

// The hook entry. Never fails and writes nothing to the console; its only
// lasting effects are a default configuration file created when there was
// none and lines appended to segnalazioni.jsonl.
void segnala(const Argomenti& a);

}  // namespace tarvo_cli
