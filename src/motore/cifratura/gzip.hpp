// The gzip member inside a compressed container.
//
// Writing: deflate at level 6 in one gzip member whose 10-byte header is
// always 1F 8B 08 00 00 00 00 00 00 FF (no name, comment or extra field,
// time 0, extra flags 0, system 255), then the CRC-32 and length trailer.
// cifra_buffer and the upload worker both write through CompressoreGzip, so
// every compressed container has that header.
//
// Reading: one member; the optional header fields (extra field, name,
// comment, header CRC) are accepted and skipped; bytes after the trailer are
// refused; the trailer's CRC-32 and length are checked when the decoder is
// finished.
//
// Each object is used by one thread at a time; movable, not copyable.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "motore/cifratura/cifratura.hpp"
#include "motore/esito.hpp"

namespace motore::cifratura {

// The text of a destination that took no byte, and of bytes past the end of
// the gzip member.
inline constexpr std::string_view TESTO_SCRITTURA_INCOMPLETA = "failed to write whole buffer";

// Writes all of dati into d, repeating short writes. A write that takes no
// byte is a failure with TESTO_SCRITTURA_INCOMPLETA; d's own failures come
// back unchanged.
Esito<void> scrivi_tutto(Destinazione& d, std::string_view dati);

class CompressoreGzip {
 public:
  CompressoreGzip();
  CompressoreGzip(CompressoreGzip&&) noexcept;
  CompressoreGzip& operator=(CompressoreGzip&&) noexcept;
  ~CompressoreGzip();

  // Compresses dati and appends to uscita whatever compressed bytes are ready
  // (possibly none). A failure gives the compressor's text.
  Esito<void> scrivi(std::string_view dati, std::string& uscita);
  // Ends the member and appends its last bytes and the trailer.
  // REQUIRES: called once, after the last scrivi.
  Esito<void> finisci(std::string& uscita);

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
};

// ---- a member made of pieces ---------------------------------------------
//
// A member can be deflated in pieces apart, on several threads: each piece
// is raw deflate primed with the DIZIONARIO_GZIP plain bytes before it (so
// references across the cut still reach back) and ends on a byte boundary
// with the stream left open; INTESTAZIONE_GZIP, the pieces in order, then
// chiudi_membro_in_pezzi make one standard member, whose CRC-32 is the
// pieces' CRC-32s joined by crc32_unisci.

inline constexpr std::size_t DIZIONARIO_GZIP = 32 * 1024;
// The 10-byte header of every member written here.
inline constexpr std::array<char, 10> INTESTAZIONE_GZIP = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};

// One thread's raw deflate at level 6, reused from piece to piece.
class DeflatorePezzi {
 public:
  DeflatorePezzi();
  DeflatorePezzi(DeflatorePezzi&&) noexcept;
  DeflatorePezzi& operator=(DeflatorePezzi&&) noexcept;
  ~DeflatorePezzi();

  // Appends to uscita the raw deflate of dati primed with dizionario (the
  // member's last plain bytes before dati, at most DIZIONARIO_GZIP of them):
  // ended on a byte boundary with the stream open, or, when ultimo, with the
  // stream's final block. A failure gives zlib's text.
  Esito<void> comprimi(std::string_view dizionario, std::string_view dati, bool ultimo, std::string& uscita);

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
};

// The CRC-32 of dati following the CRC-32 crc of the bytes before them
// (0 for none).
uint32_t crc32_di(std::string_view dati, uint32_t crc = 0);
// The CRC-32 of two texts one after the other, from the CRC-32 of each and
// the second's length.
uint32_t crc32_unisci(uint32_t primo, uint32_t secondo, uint64_t lunghezza_secondo);
// Appends the end of a member whose pieces all left the stream open: an
// empty final block, then the trailer (crc, then lunghezza modulo 2^32).
void chiudi_membro_in_pezzi(uint32_t crc, uint64_t lunghezza, std::string& uscita);

// Appends the whole gzip member of dati to uscita. Cannot fail. From 8 MiB
// up the input is compressed in 1 MiB pieces on up to four threads at once
// (the calling one among them): still one member with the header above, a
// few bytes larger than one stream would make.
void comprimi_gzip(std::string_view dati, std::string& uscita);

struct ErroreGzip {
  enum class Tipo : uint8_t {
    DatiNonValidi,  // a malformed member or corrupt deflate data
    Io,             // the destination failed, or bytes came after the member
  };
  Tipo tipo = Tipo::DatiNonValidi;
  std::string testo;
};

class DecompressoreGzip {
 public:
  DecompressoreGzip();
  DecompressoreGzip(DecompressoreGzip&&) noexcept;
  DecompressoreGzip& operator=(DecompressoreGzip&&) noexcept;
  ~DecompressoreGzip();

  // Decodes the next bytes of the member and writes the plain bytes whole
  // into d as they come. After a failure the decoder takes nothing more.
  Esito<void, ErroreGzip> scrivi(std::string_view dati, Destinazione& d);
  // Succeeds when the member is complete and its trailer matches the plain
  // bytes produced (CRC-32 and length modulo 2^32).
  Esito<void, ErroreGzip> finisci();

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
};

}  // namespace motore::cifratura
