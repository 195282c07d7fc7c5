// Making and opening containers.

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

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

// Where the plain bytes of an opening go: through the gzip decoder or
// straight into the destination.
class Uscita {
 public:
  Uscita(bool compresso, Destinazione& d, bool svuota_alla_fine) : d_(d), svuota_(svuota_alla_fine) {
    if (compresso) gzip_.emplace();
  }

  EsitoApertura passa(std::string_view chiaro) {
    if (gzip_) {
      auto r = gzip_->scrivi(chiaro, d_);
      if (r) return {};
      if (r.errore().tipo == ErroreGzip::Tipo::DatiNonValidi)
        return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
      return fallimento(ErroreContenitore::di_io(std::move(r).errore().testo));
    }
    if (auto r = scrivi_tutto(d_, chiaro); !r) return fallimento(ErroreContenitore::di_io(std::move(r).errore()));
    return {};
  }

  // After the tag matched: the member must be whole and its trailer right;
  // without gzip the destination is flushed.
  EsitoApertura concludi() {
    if (gzip_) {
      if (!gzip_->finisci()) return fallimento(ErroreContenitore::di(Tipo::VerificaFallita));
      return {};
    }
    if (svuota_) {
      if (auto r = d_.svuota(); !r) return fallimento(ErroreContenitore::di_io(std::move(r).errore()));
    }
    return {};
  }

 private:
  Destinazione& d_;
  bool svuota_;
  std::optional<DecompressoreGzip> gzip_;
};

// One read of the source, bounded by the space asked for.
Esito<std::size_t> leggi_da(Fonte& f, char* p, std::size_t n) {
  auto letti = f.leggi(p, n);
  if (letti && *letti > n) programma_rotto("cifratura: la fonte ha dato più byte di quelli chiesti");
  return letti;
}

// The opening, the same for a buffer and a stream. The body is read into a
// buffer of 16 + pezzo bytes whose first bytes hold what was kept back.
EsitoApertura apri(const Chiave& chiave, Fonte& fonte, Destinazione& d, std::size_t pezzo, bool svuota) {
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
  Uscita uscita((h[3] & FLAG_GZIP) != 0, d, svuota);
  std::vector<char> buf(LUNGHEZZA_TAG + pezzo);
  std::size_t tenuti = 0;  // bytes at the start of buf, at most 16 between reads
  for (;;) {
    auto n = leggi_da(fonte, buf.data() + tenuti, pezzo);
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

class FonteMemoria final : public Fonte {
 public:
  explicit FonteMemoria(std::string_view dati) : resto_(dati) {}
  Esito<std::size_t> leggi(char* destinazione, std::size_t n) override {
    n = std::min(n, resto_.size());
    std::memcpy(destinazione, resto_.data(), n);
    resto_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view resto_;
};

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
  std::string chiaro;
  DestinazioneMemoria d(chiaro);
  FonteMemoria f(contenitore);
  std::size_t pezzo = std::clamp<std::size_t>(contenitore.size(), 1, PEZZO_LETTURA);
  if (auto r = apri(chiave, f, d, pezzo, false); !r) return fallimento(std::move(r).errore());
  return chiaro;
}

Esito<void, ErroreContenitore> apri_flusso(const Chiave& chiave, Fonte& fonte, Destinazione& destinazione) {
  return apri(chiave, fonte, destinazione, PEZZO_LETTURA, true);
}

}  // namespace motore::cifratura
