// The preview command of the page: how much a backup of one configured
// source would hold, scanned now exactly as a run scans it (the same
// exclusions, only the listed files of a soloFile source), nothing uploaded,
// remembered or logged.
//
// The whole folder is walked once per call, so it runs on a worker thread
// (the dispatcher's task); several may run at once, beside a run: they only
// read the file system and the configuration.

#pragma once

#include <string>
#include <string_view>

#include "motore/esito.hpp"

namespace tarvo_lib {

// For the first configured source named exactly nome (active or not; the
// extra sources of the discoveries are not looked at): {"esiste": false}
// when its folder (the percorso with "~" expanded, links followed) cannot
// be looked at; else {"esiste": true, "file", "byte", "collegamenti",
// "nonLeggibili"} of its scan. Failures: config::carica's text, "cartella
// sconosciuta".
motore::Esito<std::string> anteprima(std::string_view nome);

}  // namespace tarvo_lib
