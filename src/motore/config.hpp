// The configuration: what is backed up, where to, and the limits of a run.
//
// One record, Config, lives in one JSON file (config::percorso_file). Every
// use reads the file anew through config::carica and owns the copy it gets;
// a changed copy is written back whole through config::salva, which replaces
// the file in one move, so a reader always sees a whole file. There is no
// cache and no lock: the functions here may run on any thread at once, and
// when two saves overlap the one that moves its file last wins.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::config {

// Exclusions that hold in every source.
struct Esclusi {
  std::vector<std::string> cartelle;  // folder names
  std::vector<std::string> file;      // file-name patterns
};

// One source folder.
struct Sorgente {
  std::string nome;
  std::string percorso;  // "~" and "~/..." count from the profile folder
  std::vector<std::string> escludi;
  std::optional<std::vector<std::string>> soloFile;  // absent: the whole folder
  bool attiva = true;

  // Whether a new configuration file keeps this default source: "sistema"
  // always, any other when its expanded folder (or file) exists.
  bool da_tenere() const;
};

struct Config {
  std::string bucket;
  std::string prefisso;
  std::vector<Sorgente> sorgenti;
  Esclusi esclusi;
  uint64_t caricamentiInParallelo = 2;
  uint32_t sogliaCpu = 75;
  bool fileGrandiAttivi = true;
  uint64_t maxFileMB = 4096;
  double limiteMBs = 0.0;
  double maxCancellazioniPercento = 30.0;
  uint64_t grandiMB = 50;
  uint64_t grandiOgniOre = 6;
  uint64_t versioniFinoAMB = 50;
  bool istantaneaSistema = false;
  std::vector<std::string> estensioniDaComprimere;
  uint64_t intervalloMinuti = 60;
  bool soloACorrente = true;
  bool avvioAutomatico = true;
};

template <class V>
void descrivi(V& v, Esclusi& e) {
  v.record("Esclusi");
  v.campo("cartelle", e.cartelle);
  v.campo("file", e.file);
}

template <class V>
void descrivi(V& v, Sorgente& s) {
  v.record("Sorgente");
  v.campo("nome", s.nome, json::richiesto);
  v.campo("percorso", s.percorso, json::richiesto);
  v.campo("escludi", s.escludi);
  v.campo("soloFile", s.soloFile);
  v.campo("attiva", s.attiva);
}

template <class V>
void descrivi(V& v, Config& c) {
  v.record("Config");
  v.campo("bucket", c.bucket, json::richiesto);
  v.campo("prefisso", c.prefisso);
  v.campo("sorgenti", c.sorgenti, json::richiesto);
  v.campo("esclusi", c.esclusi);
  v.campo("caricamentiInParallelo", c.caricamentiInParallelo);
  v.campo("sogliaCpu", c.sogliaCpu);
  v.campo("fileGrandiAttivi", c.fileGrandiAttivi);
  v.campo("maxFileMB", c.maxFileMB);
  v.campo("limiteMBs", c.limiteMBs);
  v.campo("maxCancellazioniPercento", c.maxCancellazioniPercento);
  v.campo("grandiMB", c.grandiMB);
  v.campo("grandiOgniOre", c.grandiOgniOre);
  v.campo("versioniFinoAMB", c.versioniFinoAMB);
  v.campo("istantaneaSistema", c.istantaneaSistema);
  v.campo("estensioniDaComprimere", c.estensioniDaComprimere);
  v.campo("intervalloMinuti", c.intervalloMinuti);
  v.campo("soloACorrente", c.soloACorrente);
  v.campo("avvioAutomatico", c.avvioAutomatico);
}

// The built-in default text from which a missing file is made. It is read
// by the same reader as the file, so keys it lacks take the record's
// defaults.
extern const std::string_view PREDEFINITA;

// The configuration file: TARVO_CONFIG when set to valid UTF-8 (used as it
// is), else Tarvo/tarvo.config.json under the roaming data folder (a relative
// path when that folder cannot be had).
std::string percorso_file();

// Loads and checks the configuration. A missing file is first created from
// PREDEFINITA, keeping only the sources for which da_tenere() holds; when
// several processes do this at once exactly one file is made, it is never
// seen partial, and every one reads that file (a file that appeared in the
// meantime is never replaced by the default).
// Failures: the file system's text (creating the folder or the file), the
// path, ": " and the system's text (reading), "configurazione non valida:
// ..." (the JSON), or the text of valida().
Esito<Config> carica();

// Reads and checks a configuration text.
Esito<Config> interpreta(std::string_view testo);

// Checks the sources' names (an ASCII letter or digit, then letters, digits,
// ".", "_" and "-") and their uniqueness, in list order; on success raises a
// caricamentiInParallelo of 0 to 1. A failed check changes nothing; its text
// ("config: nome sorgente non valido: {}", "config: sorgente doppia: {}")
// quotes the name as testo::citazione cuts it.
Esito<void> valida(Config& c);

// Writes the record (not checked) over the configuration file in one move.
// On failure, the system's text; the file is then unchanged.
Esito<void> salva(const Config& c);

// The record as the indented text of the file.
std::string testo_indentato(const Config& c);

// A leading "~" (alone, or followed by a separator) taken from the profile
// folder, asked anew at every call; every other path unchanged.
std::string espandi_tilde(std::string_view percorso);
// The same rule for a given profile folder (nothing: an empty one) and path
// form: Windows takes "~/" and "~\" and joins with "\", Posix takes "~/" and
// joins with "/".
std::string espandi_tilde_con(std::string_view percorso, const std::optional<std::string>& profilo,
                              piattaforma::Forma forma);

// The folder where the system snapshot is written: "tarvo-sistema" in the
// documents folder that the platform finds, or the relative path
// "tarvo-sistema" (taken from the working folder) when it cannot be had.
std::string cartella_istantanea();

// The same folder as the default source "sistema" writes it: with "~/" when
// it lies in the profile ("~/Documents/tarvo-sistema" when the documents
// folder cannot be had).
std::string percorso_istantanea();

}  // namespace motore::config
