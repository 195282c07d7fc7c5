// The upload threads of a backup: what they share and the worker each runs.
//
// The backup (esegui_salvataggio) makes one ContestoSalvataggio for the
// whole run and one ContestoSorgente per source it handles, starts
// caricamentiInParallelo threads on lavoratore_caricamento with both, and
// joins them before it handles the source's vanished files. Everything the
// two contexts refer to outlives those threads.
//
// Thread safety: the contexts are read-only for the threads; what they
// change is reached through the mutexes beside it (index, record), the
// queue's own mutex, the limiter, the progress record, the atomic counter
// and the compression workers. A thread never holds two of those mutexes at once.

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/r2/client.hpp"
#include "motore/salvataggio/compressione.hpp"
#include "motore/salvataggio/limitatore.hpp"
#include "motore/stato/avanzamento.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/riepilogo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

// One file to be stored.
struct DaCaricare {
  stato::InfoFile info;    // as scanned: size and mtimeMs only
  std::string rel;         // relative path inside the source, "/" separators
  bool nelIndice = false;  // the path has a previous entry (a changed file)
  // The file the scan saw there; only that one is read. Inode 0: not
  // known, whatever regular file is there is read.
  uint64_t dispositivo = 0;
  uint64_t inode = 0;
};

// The queue of one source: items are taken one at a time, in order.
class CodaCaricamento {
 public:
  explicit CodaCaricamento(std::vector<DaCaricare> voci) : voci_(std::move(voci)) {}
  CodaCaricamento(const CodaCaricamento&) = delete;
  CodaCaricamento& operator=(const CodaCaricamento&) = delete;

  // The first item not yet taken, or nothing when none is left.
  std::optional<DaCaricare> prossimo() {
    std::lock_guard<std::mutex> g(guardia_);
    if (prossima_ >= voci_.size()) return std::nullopt;
    return std::move(voci_[prossima_++]);
  }

 private:
  std::mutex guardia_;
  std::vector<DaCaricare> voci_;  // guarded
  std::size_t prossima_ = 0;      // guarded
};

// The index saves made by the upload threads of one run.
struct SalvataggiIndice {
  std::optional<piattaforma::IstanteMonotono> ultimo;  // when the last one ended
  std::chrono::nanoseconds durata{0};                  // how long it took
};

// What one backup shares with every upload thread of every source.
struct ContestoSalvataggio {
  const config::Config& config;
  const r2::ClientR2& client;
  stato::StatoCondiviso& stato;   // flags and progress
  const cifratura::Chiave& chiave;
  const std::string& timbro;      // the run stamp, suffix of this run's versions
  LimitatoreBanda& limitatore;
  std::mutex& guardia_indice;
  stato::Indice& indice;          // guarded by guardia_indice
  std::mutex& guardia_record;
  stato::Riepilogo& record;       // guarded by guardia_record
  std::atomic<uint64_t>& caricati_in_indice;  // uploads recorded in the index this run
  // The run's compression workers for large compressed files; none: every
  // file is deflated on its own upload thread.
  SquadraCompressione* compressione = nullptr;
  mutable SalvataggiIndice salvataggi_indice{};  // guarded by guardia_indice
  // Set once a copy to a version key of this run's stamp has been asked of
  // the store (by an upload thread or a deletion), whatever its outcome.
  mutable std::atomic<bool> versioni_chieste{false};
};

// What the upload threads of one source share.
struct ContestoSorgente {
  const config::Sorgente& sorgente;
  const std::string& radice;  // sorgente.percorso with "~" expanded
  const std::map<std::string, stato::InfoFile>& precedenti;  // the source's entries before its uploads
  CodaCaricamento& coda;
};

// The worker of one upload thread: takes the source's queued files one at a
// time until the queue is empty or the exit flag is seen before a file, and
// stores each (or finds it unchanged in content), reporting everything
// through the record, the progress, the index and the log. Never fails.
// REQUIRES: the source's entry exists in giro.indice.
void lavoratore_caricamento(const ContestoSalvataggio& giro, const ContestoSorgente& sorgente);

// The object keys of a source's file: its current copy
// "{prefisso}attuale/{source}/{rel}" and the version a run makes of it
// "{prefisso}versioni/{source}/{rel}@{run stamp}" (no separator is added
// after the prefix).
std::string chiave_attuale(std::string_view prefisso, std::string_view sorgente, std::string_view rel);
std::string chiave_versione(std::string_view prefisso, std::string_view sorgente, std::string_view rel,
                            std::string_view timbro);

}  // namespace motore::salvataggio
