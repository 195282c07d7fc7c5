// The runtime of the long page commands: each runs as a task on a worker
// thread of its own, and its one answer goes back to the UI thread.
//
// Nothing waits for, limits or cancels the tasks: several run at once, and
// their answers come in the order in which they end. A task whose body
// stops on a broken invariant (or throws anything) still answers, with the
// failed-task text, so the page never waits forever.
//
// avvia_compito is called on the UI thread; the worker threads are
// detached and live as long as their body.

#pragma once

#include <functional>
#include <string_view>

#include "tarvo_lib/ospite.hpp"

namespace tarvo_lib {

// The answer of a task whose body did not end normally.
inline constexpr std::string_view COMPITO_FALLITO = "command task failed: it stopped on an internal error";

// Runs corpo on a new detached thread and posts rispondi(its answer) to the
// UI thread through the host. When the system refuses the thread, rispondi
// gets the failed-task text at once, on the calling thread.
void avvia_compito(Ospite& ospite, std::function<Risposta()> corpo, Rispondi rispondi);

}  // namespace tarvo_lib
