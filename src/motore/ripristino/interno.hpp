// The second half of a restore, shared by the files of the restore module
// only: carrying out one source's jobs and recreating its links.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "motore/r2/operazioni.hpp"
#include "motore/ripristino/ripristino.hpp"

namespace motore::ripristino::interno {

// The error of a file or link whose relative path percorso_relativo_sicuro
// refuses: nothing is written for it.
inline constexpr std::string_view PERCORSO_RIFIUTATO =
    "percorso rifiutato: assoluto, o con una parte vuota, \".\" o \"..\"";

// Where a source's files go: below cartella, which is followed when it is
// a link (the user chose it, or the source was backed up from it), inside
// the folder sotto below it, which never is (the source's name in a
// destination folder; empty when the files go to cartella itself).
struct Radice {
  std::string cartella;
  std::string sotto;

  // A relative path of the source as a path below cartella.
  std::string relativo(std::string_view rel) const {
    return sotto.empty() ? std::string(rel) : sotto + "/" + std::string(rel);
  }
};

// Carries out the jobs in the order of the map (downloads run ahead on a
// few threads), adding to ripristinati, giaPresenti and errori with their
// log lines, in job order. tempo sets each download's time-out by its size.
void esegui_lavori(std::string_view sorgente, const Radice& radice, const Lavori& lavori, bool sovrascrivi,
                   const r2::ClientR2& client, const cifratura::Chiave& chiave, const r2::TempoScaricamento& tempo,
                   EsitoRipristino& esito);

// Recreates the source's links below the root that do not exist yet,
// adding to collegamenti and errori. No log lines.
void ricrea_collegamenti(std::string_view sorgente, const Radice& radice,
                         const std::vector<stato::Collegamento>& collegamenti, EsitoRipristino& esito);

// Records a failed file: an ERR line "{sorgente}/{rel}: {testo}" and the
// same text in errori.
void segnala_errore(std::string_view sorgente, std::string_view rel, std::string_view testo, EsitoRipristino& esito);

}  // namespace motore::ripristino::interno
