// Discovered folders and files: what the coding agents touched outside the
// configured sources, kept in ai-scoperte.json of the state folder so that
// every run saves it as extra sources.
//
// The reports of segnalazioni.jsonl are consumed into this list at the start
// of each run, inside the run lock, so two consumptions never overlap; the
// window's commands read and save the file on their own thread without that
// lock. Every save replaces the file whole through a sibling and a rename, so
// a reader sees the old or the new content. Scoperte is a plain value loaded
// by whoever needs it and saved whole; nothing is cached. The functions here
// may run on any thread.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motore/ai/segnalazioni.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::ai {

// The discoveries file of the state folder.
inline constexpr std::string_view FILE_SCOPERTE = "ai-scoperte.json";

// One discovered folder or file, with the report's own texts.
struct Scoperta {
  std::string percorso;  // as the report gave it, not normalised
  std::string da;        // the reporting agent
  std::string quando;    // the report's time text, never parsed here
};

struct Scoperte {
  std::vector<Scoperta> cartelle;     // in the order they were added
  std::vector<Scoperta> file;         // in the order they were added
  std::vector<std::string> ignorate;  // paths the user chose never to save again
};

template <class V>
void descrivi(V& v, Scoperta& s) {
  v.record("Scoperta");
  v.campo("percorso", s.percorso, json::richiesto);
  v.campo("da", s.da, json::richiesto);
  v.campo("quando", s.quando, json::richiesto);
}

template <class V>
void descrivi(V& v, Scoperte& s) {
  v.record("Scoperte");
  v.campo("cartelle", s.cartelle);
  v.campo("file", s.file);
  v.campo("ignorate", s.ignorate);
}

// How the discoveries file was found.
enum class StatoScoperte : uint8_t {
  Letto,        // read and valid
  Mancante,     // no file: no discoveries
  Illeggibile,  // it exists but cannot be read: it must not be replaced
  NonValido,    // it is not a valid discoveries file: set aside before a save
};

struct LetturaScoperte {
  Scoperte scoperte;  // empty unless stato is Letto
  StatoScoperte stato = StatoScoperte::Mancante;
  std::string errore;  // the system's or the JSON reader's text, when there is one
};

// Reads ai-scoperte.json and says how it was found. Never fails.
LetturaScoperte leggi_scoperte();

// The discoveries; empty lists when the file is missing, unreadable or not
// valid. Never fails.
Scoperte carica_scoperte();

// Writes the discoveries over ai-scoperte.json (indented) through a sibling
// ai-scoperte.json.nuovo-{label} of its own and a rename, creating the state
// folder; saves may overlap, and the last rename wins. A file already there
// that is not a valid discoveries file is first set aside under its name
// with the compact time and ".vecchio" added, so its content is never lost
// (when another save set it aside first, this one goes on); one that exists
// but cannot be read is never replaced.
// Failures (the file is then as it was): "{file} non è leggibile: {text}",
// "non riesco a mettere da parte {file}: {text}", "non riesco a salvare
// {file}: {text}".
Esito<void> salva_scoperte(const Scoperte& scoperte);

// The file name a set-aside discoveries file gets: its name with
// ".{compact time}.vecchio" after it.
std::string nome_messo_da_parte(std::string_view percorso, std::string_view tempo_compatto);

// Applies one report to the discoveries, by the path rules of forma: a
// report at or inside an ignored path, a covered folder (coperte) or a
// discovered folder is skipped; a folder report ("cartella", exact case)
// replaces the discovered folders and files at or inside it and is
// appended; any other report is appended to the files unless a discovered
// file has the same comparison form. Returns whether an entry was added.
bool applica_segnalazione(Scoperte& scoperte, const Segnalazione& s, const std::vector<std::string>& coperte,
                          piattaforma::Forma forma);

// Consumes the pending reports into the discoveries: segnalazioni.jsonl is
// renamed to segnalazioni.jsonl.lavoro (whatever an interrupted consumption
// left there is consumed first), each line is applied with
// applica_segnalazione against the folders of percorsi_sorgenti(sorgenti),
// entries whose path no longer exists are dropped, and the discoveries are
// saved when anything was consumed or dropped. Returns the number of entries
// added (counted before the drop).
//
// Never fails its caller and logs nothing. Nothing is lost on the way: when
// the discoveries file cannot be read, nothing is consumed; when the save
// fails, the work file is kept for the next consumption; a line that does not
// parse (invalid UTF-8 included) is skipped alone.
// REQUIRES: the caller holds the run lock.
uint64_t raccogli_segnalazioni(const std::vector<config::Sorgente>& sorgenti);

}  // namespace motore::ai
