// Files made durable together: one flush of the file system for all the
// files whose writing ended before it began, in place of one flush each.
//
// A restored file must be whole on the disk before it is moved over its
// destination: after a crash the destination holds the old file (or
// nothing) or the whole new one, never a torn one, which a later restore
// with overwrite off would keep as if it were good. Flushing each file on
// its own costs one journal commit per file, and the commits of many
// threads at once queue behind each other; one flush of the whole file
// system (syncfs) writes back every dirty file on it and commits the
// journal once.
//
// The rule that keeps the durability: a file counts as on the disk only
// once a flush that *began after its last write ended* has succeeded. A
// flush already running when a writer arrives may have passed its file, so
// the writer waits for the next one; the writers that arrive meanwhile
// share that next flush, and one of them (the first to see the disk free)
// runs it for all. A failed flush fails every file that waited for it
// (none of them is moved), because it cannot tell whose write-back was
// lost; later flushes start afresh.
//
// Threading: every method may be called from any number of threads at once.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "piattaforma/piattaforma.hpp"

namespace motore::ripristino {

// The shared flushes of one file system.
class SincroniaDiGruppo {
 public:
  explicit SincroniaDiGruppo(std::unique_ptr<piattaforma::SincroniaDisco> disco);

  // Returns once a flush that began after this call began has ended, with
  // that flush's result: when it succeeds, whatever the caller wrote on the
  // file system before the call is on the disk. Of the callers waiting for
  // one flush, one runs it while the others wait.
  piattaforma::Esito<void> attendi();

  // How many callers wait for a flush that has not begun yet.
  std::size_t in_attesa() const;

 private:
  struct Fallimento {
    piattaforma::ErroreSistema errore;
    std::size_t restanti;  // its callers that have not taken it yet
  };

  const std::unique_ptr<piattaforma::SincroniaDisco> disco_;
  mutable std::mutex guardia_;
  std::condition_variable finita_;
  uint64_t iniziate_ = 0;       // flushes begun
  uint64_t finite_ = 0;         // flushes ended (each begins after the one before ends)
  std::size_t per_prossima_ = 0;  // callers for flush iniziate_ + 1
  std::map<uint64_t, Fallimento> falliti_;
};

// The flushes of one restore, one group per file system as the files name
// it. A file whose system offers no shared flush gets none: it keeps its
// own flush at the move.
class SincroniePerDisco {
 public:
  // The group of the file's file system, made on its first file; call it
  // before the file is written (the group's flushes then report every
  // write-back lost after that moment). Null when there is none.
  SincroniaDiGruppo* per(piattaforma::Sostituzione& file);

 private:
  std::mutex guardia_;
  std::map<uint64_t, std::unique_ptr<SincroniaDiGruppo>> gruppi_;  // null: none to be had
};

}  // namespace motore::ripristino
