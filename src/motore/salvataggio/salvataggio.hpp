// The backup of every source of a run: the body of one giro.
//
// esegui_salvataggio goes through the configured and extra sources in
// order. For each one it scans the folder, decides file by file what must
// be stored (unchanged, postponed, over the size limit, or queued), hands
// the queue to the source's upload threads (lavoratore_caricamento), waits
// for all of them, and then moves the source's vanished files among the
// versions, within a safety threshold unless the run is forced. After the
// last source it saves the local index, writes the manifest and fills in
// the record's summary. A problem with one file, one source or the bucket
// never ends the backup: it becomes an entry of errori or avvisi.
//
// The run starts from the local index of the prefix. When that index holds
// no source (its file is missing, was set aside when the bucket key
// changed, or cannot be read), the run starts from the bucket's manifest
// instead: so the first run of a new PC on a bucket finds what the old PC
// stored, keeps versions of what it overwrites, skips what is unchanged in
// content, and keeps the old PC's sources in the manifest it writes. Such a
// run deletes nothing: what the new PC lacks may be what it has not
// restored yet, and each source that would have lost files gets a warning
// instead; the next run, from the index this one saved, deletes as usual.
// No manifest in the bucket means an empty start.
//
// Threading: runs on its caller's thread and returns when the backup is
// over. The only other threads are the upload threads of the source being
// handled and the run's compression workers (SquadraCompressione, one per
// backup, shared by every source, joined before the call returns); scans,
// decisions, deletions, the index save and the manifest never overlap with
// the upload threads. The caller's StatoCondiviso gets the progress
// and is read for its exit flag before each source and after each source's
// upload threads.

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/r2/client.hpp"
#include "motore/salvataggio/caricamento.hpp"
#include "motore/stato/avanzamento.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/riepilogo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

// What the run orchestrator hands to one backup. Everything outlives the
// call.
struct ContestoGiro {
  const config::Config& config;  // sorgenti already hold the extra sources, after the configured ones
  const r2::ClientR2& client;
  stato::StatoCondiviso& stato;  // progress and flags shared with the program
  const cifratura::Chiave& chiave;  // the bucket key of config.bucket and config.prefisso
  bool forza = false;  // delete vanished files beyond the safety threshold (the console's --forza-cancellazioni)
};

// The most upload threads a source gets, whatever caricamentiInParallelo
// says.
inline constexpr uint64_t CARICAMENTI_MASSIMI = 64;

// Runs the backup and returns its whole record (quando, esito, counters,
// errori, avvisi, byte, secondi, cpuMediaPercento; errore absent).
//
// It fails, with "manifest: " and the manifest reader's text, before it
// has changed anything (no scan, no upload, no index or manifest written,
// progress untouched), only when it must start from the bucket's manifest and that
// manifest exists but cannot be read: a transport or store failure, a
// container that does not open with the key, or a document that does not
// parse. Starting empty then would overwrite the stored copies without
// keeping versions and drop the other sources from the manifest.
//
// Outcomes recorded rather than failed: a source that is inactive is not
// touched (its index entry and stored copies stay); a source whose folder
// is missing or not a folder gets the warning "sorgente {}: cartella
// assente ({}), nessuna cancellazione" and nothing else; a source whose
// name an earlier source of the list already has is not handled, with a
// warning; vanished files beyond the threshold get a warning and none is
// deleted; a failed deletion, a failed index save ("indice: {}") and a
// failed manifest ("manifest: {}") are errori. With the exit flag set the
// backup starts no further source and skips the deletions of the source in
// progress, still saves the index and writes the manifest, and ends
// "interrotto".
//
// A file is vanished when the scan did not find it and it does not lie at
// or below a path the scan could not read (EsitoScansione::nonLetti): what
// the index holds there, files and links, stays as it is, and the warnings
// of the scan say why; a source whose folder cannot be listed deletes
// nothing. A source's vanished files are first copied among the versions,
// then the index file is saved without them, and only then are their
// current copies deleted (a failed delete puts its path back, an errori
// entry; a failed save deletes nothing of the source, "indice: {}").
//
// The run's stamp, the "@" suffix of every version it makes, never repeats
// one already used on this state folder, whatever the clock did since (set
// back across a run by a time correction, or by a PC whose hardware clock
// keeps local time): it is timbro_dopo of the stamp kept in FILE_TIMBRO
// and of now, and is kept there before any version is made. When it cannot
// be kept, or FILE_TIMBRO is there but cannot be read (it is then left as
// it is, and the stamp is the clock's), the record gets the error "timbro
// delle versioni: {}" and a backup that asked for any version returns only
// once the clock's compact stamp has moved past its own (about a second at
// most).
Esito<stato::Riepilogo> esegui_salvataggio(const ContestoGiro& contesto);

// The state folder's file that keeps the last run's stamp: the compact
// stamp and a line feed, rewritten whole by each run.
inline constexpr std::string_view FILE_TIMBRO = "ultimo-timbro.txt";

// The stamp of a run that starts at adesso: the compact stamp
// ("%Y-%m-%dT%H-%M-%SZ") of the later of adesso and one second after
// ultimo, the last stamp used (ignored when it is not a compact stamp).
std::string timbro_dopo(std::optional<std::string_view> ultimo, piattaforma::Istante adesso);

namespace dettaglio {
// The upload worker a backup runs on each upload thread.
using Lavoratore = std::function<void(const ContestoSalvataggio&, const ContestoSorgente&)>;
// esegui_salvataggio with another worker in place of lavoratore_caricamento
// (tests). REQUIRES: lavoratore may run on several threads at once.
Esito<stato::Riepilogo> esegui_salvataggio(const ContestoGiro& contesto, const Lavoratore& lavoratore);
}  // namespace dettaglio

}  // namespace motore::salvataggio
