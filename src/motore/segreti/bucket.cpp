/*
 * Loads the configuration, then the secrets, stopping at the first failure, and builds the
 * bucket's key and client from the two.
 */
#include "motore/segreti/bucket.hpp"

#include "motore/segreti/file.hpp"

namespace motore::segreti {

Esito<BucketAperto> apri_bucket() {
  auto config = config::carica();
  if (!config) return fallimento(std::move(config).errore());
  auto segreti = carica();
  if (!segreti) return fallimento(std::move(segreti).errore());
  std::optional<cifratura::Chiave> chiave = chiave_bucket(*segreti, *config);
  auto client = r2::ClientR2::nuovo(segreti->endpoint, segreti->accessKeyId, segreti->secretAccessKey, config->bucket);
  // config moves only now, since the key and client above still read it.
  return BucketAperto{std::move(config).valore(), std::move(client), std::move(chiave)};
}

}  // namespace motore::segreti
