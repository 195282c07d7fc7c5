/*
 * Loads the S3 server's settings once per process and builds each test's client and key prefix
 * from them. SetUp asks server_s3 for the settings; its first call runs carica, and later calls
 * reuse that outcome, success or failure. nuovo_client reads s3_, so it needs a SetUp that passed.
 */
#include "integrazione/s3_locale.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace prove {

namespace {

std::optional<ServerS3> carica(std::string* perche) {
  const char* file = std::getenv("TARVO_S3_ENV");
  if (file == nullptr) {
    *perche = "TARVO_S3_ENV non impostata: avvia la prova con ctest (fixture s3_locale)";
    return std::nullopt;
  }
  std::ifstream in(file);
  if (!in) {
    *perche = std::string("file del server S3 illeggibile: ") + file;
    return std::nullopt;
  }
  std::map<std::string, std::string> v;
  std::string riga;
  while (std::getline(in, riga)) {
    auto uguale = riga.find('=');
    // Splits at the first '=' only, so "K=ab=" gives "ab="; a repeated key keeps its last value.
    if (uguale != std::string::npos) v[riga.substr(0, uguale)] = riga.substr(uguale + 1);
  }
  for (const char* chiave : {"TARVO_S3_ENDPOINT", "TARVO_S3_ACCESS_KEY", "TARVO_S3_SECRET_KEY", "TARVO_S3_BUCKET",
                             "TARVO_S3_PORTA", "TARVO_CONNETTI_A", "TARVO_CA"}) {
    // operator[] yields an empty string for an absent key, so missing and empty values fail alike,
    // before the environment is changed.
    if (v[chiave].empty()) {
      *perche = std::string("manca ") + chiave + " in " + file;
      return std::nullopt;
    }
  }
  ::setenv("TARVO_CONNETTI_A", v["TARVO_CONNETTI_A"].c_str(), 1);
  ::setenv("TARVO_CA", v["TARVO_CA"].c_str(), 1);
  return ServerS3{v["TARVO_S3_ENDPOINT"], v["TARVO_S3_ACCESS_KEY"], v["TARVO_S3_SECRET_KEY"], v["TARVO_S3_BUCKET"],
                  std::stoi(v["TARVO_S3_PORTA"])};
}

}  // namespace

const ServerS3* server_s3(std::string* perche) {
  static std::string motivo;
  // Must come after motivo, which carica fills on failure.
  static const std::optional<ServerS3> server = carica(&motivo);
  if (!server && perche != nullptr) *perche = motivo;
  return server ? &*server : nullptr;
}

void ConServerS3::SetUp() {
  std::string perche;
  s3_ = server_s3(&perche);
  // A failure returns from this SetUp only; a derived SetUp must check HasFatalFailure before
  // using s3_.
  ASSERT_NE(s3_, nullptr) << perche;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::random_device rd;
  prefisso_ = std::string("prove/") + info->test_suite_name() + "." + info->name() + "-" + std::to_string(rd()) + "/";
}

motore::r2::ClientR2 ConServerS3::nuovo_client(std::string_view secret, motore::r2::RegoleCopia copie) const {
  // An empty secret selects the server's own key.
  return motore::r2::ClientR2::nuovo(
      s3_->endpoint, s3_->access_key, secret.empty() ? s3_->secret_key : secret, s3_->bucket,
      [](std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, copie);
}

}  // namespace prove
