// The system snapshot: how this machine is set up (the programs installed,
// the user's own scheduled tasks, the user's persistent environment
// variables), written as files into one folder so that a new machine can be
// prepared from the backup.
//
// The snapshot folder is config::cartella_istantanea(), the folder that the
// default source "sistema" saves; the snapshot itself uploads nothing. It is
// taken at most once every 20 hours: aggiornato.txt, written last, holds the
// time it ended, and its last-write time opens the gate again 20 hours
// later (a last-write time in the future keeps it shut until 20 hours after
// that time).
//
// The work is done by the readers of the running platform, one after the
// other, each writing its files and answering at most one warning. A reader
// that fails does not stop the others. A child process is started by the
// absolute path found on the search path, with its arguments as a list (no
// shell), standard input empty and a time limit (600 s) after which its
// process group is killed; its standard output is streamed into the file
// it fills, so no output is held in memory, and replaces that file only
// when the program succeeded.
//
// The readers of Linux (istantanea_linux.cpp), in this order:
//
//   file                               written from
//   programmi-apt.txt                  apt-mark showmanual (the packages the user chose)
//   programmi-flatpak.txt              flatpak list --app (only when flatpak exists)
//   programmi-snap.txt                 snap list (only when snap exists)
//   programmi-installati.txt           dpkg-query -W: package, version, state, one per line
//   attivita/crontab.txt               crontab -l (empty without a crontab; nothing when cron is absent)
//   attivita/systemd/...               the user's own units, copied from
//                                      $XDG_CONFIG_HOME/systemd/user (links not copied)
//   attivita/systemd-collegamenti.txt  the links among them ("rel -> target" per line: enabled and masked units)
//   variabili-utente.json              the variables of $XDG_CONFIG_HOME/environment.d/*.conf, as
//                                      one JSON object (the process's own environment is never read)
//
// Warnings, each "{what}: {why}": what is "apt-mark showmanual", "flatpak
// list", "snap list", "elenco programmi installati non riuscito: dpkg-query",
// "esportazione attività: crontab -l", "esportazione attività" (the units),
// "variabili utente" or "istantanea di sistema" (the folder, aggiornato.txt);
// why is the system's text (a missing program: the text of a missing file),
// "codice {n}" (then ": " and the first line of its standard error when
// there is one), "terminato dal segnale {n}", "nessuna risposta in {s} s:
// interrotto", or a file's path, ": " and the system's text.
//
// The snapshot runs on its caller's thread (the run's, under the run lock)
// and starts one child process at a time.

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/piattaforma.hpp"

namespace motore::stato {

inline constexpr std::string_view FILE_AGGIORNATO = "aggiornato.txt";
inline constexpr std::string_view CARTELLA_ATTIVITA = "attivita";
// How long a snapshot stays fresh.
inline constexpr std::chrono::hours VALIDITA_ISTANTANEA{20};
// How long one program of the snapshot may run.
inline constexpr std::chrono::seconds LIMITE_PROGRAMMA{600};

struct OpzioniIstantanea {
  std::chrono::milliseconds limite = LIMITE_PROGRAMMA;  // of each child process
};

// What a reader works in.
struct ContestoLettura {
  std::string cartella;  // the snapshot folder; it exists, with attivita inside
  std::chrono::milliseconds limite{LIMITE_PROGRAMMA};
};

// One reader of the snapshot: writes what it reads into files of the
// snapshot folder; answers a warning when some of it failed.
struct Lettore {
  std::string nome;
  std::function<std::optional<std::string>(const ContestoLettura&)> leggi;
};

// The readers of the running platform, in their order.
std::vector<Lettore> lettori_istantanea();

// Whether the snapshot in the folder is due: aggiornato.txt is missing or
// its metadata cannot be read, or the platform's clock stands at least 20
// hours after its last-write time.
bool istantanea_dovuta(const std::string& cartella);

// Takes the snapshot into config::cartella_istantanea() when it is due, with
// the platform's readers; answers the warnings in the order they arose
// (none when it was not due). Never fails as a whole: a snapshot folder that
// cannot be created is one warning and nothing else is done;
// aggiornato.txt is written at the end even when every reader failed.
std::vector<std::string> scatta_istantanea();
std::vector<std::string> scatta_istantanea(const OpzioniIstantanea& opzioni);
// The same with the given readers (tests, other platforms' lists).
std::vector<std::string> scatta_istantanea(const std::vector<Lettore>& lettori, const OpzioniIstantanea& opzioni);

// ---- for readers -------------------------------------------------------------

// A program whose standard output becomes one file of the snapshot.
struct ProgrammaInFile {
  std::string nome{};                    // looked up on the search path
  std::vector<std::string> argomenti{};  // after the program's name
  std::string file{};                    // relative to the snapshot folder
  // A program that is not there: no warning, and the file of an earlier
  // snapshot is removed (the machine no longer has what it listed).
  bool facoltativo = false;
  // Whether its end counts as success; unset: exit code 0.
  std::function<bool(const piattaforma::FineProcesso&)> riuscito{};
};

// Runs the program with its standard output streamed into the file's
// sibling "{file}.nuovo", moved over the file on success and removed
// otherwise (an earlier file then stays as it was). Answers nothing on
// success (and for an optional program that is not there), else why it
// failed, in the header's words.
std::optional<std::string> esegui_in_file(const ContestoLettura& contesto, const ProgrammaInFile& programma);

// The reason text for a program that ended without success, in the
// header's words.
std::string motivo_fine(const piattaforma::FineProcesso& fine, std::chrono::milliseconds limite);

}  // namespace motore::stato
