// The coding-agent commands of the page: the agents and the discoveries,
// an agent connected or disconnected, a discovered path no longer saved.
//
// All run on the UI thread and read the agents' settings and the
// discoveries file anew at every call (both small: the settings are read
// only up to 4 MiB); nothing is kept between calls. None takes the run
// lock: a run in progress may consume the agents' reports meanwhile, and
// each file is replaced whole, so the last save wins.

#pragma once

#include <string>
#include <string_view>

#include "motore/ai/scoperte.hpp"
#include "motore/esito.hpp"

namespace tarvo_lib {

// {"agenti": [{"id","nome","presente","collegato","nota"}, ...] in the
// agents' order ("claude" first), "cartelle" and "file": the discoveries
// [{"percorso","da","quando"}, ...] in their order, "ignorate": [...]}. A
// discoveries file that is missing or cannot be read gives empty lists, an
// unreadable settings file an agent not connected. No failure.
std::string ai_stato();

// Connects (attiva) or disconnects the agent's hook; null, or the text of
// ai::collega_agente ("AI sconosciuta" for any id but "claude" and
// "codex", compared exactly).
motore::Esito<std::string> ai_collega(std::string_view agente, bool attiva);

// The discoveries without the path: every discovered folder, then every
// file, at or inside it (ai::dentro_cartella) removed, the others in their
// order; the path appended to ignorate as given unless one there has its
// comparison form.
void ignora_percorso(motore::ai::Scoperte& scoperte, std::string_view percorso);

// Stops saving the path: ignora_percorso on the discoveries as read, then
// saved whether or not anything changed. The answer is null; a failed save
// answers its text (a discoveries file that exists but cannot be read is
// never replaced, so nothing of it is lost).
motore::Esito<std::string> ai_ignora(std::string_view percorso);

}  // namespace tarvo_lib
