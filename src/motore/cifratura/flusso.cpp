// CifratoreFlusso on OpenSSL's AES-256-GCM.
//
// GCM's two halves (the counter-mode keystream and GHASH over the
// ciphertext) run fused in one EVP call, which is what makes the container as
// fast as plain GCM. The state's two operations therefore meet in that call:
// - a writer's applica_flusso encrypts in place and GHASH absorbs the
//   ciphertext at once; the following aggiorna only accounts for bytes
//   already absorbed;
// - a reader's aggiorna only accounts for the ciphertext it is given; the
//   following applica_flusso absorbs and decrypts it in place.
// The direction is fixed by the first call with a non-empty piece, and the
// context is set up then. The byte counts keep the two operations paired,
// so that the result is the same as the separate steps of GCM would give.

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "motore/cifratura/cifratura.hpp"

namespace motore::cifratura {

namespace {

enum class Direzione : uint8_t { Indecisa, Cifra, Decifra };

const EVP_CIPHER* aes_256_gcm() {
  // Fetched once: an implicit fetch at every container costs a lock.
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (c == nullptr) programma_rotto("cifratura: AES-256-GCM non disponibile in OpenSSL");
  return c;
}

// EVP takes int lengths: pieces go through in slices no longer than this.
constexpr std::size_t FETTA = std::size_t{1} << 30;

std::string testo_esaurito() {
  return "cifratura: il contenuto supera il limite di un contenitore (" + std::to_string(MASSIMO_CARICO) + " byte)";
}

}  // namespace

struct CifratoreFlusso::Stato {
  EVP_CIPHER_CTX* ctx = nullptr;
  Direzione direzione = Direzione::Indecisa;
  bool chiuso = false;
  // Kept only until the context is set up.
  Chiave chiave{};
  Nonce nonce{};
  Intestazione intestazione{};
  uint64_t elaborati = 0;  // bytes through the keystream
  uint64_t assorbiti = 0;  // bytes given to aggiorna

  Stato() = default;
  Stato(const Stato&) = delete;
  Stato& operator=(const Stato&) = delete;
  ~Stato() { EVP_CIPHER_CTX_free(ctx); }

  void decidi(Direzione d) {
    if (direzione == d) return;
    if (direzione != Direzione::Indecisa) {
      programma_rotto("cifratura: uno stato che cifra non può decifrare, né il contrario");
    }
    direzione = d;
    ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) programma_rotto("cifratura: EVP_CIPHER_CTX_new non riuscito");
    int cifra = d == Direzione::Cifra ? 1 : 0;
    if (EVP_CipherInit_ex(ctx, aes_256_gcm(), nullptr, chiave.data(), nonce.data(), cifra) != 1) {
      programma_rotto("cifratura: EVP_CipherInit_ex non riuscito");
    }
    chiave.cancella();  // the context holds its own schedule now
    int n = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &n, intestazione.data(), static_cast<int>(intestazione.size())) != 1) {
      programma_rotto("cifratura: dati aggiuntivi rifiutati");
    }
  }

  void vivo() const {
    if (chiuso) programma_rotto("cifratura: stato già chiuso");
  }

  void trasforma(char* p, std::size_t n) {
    while (n > 0) {
      std::size_t fetta = std::min(n, FETTA);
      auto* b = reinterpret_cast<unsigned char*>(p);
      int fuori = 0;
      if (EVP_CipherUpdate(ctx, b, &fuori, b, static_cast<int>(fetta)) != 1 ||
          static_cast<std::size_t>(fuori) != fetta) {
        programma_rotto("cifratura: EVP_CipherUpdate non riuscito");
      }
      p += fetta;
      n -= fetta;
    }
  }
};

CifratoreFlusso::CifratoreFlusso(std::unique_ptr<Stato> s) : s_(std::move(s)) {}
CifratoreFlusso::CifratoreFlusso(CifratoreFlusso&&) noexcept = default;
CifratoreFlusso& CifratoreFlusso::operator=(CifratoreFlusso&&) noexcept = default;
CifratoreFlusso::~CifratoreFlusso() = default;

CifratoreFlusso CifratoreFlusso::nuovo(const Chiave& chiave, const Nonce& nonce, const Intestazione& intestazione) {
  auto s = std::make_unique<Stato>();
  s->chiave = chiave;
  s->nonce = nonce;
  s->intestazione = intestazione;
  return CifratoreFlusso(std::move(s));
}

Esito<void> CifratoreFlusso::applica_flusso(std::span<char> dati) {
  Stato& s = *s_;
  s.vivo();
  if (dati.empty()) return {};
  if (dati.size() > MASSIMO_CARICO - s.elaborati) return fallimento(testo_esaurito());
  if (s.direzione == Direzione::Indecisa) s.decidi(Direzione::Cifra);
  if (s.direzione == Direzione::Decifra && s.elaborati + dati.size() > s.assorbiti) {
    programma_rotto("cifratura: applica_flusso su byte non ancora dati ad aggiorna");
  }
  s.trasforma(dati.data(), dati.size());
  s.elaborati += dati.size();
  return {};
}

void CifratoreFlusso::aggiorna(std::string_view cifrato) {
  Stato& s = *s_;
  s.vivo();
  if (cifrato.empty()) return;
  if (s.direzione == Direzione::Indecisa) s.decidi(Direzione::Decifra);
  if (s.direzione == Direzione::Cifra && s.assorbiti + cifrato.size() > s.elaborati) {
    programma_rotto("cifratura: aggiorna con byte che applica_flusso non ha cifrato");
  }
  s.assorbiti += cifrato.size();
}

Tag CifratoreFlusso::chiudi() && {
  Stato& s = *s_;
  s.vivo();
  if (s.direzione == Direzione::Decifra) programma_rotto("cifratura: chiudi su uno stato che decifra");
  if (s.assorbiti != s.elaborati) programma_rotto("cifratura: chiudi con byte cifrati non dati ad aggiorna");
  s.decidi(Direzione::Cifra);
  s.chiuso = true;
  int n = 0;
  unsigned char resto[16];
  Tag tag{};
  if (EVP_EncryptFinal_ex(s.ctx, resto, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(s.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    programma_rotto("cifratura: tag non ottenuto");
  }
  return tag;
}

bool CifratoreFlusso::chiudi_e_verifica(const Tag& atteso) && {
  Stato& s = *s_;
  s.vivo();
  if (s.direzione == Direzione::Cifra) programma_rotto("cifratura: verifica su uno stato che cifra");
  if (s.assorbiti != s.elaborati) programma_rotto("cifratura: verifica con byte assorbiti non decifrati");
  s.decidi(Direzione::Decifra);
  s.chiuso = true;
  Tag copia = atteso;
  if (EVP_CIPHER_CTX_ctrl(s.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(copia.size()), copia.data()) != 1) {
    programma_rotto("cifratura: tag atteso rifiutato");
  }
  int n = 0;
  unsigned char resto[16];
  // OpenSSL compares the tags with CRYPTO_memcmp: constant time.
  return EVP_DecryptFinal_ex(s.ctx, resto, &n) == 1;
}

void dettaglio_conta_keystream(CifratoreFlusso& c, uint64_t byte) {
  c.s_->elaborati += byte;
  c.s_->assorbiti += byte;
}

}  // namespace motore::cifratura
