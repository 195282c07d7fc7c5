// What a backup run shares with the program that started it: its progress
// and the two flags by which the program pauses or stops it.
//
// The program makes one StatoCondiviso (std::make_shared) and hands a
// shared reference to stato::esegui_giro, which passes it to the backup and
// to the upload threads; the run keeps its reference only while it runs. The
// engine writes the progress and reads the flags; the program sets the flags
// and reads the progress.
//
// Threading: every member function may be called from any thread at the
// same time. The progress lives under a mutex that each function holds for
// one short copy or update, never across input, output, sleeping or a call
// into other code, and that callers never see. The flags are plain atomics,
// read and written without the mutex; they order nothing else.
//
// A writer that fails while it holds the mutex (memory runs out in the
// middle of an update) leaves the record broken for good: from then on every
// update is skipped and every reader gets the empty Avanzamento. No function
// here ever fails its caller, so a broken progress record never stops a
// run.

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/json/record.hpp"

namespace motore::stato {

// The phases a backup goes through, as Avanzamento::fase holds them. Before
// the first backup of a record's life fase is empty.
inline constexpr std::string_view FASE_SCANSIONE = "scansione";              // scan and per-file decisions
inline constexpr std::string_view FASE_CARICAMENTO = "caricamento";          // an upload thread is sending
inline constexpr std::string_view FASE_PAUSA = "pausa";                      // an upload thread waits: paused
inline constexpr std::string_view FASE_ATTESA_CORRENTE = "attesa-corrente";  // ... on battery
inline constexpr std::string_view FASE_ATTESA_CPU = "attesa-cpu";            // ... the processor is busy
inline constexpr std::string_view FASE_INATTIVO = "inattivo";                // the backup has ended

// The progress of the current or last backup. The empty value (every text
// empty, no file, counters 0, iniziato absent) is the one of a new record.
struct Avanzamento {
  std::string fase;
  std::string sorgente;                   // the source being handled; empty at the start and after the end
  std::vector<std::string> fileCorrenti;  // "{source}/{relative path}" of each file being stored now
  uint64_t fatti = 0;                     // files the upload threads finished in this backup
  uint64_t daFare = 0;                    // files queued in this backup, over the sources handled so far
  uint64_t byteFatti = 0;                 // plain sizes of the finished files
  uint64_t byteDaFare = 0;                // plain sizes of the queued files
  std::optional<std::string> iniziato;    // RFC 3339 start of the backup; absent outside a backup

  bool operator==(const Avanzamento&) const = default;
};

// The JSON form has every key, in field order; iniziato is null when absent.
template <class V>
void descrivi(V& v, Avanzamento& a) {
  v.record("Avanzamento");
  v.campo("fase", a.fase);
  v.campo("sorgente", a.sorgente);
  v.campo("fileCorrenti", a.fileCorrenti);
  v.campo("fatti", a.fatti);
  v.campo("daFare", a.daFare);
  v.campo("byteFatti", a.byteFatti);
  v.campo("byteDaFare", a.byteDaFare);
  v.campo("iniziato", a.iniziato, json::nullo_se_assente);
}

// The compact JSON text of the record, as the desktop page receives it.
std::string testo_json(const Avanzamento& a);

class StatoCondiviso {
 public:
  StatoCondiviso() = default;
  StatoCondiviso(const StatoCondiviso&) = delete;
  StatoCondiviso& operator=(const StatoCondiviso&) = delete;

  // Uploads are paused and automatic runs are not started. Set and cleared
  // only by the desktop program; never persisted.
  std::atomic<bool> pausa{false};
  // The run and its upload threads are asked to stop. Set only by the
  // desktop program on exit; cleared by the run orchestrator at the start of
  // every run.
  std::atomic<bool> uscita{false};

  // A copy of the whole progress; the empty Avanzamento when the record is
  // broken or the copy cannot be made.
  Avanzamento leggi() const noexcept;

  // ---- the writers of a backup ----

  // The backup starts: the whole record replaced by fase "scansione", no
  // source, no file, counters 0 and iniziato as given (an RFC 3339 text).
  void inizia_salvataggio(std::string iniziato) noexcept;
  // A source is handled (it is active and its folder exists): fase
  // "scansione", sorgente = nome.
  void inizia_sorgente(std::string_view nome) noexcept;
  // The files queued for the current source: daFare += file, byteDaFare +=
  // byte (both saturating).
  void aggiungi_da_fare(uint64_t file, uint64_t byte) noexcept;
  // An upload thread waits or goes on: fase = one of the FASE_ texts.
  void imposta_fase(std::string_view fase) noexcept;
  // An upload thread begins to store a file: nome ("{source}/{rel}") is
  // appended to fileCorrenti.
  void inizia_file(std::string_view nome) noexcept;
  // An upload thread is done with a file it had begun (stored, failed or cut
  // short): the first entry equal to nome leaves fileCorrenti (none need be
  // there), fatti += 1, byteFatti += byte.
  void finisci_file(std::string_view nome, uint64_t byte) noexcept;
  // A file found unchanged in content, never listed in fileCorrenti: fatti
  // += 1, byteFatti += byte.
  void conta_invariato(uint64_t byte) noexcept;
  // The backup has ended: the whole record replaced by fase "inattivo", no
  // source, no file, counters 0 and iniziato absent.
  void concludi_salvataggio() noexcept;

  // The general update the writers above are made of: modifica(a) runs on
  // the record under the mutex, unless the record is broken. When it throws,
  // the exception stops here and the record becomes broken. REQUIRES:
  // modifica is a short change of a few fields: no input, output, sleep or
  // lock of its own.
  template <class F>
  void aggiorna(F&& modifica) noexcept {
    std::unique_lock<std::mutex> g(guardia_, std::defer_lock);
    try {
      g.lock();
      if (rotto_) return;
      modifica(avanzamento_);
    } catch (...) {
      if (g.owns_lock()) rotto_ = true;  // the update may have stopped half way
    }
  }

 private:
  mutable std::mutex guardia_;
  Avanzamento avanzamento_;  // guarded by guardia_
  bool rotto_ = false;       // guarded by guardia_
};

}  // namespace motore::stato
