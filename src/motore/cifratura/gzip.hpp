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
