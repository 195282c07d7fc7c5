// One backup run ("giro") from start to end, the same in both programs: the
// desktop program calls it on its run thread, the console program from its
// "salva" subcommand.
//
// A run works under the run lock (blocco.hpp), so that one run at a time
// works on the state folder and the bucket, across all processes. Under the
// lock it loads the configuration, scans the Codex session logs, consumes
// the agents' reports into the discoveries, appends the extra sources of
// the discoveries to its copy of the configuration, loads the credentials
// and the bucket key, makes the object-store client, clears the exit flag,
// logs its start, takes the system snapshot when the configuration asks for
// it and it is due, runs the backup, appends the snapshot's warnings to the
// record, logs every warning and its end, writes ultimo-giro.json and the
// history line, and only then releases the lock.
//
// Outcomes (EsitoGiro):
//   - a Riepilogo: the run went through the backup; the record is whole
//     (every error and warning; only the history line is cut to 20 of each);
//   - nothing (std::nullopt): another run holds the lock; the run logged
//     INFO "un altro giro di Tarvo è già in corso: esco" and did nothing else;
//   - an error text: the run stopped before its backup, or its backup could
//     not start (the bucket's manifest that a first run on a new PC must
//     start from cannot be read). No run record is written then. The texts:
//     the state folder or the lock file that cannot be created or opened,
//     ": " and the system's text (also logged at ERR); config::carica's
//     text; "manca il bucket R2: apri Impostazioni"; segreti::carica's text;
//     "nessuna chiave per {bucket}/{prefisso}"; the backup's text (also
//     logged at ERR, after the snapshot's warnings at WARN, since the run's
//     start is in the log already).
//   Reports of the agents are consumed before the credentials are loaded:
//   a run that stops on the credentials or the key has consumed them; one
//   that stops on the configuration or the bucket has not.
//
// Log lines, in order: "{n} percorsi nuovi segnalati dalle AI" (INFO, only
// when n > 0), testo_inizio_giro (INFO), every entry of avvisi (WARN, the
// text unchanged), testo_fine_giro (INFO). The backup logs its own lines in
// between.
//
// Threading: esegui_giro runs on its caller's thread and returns when the
// run is over; it never asks the user anything. It may be called from any
// thread and any process at once: all but one of the runs that overlap end
// at once with nothing, none waits. The run writes only the uscita flag of
// the shared record (cleared before the start line); the backup writes the
// progress and reads the flags.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "motore/esito.hpp"
#include "motore/stato/avanzamento.hpp"
#include "motore/stato/istantanea.hpp"
#include "motore/stato/riepilogo.hpp"

namespace motore::salvataggio {
struct ContestoGiro;
}

namespace motore::stato {

// The record of a run; nothing when another run holds the lock; or the
// error text of a run that did not go through its backup.
using EsitoGiro = Esito<std::optional<Riepilogo>>;

// What a run logs when another run holds the lock.
inline constexpr std::string_view GIRO_GIA_IN_CORSO = "un altro giro di Tarvo è già in corso: esco";
// The error of a configuration without a bucket.
inline constexpr std::string_view MANCA_IL_BUCKET = "manca il bucket R2: apri Impostazioni";

// Runs one backup run with the program's shared record and the force flag
// (true only for the console's "salva --forza-cancellazioni": vanished files
// beyond the safety threshold are deleted too), as the header says. The run
// keeps its reference to stato until it returns, not beyond.
// REQUIRES: stato is not null.
EsitoGiro esegui_giro(std::shared_ptr<StatoCondiviso> stato, bool forza);

// "giro iniziato (bucket {bucket})", with ", prefisso {prefisso}" before the
// parenthesis closes when the prefix is not empty.
std::string testo_inizio_giro(std::string_view bucket, std::string_view prefisso);

// "giro finito: caricati {} ({} nuovi, {} MB), invariati {}, rimandati {},
// cancellati {}, saltati {}, errori {}, avvisi {}, {}s, CPU media {}% del
// PC": the counters of the record, byte / 1048576 with one decimal, and the
// numbers of errori and avvisi.
std::string testo_fine_giro(const Riepilogo& r);

namespace dettaglio {

// The backup a run hands its context to.
using Salvataggio = std::function<Esito<Riepilogo>(const salvataggio::ContestoGiro&)>;

struct OpzioniGiro {
  Salvataggio salvataggio;         // unset: salvataggio::esegui_salvataggio
  OpzioniIstantanea istantanea{};  // for the system snapshot
};

// esegui_giro with another backup or snapshot limit (tests).
EsitoGiro esegui_giro(std::shared_ptr<StatoCondiviso> stato, bool forza, const OpzioniGiro& opzioni);

}  // namespace dettaglio

}  // namespace motore::stato
