// What the benchmarks against the local S3 server share: the server named
// by the env file in TARVO_S3_ENV (scripts/s3-locale.sh), a client of it,
// and (from memoria.hpp) the process's resident memory.

#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "memoria.hpp"
#include "motore/r2/client.hpp"

namespace bench {

struct Server {
  std::string endpoint, chiave, segreto, bucket, connetti_a, ca;
};

// The server, or nothing when TARVO_S3_ENV is unset or incomplete. Puts
// TARVO_CONNETTI_A and TARVO_CA into the environment for the HTTP layer.
inline const Server* server() {
  static const std::optional<Server> s = []() -> std::optional<Server> {
    const char* file = std::getenv("TARVO_S3_ENV");
    if (file == nullptr) return std::nullopt;
    std::ifstream in(file);
    std::map<std::string, std::string> v;
    for (std::string riga; std::getline(in, riga);) {
      if (auto u = riga.find('='); u != std::string::npos) v[riga.substr(0, u)] = riga.substr(u + 1);
    }
    if (v["TARVO_S3_ENDPOINT"].empty()) return std::nullopt;
    ::setenv("TARVO_CONNETTI_A", v["TARVO_CONNETTI_A"].c_str(), 1);
    ::setenv("TARVO_CA", v["TARVO_CA"].c_str(), 1);
    return Server{v["TARVO_S3_ENDPOINT"], v["TARVO_S3_ACCESS_KEY"], v["TARVO_S3_SECRET_KEY"],
                  v["TARVO_S3_BUCKET"],   v["TARVO_CONNETTI_A"],   v["TARVO_CA"]};
  }();
  return s ? &*s : nullptr;
}

// REQUIRES: server() is not null.
inline motore::r2::ClientR2 client() {
  const Server& s = *server();
  return motore::r2::ClientR2::nuovo(s.endpoint, s.chiave, s.segreto, s.bucket);
}

}  // namespace bench
