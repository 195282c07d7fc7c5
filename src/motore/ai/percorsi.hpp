// Paths as the coding-agent integration sees them: the comparison form that
// every equality and containment test uses, the folders the configured
// sources already cover, and the paths found in agents' command texts and
// apply-patch texts.
//
// Path rules are a platform matter. Each rule that encodes Windows facts
// (separators, letter case, drive letters) is a pure function of a Forma, so
// both forms are tested everywhere; the overloads without a Forma use the
// running platform's form (piattaforma::forma_locale()) and are the ones the
// rest of the system calls. Windows form: "\" and "/" separate, case is
// ignored, drives and shares prefix absolute paths. Posix form: only "/"
// separates, case counts, "/" is the one root.
//
// Everything here is a pure function of its arguments except
// percorsi_sorgenti (which reads the profile folder): safe from any thread.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "motore/config.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::ai {

using piattaforma::Forma;

// ---- comparison form ----------------------------------------------------------

// The comparison form of a path. Windows: every "/" turned into "\", every
// trailing "\" removed (C:\ becomes C:), then the Unicode default lower case
// (full mappings). Posix: letter case kept, trailing "/" removed except that
// a path made only of "/" becomes "/". Only ever compared; nothing is
// opened under it.
std::string normalizza_percorso(std::string_view percorso, Forma forma);
std::string normalizza_percorso(std::string_view percorso);

// Whether the path equals the folder or lies inside it, in comparison form.
// Windows: the path's form equals the folder's or begins with it and one
// "\" (so every path of drive C: lies in C:\, and an empty folder holds the
// empty path and every path beginning with "\"). Posix: the same with "/",
// except that "/" holds every absolute path and an empty folder holds only
// the empty path. Never looks at the file system.
bool dentro_cartella(std::string_view percorso, std::string_view cartella, Forma forma);
bool dentro_cartella(std::string_view percorso, std::string_view cartella);

// The folders whose whole content the configured sources save: for each
// source without a soloFile list (active or not), in configuration order,
// its percorso with a leading "~" expanded from the profile folder.
std::vector<std::string> percorsi_sorgenti(const std::vector<config::Sorgente>& sorgenti);

// ---- path structure -------------------------------------------------------------

// Whether the path is absolute. Windows: a drive with a root separator after
// it (C:\x), a network share (\\server\share\x), or the verbatim (\\?\) or
// device (\\.\) forms. Posix: it begins with "/".
bool e_assoluto(std::string_view percorso, Forma forma);

// The name joined to the folder by the platform's rules. Windows: an
// absolute name, or one with a drive (D:x), replaces the folder; a name
// beginning with a separator keeps only the folder's drive or share; any
// other is appended after one "\" (none when the folder is empty, is a bare
// drive, or ends with a separator). Posix: an absolute name replaces the
// folder; any other is appended after one "/" (none when the folder is
// empty or ends with "/").
std::string unisci(std::string_view cartella, std::string_view nome, Forma forma);

// The components of a path: the drive or share prefix (Windows), the root
// ("\" or "/") when there is one, then each name; empty and "." names are
// left out.
std::vector<std::string> componenti(std::string_view percorso, Forma forma);

// The last name of a path: its last component when that is a name; empty
// when the path ends at its drive, share or root (C:\, \\server\share, /)
// or with "..". Trailing separators and "." components do not count.
std::string ultimo_nome(std::string_view percorso, Forma forma);

// Whether two paths name the same place component by component: names
// exactly as written, a drive letter in either case (Windows).
bool stesso_percorso(std::string_view a, std::string_view b, Forma forma);

// ---- paths in agent texts -------------------------------------------------------

// The Windows drive paths in a command text, in the order they stand
// (duplicates kept): double-quoted or single-quoted drive paths, bare drive
// paths at the start of the text or after white space, "=", ">" or "(", and
// the drive form of Unix-like shells (/c/work gives C:/work). White space is
// any Unicode white-space character. Never fails.
std::vector<std::string> percorsi_windows_da_testo(std::string_view testo);

// The regular expression behind percorsi_windows_da_testo as the engine
// receives it (white space written out as the Unicode White_Space class).
std::string_view modello_percorsi_windows();

// The POSIX absolute paths in a command text, in the order they stand:
// double-quoted or single-quoted paths beginning with "/", and bare ones at
// the start of the text or after white space, "=", ">" or "(", up to white
// space or one of " ' < > | ; & ). Never fails.
std::vector<std::string> percorsi_posix_da_testo(std::string_view testo);

// The paths the running platform looks for in a command text: on Windows
// the drive paths; on Linux the drive paths and the POSIX paths together,
// in the order they stand in the text.
std::vector<std::string> percorsi_da_testo(std::string_view testo);

// The file names an apply-patch text adds, updates or moves to (lines
// "*** Add File: ", "*** Update File: ", "*** Move to: ", white space around
// them ignored), in order, each joined to the agent's working folder (empty
// when unknown) unless it is absolute. Separators are not converted. Never
// fails.
std::vector<std::string> percorsi_da_patch(std::string_view testo, std::string_view cartella_lavoro, Forma forma);
std::vector<std::string> percorsi_da_patch(std::string_view testo, std::string_view cartella_lavoro);

}  // namespace motore::ai
