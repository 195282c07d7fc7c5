#include "motore/cifratura/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace motore::cifratura {

namespace {

constexpr int LIVELLO = 6;
constexpr int FINESTRA_GZIP = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int FINESTRA_GREZZA = -15;    // 32 KiB window, no wrapper
constexpr int MEMORIA = 8;
constexpr std::size_t BLOCCO_USCITA = 64 * 1024;

// zlib counts in uInt: feed it at most this much at a time.
constexpr std::size_t MASSIMO_ZLIB = UINT_MAX / 2;

std::string testo_zlib(const z_stream& z, int rc) {
  if (z.msg != nullptr) return z.msg;
  return std::string(zError(rc));
}

unsigned char* byte_in(std::string_view s) {
  // zlib takes a non-const pointer but never writes through next_in.
  return reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()));
}

}  // namespace

Esito<void> scrivi_tutto(Destinazione& d, std::string_view dati) {
  while (!dati.empty()) {
    auto n = d.scrivi(dati);
    if (!n) return fallimento(std::move(n).errore());
    if (*n == 0) return fallimento(std::string(TESTO_SCRITTURA_INCOMPLETA));
    dati.remove_prefix(std::min(*n, dati.size()));
  }
  return {};
}

// ---- compressor ---------------------------------------------------------

struct CompressoreGzip::Stato {
  // zlib keeps pointers to both: they must not move while it works.
  z_stream z{};
  gz_header intestazione{};
  Stato() {
    if (deflateInit2(&z, LIVELLO, Z_DEFLATED, FINESTRA_GZIP, MEMORIA, Z_DEFAULT_STRATEGY) != Z_OK) {
      programma_rotto("gzip: deflateInit2 non riuscito");
    }
    intestazione.time = 0;
    intestazione.os = 255;
    intestazione.xflags = 0;
    if (deflateSetHeader(&z, &intestazione) != Z_OK) programma_rotto("gzip: deflateSetHeader non riuscito");
  }
  ~Stato() { deflateEnd(&z); }
  Stato(const Stato&) = delete;
  Stato& operator=(const Stato&) = delete;

  // Runs deflate over dati with the given flush mode, appending the output.
  Esito<void> esegui(std::string_view dati, int modo, std::string& uscita) {
    do {
      std::size_t parte = std::min(dati.size(), MASSIMO_ZLIB);
      z.next_in = byte_in(dati);
      z.avail_in = static_cast<uInt>(parte);
      int modo_parte = parte == dati.size() ? modo : Z_NO_FLUSH;
      for (;;) {
        std::size_t prima = uscita.size();
        std::size_t spazio = std::max<std::size_t>(BLOCCO_USCITA, deflateBound(&z, z.avail_in));
        spazio = std::min(spazio, MASSIMO_ZLIB);
        uscita.resize(prima + spazio);
        z.next_out = reinterpret_cast<unsigned char*>(uscita.data() + prima);
        z.avail_out = static_cast<uInt>(spazio);
        int rc = deflate(&z, modo_parte);
        uscita.resize(prima + (spazio - z.avail_out));
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return fallimento(testo_zlib(z, rc));
        // Done with this input once deflate left output room unused.
        if (z.avail_in == 0 && z.avail_out != 0 && modo_parte != Z_FINISH) break;
      }
      dati.remove_prefix(parte);
    } while (!dati.empty());
    return {};
  }
};

CompressoreGzip::CompressoreGzip() : s_(std::make_unique<Stato>()) {}
CompressoreGzip::CompressoreGzip(CompressoreGzip&&) noexcept = default;
CompressoreGzip& CompressoreGzip::operator=(CompressoreGzip&&) noexcept = default;
CompressoreGzip::~CompressoreGzip() = default;

Esito<void> CompressoreGzip::scrivi(std::string_view dati, std::string& uscita) {
  if (dati.empty()) return {};
  return s_->esegui(dati, Z_NO_FLUSH, uscita);
}

Esito<void> CompressoreGzip::finisci(std::string& uscita) { return s_->esegui({}, Z_FINISH, uscita); }

// ---- a member made of pieces -------------------------------------------

namespace {
// What a piece's output grows by: pages are touched only as deflate fills
// them, so a piece that shrinks well keeps little memory.
constexpr std::size_t CRESCITA_PEZZO = 64 * 1024;
}  // namespace

struct DeflatorePezzi::Stato {
  z_stream z{};
  Stato() {
    if (deflateInit2(&z, LIVELLO, Z_DEFLATED, FINESTRA_GREZZA, MEMORIA, Z_DEFAULT_STRATEGY) != Z_OK) {
      programma_rotto("gzip: deflateInit2 non riuscito");
    }
  }
  ~Stato() { deflateEnd(&z); }
  Stato(const Stato&) = delete;
  Stato& operator=(const Stato&) = delete;
};

DeflatorePezzi::DeflatorePezzi() : s_(std::make_unique<Stato>()) {}
DeflatorePezzi::DeflatorePezzi(DeflatorePezzi&&) noexcept = default;
DeflatorePezzi& DeflatorePezzi::operator=(DeflatorePezzi&&) noexcept = default;
DeflatorePezzi::~DeflatorePezzi() = default;

Esito<void> DeflatorePezzi::comprimi(std::string_view dizionario, std::string_view dati, bool ultimo,
                                     std::string& uscita) {
  z_stream& z = s_->z;
  if (int rc = deflateReset(&z); rc != Z_OK) return fallimento(testo_zlib(z, rc));
  if (dizionario.size() > DIZIONARIO_GZIP) dizionario.remove_prefix(dizionario.size() - DIZIONARIO_GZIP);
  if (!dizionario.empty()) {
    int rc = deflateSetDictionary(&z, byte_in(dizionario), static_cast<uInt>(dizionario.size()));
    if (rc != Z_OK) return fallimento(testo_zlib(z, rc));
  }
  do {
    std::size_t parte = std::min(dati.size(), MASSIMO_ZLIB);
    z.next_in = byte_in(dati);
    z.avail_in = static_cast<uInt>(parte);
    int modo = parte < dati.size() ? Z_NO_FLUSH : ultimo ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      std::size_t prima = uscita.size();
      uscita.resize(prima + CRESCITA_PEZZO);
      z.next_out = reinterpret_cast<unsigned char*>(uscita.data() + prima);
      z.avail_out = static_cast<uInt>(CRESCITA_PEZZO);
      int rc = deflate(&z, modo);
      uscita.resize(prima + (CRESCITA_PEZZO - z.avail_out));
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fallimento(testo_zlib(z, rc));
      // Done with this input once deflate left output room unused.
      if (z.avail_in == 0 && z.avail_out != 0 && modo != Z_FINISH) break;
    }
    dati.remove_prefix(parte);
  } while (!dati.empty());
  return {};
}

uint32_t crc32_di(std::string_view dati, uint32_t crc) {
  uLong c = crc;
  while (!dati.empty()) {
    std::size_t parte = std::min(dati.size(), MASSIMO_ZLIB);
    c = crc32(c, byte_in(dati), static_cast<uInt>(parte));
    dati.remove_prefix(parte);
  }
  return static_cast<uint32_t>(c);
}

uint32_t crc32_unisci(uint32_t primo, uint32_t secondo, uint64_t lunghezza_secondo) {
  return static_cast<uint32_t>(crc32_combine(primo, secondo, static_cast<z_off_t>(lunghezza_secondo)));
}

void chiudi_membro_in_pezzi(uint32_t crc, uint64_t lunghezza, std::string& uscita) {
  // A final block with fixed codes and nothing in it but its end: 10 bits,
  // on the byte boundary where the last piece left the stream.
  uscita.push_back('\x03');
  uscita.push_back('\x00');
  for (uint32_t v : {crc, static_cast<uint32_t>(lunghezza)}) {
    for (int b = 0; b < 4; ++b) uscita.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  }
}

namespace {

// Large inputs are compressed in pieces on several threads, as pigz does,
// the last piece ending the stream.
constexpr std::size_t PEZZO_PARALLELO = std::size_t{1} << 20;
constexpr std::size_t SOGLIA_PARALLELA = 8 * PEZZO_PARALLELO;
constexpr unsigned FILI_MASSIMI = 4;

struct PezzoCompresso {
  std::string byte;
  uint32_t crc = 0;
};

void comprimi_in_parallelo(std::string_view dati, std::string& uscita) {
  std::size_t n = (dati.size() + PEZZO_PARALLELO - 1) / PEZZO_PARALLELO;
  std::vector<PezzoCompresso> pezzi(n);
  std::atomic<std::size_t> prossimo{0};
  auto lavora = [&] {
    DeflatorePezzi deflatore;
    for (std::size_t i; (i = prossimo++) < n;) {
      std::size_t inizio = i * PEZZO_PARALLELO;
      std::size_t da = inizio >= DIZIONARIO_GZIP ? inizio - DIZIONARIO_GZIP : 0;
      std::string_view pezzo = dati.substr(inizio, PEZZO_PARALLELO);
      if (auto r = deflatore.comprimi(dati.substr(da, inizio - da), pezzo, i + 1 == n, pezzi[i].byte); !r) {
        programma_rotto("gzip: " + r.errore());
      }
      pezzi[i].crc = crc32_di(pezzo);
    }
  };
  unsigned fili = std::min<unsigned>(FILI_MASSIMI, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> altri;
  for (unsigned i = 1; i < fili; ++i) {
    try {
      altri.emplace_back(lavora);
    } catch (const std::system_error&) {
      break;  // fewer threads: the pieces are shared among those there are
    }
  }
  lavora();
  for (std::thread& t : altri) t.join();

  uscita.append(INTESTAZIONE_GZIP.data(), INTESTAZIONE_GZIP.size());
  uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    uscita += pezzi[i].byte;
    std::size_t lunghezza = std::min(PEZZO_PARALLELO, dati.size() - i * PEZZO_PARALLELO);
    crc = crc32_unisci(crc, pezzi[i].crc, lunghezza);
  }
  for (uint32_t v : {crc, static_cast<uint32_t>(dati.size())}) {
    for (int b = 0; b < 4; ++b) uscita.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  }
}

}  // namespace

void comprimi_gzip(std::string_view dati, std::string& uscita) {
  if (dati.size() >= SOGLIA_PARALLELA) {
    comprimi_in_parallelo(dati, uscita);
    return;
  }
  CompressoreGzip c;
  if (auto r = c.scrivi(dati, uscita); !r) programma_rotto("gzip: " + r.errore());
  if (auto r = c.finisci(uscita); !r) programma_rotto("gzip: " + r.errore());
}

// ---- decoder ------------------------------------------------------------

namespace {

constexpr uint8_t FHCRC = 0x02;
constexpr uint8_t FEXTRA = 0x04;
constexpr uint8_t FNAME = 0x08;
constexpr uint8_t FCOMMENT = 0x10;
constexpr uint8_t FLAG_RISERVATI = 0xE0;

// Where the decoder is in the member.
enum class Fase : uint8_t {
  Fisso,            // the 10 fixed header bytes
  LunghezzaExtra,   // XLEN, 2 bytes
  Extra,            // XLEN bytes
  Nome,             // up to a zero byte
  Commento,         // up to a zero byte
  CrcIntestazione,  // 2 bytes
  Corpo,            // raw deflate data
  Coda,             // CRC-32 and length, 8 bytes
  Finito,           // the member is complete
  Rotto,            // a failure was reported
};

ErroreGzip non_valido(std::string testo) { return ErroreGzip{ErroreGzip::Tipo::DatiNonValidi, std::move(testo)}; }
ErroreGzip di_io(std::string testo) { return ErroreGzip{ErroreGzip::Tipo::Io, std::move(testo)}; }

uint32_t piccolo_endian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

struct DecompressoreGzip::Stato {
  z_stream z{};
  Fase fase = Fase::Fisso;
  uint8_t flag = 0;
  std::array<uint8_t, 10> fisso{};
  std::size_t raccolti = 0;    // bytes of the current fixed-size field gathered
  std::size_t da_saltare = 0;  // Extra: bytes left
  uint32_t crc = 0;            // of the plain bytes produced
  uint32_t lunghezza = 0;      // of the plain bytes produced, modulo 2^32
  std::array<unsigned char, BLOCCO_USCITA> uscita{};

  Stato() {
    crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    if (inflateInit2(&z, FINESTRA_GREZZA) != Z_OK) programma_rotto("gzip: inflateInit2 non riuscito");
  }
  ~Stato() { inflateEnd(&z); }
  Stato(const Stato&) = delete;
  Stato& operator=(const Stato&) = delete;

  // Gathers bytes of a fixed-size field into fisso; true once it is whole.
  bool raccogli(std::string_view& dati, std::size_t quanti) {
    std::size_t n = std::min(quanti - raccolti, dati.size());
    std::memcpy(fisso.data() + raccolti, dati.data(), n);
    raccolti += n;
    dati.remove_prefix(n);
    if (raccolti < quanti) return false;
    raccolti = 0;
    return true;
  }

  // The field that follows the one just read, by the header flags.
  Fase dopo(Fase f) const {
    switch (f) {
      case Fase::Fisso:
        if (flag & FEXTRA) return Fase::LunghezzaExtra;
        [[fallthrough]];
      case Fase::Extra:
        if (flag & FNAME) return Fase::Nome;
        [[fallthrough]];
      case Fase::Nome:
        if (flag & FCOMMENT) return Fase::Commento;
        [[fallthrough]];
      case Fase::Commento:
        if (flag & FHCRC) return Fase::CrcIntestazione;
        [[fallthrough]];
      default:
        return Fase::Corpo;
    }
  }

  // One step of the header; consumes some of dati.
  Esito<void, ErroreGzip> intestazione(std::string_view& dati) {
    switch (fase) {
      case Fase::Fisso:
        if (!raccogli(dati, 10)) return {};
        if (fisso[0] != 0x1F || fisso[1] != 0x8B) return fallimento(non_valido("invalid gzip header"));
        if (fisso[2] != 8) return fallimento(non_valido("unknown compression method"));
        flag = fisso[3];
        if (flag & FLAG_RISERVATI) return fallimento(non_valido("unknown header flags set"));
        fase = dopo(Fase::Fisso);
        return {};
      case Fase::LunghezzaExtra:
        if (!raccogli(dati, 2)) return {};
        da_saltare = std::size_t{fisso[0]} | (std::size_t{fisso[1]} << 8);
        fase = Fase::Extra;
        return {};
      case Fase::Extra: {
        std::size_t n = std::min(da_saltare, dati.size());
        dati.remove_prefix(n);
        da_saltare -= n;
        if (da_saltare == 0) fase = dopo(Fase::Extra);
        return {};
      }
      case Fase::Nome:
      case Fase::Commento: {
        std::size_t zero = dati.find('\0');
        if (zero == std::string_view::npos) {
          dati = {};
          return {};
        }
        dati.remove_prefix(zero + 1);
        fase = dopo(fase);
        return {};
      }
      case Fase::CrcIntestazione:
        // Accepted and skipped.
        if (raccogli(dati, 2)) fase = Fase::Corpo;
        return {};
      default:
        programma_rotto("gzip: fase di intestazione errata");
    }
  }

  // Inflates some of dati, writing the output; consumes what inflate took.
  Esito<void, ErroreGzip> corpo(std::string_view& dati, Destinazione& d) {
    std::size_t parte = std::min(dati.size(), MASSIMO_ZLIB);
    z.next_in = byte_in(dati);
    z.avail_in = static_cast<uInt>(parte);
    for (;;) {
      z.next_out = uscita.data();
      z.avail_out = static_cast<uInt>(uscita.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t prodotti = uscita.size() - z.avail_out;
      if (prodotti > 0) {
        crc = static_cast<uint32_t>(crc32(crc, uscita.data(), static_cast<uInt>(prodotti)));
        lunghezza += static_cast<uint32_t>(prodotti);
        std::string_view pezzo(reinterpret_cast<const char*>(uscita.data()), prodotti);
        if (auto r = scrivi_tutto(d, pezzo); !r) return fallimento(di_io(std::move(r).errore()));
      }
      if (rc == Z_STREAM_END) {
        fase = Fase::Coda;
        break;
      }
      if (rc == Z_DATA_ERROR) return fallimento(non_valido(testo_zlib(z, rc)));
      if (rc != Z_OK && rc != Z_BUF_ERROR) return fallimento(di_io(testo_zlib(z, rc)));
      // inflate may hold more output when it filled the buffer.
      if (z.avail_out != 0 && (z.avail_in == 0 || rc == Z_BUF_ERROR)) break;
    }
    std::size_t presi = parte - z.avail_in;
    if (presi == 0 && fase == Fase::Corpo) return fallimento(non_valido("gzip: decoder made no progress"));
    dati.remove_prefix(presi);
    return {};
  }
};

DecompressoreGzip::DecompressoreGzip() : s_(std::make_unique<Stato>()) {}
DecompressoreGzip::DecompressoreGzip(DecompressoreGzip&&) noexcept = default;
DecompressoreGzip& DecompressoreGzip::operator=(DecompressoreGzip&&) noexcept = default;
DecompressoreGzip::~DecompressoreGzip() = default;

Esito<void, ErroreGzip> DecompressoreGzip::scrivi(std::string_view dati, Destinazione& d) {
  Stato& s = *s_;
  while (!dati.empty()) {
    Esito<void, ErroreGzip> r;
    switch (s.fase) {
      case Fase::Rotto:
        return fallimento(di_io("gzip: decoder already failed"));
      case Fase::Finito:
        // The member is complete: a decoder past its end takes no more.
        s.fase = Fase::Rotto;
        return fallimento(di_io(std::string(TESTO_SCRITTURA_INCOMPLETA)));
      case Fase::Corpo:
        r = s.corpo(dati, d);
        break;
      case Fase::Coda:
        if (s.raccogli(dati, 8)) s.fase = Fase::Finito;
        break;
      default:
        r = s.intestazione(dati);
        break;
    }
    if (!r) {
      s.fase = Fase::Rotto;
      return r;
    }
  }
  return {};
}

Esito<void, ErroreGzip> DecompressoreGzip::finisci() {
  Stato& s = *s_;
  if (s.fase != Fase::Finito) return fallimento(non_valido("gzip: member incomplete"));
  if (piccolo_endian(s.fisso.data()) != s.crc || piccolo_endian(s.fisso.data() + 4) != s.lunghezza) {
    return fallimento(non_valido("corrupt gzip stream does not have a matching checksum"));
  }
  return {};
}

}  // namespace motore::cifratura
