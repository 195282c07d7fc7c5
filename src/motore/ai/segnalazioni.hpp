// The coding agents' reports: paths that an agent's tool touched outside the
// configured sources, appended to segnalazioni.jsonl in the state folder so
// that the next backup run saves them.
//
// Several processes register at once (one hook process per tool call, the
// Codex session scan) while a run may be moving the file away: no lock is
// taken, and each call appends all its lines with one write, so the lines of
// one call stay whole and together. Nothing is kept between calls; every
// function here may run on any thread.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/config.hpp"
#include "motore/json/record.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::ai {

using piattaforma::Istante;

// The reports file of the state folder.
inline constexpr std::string_view FILE_SEGNALAZIONI = "segnalazioni.jsonl";

// One report, one compact line of segnalazioni.jsonl.
struct Segnalazione {
  std::string tipo;      // "file" or "cartella"
  std::string percorso;  // absolute, in the platform's full-path form
  std::string da;        // the agent's name
  std::string quando;    // record time text of the registration call
};

template <class V>
void descrivi(V& v, Segnalazione& s) {
  v.record("Segnalazione");
  v.campo("tipo", s.tipo, json::richiesto);
  v.campo("percorso", s.percorso, json::richiesto);
  v.campo("da", s.da, json::richiesto);
  v.campo("quando", s.quando, json::richiesto);
}

// How near an event a file's time must be to count as recent: whole seconds
// plus nanoseconds.
struct Finestra {
  uint64_t secondi = 0;
  uint32_t nanosecondi = 0;  // below 1e9
};

// Whether the time was read and lies strictly less than the window away from
// the event, before or after it.
bool entro_finestra(std::optional<Istante> tempo, Istante evento, Finestra finestra);

// Whether an absolute path lies where only temporary or system files live.
// Windows: its text, with every "/" turned into "\" and in lower case, holds
// "\appdata\local\temp\" (the user's temporary folder, in any profile).
// Posix: it equals or lies in one of cartelle (the platform's
// cartelle_temporanee_e_di_sistema).
bool in_cartella_temporanea(std::string_view assoluto, piattaforma::Forma forma,
                            const std::vector<std::string>& cartelle);

// Appends one report line (compact JSON object with tipo, percorso, da,
// quando, then a line feed) to righe. Ill-formed UTF-8 in the texts stands
// as U+FFFD, so the file stays UTF-8.
void aggiungi_segnalazione(std::string& righe, std::string_view da, std::string_view quando, std::string_view tipo,
                           std::string_view percorso);

// Registers the paths of one agent action. Candidates are the explicit paths
// (those the tool declared as written) then the paths found in a command
// text, at most 50 in all. A candidate is reported when it exists, lies
// outside the temporary and system folders, the state folder, every folder
// of percorsi_sorgenti(config.sorgenti) and every excluded folder or file
// name, and (for paths found in text only) changed within the window of the
// event. A file is reported as "file"; when the folder holding it (or the
// candidate folder itself) was created within the window, the highest such
// new folder is reported as "cartella" instead, stopping below the profile
// folder, a root, a mount point or a source.
//
// Appends the lines of the call to segnalazioni.jsonl with one write,
// creating the state folder and the file when there is something to write.
// Never fails and reports nothing: a problem loses only what it touches.
void registra_percorsi_agente(std::string_view da, const std::vector<std::string>& espliciti,
                              const std::vector<std::string>& da_testo, const config::Config& config, Istante evento,
                              Finestra finestra);

// Candidates examined per call at most.
inline constexpr std::size_t CANDIDATI_MASSIMI = 50;

}  // namespace motore::ai
