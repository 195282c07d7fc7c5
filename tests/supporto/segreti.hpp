// Test support: a secrets file written straight into the state folder of
// the installed platform, as configura would leave it.

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "motore/base64.hpp"
#include "motore/segreti/file.hpp"

namespace prove {

struct SegretiDiProva {
  std::string accessKeyId = "AK";
  std::string secretAccessKey = "SK";
  std::string endpoint = "https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com";
  std::string nome_chiave;  // "{bucket}/{prefisso}"
  uint8_t byte_chiave = 1;  // the key is 32 of this byte
};

// Saves segreti.dat with the credentials and the one key; a failure fails
// the test.
inline void salva_segreti(const SegretiDiProva& p) {
  motore::segreti::Segreti s;
  s.accessKeyId = p.accessKeyId;
  s.secretAccessKey = p.secretAccessKey;
  s.endpoint = p.endpoint;
  s.chiavi[p.nome_chiave] = motore::base64::codifica(std::string(32, static_cast<char>(p.byte_chiave)));
  auto salvati = motore::segreti::salva(s);
  ASSERT_TRUE(salvati) << salvati.errore();
}

}  // namespace prove
