// The exclusion matcher of a source scan: which folders and files a backup
// never keeps.
//
// Three layers make one matcher: built-in folder names and file patterns,
// the global exclusions of the configuration (esclusi), and the source's own
// path patterns (escludi). Folder names are compared in Unicode lower case;
// patterns are globs ("**" any run, "*" any run without "/", "?" one
// character other than "/", everything else literal) matched against the
// whole text without regard to letter case.
//
// An Esclusioni is built once and then only read: its tests may run on any
// number of threads at once.

#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "motore/config.hpp"

namespace motore::scansione {

// A glob compiled into a whole-text, case-insensitive regular expression.
using Modello = std::unique_ptr<const re2::RE2>;

// The patterns of one list compiled together, so that a text is tested
// against all of them in one pass (a scan tests every name and path).
using Insieme = std::shared_ptr<const re2::RE2::Set>;

// Folder names no backup keeps, in this order.
inline constexpr std::array<std::string_view, 20> CARTELLE_ESCLUSE = {
    "node_modules",  "venv",        ".venv",    "whisper-venv",  "__pycache__", ".next",     ".turbo",
    ".gradle",       ".cache",      "Cache",    "Code Cache",    "GPUCache",    "DawnCache", "ShaderCache",
    ".pytest_cache", ".mypy_cache", "coverage", ".parcel-cache", ".svelte-kit", ".nuxt"};

// File-name patterns no backup keeps, in this order; the last one is the
// temporary file of a restore in progress.
inline constexpr std::array<std::string_view, 7> FILE_ESCLUSI = {
    "*.tmp", "~$*", "Thumbs.db", "desktop.ini", "*.lock.tmp", ".DS_Store", "*.tarvo-temp"};

struct Esclusioni {
  std::vector<std::string> nomiCartelle;  // lower case: built-in, then esclusi.cartelle
  std::vector<Modello> globFile;          // built-in, then esclusi.file
  std::vector<Modello> globPercorso;      // the source's escludi, "/"-separated
  // globFile and globPercorso as single sets, made by prepara_esclusioni;
  // when one is empty its list is tried pattern by pattern, with the same
  // answers.
  Insieme insiemeFile;
  Insieme insiemePercorso;

  // True when the folder's name in lower case equals an entry of
  // nomiCartelle, or a globPercorso pattern matches its path relative to the
  // source. globFile never applies to folders.
  bool escluso(std::string_view nome, std::string_view relativo) const;

  // True when a globFile pattern matches the file's name alone, or a
  // globPercorso pattern matches its relative path. nomiCartelle never
  // applies to files.
  bool file_escluso(std::string_view nome, std::string_view relativo) const;

  // True when a globFile pattern matches the name (the file-name test alone).
  bool nome_file_escluso(std::string_view nome) const;
};

// The text of the regular expression for a glob: "(?i)^", the glob
// translated character by character ("**" to ".*", "*" to "[^/]*", "?" to
// "[^/]", each of # $ & ( ) + - . [ \ ] ^ { | } ~ escaped, every other
// character as it is), then "$". Ill-formed UTF-8 in the glob stands as
// U+FFFD.
std::string testo_regex_da_glob(std::string_view glob);

// Globs longer than this are not compiled: no name or path could be long
// enough to match one, and the engine would spend seconds on it.
inline constexpr std::size_t GLOB_MASSIMO = 65536;

// The compiled pattern of a glob, where "." takes a line feed too (so
// "**" crosses every character a name may hold); empty (nullptr) only for
// a glob longer than GLOB_MASSIMO bytes. Any other glob always compiles: a failure is a
// broken invariant that stops the program.
Modello glob_a_regex(std::string_view glob);

// The matcher for a configuration and a source's patterns (empty for the
// coding-agent reports, which want only the built-in and global layers).
// Each source pattern has every "\" turned into "/" and its trailing "/"
// removed before translation. Never fails.
Esclusioni prepara_esclusioni(const config::Config& config, const std::vector<std::string>& escludi);

}  // namespace motore::scansione
