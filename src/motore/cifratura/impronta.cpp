#include "motore/cifratura/impronta.hpp"

#include <openssl/evp.h>

#include "motore/esito.hpp"
#include "motore/testo.hpp"

namespace motore::cifratura {

struct Sha256::Stato {
  EVP_MD_CTX* ctx = nullptr;
  bool chiuso = false;
  Stato() = default;
  Stato(const Stato&) = delete;
  Stato& operator=(const Stato&) = delete;
  ~Stato() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : s_(std::make_unique<Stato>()) {
  s_->ctx = EVP_MD_CTX_new();
  if (s_->ctx == nullptr || EVP_DigestInit_ex(s_->ctx, EVP_sha256(), nullptr) != 1) {
    programma_rotto("cifratura: SHA-256 non disponibile in OpenSSL");
  }
}

Sha256::~Sha256() = default;

void Sha256::aggiungi(std::string_view dati) {
  if (s_->chiuso) programma_rotto("cifratura: SHA-256 già concluso");
  if (dati.empty()) return;
  if (EVP_DigestUpdate(s_->ctx, dati.data(), dati.size()) != 1) programma_rotto("cifratura: EVP_DigestUpdate");
}

std::string Sha256::esadecimale() && {
  if (s_->chiuso) programma_rotto("cifratura: SHA-256 già concluso");
  s_->chiuso = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(s_->ctx, digest, &n) != 1 || n != 32) programma_rotto("cifratura: EVP_DigestFinal_ex");
  return testo::esadecimale(std::string_view(reinterpret_cast<const char*>(digest), n));
}

}  // namespace motore::cifratura
