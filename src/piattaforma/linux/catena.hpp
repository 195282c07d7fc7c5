// Folders reached below a root without crossing a link (internal to
// linux/*.cpp): the walk beneath the *_sotto methods of Piattaforma.

#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "piattaforma/piattaforma.hpp"

namespace piattaforma::linux_interno {

// An open descriptor, closed when dropped. AT_FDCWD (or any negative value)
// is held without being closed.
class Descrittore {
 public:
  explicit Descrittore(int fd) : fd_(fd) {}
  Descrittore(Descrittore&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Descrittore& operator=(Descrittore&& o) noexcept;
  ~Descrittore();
  Descrittore(const Descrittore&) = delete;
  Descrittore& operator=(const Descrittore&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The metadata of nome in cartella (a descriptor or AT_FDCWD), links
// followed; with AT_EMPTY_PATH in flag and an empty nome, those of the open
// file cartella itself.
Esito<Metadati> metadati_in(int cartella, const char* nome, int flag = 0);

// Whether a temporary file of a fixed name is first made without a name
// (O_TMPFILE) where the file system allows it; tests clear it to take the
// other way, the one of file systems without unnamed files.
extern std::atomic<bool> file_senza_nome;

// Creates the folder and every missing folder above it (0700), links
// followed; an existing folder is success. Piattaforma::crea_cartelle.
Esito<void> crea_cartelle(const std::string& percorso);

// rel ("/"-separated) split at its last "/": the folders and the name.
// Fails with EINVAL when rel holds NUL or a part that is empty, "." or "..".
Esito<std::pair<std::string_view, std::string_view>> dividi_relativo(std::string_view rel);

// The folder radice/cartelle opened (O_PATH), radice followed, no link
// below it: each part of cartelle ("/"-separated, checked by
// dividi_relativo) is opened with O_NOFOLLOW from the folder before it.
// crea: radice and missing folders are made (0700). Failures: a link on the
// way (collegamento set, ELOOP, "percorso attraverso un collegamento:
// PATH"); a missing folder without crea (mancante); something else than a
// folder on the way (ENOTDIR, or EEXIST for the last part when
// eexist_in_fondo is set, as mkdir would say); the system's error.
Esito<Descrittore> apri_cartella_sotto(const std::string& radice, std::string_view cartelle, bool crea,
                                       bool eexist_in_fondo = false);

}  // namespace piattaforma::linux_interno
