// Integration tests against the throw-away S3 server of scripts/s3-locale.sh.
//
// CTest starts the server once per test run (fixture "s3_locale") and names
// its env file in TARVO_S3_ENV. ConServerS3 reads it, puts TARVO_CONNETTI_A
// and TARVO_CA into the process environment (where the HTTP layer reads
// them, as it would on a TLS-inspecting network) and gives each test a
// client on the server's R2-form endpoint and a key prefix of its own, so
// tests can run side by side on one bucket.

#pragma once

#include <gtest/gtest.h>

#include <string>

#include "motore/r2/client.hpp"

namespace prove {

struct ServerS3 {
  std::string endpoint;  // https://<32 hex>.r2.cloudflarestorage.com
  std::string access_key;
  std::string secret_key;
  std::string bucket;
  int porta = 0;  // the TLS port on 127.0.0.1
};

// The server of this test run, or nothing (with the reason in *perche).
const ServerS3* server_s3(std::string* perche);

class ConServerS3 : public ::testing::Test {
 protected:
  void SetUp() override;

  // A client of the server's bucket with the real keys (or another
  // secret); attempts wait only 1 ms each.
  motore::r2::ClientR2 nuovo_client(std::string_view secret = {}, motore::r2::RegoleCopia copie = {}) const;

  const ServerS3* s3_ = nullptr;
  std::string prefisso_;  // "prove/<test>-<random>/"
};

}  // namespace prove
