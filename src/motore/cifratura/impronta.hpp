// SHA-256 of content that arrives in pieces: the digest of a restored file
// computed while it is written (and of a file read for upload), so the
// content is never read twice.
//
// One Sha256 belongs to one thread at a time; separate ones may run on any
// number of threads.

#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace motore::cifratura {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds the bytes to the content hashed so far (any length, 0 too).
  void aggiungi(std::string_view dati);

  // The digest of everything added, as 64 lower-case hexadecimal digits.
  // Ends the state: nothing may be added afterwards.
  std::string esadecimale() &&;

 private:
  struct Stato;
  std::unique_ptr<Stato> s_;
};

}  // namespace motore::cifratura
