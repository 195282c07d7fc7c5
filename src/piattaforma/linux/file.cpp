// Files on Linux: whole reads, in-place writes, atomic replacement, appends.
//
// Every replacement writes to a temporary sibling of its own: the caller's
// temporary name, "-" and 16 random hexadecimal digits, created exclusively
// and never through a link. Writers of one file therefore never share a
// temporary file, and the last rename wins whole. The writer holds an
// exclusive flock on its temporary file from creation to rename, so the
// leftover of a writer that died (unlocked, and not written for a minute)
// is told from one in progress and removed by the next replacement of the
// same file.
//
// A restore asks instead for one fixed name beside its destination
// (OpzioniFile::nome_esatto). Such a file is locked before the name names
// it: made unnamed in its folder (O_TMPFILE) and linked to the name once
// locked, or, where the file system cannot, made under a random name of
// its own and moved to the fixed one without replacing. So a file under
// that name that no writer holds locked is what a stopped restore left,
// and is removed at once (as is a link there), never followed nor emptied
// in place; a locked one belongs to a writer at work and is left alone
// (EBUSY). Before any move, the temporary name must still name the file
// written, so two writers never swap files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "piattaforma/linux/catena.hpp"
#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

constexpr mode_t MODO_PRIVATO = 0600;

mode_t modo_di(const OpzioniFile& o) { return o.modo ? static_cast<mode_t>(*o.modo) : MODO_PRIVATO; }

Esito<void> scrivi_tutto(int fd, std::string_view dati) {
  while (!dati.empty()) {
    ssize_t n = ::write(fd, dati.data(), dati.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return motore::fallimento(errore_sistema(errno));
    }
    dati.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushes a folder's entries (a rename in it) to the disk: cartella, or
// with AT_FDCWD the folder holding the path bersaglio.
void sincronizza_cartella(int cartella, const std::string& bersaglio) {
  int fd;
  if (cartella == AT_FDCWD) {
    std::string percorso = genitore(bersaglio);
    fd = ::open(percorso.empty() ? "." : percorso.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    fd = ::openat(cartella, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

ErroreSistema troppo_grande(uint64_t massimo);

// massimo: a read fails once the offset in the file would pass it.
class FileLinux final : public FileInLettura {
 public:
  explicit FileLinux(int fd, std::optional<uint64_t> massimo = std::nullopt) : fd_(fd), massimo_(massimo) {}
  ~FileLinux() override { ::close(fd_); }
  Esito<std::size_t> leggi(char* destinazione, std::size_t n) override {
    if (massimo_ && n > 0) {
      // One byte past the limit tells a file of exactly that size from a
      // larger one.
      uint64_t resto = *massimo_ - std::min(*massimo_, posizione_);
      if (resto < n) n = static_cast<std::size_t>(resto + 1);
    }
    for (;;) {
      ssize_t letti = ::read(fd_, destinazione, n);
      if (letti >= 0) {
        posizione_ += static_cast<uint64_t>(letti);
        if (massimo_ && posizione_ > *massimo_) return motore::fallimento(troppo_grande(*massimo_));
        return static_cast<std::size_t>(letti);
      }
      if (errno != EINTR) return motore::fallimento(errore_sistema(errno));
    }
  }
  Esito<Metadati> metadati() override { return linux_interno::metadati_in(fd_, "", AT_EMPTY_PATH); }
  Esito<void> posiziona(uint64_t posizione) override {
    if (posizione > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      return motore::fallimento(errore_sistema(EINVAL));
    }
    if (::lseek(fd_, static_cast<off_t>(posizione), SEEK_SET) < 0) return motore::fallimento(errore_sistema(errno));
    posizione_ = posizione;
    return {};
  }

 private:
  int fd_;
  std::optional<uint64_t> massimo_;
  uint64_t posizione_ = 0;
};

// The longest name of a folder entry (NAME_MAX).
constexpr std::size_t NOME_MASSIMO = 255;
constexpr std::size_t CIFRE_ETICHETTA = 16;
// How long an unlocked temporary file of a labelled name must have gone
// unwritten before it counts as a dead writer's leftover: far longer than
// the moment between its creation and its writer's lock. (A file of a fixed
// name is locked before it is named, and needs no such wait.)
constexpr std::chrono::seconds ETA_AVANZO{60};

// The stem of the temporary names for the caller's temporary name: the name
// itself, cut when the stem, "-" and the label would not fit in a folder
// entry (never inside a UTF-8 sequence).
std::string radice_temporanea(std::string_view nome) {
  std::size_t massimo = NOME_MASSIMO - 1 - CIFRE_ETICHETTA;
  if (nome.size() <= massimo) return std::string(nome);
  std::size_t n = massimo;
  while (n > 0 && (static_cast<unsigned char>(nome[n]) & 0xC0) == 0x80) --n;
  return std::string(nome.substr(0, n));
}

std::string etichetta_casuale() {
  uint64_t x = 0;
  if (::getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) {
    // Uniqueness is all that is needed here (the creation is exclusive).
    static std::atomic<uint64_t> contatore{0};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    x = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
        (static_cast<uint64_t>(::getpid()) << 40) ^ (contatore.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  char esa[CIFRE_ETICHETTA + 1];
  std::snprintf(esa, sizeof esa, "%016llx", static_cast<unsigned long long>(x));
  return esa;
}

// An instant as the kernel's seconds and nanoseconds (floored, so times
// before 1970 keep a nanosecond part in 0..999999999).
struct timespec timespec_di(Istante t) {
  constexpr int64_t MILIARDO = 1'000'000'000;
  int64_t ns = t.time_since_epoch().count();
  int64_t secondi = ns / MILIARDO;
  int64_t resto = ns % MILIARDO;
  if (resto < 0) {
    resto += MILIARDO;
    secondi -= 1;
  }
  struct timespec r {};
  r.tv_sec = static_cast<time_t>(secondi);
  r.tv_nsec = static_cast<long>(resto);
  return r;
}

std::string cartella_del_percorso(const std::string& percorso) {
  std::string c = genitore(percorso);
  return c.empty() ? "." : c;
}

// Whether the open file and the entry nome of cartella are the same file.
bool stesso_file(int fd, int cartella, const char* nome) {
  struct stat aperto {}, nominato {};
  return ::fstat(fd, &aperto) == 0 && ::fstatat(cartella, nome, &nominato, AT_SYMLINK_NOFOLLOW) == 0 &&
         aperto.st_dev == nominato.st_dev && aperto.st_ino == nominato.st_ino;
}

// Whether a folder entry is a temporary file of the stem: the stem, "-" and
// a label, or the stem alone (the fixed name earlier versions used).
bool e_temporaneo_di(std::string_view nome, std::string_view radice) {
  if (nome == radice) return true;
  if (nome.size() != radice.size() + 1 + CIFRE_ETICHETTA || nome.substr(0, radice.size()) != radice ||
      nome[radice.size()] != '-') {
    return false;
  }
  for (char c : nome.substr(radice.size() + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool non_scritto_da_tempo(const struct stat& st) {
  timespec ora{};
  ::clock_gettime(CLOCK_REALTIME, &ora);
  auto in_ns = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto distanza = in_ns(ora) - in_ns(st.st_mtim);
  // A clock set back makes a leftover look young; it counts the same.
  if (distanza.count() < 0) distanza = -distanza;
  return distanza >= ETA_AVANZO;
}

// Removes the temporary files of the stem that dead writers left in the
// folder: ours, regular, not locked, not written for a while. Failures are
// ignored: a leftover only waits for the next replacement.
void rimuovi_avanzi(const std::string& cartella, const std::string& radice) {
  int d = ::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  DIR* elenco = ::fdopendir(d);
  if (elenco == nullptr) {
    ::close(d);
    return;
  }
  while (const dirent* e = ::readdir(elenco)) {
    if (!e_temporaneo_di(e->d_name, radice)) continue;
    int fd = ::openat(d, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && non_scritto_da_tempo(st)) {
      ::unlinkat(d, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(elenco);
}

// Makes room for a temporary file of a fixed name in cartella: removes a
// link there, or a regular file that no writer holds locked (a writer that
// stopped left it: each locks its file before naming it). Fails with EBUSY
// for a file that a writer holds, EISDIR for a folder.
Esito<void> libera_nome_esatto(int cartella, const std::string& nome) {
  struct stat st {};
  if (::fstatat(cartella, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return motore::fallimento(errore_sistema(errno));
  }
  if (S_ISDIR(st.st_mode)) return motore::fallimento(errore_sistema(EISDIR));
  if (S_ISREG(st.st_mode)) {
    int fd = ::openat(cartella, nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      return motore::fallimento(errore_sistema(errno));
    }
    linux_interno::Descrittore avanzo(fd);
    bool abbandonato = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Still the file looked at: another writer may have removed it and
    // named its own meanwhile.
    if (!abbandonato || !stesso_file(fd, cartella, nome.c_str())) return motore::fallimento(errore_sistema(EBUSY));
  }
  if (::unlinkat(cartella, nome.c_str(), 0) != 0 && errno != ENOENT) return motore::fallimento(errore_sistema(errno));
  return {};
}

// Takes a new file's lock (uncontended: no one else can reach the file
// yet, or a sweeper looks at it for a moment) and its exact mode.
void prepara(int fd, const OpzioniFile& opzioni) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (opzioni.modo) ::fchmod(fd, static_cast<mode_t>(*opzioni.modo));  // not narrowed by the umask
}

// Whether a file made without a name can be given one: through
// /proc/self/fd, which is how a process without privileges links it.
bool nomi_da_proc() {
  static const bool si = ::access("/proc/self/fd", X_OK) == 0;
  return si;
}

}  // namespace

std::atomic<bool> linux_interno::file_senza_nome{true};

namespace {

// A new temporary file of a fixed name on its way to that name: locked
// already, and either without a name (O_TMPFILE) or under a random name of
// its own in the same folder, which is removed if it never takes the fixed
// one. Its names are taken from cartella (a descriptor the caller keeps
// open, or AT_FDCWD for paths).
class Nascente {
 public:
  static Esito<Nascente> crea(int cartella, const std::string& nome, const OpzioniFile& opzioni) {
    if (linux_interno::file_senza_nome.load(std::memory_order_relaxed) && nomi_da_proc()) {
      std::string dove = cartella == AT_FDCWD ? cartella_del_percorso(nome) : ".";
      int fd = ::openat(cartella, dove.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, modo_di(opzioni));
      if (fd >= 0) {
        prepara(fd, opzioni);
        return Nascente(cartella, fd, {});
      }
      // A file system without unnamed files (or a kernel without them,
      // which takes the flag for a folder's) goes the other way.
      if (errno != EOPNOTSUPP && errno != EISDIR) return motore::fallimento(errore_sistema(errno));
    }
    std::string sopra = cartella == AT_FDCWD ? genitore(nome) : std::string();
    for (int tentativo = 0;; ++tentativo) {
      // Left out of backups by its ending, should its writer stop before
      // the move.
      std::string provvisorio = unisci(sopra, ".tarvo-" + etichetta_casuale() + ".tarvo-temp");
      int fd = ::openat(cartella, provvisorio.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        modo_di(opzioni));
      if (fd >= 0) {
        prepara(fd, opzioni);
        return Nascente(cartella, fd, std::move(provvisorio));
      }
      if (errno != EEXIST || tentativo == 8) return motore::fallimento(errore_sistema(errno));
    }
  }

  Nascente(Nascente&& o) noexcept
      : cartella_(o.cartella_), fd_(std::exchange(o.fd_, -1)), provvisorio_(std::move(o.provvisorio_)) {
    o.provvisorio_.clear();
  }
  Nascente& operator=(Nascente&&) = delete;
  ~Nascente() {
    if (!provvisorio_.empty()) ::unlinkat(cartella_, provvisorio_.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
  }

  // Gives the file the name nome, never replacing what stands there: fails
  // with EEXIST then. Where the file system can neither rename without
  // replacing nor make hard links, a file named in the moment between a look
  // and the move is replaced (its writer then finds that its name no longer
  // names its file, and moves nothing).
  Esito<void> prendi_nome(const std::string& nome) {
    const int c = cartella_;
    const char* a = nome.c_str();
    if (provvisorio_.empty()) {
      std::string via = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, via.c_str(), c, a, AT_SYMLINK_FOLLOW) != 0) {
        return motore::fallimento(errore_sistema(errno));
      }
      return {};
    }
    const char* da = provvisorio_.c_str();
    if (::renameat2(c, da, c, a, RENAME_NOREPLACE) == 0) return preso();
    if (errno == EEXIST || (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) {
      return motore::fallimento(errore_sistema(errno));
    }
    if (::linkat(c, da, c, a, 0) == 0) {
      ::unlinkat(c, da, 0);
      return preso();
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)) {
      return motore::fallimento(errore_sistema(errno));
    }
    struct stat st {};
    if (::fstatat(c, a, &st, AT_SYMLINK_NOFOLLOW) == 0) return motore::fallimento(errore_sistema(EEXIST));
    if (errno != ENOENT) return motore::fallimento(errore_sistema(errno));
    if (::renameat(c, da, c, a) != 0) return motore::fallimento(errore_sistema(errno));
    return preso();
  }

  // The descriptor, now the caller's.
  int rilascia() { return std::exchange(fd_, -1); }

 private:
  Nascente(int cartella, int fd, std::string provvisorio)
      : cartella_(cartella), fd_(fd), provvisorio_(std::move(provvisorio)) {}
  Esito<void> preso() {
    provvisorio_.clear();
    return {};
  }

  int cartella_;
  int fd_;
  std::string provvisorio_;
};

// A temporary file of this process, locked while it is open; removed when
// dropped unless it was moved into place. Its name is taken from cartella:
// AT_FDCWD for a full path, or a folder that the walk below a root opened.
// mostrato is its path as errors show it.
class FileTemporaneo {
 public:
  // Creates a fresh temporary file beside temporaneo, after removing the
  // leftovers of dead writers of the same stem; with nome_esatto, the file
  // temporaneo itself.
  static Esito<FileTemporaneo> crea(const std::string& temporaneo, const OpzioniFile& opzioni) {
    if (opzioni.nome_esatto) {
      return crea_esatto(linux_interno::Descrittore(AT_FDCWD), temporaneo, opzioni, temporaneo);
    }
    std::string cartella = genitore(temporaneo);
    std::string radice = radice_temporanea(nome_file(temporaneo));
    rimuovi_avanzi(cartella, radice);
    for (int tentativo = 0;; ++tentativo) {
      std::string percorso = unisci(cartella, radice + "-" + etichetta_casuale());
      int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo_di(opzioni));
      if (fd < 0) {
        if (errno == EEXIST && tentativo < 8) continue;
        return motore::fallimento(errore_sistema(errno));
      }
      prepara(fd, opzioni);
      return FileTemporaneo(linux_interno::Descrittore(AT_FDCWD), fd, percorso, percorso);
    }
  }

  // The file nome in cartella, made locked and then named, after making room
  // for it. Every failure's text names the file (mostrato).
  static Esito<FileTemporaneo> crea_esatto(linux_interno::Descrittore cartella, const std::string& nome,
                                           const OpzioniFile& opzioni, const std::string& mostrato) {
    auto fallito = [&](ErroreSistema e) {
      e.testo = "file temporaneo " + mostrato + ": " + e.testo;
      return motore::fallimento(std::move(e));
    };
    // Room first: a name that a live writer holds costs no new file.
    if (auto r = libera_nome_esatto(cartella.get(), nome); !r) return fallito(std::move(r).errore());
    auto nascente = Nascente::crea(cartella.get(), nome, opzioni);
    if (!nascente) return fallito(std::move(nascente).errore());
    Nascente nuovo = std::move(nascente).valore();
    for (int tentativo = 0;; ++tentativo) {
      auto preso = nuovo.prendi_nome(nome);
      if (preso) {
        int fd = nuovo.rilascia();
        return FileTemporaneo(std::move(cartella), fd, nome, mostrato);
      }
      if (!esiste_gia(preso.errore())) return fallito(std::move(preso).errore());
      // The name was freed and taken again by other writers each time: it
      // belongs to a live writer, as when its lock is held.
      if (tentativo == 2) return fallito(errore_sistema(EBUSY));
      if (auto r = libera_nome_esatto(cartella.get(), nome); !r) return fallito(std::move(r).errore());
    }
  }

  FileTemporaneo(FileTemporaneo&& o) noexcept
      : cartella_(std::move(o.cartella_)),
        fd_(o.fd_),
        nome_(std::move(o.nome_)),
        mostrato_(std::move(o.mostrato_)),
        tolto_(o.tolto_) {
    o.fd_ = -1;
    o.tolto_ = true;
  }
  FileTemporaneo& operator=(FileTemporaneo&&) = delete;
  ~FileTemporaneo() {
    // Removed before the lock goes with the descriptor; a name that no
    // longer names this file is someone else's.
    if (!tolto_ && stesso_file(fd_, cartella_.get(), nome_.c_str())) ::unlinkat(cartella_.get(), nome_.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  int cartella() const { return cartella_.get(); }
  const std::string& nome() const { return nome_; }
  Esito<void> scrivi(std::string_view dati) { return scrivi_tutto(fd_, dati); }
  Esito<void> sincronizza() {
    if (::fsync(fd_) != 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }
  // Whether the temporary name still names this file: whatever stands
  // there otherwise was put by someone else and must not be moved.
  Esito<void> ancora_nostro() const {
    if (stesso_file(fd_, cartella_.get(), nome_.c_str())) return {};
    return motore::fallimento(errore_senza_numero("il file temporaneo " + mostrato_ +
                                                  " è stato tolto o sostituito da un altro: non spostato"));
  }
  // The name is gone (moved over the target).
  void segna_tolto() { tolto_ = true; }

 private:
  // REQUIRES: fd locked and given its mode (prepara).
  FileTemporaneo(linux_interno::Descrittore cartella, int fd, std::string nome, std::string mostrato)
      : cartella_(std::move(cartella)), fd_(fd), nome_(std::move(nome)), mostrato_(std::move(mostrato)) {}

  linux_interno::Descrittore cartella_;
  int fd_;
  std::string nome_;
  std::string mostrato_;
  bool tolto_ = false;
};

// Whether nome in cartella is a link that leads nowhere.
bool collegamento_rotto(int cartella, const char* nome) {
  struct stat st {};
  return ::fstatat(cartella, nome, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
         ::fstatat(cartella, nome, &st, 0) != 0 && errno == ENOENT;
}

// Moves the whole temporary file to bersaglio (a name in the same folder)
// unless a file or folder is there already (a link counts as what it leads
// to, so a broken one is replaced): true when moved, false when something
// was there. A rename that never replaces where the file system has one,
// else a hard link (the temporary name goes when t is dropped), else a look
// and a plain rename. A file that appears between a look and a rename (a
// broken link's place, a file system with neither) is replaced.
Esito<bool> sposta_se_manca(FileTemporaneo& t, const std::string& bersaglio) {
  const int c = t.cartella();
  const char* da = t.nome().c_str();
  const char* a = bersaglio.c_str();
  auto rinomina = [&]() -> Esito<bool> {
    if (::renameat(c, da, c, a) != 0) return motore::fallimento(errore_sistema(errno));
    t.segna_tolto();
    return true;
  };
  auto gia_li = [&]() -> Esito<bool> {
    if (collegamento_rotto(c, a)) return rinomina();
    return false;
  };
  if (::renameat2(c, da, c, a, RENAME_NOREPLACE) == 0) {
    t.segna_tolto();
    return true;
  }
  if (errno == EEXIST) return gia_li();
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return motore::fallimento(errore_sistema(errno));
  if (::linkat(c, da, c, a, 0) == 0) return true;
  if (errno == EEXIST) return gia_li();
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return motore::fallimento(errore_sistema(errno));
  struct stat st {};
  if (::fstatat(c, a, &st, AT_SYMLINK_NOFOLLOW) == 0) return gia_li();
  if (errno != ENOENT) return motore::fallimento(errore_sistema(errno));
  return rinomina();
}

// syncfs(2) reports a write-back failure once to each descriptor that was
// open when it happened (or to a later one, when nobody has seen it yet):
// one descriptor held from before the first write of a restore misses none.
class SincroniaLinux final : public SincroniaDisco {
 public:
  explicit SincroniaLinux(int fd) : fd_(fd) {}
  Esito<void> sincronizza() override {
    if (::syncfs(fd_.get()) != 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }

 private:
  linux_interno::Descrittore fd_;
};

class SostituzioneLinux final : public Sostituzione {
 public:
  // bersaglio: a full path when file's folder is AT_FDCWD, else a name in
  // that folder.
  SostituzioneLinux(FileTemporaneo file, std::string bersaglio, const OpzioniFile& opzioni)
      : file_(std::move(file)),
        bersaglio_(std::move(bersaglio)),
        sincronizza_(opzioni.sincronizza_cartella),
        senza_sostituire_(opzioni.senza_sostituire) {}
  Esito<void> scrivi(std::string_view dati) override { return file_.scrivi(dati); }
  Esito<void> imposta_modificato(Istante t) override {
    struct timespec tempi[2] = {{0, UTIME_OMIT}, timespec_di(t)};
    if (::futimens(file_.fd(), tempi) != 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }
  Esito<void> conferma() override {
    if (auto r = file_.sincronizza(); !r) return r;
    return sposta();
  }
  Esito<void> conferma_gia_sincronizzato() override { return sposta(); }
  std::optional<uint64_t> disco() const override {
    struct stat st {};
    if (::fstat(file_.fd(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_dev);
  }
  Esito<std::unique_ptr<SincroniaDisco>> apri_sincronia_disco() override {
    // Any descriptor names the file system; a folder's keeps no file alive.
    int fd = file_.cartella() == AT_FDCWD
                 ? ::open(cartella_del_percorso(file_.nome()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                 : ::openat(file_.cartella(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return motore::fallimento(errore_sistema(errno));
    return std::unique_ptr<SincroniaDisco>(std::make_unique<SincroniaLinux>(fd));
  }

 private:
  Esito<void> sposta() {
    // The lock is held until the name is gone, so no sweeper takes it.
    if (auto r = file_.ancora_nostro(); !r) return r;
    if (senza_sostituire_) {
      auto mosso = sposta_se_manca(file_, bersaglio_);
      if (!mosso) return motore::fallimento(std::move(mosso).errore());
      if (!*mosso) return motore::fallimento(errore_sistema(EEXIST));
    } else {
      const int c = file_.cartella();
      if (::renameat(c, file_.nome().c_str(), c, bersaglio_.c_str()) != 0) {
        return motore::fallimento(errore_sistema(errno));
      }
      file_.segna_tolto();
    }
    if (sincronizza_) sincronizza_cartella(file_.cartella(), bersaglio_);
    return {};
  }

  FileTemporaneo file_;
  std::string bersaglio_;
  bool sincronizza_;
  bool senza_sostituire_;
};

// Moves the whole temporary file to percorso unless something is there
// already: true when it was moved, false when percorso existed.
Esito<bool> collega_se_manca(FileTemporaneo& t, const std::string& percorso) {
  if (::link(t.nome().c_str(), percorso.c_str()) == 0) return true;
  int e = errno;
  if (e == EEXIST) return false;
  // File systems without hard links may still rename without replacing.
  if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
    if (::renameat2(AT_FDCWD, t.nome().c_str(), AT_FDCWD, percorso.c_str(), RENAME_NOREPLACE) == 0) {
      t.segna_tolto();
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) e = errno;
  }
  return motore::fallimento(errore_sistema(e));
}

}  // namespace

std::string testo_errore(int numero) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  const char* messaggio = ::strerror_r(numero, buf, sizeof buf);
  return std::string(messaggio) + " (os error " + std::to_string(numero) + ")";
}

ErroreSistema errore_sistema(int numero) { return ErroreSistema{numero, testo_errore(numero), numero == ENOENT}; }

ErroreSistema errore_nome_non_valido() { return errore_sistema(EILSEQ); }

bool percorso_assente(const ErroreSistema& e) { return e.mancante || e.numero == ENOTDIR; }

bool file_in_uso(const ErroreSistema& e) { return e.numero == EWOULDBLOCK; }

bool apertura_da_riprovare(const ErroreSistema& e) { return file_in_uso(e); }

bool nome_troppo_lungo(const ErroreSistema& e) { return e.numero == ENAMETOOLONG; }

bool esiste_gia(const ErroreSistema& e) { return e.numero == EEXIST; }

namespace {

const char* const NON_REGOLARE = "non è un file regolare";

ErroreSistema troppo_grande(uint64_t massimo) {
  constexpr uint64_t MIB = uint64_t{1} << 20;
  if (massimo >= MIB && massimo % MIB == 0) {
    return errore_senza_numero("è più grande di " + std::to_string(massimo / MIB) + " MiB");
  }
  return errore_senza_numero("è più grande di " + std::to_string(massimo) + " byte");
}

// Reads the open file to its end and closes it; more than massimo bytes
// (the file may grow while it is read) fail.
Esito<std::string> leggi_e_chiudi(int fd, uint64_t massimo) {
  std::string dati;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    dati.reserve(static_cast<std::size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), massimo)));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return motore::fallimento(errore_sistema(e));
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > massimo - dati.size()) {
      ::close(fd);
      return motore::fallimento(troppo_grande(massimo));
    }
    dati.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return dati;
}

}  // namespace

Esito<std::string> Piattaforma::leggi_file(const std::string& percorso) {
  int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  return leggi_e_chiudi(fd, std::numeric_limits<uint64_t>::max());
}

Esito<std::string> Piattaforma::leggi_file_regolare(const std::string& percorso, uint64_t massimo) {
  const ErroreSistema non_regolare = errore_senza_numero(NON_REGOLARE);
  // A device or a FIFO is not even opened: opening some has effects of its
  // own, and a FIFO's open waits for a writer.
  struct stat st {};
  if (::stat(percorso.c_str(), &st) != 0) return motore::fallimento(errore_sistema(errno));
  if (!S_ISREG(st.st_mode)) return motore::fallimento(non_regolare);
  int fd = ::open(percorso.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  // What was opened may not be what was looked at.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return motore::fallimento(non_regolare);
  }
  if (static_cast<uint64_t>(st.st_size) > massimo) {
    ::close(fd);
    return motore::fallimento(troppo_grande(massimo));
  }
  return leggi_e_chiudi(fd, massimo);
}

namespace {

// apri_in_lettura for nome in cartella (a descriptor or AT_FDCWD).
Esito<std::unique_ptr<FileInLettura>> apri_lettura_in(int cartella, const char* nome, const OpzioniLettura& opzioni) {
  // Never waiting for another program: a lease holder's answer or a FIFO's
  // writer could keep a blocking open waiting as long as it likes. On a
  // regular file the flag changes nothing else (reads of it never wait but
  // for a mandatory lock, where it makes them fail instead).
  int flag = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (opzioni.solo_file_regolare) {
    // A device is not even opened (opening some has effects of its own),
    // and unless it is to be followed, a link as the last component fails
    // the open (ELOOP).
    const bool segui = opzioni.segui_collegamento;
    struct stat st {};
    if (::fstatat(cartella, nome, &st, segui ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return motore::fallimento(errore_sistema(errno));
    }
    if (!S_ISREG(st.st_mode) && (segui || !S_ISLNK(st.st_mode))) {
      return motore::fallimento(errore_senza_numero(NON_REGOLARE));
    }
    flag |= O_NOCTTY | (segui ? 0 : O_NOFOLLOW);
  }
  int fd = ::openat(cartella, nome, flag);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  if (opzioni.solo_file_regolare) {
    // What was opened may not be what was looked at.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return motore::fallimento(errore_senza_numero(NON_REGOLARE));
    }
  }
  return std::unique_ptr<FileInLettura>(std::make_unique<FileLinux>(fd, opzioni.massimo));
}

}  // namespace

Esito<std::unique_ptr<FileInLettura>> Piattaforma::apri_in_lettura(const std::string& percorso,
                                                                  const OpzioniLettura& opzioni) {
  return apri_lettura_in(AT_FDCWD, percorso.c_str(), opzioni);
}

Esito<std::unique_ptr<FileInLettura>> Piattaforma::apri_in_lettura_sotto(const std::string& radice,
                                                                        std::string_view rel,
                                                                        const OpzioniLettura& opzioni) {
  auto parti = linux_interno::dividi_relativo(rel);
  if (!parti) return motore::fallimento(std::move(parti).errore());
  auto cartella = linux_interno::apri_cartella_sotto(radice, parti->first, false);
  if (!cartella) return motore::fallimento(std::move(cartella).errore());
  OpzioniLettura qui = opzioni;
  qui.segui_collegamento = false;
  return apri_lettura_in(cartella->get(), std::string(parti->second).c_str(), qui);
}

Esito<void> Piattaforma::crea_cartelle(const std::string& percorso) { return linux_interno::crea_cartelle(percorso); }

Esito<void> Piattaforma::scrivi_file(const std::string& percorso, std::string_view dati, OpzioniFile opzioni) {
  int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo_di(opzioni));
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  auto r = scrivi_tutto(fd, dati);
  if (::close(fd) != 0 && r.ok()) return motore::fallimento(errore_sistema(errno));
  return r;
}

Esito<std::unique_ptr<Sostituzione>> Piattaforma::apri_sostituzione(const std::string& percorso,
                                                                    const std::string& temporaneo,
                                                                    OpzioniFile opzioni) {
  auto t = FileTemporaneo::crea(temporaneo, opzioni);
  if (!t) return motore::fallimento(std::move(t).errore());
  return std::unique_ptr<Sostituzione>(std::make_unique<SostituzioneLinux>(std::move(t).valore(), percorso, opzioni));
}

Esito<std::unique_ptr<Sostituzione>> Piattaforma::apri_sostituzione_sotto(const std::string& radice,
                                                                          std::string_view rel,
                                                                          std::string_view temporaneo,
                                                                          OpzioniFile opzioni) {
  auto parti = linux_interno::dividi_relativo(rel);
  if (!parti) return motore::fallimento(std::move(parti).errore());
  auto nome_temporaneo = linux_interno::dividi_relativo(temporaneo);
  if (!nome_temporaneo || !nome_temporaneo->first.empty()) return motore::fallimento(errore_sistema(EINVAL));
  auto cartella = linux_interno::apri_cartella_sotto(radice, parti->first, true, true);
  if (!cartella) return motore::fallimento(std::move(cartella).errore());
  std::string mostrato = unisci(parti->first.empty() ? radice : unisci(radice, parti->first), temporaneo);
  auto t = FileTemporaneo::crea_esatto(std::move(cartella).valore(), std::string(temporaneo), opzioni, mostrato);
  if (!t) return motore::fallimento(std::move(t).errore());
  return std::unique_ptr<Sostituzione>(
      std::make_unique<SostituzioneLinux>(std::move(t).valore(), std::string(parti->second), opzioni));
}

Esito<bool> Piattaforma::crea_se_manca(const std::string& percorso, const std::string& temporaneo,
                                       std::string_view dati, OpzioniFile opzioni) {
  auto t = FileTemporaneo::crea(temporaneo, opzioni);
  if (!t) return motore::fallimento(std::move(t).errore());
  if (auto r = t->scrivi(dati); !r) return motore::fallimento(std::move(r).errore());
  if (auto r = t->sincronizza(); !r) return motore::fallimento(std::move(r).errore());
  auto creato = collega_se_manca(*t, percorso);
  if (creato && *creato) sincronizza_cartella(AT_FDCWD, percorso);
  return creato;
}

Esito<void> Piattaforma::aggiungi_a_file(const std::string& percorso, std::string_view dati) {
  int fd = ::open(percorso.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, MODO_PRIVATO);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  auto r = scrivi_tutto(fd, dati);
  ::close(fd);
  return r;
}

bool Piattaforma::esiste(const std::string& percorso) {
  struct stat st {};
  return ::stat(percorso.c_str(), &st) == 0;
}

Esito<void> Piattaforma::rinomina(const std::string& da, const std::string& a) {
  if (::rename(da.c_str(), a.c_str()) != 0) return motore::fallimento(errore_sistema(errno));
  return {};
}

Esito<void> Piattaforma::rimuovi_file(const std::string& percorso) {
  if (::unlink(percorso.c_str()) != 0) return motore::fallimento(errore_sistema(errno));
  return {};
}

void Piattaforma::scrivi_console(bool su_errore, std::string_view testo) {
  static std::mutex guardia_uscita, guardia_errore;
  std::FILE* f = su_errore ? stderr : stdout;
  std::lock_guard<std::mutex> g(su_errore ? guardia_errore : guardia_uscita);
  std::fwrite(testo.data(), 1, testo.size(), f);
  std::fflush(f);
}

void ignora_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace piattaforma
