// Making and opening containers.

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/gzip.hpp"

namespace motore::cifratura {

namespace {

using Tipo = ErroreContenitore::Tipo;
using EsitoApertura = Esito<void, ErroreContenitore>;

Nonce nonce_casuale() {
  Nonce n{};
  if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1)
    programma_rotto("cifratura: generatore casuale non disponibile");
  return n;
}

Nonce nonce_di(const Intestazione& h) {
  Nonce n{};
  std::copy(h.begin() + 4, h.end(), n.begin());
  return n;
}

// The container's last 16 bytes, kept back while its body is read.
Tag tag_di(const char* p) {
  Tag t{};
  std::memcpy(t.data(), p, t.size());
  return t;
}

// A destination that takes at most `resto` bytes: a write that would pass
// them is refused whole, so nothing beyond the limit is ever written.
class DestinazioneLimitata final : public Destinazione {
 public:
  DestinazioneLimitata(Destinazione& d, std::optional<uint64_t> massimo)
      : d_(d), resto_(massimo.value_or(UINT64_MAX)) {}

  Esito<std::size_t> scrivi(std::string_view dati) override {
    if (dati.size() > resto_) {
      superato_ = true;
      return fallimento(std::string("dati in chiaro oltre la dimensione attesa"));
    }
    auto n = d_.scrivi(dati);
    if (n) resto_ -= std::min<uint64_t>(*n, resto_);
    return n;
  }
  Esito<void> svuota() override { return d_.svuota(); }
  bool superato() const { return superato_; }

 private:
  Destinazione& d_;
  uint64_t resto_;
  bool superato_ = false;
};

// Where the plain bytes of an opening go: through the gzip decoder or
// straight into the destination, never more of them than the limit.
class Uscita {
 public:
  Uscita(bool compresso, Destinazione& d, std::optional<uint64_t> massimo) : d_(d, massimo) {
    if (compresso) gzip_.emplace();
  }

  EsitoApertura passa(std::string_view chiaro) {
    if (gzip_) {
      auto r = gzip_->scrivi(chiaro, d_);
      if (r) return {};
      if (r.errore().tipo == ErroreGzip::Tipo::DatiNonValidi || d_.superato())
        return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
      return fallimento(ErroreContenitore::di_io(std::move(r).errore().testo));
    }
    if (auto r = scrivi_tutto(d_, chiaro); !r) {
      if (d_.superato()) return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
      return fallimento(ErroreContenitore::di_io(std::move(r).errore()));
    }
    return {};
  }

  // After the tag matched: the member must be whole and its trailer right;
  // without gzip the destination is flushed.
  EsitoApertura concludi() {
    if (gzip_) {
      if (!gzip_->finisci()) return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
      return {};
    }
    if (auto r = d_.svuota(); !r) return fallimento(ErroreContenitore::di_io(std::move(r).errore()));
    return {};
  }

 private:
  DestinazioneLimitata d_;
  std::optional<DecompressoreGzip> gzip_;
};

// One read of the source, bounded by the space asked for.
Esito<std::size_t> leggi_da(Fonte& f, char* p, std::size_t n) {
  auto letti = f.leggi(p, n);
  if (letti && *letti > n) programma_rotto("cifratura: la fonte ha dato più byte di quelli chiesti");
  return letti;
}

// The reading buffer of an opening (16 + PEZZO_LETTURA bytes): one per
// thread, kept from one opening to the next, since allocating and zeroing a
// fresh MiB for each of many small objects (a restore) cost more than
// reading them. An opening started from inside another on the same thread
// gets one of its own. The buffer goes with its thread.
class BufferDelFilo {
 public:
  static constexpr std::size_t DIMENSIONE = LUNGHEZZA_TAG + PEZZO_LETTURA;
  BufferDelFilo() {
    if (in_uso_) {
      proprio_ = std::make_unique_for_overwrite<char[]>(DIMENSIONE);
      p_ = proprio_.get();
      return;
    }
    if (!del_filo_) del_filo_ = std::make_unique_for_overwrite<char[]>(DIMENSIONE);
    in_uso_ = true;
    p_ = del_filo_.get();
  }
  ~BufferDelFilo() {
    if (!proprio_) in_uso_ = false;
  }
  BufferDelFilo(const BufferDelFilo&) = delete;
  BufferDelFilo& operator=(const BufferDelFilo&) = delete;
  char* data() { return p_; }

 private:
  static thread_local std::unique_ptr<char[]> del_filo_;
  static thread_local bool in_uso_;
  std::unique_ptr<char[]> proprio_;
  char* p_ = nullptr;
};

thread_local std::unique_ptr<char[]> BufferDelFilo::del_filo_;
thread_local bool BufferDelFilo::in_uso_ = false;

// The streaming opening. The body is read into the buffer, whose first
// bytes hold what was kept back.
EsitoApertura apri(const Chiave& chiave, Fonte& fonte, Destinazione& d, std::optional<uint64_t> massimo) {
  Intestazione h{};
  std::size_t letti = 0;
  while (letti < h.size()) {
    auto n = leggi_da(fonte, reinterpret_cast<char*>(h.data()) + letti, h.size() - letti);
    // Whatever stops the header short, a read error too, means truncated.
    if (!n || *n == 0) return fallimento(ErroreContenitore::di(Tipo::Troncato));
    letti += *n;
  }
  if (std::memcmp(h.data(), MAGIA.data(), MAGIA.size()) != 0)
    return fallimento(ErroreContenitore::di(Tipo::NonContenitore));

  CifratoreFlusso c = CifratoreFlusso::nuovo(chiave, nonce_di(h), h);
  Uscita uscita((h[3] & FLAG_GZIP) != 0, d, massimo);
  BufferDelFilo buf;
  std::size_t tenuti = 0;  // bytes at the start of buf, at most 16 between reads
  for (;;) {
    auto n = leggi_da(fonte, buf.data() + tenuti, PEZZO_LETTURA);
    if (!n) return fallimento(ErroreContenitore::di_io(std::move(n).errore()));
    if (*n == 0) break;
    tenuti += *n;
    if (tenuti <= LUNGHEZZA_TAG) continue;
    std::size_t corpo = tenuti - LUNGHEZZA_TAG;
    c.aggiorna(std::string_view(buf.data(), corpo));
    // More ciphertext than GCM can make: it cannot be authentic.
    if (!c.applica_flusso(std::span<char>(buf.data(), corpo))) {
      return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
    }
    if (auto r = uscita.passa(std::string_view(buf.data(), corpo)); !r) return r;
    std::memmove(buf.data(), buf.data() + corpo, LUNGHEZZA_TAG);
    tenuti = LUNGHEZZA_TAG;
  }
  if (tenuti < LUNGHEZZA_TAG) return fallimento(ErroreContenitore::di(Tipo::Troncato));
  if (!std::move(c).chiudi_e_verifica(tag_di(buf.data())))
    return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
  return uscita.concludi();
}

class DestinazioneMemoria final : public Destinazione {
 public:
  explicit DestinazioneMemoria(std::string& fuori) : fuori_(fuori) {}
  Esito<std::size_t> scrivi(std::string_view dati) override {
    fuori_.append(dati);
    return dati.size();
  }
  Esito<void> svuota() override { return {}; }

 private:
  std::string& fuori_;
};

}  // namespace

Intestazione intestazione(bool compresso, const Nonce& nonce) {
  Intestazione h{};
  std::memcpy(h.data(), MAGIA.data(), MAGIA.size());
  h[3] = compresso ? FLAG_GZIP : 0;
  std::copy(nonce.begin(), nonce.end(), h.begin() + 4);
  return h;
}

ContenitoreNuovo crea_contenitore(const Chiave& chiave, bool compresso) {
  Nonce n = nonce_casuale();
  Intestazione h = intestazione(compresso, n);
  return ContenitoreNuovo{h, CifratoreFlusso::nuovo(chiave, n, h)};
}

namespace dettaglio {

std::string cifra_buffer_con_nonce(const Chiave& chiave, std::string_view dati, const Nonce& nonce) {
  Intestazione h = intestazione(true, nonce);
  std::string fuori(reinterpret_cast<const char*>(h.data()), h.size());
  comprimi_gzip(dati, fuori);
  CifratoreFlusso c = CifratoreFlusso::nuovo(chiave, nonce, h);
  std::span<char> corpo(fuori.data() + h.size(), fuori.size() - h.size());
  if (!c.applica_flusso(corpo)) programma_rotto("cifra_buffer: contenuto oltre il limite di un contenitore");
  c.aggiorna(std::string_view(corpo.data(), corpo.size()));
  Tag t = std::move(c).chiudi();
  fuori.append(reinterpret_cast<const char*>(t.data()), t.size());
  return fuori;
}

}  // namespace dettaglio

std::string cifra_buffer(const Chiave& chiave, std::string_view dati) {
  return dettaglio::cifra_buffer_con_nonce(chiave, dati, nonce_casuale());
}

std::string ErroreContenitore::descrivi() const {
  switch (tipo) {
    case Tipo::NonContenitore:
      return "non è un file Tarvo (intestazione errata)";
    case Tipo::Troncato:
      return "file cifrato troncato";
    case Tipo::VerificaFallita:
      return "verifica fallita: chiave sbagliata o file alterato";
    case Tipo::Io:
      return io;
  }
  return io;
}

Esito<std::string, ErroreContenitore> apri_contenitore(const Chiave& chiave, std::string_view contenitore) {
  if (contenitore.size() < LUNGHEZZA_INTESTAZIONE) return fallimento(ErroreContenitore::di(Tipo::Troncato));
  if (contenitore.substr(0, MAGIA.size()) != MAGIA) return fallimento(ErroreContenitore::di(Tipo::NonContenitore));
  if (contenitore.size() < LUNGHEZZA_INTESTAZIONE + LUNGHEZZA_TAG)
    return fallimento(ErroreContenitore::di(Tipo::Troncato));
  Intestazione h{};
  std::memcpy(h.data(), contenitore.data(), h.size());
  std::string_view corpo = contenitore.substr(h.size(), contenitore.size() - h.size() - LUNGHEZZA_TAG);

  // The whole body is decrypted and its tag checked before a byte of it is
  // inflated: a forged gzip member (a few MiB that inflate to GiB) is
  // refused before it costs any memory.
  CifratoreFlusso c = CifratoreFlusso::nuovo(chiave, nonce_di(h), h);
  std::string chiaro(corpo);
  c.aggiorna(chiaro);
  // More ciphertext than GCM can make: it cannot be authentic.
  if (!c.applica_flusso(chiaro)) return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
  if (!std::move(c).chiudi_e_verifica(tag_di(contenitore.data() + contenitore.size() - LUNGHEZZA_TAG)))
    return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
  if ((h[3] & FLAG_GZIP) == 0) return chiaro;

  std::string fuori;
  DestinazioneMemoria d(fuori);
  Uscita uscita(true, d, std::nullopt);
  if (auto r = uscita.passa(chiaro); !r) return fallimento(std::move(r).errore());
  if (auto r = uscita.concludi(); !r) return fallimento(std::move(r).errore());
  return fuori;
}

Esito<void, ErroreContenitore> apri_flusso(const Chiave& chiave, Fonte& fonte, Destinazione& destinazione,
                                          std::optional<uint64_t> massimo_in_chiaro) {
  return apri(chiave, fonte, destinazione, massimo_in_chiaro);
}

}  // namespace motore::cifratura
