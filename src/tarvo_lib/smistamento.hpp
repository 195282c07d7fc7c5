// The command dispatcher of the page: routes each invocation by its name to
// the command, reads its arguments (argomenti.hpp) and gives its one
// answer.
//
// The 22 commands, their kind and their arguments live in one table
// (smistamento.cpp). Names are compared exactly, case-sensitively. Sync
// commands run on the calling thread and answer before smista_comando
// returns; async ones read their arguments and run their body on a worker
// thread of their own (compiti.hpp), the answer posted back to the UI
// thread. The copy of the arguments a task keeps is wiped when the task is
// done (it may hold the secret or the passphrase).
//
// Called on the UI thread, one invocation at a time.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo_lib/app.hpp"
#include "tarvo_lib/ospite.hpp"

namespace tarvo_lib {

enum class Modo { sincrono, asincrono };

struct DescrizioneComando {
  std::string_view nome;
  Modo modo;
};

// The commands of the table, in its order.
std::vector<DescrizioneComando> comandi();

// The answer to a name that is no command: "command {nome} not found".
std::string comando_non_trovato(std::string_view nome);

// Runs the command nome with the page's argument text; true when nome is a
// command, which then calls rispondi exactly once (a sync command before
// this returns, an async one later, on the UI thread); false, rispondi not
// called, for any other name.
bool smista_comando(const ManigliaApp& m, std::string_view nome, std::string_view argomenti, const Rispondi& rispondi);

// Reads the arguments and runs the body of the command nome on the calling
// thread, whatever its kind, and gives its answer (what a task runs on its
// worker thread); nothing for a name that is no command.
std::optional<Risposta> esegui_comando(const ManigliaApp& m, std::string_view nome, std::string_view argomenti);

}  // namespace tarvo_lib
