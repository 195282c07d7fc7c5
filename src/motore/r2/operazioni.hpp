// The wire details of the object operations that callers outside the client
// also need: upload time-outs, the part size rule of multipart uploads, the
// completion body. Pure functions, safe from any thread.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace motore::r2 {

// The size of every part of a multipart upload but the last, which is never
// larger: the store wants all parts but the last of one size.
inline constexpr uint64_t DIMENSIONE_PARTE = 16 * 1024 * 1024;

// Seconds allowed for a request carrying a body of that many bytes: 180
// plus 60 for every whole 16 MiB.
uint64_t secondi_per_corpo(uint64_t byte);

// How long a streamed download may take: secondi_base plus one second for
// every byte_al_secondo bytes of the object, so that an object of any size
// still moving at least that fast completes. A transfer that stalls is
// ended long before by the HTTP layer's slow-transfer rule.
struct TempoScaricamento {
  uint64_t secondi_base = 3600;
  uint64_t byte_al_secondo = 16 * 1024;  // REQUIRES: > 0
};

// Seconds allowed for downloading an object of that many bytes (saturating).
uint64_t secondi_per_scaricamento(uint64_t byte, TempoScaricamento tempo = {});

// Whether part sizes in order keep the store's rule: every part but the last
// exactly DIMENSIONE_PARTE, the last not larger (and not empty unless it is
// the only one). False for no parts.
bool parti_conformi(std::span<const uint64_t> dimensioni);

// The byte ranges (first and last byte, both included) of the parts of a
// copy of dimensione bytes made in parts, in order: parts of `parte` bytes
// (at most 5 GiB, and raised when more than 10,000 parts would be needed)
// and a last one not larger. Empty for 0 bytes. REQUIRES: parte > 0.
std::vector<std::pair<uint64_t, uint64_t>> intervalli_copia(uint64_t dimensione, uint64_t parte);

// The CompleteMultipartUpload body: the ETags numbered from 1, unescaped.
std::string corpo_completamento(const std::vector<std::string>& etag);

// Whether an XML answer is an <Error> document (its first element is Error),
// as a 200 answer to CopyObject or CompleteMultipartUpload can be.
bool e_documento_errore(std::string_view corpo);

}  // namespace motore::r2
