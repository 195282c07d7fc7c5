// A sink for the sealing pipeline that keeps nothing: it counts the bytes
// and the size of each part handed on, for the caller to check against the
// part rule (motore::r2::parti_conformi). Not thread-safe: one pipeline.

#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/salvataggio/sigillo.hpp"

namespace bench {

class Conteggio final : public motore::salvataggio::DestinazioneParti {
 public:
  uint64_t byte = 0;
  std::vector<uint64_t> parti;
  motore::Esito<void> parte(std::string_view b) override {
    byte += b.size();
    parti.push_back(b.size());
    return {};
  }
  motore::Esito<void> fine(std::string_view b) override { return parte(b); }
};

}  // namespace bench
