// File metadata, the working folder and absolute paths on Linux.
//
// Metadata come from statx with links followed; the creation time is the
// birth time (STATX_BTIME) only when the file system reports it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "piattaforma/linux/catena.hpp"
#include "piattaforma/linux/istante.hpp"
#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

// Accepts the variable only when it holds an absolute path, and returns it normalised:
// "/run/./a/../b/" becomes "/run/b". Unset, empty and relative values all give nullopt, so the
// caller picks the fallback.
std::optional<std::string> assoluta(Piattaforma& p, std::string_view nome) {
  auto v = p.variabile(nome);
  if (v && !v->empty() && (*v)[0] == '/') return assoluto_lessicale(*v, "");
  return std::nullopt;
}

}  // namespace

Esito<Metadati> linux_interno::metadati_in(int cartella, const char* nome, int flag) {
  struct statx st {};
  if (::statx(cartella, nome, AT_STATX_SYNC_AS_STAT | flag, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return motore::fallimento(errore_sistema(errno));
  }
  Metadati m;
  // Anything else, such as a socket or a device, keeps the tipo that Metadati starts with.
  if (S_ISDIR(st.stx_mode)) {
    m.tipo = TipoVoce::Cartella;
  } else if (S_ISREG(st.stx_mode)) {
    m.tipo = TipoVoce::File;
  }
  m.dimensione = st.stx_size;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  m.permessi = st.stx_mode & 07777;
  m.modificato = linux_interno::istante_di(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  // statx succeeds even when the file system has no birth time, so the returned mask decides
  // whether creato is set.
  if (st.stx_mask & STATX_BTIME) m.creato = linux_interno::istante_di(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  m.dispositivo = makedev(st.stx_dev_major, st.stx_dev_minor);
  m.inode = st.stx_ino;
  return m;
}

Esito<Metadati> Piattaforma::metadati(const std::string& percorso) {
  // c_str() would end at an embedded NUL and name a different, shorter path.
  if (percorso.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  return linux_interno::metadati_in(AT_FDCWD, percorso.c_str());
}

// Opens the parent folder of rel beneath radice first, then queries the last component relative to
// that descriptor, so the folder reached is the one used.
Esito<Metadati> Piattaforma::metadati_sotto(const std::string& radice, std::string_view rel) {
  auto parti = linux_interno::dividi_relativo(rel);
  if (!parti) return motore::fallimento(std::move(parti).errore());
  auto cartella = linux_interno::apri_cartella_sotto(radice, parti->first, false);
  if (!cartella) return motore::fallimento(std::move(cartella).errore());
  return linux_interno::metadati_in(cartella->get(), std::string(parti->second).c_str());
}

Esito<std::string> Piattaforma::cartella_corrente() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // Only ERANGE means the buffer was too small. It doubles from 4096 bytes, and the last attempt
    // is made with 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return motore::fallimento(errore_sistema(errno));
    buf.resize(buf.size() * 2);
  }
}

// Works on the text alone: no link is followed and nothing needs to exist. With corrente
// "/home/u", "../x/./y" gives "/home/x/y".
std::string assoluto_lessicale(std::string_view percorso, std::string_view corrente) {
  std::vector<std::string_view> parti;
  bool assoluto = false;
  auto aggiungi = [&](std::string_view testo) {
    if (!testo.empty() && testo.front() == '/') assoluto = true;
    while (!testo.empty()) {
      std::size_t fine = testo.find('/');
      std::string_view nome = testo.substr(0, fine);
      testo = fine == std::string_view::npos ? std::string_view{} : testo.substr(fine + 1);
      if (nome.empty() || nome == ".") continue;
      if (nome == "..") {
        // An earlier ".." that was kept must not be cancelled by the next one: with an empty
        // corrente, "../../a" stays as it is, while "/../a" becomes "/a".
        if (!parti.empty() && parti.back() != "..") {
          parti.pop_back();
        } else if (!assoluto) {
          parti.push_back(nome);  // a relative path keeps what it cannot resolve
        }
        continue;
      }
      parti.push_back(nome);
    }
  };
  if (!e_assoluto(percorso)) aggiungi(corrente);
  aggiungi(percorso);
  std::string r;
  if (assoluto) r.push_back('/');
  for (std::size_t i = 0; i < parti.size(); ++i) {
    if (i > 0) r.push_back('/');
    r.append(parti[i]);
  }
  // "a/.." with an empty corrente cancels out to nothing and becomes "."; two empty inputs stay
  // empty.
  if (r.empty() && !percorso.empty()) r.push_back('.');
  return r;
}

// The list may hold duplicates, for example when TMPDIR is "/var/tmp".
std::vector<std::string> cartelle_temporanee_e_di_sistema(Piattaforma& p) {
  std::vector<std::string> r;
  r.push_back(assoluta(p, "TMPDIR").value_or("/tmp"));
  r.emplace_back("/var/tmp");
  if (auto v = assoluta(p, "XDG_RUNTIME_DIR")) r.push_back(*v);
  r.emplace_back("/proc");
  r.emplace_back("/sys");
  r.emplace_back("/dev");
  return r;
}

}  // namespace piattaforma
