// The run lock: one backup run at a time per state folder, across both
// programs and all their processes.
//
// The lock is the operating system's exclusive lock on the empty file
// tarvo.lock of the state folder, held through one open descriptor from the
// moment it is taken until the run drops its BloccoGiro. The file is created
// when missing, never emptied and never deleted: only the lock on it means
// anything. No child process inherits the descriptor, so a program that the
// run starts and that outlives it never keeps the lock.
//
// prendi_blocco_giro may be called from any thread; it never waits.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "piattaforma/piattaforma.hpp"

namespace motore::stato {

// The lock file of the state folder.
inline constexpr std::string_view FILE_BLOCCO = "tarvo.lock";

struct BloccoGiro {
  enum class Stato : uint8_t {
    Preso,     // this run holds the lock while the record lives
    Occupato,  // another run holds it
    Errore,    // the state folder or the lock file cannot be had
  };
  Stato stato = Stato::Errore;
  std::unique_ptr<piattaforma::BloccoFile> blocco;  // set when Preso; dropping it releases the lock
  std::string errore;                               // when Errore: the folder or file, ": " and the system's text
};

// Creates the state folder with its missing parents and takes the lock on
// its tarvo.lock without waiting. Only a lock that another holder has gives
// Occupato; a state folder that cannot be created, a lock file that cannot
// be created or opened, or a lock refused for any other reason gives Errore
// with the path that failed and the system's text.
BloccoGiro prendi_blocco_giro();

}  // namespace motore::stato
