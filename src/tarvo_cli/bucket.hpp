// Subcommands that read the bucket: "elenco" (the manifest's sources, or one
// source's files), "versioni" (the stored versions of a path) and the
// restores "ripristina" (one source, folder or file) and "ripristina-tutto"
// (every source of the manifest).
//
// Each opens the bucket the same way (apri_bucket: the configuration, the
// saved secrets, the key of the configured bucket and prefix, a client) and
// fails with that step's text before it reads its own arguments, so that on a
// PC that is not set up the missing set-up is told, not a missing argument.
// None takes a lock: a listing or a restore may run while a backup runs in
// another process.
//
// Handlers of the dispatcher (programma.hpp); they run on the calling thread
// (a restore runs its downloads ahead on threads of its own).

#pragma once

#include <string_view>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/r2/client.hpp"
#include "piattaforma/piattaforma.hpp"
#include "tarvo_cli/programma.hpp"

namespace tarvo_cli {

// The flag of the restores: read by its presence, never taking the next word.
inline constexpr std::string_view SOVRASCRIVI = "sovrascrivi";
// The exit code of a restore that completed with per-file errors.
inline constexpr int CODICE_RIPRISTINO_CON_ERRORI = 2;

// What a subcommand needs to read the bucket. The secrets it was made from
// are not kept; the key is wiped when the context is dropped.
struct ContestoBucket {
  motore::config::Config config;
  motore::r2::ClientR2 client;
  motore::cifratura::Chiave chiave;
};

// The bucket of the configuration, opened with the saved credentials and its
// key. Failures: the configuration's text; the saved secrets' text ("Tarvo
// non è ancora configurato (mancano token e chiave)", ...); "nessuna chiave
// per {bucket}/{prefisso}: esegui \"tarvo configura\"" when no key is saved
// for that bucket and prefix. Makes no request.
motore::Esito<ContestoBucket> apri_bucket();

// The instant named by the text of --data, in UTC, trying in order: an RFC
// 3339 time with its offset ("Z", "z" or ±hh:mm; "T", "t" or a blank before
// the time; any fraction); "AAAA-MM-GGTHH:MM:SS", "AAAA-MM-GGTHH:MM" and
// "AAAA-MM-GG" as the PC's local time (a plain date meaning 23:59:59 of that
// day, so that the whole day is included). Failures: "data ambigua" for a
// local time that the clock skips or shows twice; "data non valida: {text}
// (usa AAAA-MM-GG o AAAA-MM-GGTHH:MM)" for anything else, a date that does
// not exist included.
motore::Esito<piattaforma::Istante> leggi_data(std::string_view testo);

// "Manifest aggiornato {} ({})", then per source of the manifest (or only
// the one named by the first positional argument, followed by one line per
// file) "- {}: {} file, {:.1} MB, {} collegamenti  <- {}". A named source
// the manifest lacks prints only the first line. Failures: apri_bucket's and
// the manifest's texts.
Risultato elenco(const Argomenti& a);

// One line "{ts}  {rel}" per stored version of the path (the second
// positional argument, "\" read as "/"; every version of the source
// without it), oldest first, or "Nessuna versione salvata.". Failures:
// apri_bucket's text, then "uso: tarvo-cli versioni <sorgente> <percorso>"
// without a source, then the listing's text.
Risultato versioni(const Argomenti& a);

// Restores the source of the first positional argument, or the path inside
// it of the second one, as now, at --data or as version --versione, into
// --in (one subfolder per source) or to their own places, replacing what is
// there only with --sovrascrivi. Prints "Ripristinati {}, già presenti (non
// toccati) {}, collegamenti ricreati {}, errori {}" and one "  errore: {}"
// line per failed file; exit code 0, or 2 when any file failed. Failures:
// apri_bucket's text, then "uso: tarvo-cli ripristina <sorgente> [percorso]
// ..." without a source, leggi_data's texts, the restore's own.
Risultato ripristina(const Argomenti& a);

// The same for every source of the manifest; positional arguments are not
// read.
Risultato ripristina_tutto(const Argomenti& a);

}  // namespace tarvo_cli
