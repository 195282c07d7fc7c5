// Folder listings, the running program's path and link chains on Linux.
//
// A listing is getdents64 with each entry described by fstatat without following
// links, so a symbolic link is reported as itself and never walked through.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "piattaforma/linux/catena.hpp"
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
Esito<std::string> testo_del_collegamento(const std::string& percorso) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(percorso.c_str(), buf.data(), buf.size());
    if (n < 0) return motore::fallimento(errore_sistema(errno));
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    if (buf.size() >= (std::size_t{1} << 20)) return motore::fallimento(errore_sistema(ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

// What one getdents64 call may fill: as much as readdir asks for.
constexpr std::size_t BLOCCO_ELENCO = 32 * 1024;

}  // namespace

// getdents64 straight on the descriptor rather than readdir: a DIR stream
// costs an fstat and an fcntl more per folder, a tenth of what a walk of a
// large tree spends in the kernel.
Esito<std::vector<VoceCartella>> Piattaforma::elenca_cartella(const std::string& percorso,
                                                             std::optional<ErroreSistema>* interrotto) {
  if (interrotto != nullptr) interrotto->reset();
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  int fd = ::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  linux_interno::Descrittore cartella(fd);
  std::vector<VoceCartella> voci;
  std::vector<char> blocco(BLOCCO_ELENCO);
  for (;;) {
    ssize_t n = ::getdents64(cartella.get(), blocco.data(), blocco.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && interrotto != nullptr) *interrotto = errore_sistema(errno);
    if (n <= 0) break;  // the end, or an error that ends the listing
    for (ssize_t pos = 0; pos < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(blocco.data() + pos);
      pos += e->d_reclen;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      VoceCartella v;
      v.nome = e->d_name;
      struct stat st {};
      if (::fstatat(cartella.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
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

Esito<void> Piattaforma::crea_collegamento_sotto(const std::string& radice, std::string_view rel,
                                                const std::string& bersaglio) {
  auto parti = linux_interno::dividi_relativo(rel);
  if (!parti) return motore::fallimento(std::move(parti).errore());
  if (bersaglio.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  auto cartella = linux_interno::apri_cartella_sotto(radice, parti->first, true);
  if (!cartella) return motore::fallimento(std::move(cartella).errore());
  std::string nome(parti->second);
  if (::symlinkat(bersaglio.c_str(), cartella->get(), nome.c_str()) != 0) {
    return motore::fallimento(errore_sistema(errno));
  }
  return {};
}

namespace {

// Once the program's file has been replaced while it runs (a package
// upgrade renames a new file over it), the system names the running file by
// its old path followed by this text.
constexpr std::string_view SEGNO_CANCELLATO = " (deleted)";

bool stesso_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Esito<std::string> Piattaforma::programma_corrente() {
  constexpr const char* COLLEGAMENTO = "/proc/self/exe";
  auto testo = testo_del_collegamento(COLLEGAMENTO);
  if (!testo || !std::string_view(*testo).ends_with(SEGNO_CANCELLATO)) return testo;
  // The path the system gives is that of the file now under the old name,
  // unless the name itself ends with the mark and still names the running
  // file. Nothing under the old name: the text stays as the system gave it.
  struct stat corrente {}, con_segno {}, senza_segno {};
  if (::stat(COLLEGAMENTO, &corrente) == 0 && ::stat(testo->c_str(), &con_segno) == 0 &&
      stesso_file(corrente, con_segno)) {
    return testo;
  }
  std::string senza = testo->substr(0, testo->size() - SEGNO_CANCELLATO.size());
  if (::stat(senza.c_str(), &senza_segno) == 0 && S_ISREG(senza_segno.st_mode)) return senza;
  return testo;
}

Esito<std::string> Piattaforma::leggi_collegamento(const std::string& percorso) {
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  return testo_del_collegamento(percorso);
}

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
    auto destinazione = testo_del_collegamento(p);
    if (!destinazione) return destinazione;
    p = e_assoluto(*destinazione) ? std::move(destinazione).valore() : unisci(genitore(p), *destinazione);
  }
  return motore::fallimento(errore_sistema(ELOOP));
}

}  // namespace piattaforma
