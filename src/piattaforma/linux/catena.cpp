// The walk below a root folder that never crosses a link: each folder is
// opened from the one before it with O_NOFOLLOW, so what is made at the end
// lands where the walk went, whatever is renamed or replaced meanwhile.

#include "piattaforma/linux/catena.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace piattaforma::linux_interno {

// Closes the descriptor held so far before taking o's, which is left at -1 so that its destructor
// closes nothing. apri_cartella_sotto relies on this to let go of each folder as it steps into the
// next.
Descrittore& Descrittore::operator=(Descrittore&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Descrittore::~Descrittore() {
  if (fd_ >= 0) ::close(fd_);
}

// Tries the deepest folder first and climbs only on ENOENT: for /a/b/c with only /a there, mkdir
// of c fails, the recursion makes /a/b, and the second mkdir makes c. An empty path counts as
// done.
Esito<void> crea_cartelle(const std::string& percorso) {
  if (percorso.empty()) return {};
  if (::mkdir(percorso.c_str(), 0700) == 0) return {};
  int e = errno;
  if (e == EEXIST) {
    struct stat st {};
    // stat follows links, so a link to a folder passes, while a file or a broken link keeps
    // EEXIST.
    if (::stat(percorso.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return motore::fallimento(errore_sistema(EEXIST));
  }
  if (e != ENOENT) return motore::fallimento(errore_sistema(e));
  std::string sopra = genitore(percorso);
  // Ends the recursion where genitore has nothing higher to give.
  if (sopra.empty() || sopra == percorso) return motore::fallimento(errore_sistema(e));
  if (auto r = crea_cartelle(sopra); !r) return r;
  // EEXIST here means that someone else made it after the first attempt.
  if (::mkdir(percorso.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return motore::fallimento(errore_sistema(errno));
}

namespace {

bool parte_valida(std::string_view parte) { return !parte.empty() && parte != "." && parte != ".."; }

ErroreSistema attraverso_collegamento(const std::string& percorso) {
  ErroreSistema e = errore_senza_numero("percorso attraverso un collegamento: " + percorso);
  // The number is set by hand because no system call reported it.
  e.numero = ELOOP;
  e.collegamento = true;
  return e;
}

// One step of the walk: the folder nome inside cartella, made first when
// missing and crea is set.
Esito<Descrittore> apri_passo(int cartella, const std::string& nome, const std::string& percorso, bool crea,
                              bool in_fondo, bool eexist_in_fondo) {
  // Two rounds at most: after a mkdirat, or after losing the race to make the folder, the open is
  // tried again, and a second ENOENT is returned as an error.
  for (int tentativo = 0;; ++tentativo) {
    int fd = ::openat(cartella, nome.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Descrittore(fd);
    int e = errno;
    if (e == ENOENT && crea && tentativo == 0) {
      if (::mkdirat(cartella, nome.c_str(), 0700) == 0 || errno == EEXIST) continue;
      return motore::fallimento(errore_sistema(errno));
    }
    if (e == ENOTDIR || e == ELOOP) {
      struct stat st {};
      // The open's error alone does not tell a link from a file in the way, so the entry itself is
      // looked at.
      if (::fstatat(cartella, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return motore::fallimento(attraverso_collegamento(percorso));
      }
      return motore::fallimento(errore_sistema(in_fondo && eexist_in_fondo ? EEXIST : ENOTDIR));
    }
    return motore::fallimento(errore_sistema(e));
  }
}

}  // namespace

// "a/b/c" gives "a/b" and "c"; "c" gives "" and "c". A leading, trailing or doubled "/" makes an
// empty part and fails. Both views point into rel's characters, which must outlive them.
Esito<std::pair<std::string_view, std::string_view>> dividi_relativo(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return motore::fallimento(errore_sistema(EINVAL));
  for (std::size_t inizio = 0;;) {
    std::size_t fine = rel.find('/', inizio);
    if (!parte_valida(rel.substr(inizio, fine == std::string_view::npos ? fine : fine - inizio))) {
      return motore::fallimento(errore_sistema(EINVAL));
    }
    if (fine == std::string_view::npos) break;
    inizio = fine + 1;
  }
  std::size_t ultima = rel.rfind('/');
  if (ultima == std::string_view::npos) return std::pair{std::string_view(), rel};
  return std::pair{rel.substr(0, ultima), rel.substr(ultima + 1)};
}

Esito<Descrittore> apri_cartella_sotto(const std::string& radice, std::string_view cartelle, bool crea,
                                       bool eexist_in_fondo) {
  if (radice.find('\0') != std::string::npos) return motore::fallimento(errore_sistema(EINVAL));
  const char* inizio = radice.empty() ? "." : radice.c_str();
  int fd = ::open(inizio, O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Made only when missing (what is in the way then fails as making it says).
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && crea) {
    if (auto r = crea_cartelle(radice); !r) return motore::fallimento(std::move(r).errore());
    fd = ::open(inizio, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  Descrittore cartella(fd);
  std::string percorso = radice;
  // With "a/b" the rounds take "a" (fine 1) and "b" (fine 3, the size, hence the last part). Empty
  // cartelle skips the loop and returns radice itself.
  for (std::size_t inizio = 0; inizio < cartelle.size();) {
    std::size_t fine = cartelle.find('/', inizio);
    if (fine == std::string_view::npos) fine = cartelle.size();
    std::string nome(cartelle.substr(inizio, fine - inizio));
    // Checked again because ".." would climb out of radice and a NUL would cut the name short in
    // c_str().
    if (!parte_valida(nome) || nome.find('\0') != std::string::npos) {
      return motore::fallimento(errore_sistema(EINVAL));
    }
    // Only for the error text; the opening goes by descriptor and nome.
    percorso = unisci(percorso, nome);
    auto passo = apri_passo(cartella.get(), nome, percorso, crea, fine == cartelle.size(), eexist_in_fondo);
    if (!passo) return motore::fallimento(std::move(passo).errore());
    cartella = std::move(passo).valore();
    inizio = fine + 1;
  }
  return cartella;
}

}  // namespace piattaforma::linux_interno
