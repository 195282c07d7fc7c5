// The configured bucket opened for reading: the configuration, a client
// made from the saved credentials, and the key saved for the bucket and
// prefix.
//
// Both programs open the bucket this way before they list, browse or
// restore; each tells a missing key in its own words. No request is made
// and no lock is taken. Safe from any thread.

#pragma once

#include <optional>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/r2/client.hpp"

namespace motore::segreti {

struct BucketAperto {
  config::Config config;
  r2::ClientR2 client;  // the saved credentials, the configured bucket
  // The key saved under the bucket key name of config; none when there is
  // none (or it is not a valid key). Wiped when dropped.
  std::optional<cifratura::Chiave> chiave;
};

// In this order: the configuration (config::carica's text), the saved
// secrets (carica's text: "Tarvo non è ancora configurato (mancano token e
// chiave)", ...), the key of the configured bucket and prefix, and a client
// of the bucket with the saved endpoint and credentials. The secrets read
// are not kept beyond the client and the key.
Esito<BucketAperto> apri_bucket();

}  // namespace motore::segreti
