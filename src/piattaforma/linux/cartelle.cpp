// Folder listings, the running program's path and link chains on Linux.
//
// A listing is readdir with each entry described by fstatat without following
// links, so a symbolic link is reported as itself and never walked through.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "piattaforma/linux/istante.hpp"
#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

TipoElemento tipo_di(mode_t modo) {
  if (S_ISLNK(modo)) return TipoElemento::Collegamento;
  if (S_ISDIR(modo)) return TipoElemento::Cartella;
  if (S_ISREG(modo)) return TipoElemento::File;
  return TipoElemento::Altro;
}

// The text a link holds.
Esito<std::string> leggi_collegamento(const std::string& percorso) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(percorso.c_str(), buf.data(), buf.size());
    if (n < 0) return motore::fallimento(errore_sistema(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (std::size_t{1} << 20)) return motore::fallimento(errore_sistema(ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

// Closes the listing however the function ends.
class Elenco {
 public:
  explicit Elenco(DIR* d) : d_(d) {}
  ~Elenco() { ::closedir(d_); }
  Elenco(const Elenco&) = delete;
  Elenco& operator=(const Elenco&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

}  // namespace

Esito<std::vector<VoceCartella>> Piattaforma::elenca_cartella(const std::string& percorso) {
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  int fd = ::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return motore::fallimento(errore_sistema(e));
  }
  Elenco elenco(d);
  std::vector<VoceCartella> voci;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(elenco.get());
    if (e == nullptr) break;  // the end, or an error that ends the listing
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    VoceCartella v;
    v.nome = e->d_name;
    struct stat st {};
    if (::fstatat(::dirfd(elenco.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      v.errore = errore_sistema(errno);
    } else {
      v.tipo = tipo_di(st.st_mode);
      v.dimensione = static_cast<uint64_t>(st.st_size);
      v.modificato = linux_interno::istante_di(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      v.dispositivo = static_cast<uint64_t>(st.st_dev);
      v.inode = static_cast<uint64_t>(st.st_ino);
    }
    voci.push_back(std::move(v));
  }
  return voci;
}

Esito<TipoElemento> Piattaforma::tipo_elemento(const std::string& percorso) {
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  struct stat st {};
  if (::lstat(percorso.c_str(), &st) != 0) return motore::fallimento(errore_sistema(errno));
  return tipo_di(st.st_mode);
}

Esito<void> Piattaforma::crea_collegamento(const std::string& percorso, const std::string& bersaglio) {
  if (percorso.find('\0') != std::string::npos || bersaglio.find('\0') != std::string::npos) {
    return motore::fallimento(errore_sistema(EINVAL));
  }
  if (::symlink(bersaglio.c_str(), percorso.c_str()) != 0) return motore::fallimento(errore_sistema(errno));
  return {};
}

Esito<std::string> Piattaforma::programma_corrente() { return leggi_collegamento("/proc/self/exe"); }

Esito<std::string> Piattaforma::segui_collegamenti(const std::string& percorso) {
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  constexpr int SALTI_MASSIMI = 40;  // the kernel's own limit for one path
  std::string p = percorso;
  for (int salti = 0; salti <= SALTI_MASSIMI; ++salti) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return motore::fallimento(errore_sistema(errno));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    auto destinazione = leggi_collegamento(p);
    if (!destinazione) return destinazione;
    p = e_assoluto(*destinazione) ? std::move(destinazione).valore() : unisci(genitore(p), *destinazione);
  }
  return motore::fallimento(errore_sistema(ELOOP));
}

}  // namespace piattaforma
