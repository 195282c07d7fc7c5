// The run's compression workers: the gzip member of a large compressed file
// deflated in pieces on several cores.
//
// One SquadraCompressione serves a whole backup: every upload thread of
// every source hands it the pieces of its large compressed files. Its
// workers start at the first piece, run at the system's background priority
// (as the upload threads do), and take pieces from one queue in the order
// they came, whatever file they belong to. A file's upload thread reads its
// content straight into the pieces it holds (MembroInPezzi), queues each,
// and takes their compressed bytes back in the file's order, for the cipher
// and the parts. Each piece is raw deflate primed with the 32 KiB of plain
// bytes before it, so the pieces in order make one standard gzip member
// (the header and trailer of cifratura::CompressoreGzip, one CRC-32).
//
// Bounds: one file holds at most `pezzi_per_file` pieces at once, and all
// files together at most `pezzi_in_tutto`; a piece is `pezzo` plain bytes,
// 32 KiB of dictionary and the piece's output (about as large as the piece
// at most). Memory does not grow with the size of the files nor with their
// number.
//
// No wait lasts forever: a worker never waits for a file (a piece is plain
// computation); a file that holds pieces waits only for its own oldest one;
// only a file that holds none waits for a piece to be given back, and the
// pieces given back go to such files first, in the order they began to
// wait. So every piece held comes back in bounded time. With no worker at
// all (the system gave no thread), a file compresses its oldest piece itself.
//
// Threading: SquadraCompressione may be used from any number of threads at
// once; a MembroInPezzi belongs to one thread.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "motore/esito.hpp"

namespace motore::salvataggio {

// The plain bytes of one piece, unless the limits say otherwise, and the
// most a piece may hold (the most a file is read at once).
// Small enough that one slow piece holds its file back little (a file's
// output leaves in order), large enough that priming each with the 32 KiB
// before it costs little.
inline constexpr std::size_t PEZZO_COMPRESSIONE = 256 * 1024;
inline constexpr std::size_t PEZZO_MASSIMO = 1024 * 1024;

// The deflate of one piece, as a worker runs it: each worker (and a file
// that compresses a piece itself) has its own.
class CompressorePezzi {
 public:
  virtual ~CompressorePezzi() = default;
  // Appends to uscita the raw deflate of dati primed with dizionario (the
  // member's last plain bytes before dati, at most 32 KiB), ended on a byte
  // boundary with the stream open. A failure's text becomes the message of
  // the file the piece belongs to.
  virtual Esito<void> comprimi(std::string_view dizionario, std::string_view dati, std::string& uscita) = 0;
};

// Makes the compressor of one worker; called on that worker's thread.
using FabbricaCompressori = std::function<std::unique_ptr<CompressorePezzi>()>;

// zlib's raw deflate at level 6 (cifratura::DeflatorePezzi).
std::unique_ptr<CompressorePezzi> compressore_zlib();

struct LimitiSquadra {
  unsigned lavoratori = 1;      // worker threads (0: each file compresses its own pieces)
  unsigned pezzi_per_file = 1;  // pieces one file holds at most
  unsigned pezzi_in_tutto = 1;  // pieces all files together hold at most
  std::size_t pezzo = PEZZO_COMPRESSIONE;  // plain bytes of a piece, 1 to PEZZO_MASSIMO
};

// The limits for this machine: a worker per core (at most 32); a file may
// hold two pieces per worker and four more, so that it keeps them all busy
// while a slow piece holds its output back; the run twice that.
LimitiSquadra limiti_per_questa_macchina();

namespace dettaglio {
struct StatoSquadra;
struct StatoMembro;
}  // namespace dettaglio

class SquadraCompressione {
 public:
  // Limits below 1 are raised to 1; pezzi_per_file is at most
  // pezzi_in_tutto, pezzo at most PEZZO_MASSIMO. No thread starts before
  // the first piece is queued.
  explicit SquadraCompressione(LimitiSquadra limiti = limiti_per_questa_macchina(),
                               FabbricaCompressori fabbrica = compressore_zlib);
  // Stops and joins the workers. REQUIRES: no MembroInPezzi of it is alive.
  ~SquadraCompressione();
  SquadraCompressione(const SquadraCompressione&) = delete;
  SquadraCompressione& operator=(const SquadraCompressione&) = delete;

  const LimitiSquadra& limiti() const;
  // Pieces held by files or being compressed now, and the most held at
  // once since the squadra was made.
  unsigned pezzi_in_uso() const;
  unsigned picco_pezzi() const;
  // Worker threads started so far.
  unsigned lavoratori_avviati() const;

 private:
  friend class MembroInPezzi;
  std::unique_ptr<dettaglio::StatoSquadra> s_;
};

// The gzip member of one file, compressed on a squadra as it is read.
//
//   MembroInPezzi m(squadra);
//   for each read: spazio() -> read into it -> affida(n)
//   finisci()
//
// Every call may hand compressed bytes of the member to consegna, in order
// (the 10-byte header first, the trailer last); a failure of consegna is
// returned as it is, and the member takes no more. A piece whose compressor
// failed fails the call that reaches it with the compressor's text.
class MembroInPezzi {
 public:
  using Consegna = std::function<Esito<void>(std::string_view compressi)>;

  explicit MembroInPezzi(SquadraCompressione& squadra);
  // Gives back every piece it holds: those not started at once, those being
  // compressed as soon as their worker is done with them.
  ~MembroInPezzi();
  MembroInPezzi(const MembroInPezzi&) = delete;
  MembroInPezzi& operator=(const MembroInPezzi&) = delete;

  // Room for the next piece's plain bytes (the squadra's pezzo of them). May
  // wait for a piece (see the header), handing finished ones to consegna
  // meanwhile. REQUIRES: no room given out since the last affida.
  Esito<std::span<char>> spazio(const Consegna& consegna);
  // Queues the first n bytes of the room as the next piece (n > 0), then
  // hands to consegna the pieces already finished, without waiting.
  Esito<void> affida(std::size_t n, const Consegna& consegna);
  // Waits for every piece, hands the rest of the member to consegna and
  // ends it. Room given out and not queued is given back.
  Esito<void> finisci(const Consegna& consegna);

 private:
  std::unique_ptr<dettaglio::StatoMembro> s_;
};

}  // namespace motore::salvataggio
