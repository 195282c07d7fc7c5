// The page command "storico" of the desktop program: the latest run records.
//
// Part of tarvo_lib, the desktop program's logic without any GUI framework:
// the command dispatcher reads the page's arguments and calls the body here.
// Safe from any thread; it reads the history anew at every call.

#pragma once

#include <cstdint>
#include <string>

namespace tarvo_lib {

// The answer to "storico": a JSON array of the compact forms of the newest
// `quanti` records of the history, newest first, separated by "," with no
// blank ("[]" when there are none, when the history is missing or
// unreadable, or when quanti is 0). Lines that are not records are passed
// over; keys that are not the record's are gone and a null errore is left
// out. It has no failure.
std::string storico(uint64_t quanti);

}  // namespace tarvo_lib
