// The encrypted container: how every stored object of Tarvo is sealed.
//
// A container is a 16-byte header (the magic "TV1", a flag byte whose bit 0
// says that the payload is one gzip member, a 12-byte nonce), the
// AES-256-GCM ciphertext of the payload with the header as additional
// authenticated data, and the 16-byte tag. It is standard GCM with a 96-bit
// nonce: any AES-256-GCM implementation given the key, bytes 4-15 as nonce and
// bytes 0-15 as additional data makes and accepts the same bytes.
//
// Three ways in: cifra_buffer / apri_contenitore for small objects held in
// memory (the manifest, the key check value); crea_contenitore with a
// CifratoreFlusso for writers that seal large files piece by piece; and
// apri_flusso, which opens a container read from a stream with bounded
// memory.
//
// Threading: there is no shared state. Each container has its own
// CifratoreFlusso, used by one thread at a time; every function here may run
// on any number of threads at once. Nonces come from OpenSSL's generator,
// which keeps one instance per thread and is seeded from the system.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "motore/esito.hpp"
#include "motore/segreto.hpp"

namespace motore::cifratura {

// The 32-byte key of a bucket and prefix; wiped when dropped.
using Chiave = ByteSegreti<32>;
using Nonce = std::array<uint8_t, 12>;
using Intestazione = std::array<uint8_t, 16>;
using Tag = std::array<uint8_t, 16>;

inline constexpr std::string_view MAGIA = "TV1";
inline constexpr uint8_t FLAG_GZIP = 0x01;
inline constexpr std::size_t LUNGHEZZA_INTESTAZIONE = 16;
inline constexpr std::size_t LUNGHEZZA_TAG = 16;

// The largest payload one container can carry: GCM allows 2^32 - 2 keystream
// blocks after the one that masks the tag (OpenSSL refuses the next one).
inline constexpr uint64_t MASSIMO_CARICO = ((uint64_t{1} << 32) - 2) * 16;

// Reads at most this many bytes at a time when opening a container.
inline constexpr std::size_t PEZZO_LETTURA = 1024 * 1024;

// The header of a new container: the magic, flag byte 1 or 0, the nonce.
Intestazione intestazione(bool compresso, const Nonce& nonce);

// The running AES-256-GCM state of one container.
//
// A writer calls applica_flusso on each piece of payload (encrypting it in
// place), then aggiorna with the resulting ciphertext, and at the end chiudi
// for the tag. A reader calls aggiorna on each piece of ciphertext first,
// then applica_flusso (decrypting it in place), and at the end
// chiudi_e_verifica with the tag found in the container. Pieces may have any
// length, 0 included; the result is the same as for the whole payload at
// once. The first call with a non-empty piece fixes the direction: the state
// runs one OpenSSL GCM context that encrypts and absorbs (writer) or absorbs
// and decrypts (reader) in one pass, so aggiorna must be given exactly the
// bytes that applica_flusso turns into or out of ciphertext.
//
// Owned by one thread at a time; movable, not copyable; never reused for a
// second container.
class CifratoreFlusso {
 public:
  // A state for the container whose nonce and header are given (the header
  // is absorbed as the additional data). Used by crea_contenitore and by
  // every reader with the nonce and header read from the container.
  static CifratoreFlusso nuovo(const Chiave& chiave, const Nonce& nonce, const Intestazione& intestazione);

  CifratoreFlusso(CifratoreFlusso&&) noexcept;
  CifratoreFlusso& operator=(CifratoreFlusso&&) noexcept;
  CifratoreFlusso(const CifratoreFlusso&) = delete;
  CifratoreFlusso& operator=(const CifratoreFlusso&) = delete;
  ~CifratoreFlusso();

  // XORs the next keystream bytes into dati, continuing where the previous
  // call stopped: encrypts a writer's payload, decrypts a reader's
  // ciphertext. Fails, leaving dati as it was, when the container's payload
  // would pass MASSIMO_CARICO.
  // REQUIRES (reader): the bytes were given to aggiorna already.
  Esito<void> applica_flusso(std::span<char> dati);

  // Absorbs ciphertext into the authentication state; any length, 0 too.
  // REQUIRES (writer): the bytes are ciphertext applica_flusso produced and
  // aggiorna has not seen yet, in order.
  void aggiorna(std::string_view cifrato);

  // Ends a writer's state and gives the container's tag.
  // REQUIRES: every byte given to applica_flusso was given to aggiorna; the
  // state did not decrypt.
  Tag chiudi() &&;

  // Ends a reader's state: whether the tag computed over the ciphertext
  // equals atteso, compared in time that does not depend on where they
  // differ.
  // REQUIRES: every byte given to aggiorna was given to applica_flusso; the
  // state did not encrypt.
  bool chiudi_e_verifica(const Tag& atteso) &&;

 private:
  struct Stato;
  explicit CifratoreFlusso(std::unique_ptr<Stato> s);
  friend void dettaglio_conta_keystream(CifratoreFlusso& c, uint64_t byte);
  std::unique_ptr<Stato> s_;
};

// Tests only: counts byte as if they had gone through the keystream, without
// touching the cipher (to reach the payload limit without 64 GiB of work).
void dettaglio_conta_keystream(CifratoreFlusso& c, uint64_t byte);

// A new container: its header (to be written first) and the state set up for
// it, with a fresh random nonce. Cannot fail.
struct ContenitoreNuovo {
  Intestazione intestazione;
  CifratoreFlusso cifratore;
};
ContenitoreNuovo crea_contenitore(const Chiave& chiave, bool compresso);

// The whole container of dati, always gzip-compressed (flag bit 0 set).
// Cannot fail. For small objects: everything is held in memory.
std::string cifra_buffer(const Chiave& chiave, std::string_view dati);

// Why a container does not open.
struct ErroreContenitore {
  enum class Tipo : uint8_t {
    NonContenitore,   // the first three bytes are not the magic
    Troncato,         // no whole header, or no whole tag after it
    VerificaFallita,  // the tag differs, or the gzip member is not valid
    Io,               // reading the source or passing the plain data on failed
  };
  Tipo tipo = Tipo::VerificaFallita;
  std::string io;  // Io: the failure's own text

  static ErroreContenitore di(Tipo t) { return ErroreContenitore{t, {}}; }
  static ErroreContenitore di_io(std::string testo) { return ErroreContenitore{Tipo::Io, std::move(testo)}; }

  // "non è un file Tarvo (intestazione errata)", "file cifrato troncato",
  // "verifica fallita: chiave sbagliata o file alterato", or the carried text.
  std::string descrivi() const;
};

// The plain data of a container held in memory (gunzipped when flag bit 0 is
// set), or why it does not open. Never returns unauthenticated data, and
// inflates nothing before the tag over the whole body matched: a forged
// member cannot make it inflate more than what the key sealed. So a wrong
// tag is VerificaFallita whatever the gzip member holds; only an authentic
// member can fail as gzip (VerificaFallita) or with bytes after its end (Io,
// "failed to write whole buffer"). Holds the container, its payload and the
// plain data in memory: for small objects.
Esito<std::string, ErroreContenitore> apri_contenitore(const Chiave& chiave, std::string_view contenitore);

// Where apri_flusso reads a container from (a download's body).
class Fonte {
 public:
  virtual ~Fonte() = default;
  // Up to n bytes into destinazione, how many were read; 0 at the end. A
  // failure gives its text.
  virtual Esito<std::size_t> leggi(char* destinazione, std::size_t n) = 0;
};

// Where apri_flusso writes the plain data (a temporary file).
class Destinazione {
 public:
  virtual ~Destinazione() = default;
  // Writes some of dati and says how many bytes it took (0: it can take no
  // more). A failure gives its text.
  virtual Esito<std::size_t> scrivi(std::string_view dati) = 0;
  // Hands what it holds to its own destination.
  virtual Esito<void> svuota() = 0;
};

// Opens a container read from fonte and writes its plain data into
// destinazione (through a gzip decoder when flag bit 0 is set). Reads at most
// PEZZO_LETTURA bytes at a time and always holds the last 16 back, so the
// plain data reaches destinazione BEFORE the tag is verified: the caller must
// treat what was written as untrusted until the result is success (write to
// a temporary file and keep it only then). Memory does not depend on the
// size of the object. On the path without gzip, destinazione is flushed at
// the end.
//
// massimo_in_chiaro, when given, is the most plain data the caller expects
// (the size its record gives the object): a write that would take the
// output past it is not made and the opening ends at once with
// VerificaFallita, since an object that does not match its record was
// altered or is not the one recorded. So a forged gzip member (a few MiB
// that inflate to GiB) never puts more than that into destinazione. Less
// plain data than the limit is not refused here.
Esito<void, ErroreContenitore> apri_flusso(const Chiave& chiave, Fonte& fonte, Destinazione& destinazione,
                                          std::optional<uint64_t> massimo_in_chiaro = std::nullopt);

namespace dettaglio {
// cifra_buffer with a given nonce (known-answer tests).
std::string cifra_buffer_con_nonce(const Chiave& chiave, std::string_view dati, const Nonce& nonce);
}  // namespace dettaglio

}  // namespace motore::cifratura
