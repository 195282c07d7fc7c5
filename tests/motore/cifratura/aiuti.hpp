// Helpers of the container tests: one-shot GCM through plain EVP (the
// reference the container must agree with), hex texts, scripted streams.

#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "motore/cifratura/cifratura.hpp"

namespace motore::cifratura::prove_cifratura {

inline Chiave chiave_fissa() {
  Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

inline Nonce nonce_fisso() {
  Nonce n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<uint8_t>(0xA0 + i);
  return n;
}

inline std::string esadecimale(std::string_view b) {
  static const char* cifre = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += cifre[c >> 4];
    s += cifre[c & 15];
  }
  return s;
}

inline std::string da_esadecimale(std::string_view h) {
  std::string b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return b;
}

inline std::string come_testo(const Intestazione& h) {
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// Standard AES-256-GCM in one call: header || ciphertext || tag, the header
// as additional data, nonce = bytes 4-15 of the header.
inline std::string gcm_intero(const Chiave& k, const Intestazione& h, std::string_view chiaro) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string fuori = come_testo(h);
  fuori.resize(h.size() + chiaro.size() + 16);
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.data(), h.data() + 4);
  EVP_EncryptUpdate(ctx, nullptr, &n, h.data(), 16);
  auto* p = reinterpret_cast<unsigned char*>(fuori.data() + 16);
  EVP_EncryptUpdate(ctx, p, &n, reinterpret_cast<const unsigned char*>(chiaro.data()), static_cast<int>(chiaro.size()));
  EVP_EncryptFinal_ex(ctx, p + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, fuori.data() + 16 + chiaro.size());
  EVP_CIPHER_CTX_free(ctx);
  return fuori;
}

// Standard AES-256-GCM opening in one call; false when the tag differs.
inline bool gcm_apri(const Chiave& k, std::string_view contenitore, std::string& chiaro) {
  if (contenitore.size() < 32) return false;
  auto* h = reinterpret_cast<const unsigned char*>(contenitore.data());
  std::size_t n_cifrati = contenitore.size() - 32;
  chiaro.assign(n_cifrati, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.data(), h + 4);
  EVP_DecryptUpdate(ctx, nullptr, &n, h, 16);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(chiaro.data()), &n, h + 16, static_cast<int>(n_cifrati));
  std::string tag(contenitore.substr(16 + n_cifrati));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  unsigned char resto[16];
  bool ok = EVP_DecryptFinal_ex(ctx, resto, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Deterministic bytes that compress somewhat.
inline std::string dati_prova(std::size_t n, uint32_t seme = 1) {
  std::string s(n, '\0');
  uint32_t x = seme;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>((x >> 24) % 3 == 0 ? 'a' + (x >> 8) % 26 : (x >> 16));
  }
  return s;
}

// A source over bytes in memory that hands out at most `massimo` bytes per
// read (cycling through `passi` when given), remembers the largest request,
// and can fail once `guasto_a` bytes were read.
class FonteScritta final : public Fonte {
 public:
  explicit FonteScritta(std::string dati) : dati_(std::move(dati)) {}
  std::vector<std::size_t> passi;
  std::size_t guasto_a = std::string::npos;
  std::size_t richiesta_massima = 0;
  std::size_t letti = 0;

  Esito<std::size_t> leggi(char* d, std::size_t n) override {
    richiesta_massima = std::max(richiesta_massima, n);
    if (letti >= guasto_a) return fallimento("Connection reset by peer (os error 104)");
    std::size_t m = std::min(n, dati_.size() - letti);
    if (!passi.empty()) m = std::min(m, passi[chiamate_++ % passi.size()]);
    if (guasto_a != std::string::npos) m = std::min(m, guasto_a - letti);
    std::copy_n(dati_.data() + letti, m, d);
    letti += m;
    return m;
  }

 private:
  std::string dati_;
  std::size_t chiamate_ = 0;
};

// A destination that keeps what it gets, takes at most `massimo` bytes per
// write, and can fail or take nothing once it holds `guasto_a` bytes.
class DestinazioneScritta final : public Destinazione {
 public:
  std::string ricevuti;
  std::size_t massimo = std::string::npos;
  std::size_t guasto_a = std::string::npos;
  bool guasto_con_zero = false;  // the failure is a write that takes nothing
  bool svuota_fallisce = false;
  int svuotamenti = 0;

  Esito<std::size_t> scrivi(std::string_view dati) override {
    if (ricevuti.size() >= guasto_a) {
      if (guasto_con_zero) return std::size_t{0};
      return fallimento("No space left on device (os error 28)");
    }
    std::size_t m = std::min({dati.size(), massimo, guasto_a - ricevuti.size()});
    ricevuti.append(dati.substr(0, m));
    return m;
  }
  Esito<void> svuota() override {
    ++svuotamenti;
    if (svuota_fallisce) return fallimento("Input/output error (os error 5)");
    return {};
  }
};

}  // namespace motore::cifratura::prove_cifratura
