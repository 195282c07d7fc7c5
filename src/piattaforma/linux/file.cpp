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
// (OpzioniFile::nome_esatto): whatever stands there that no live writer
// holds (what a stopped restore left, a link) is removed first, and the
// file is created anew in its place, exclusively and never through a link.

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

// Flushes a folder's entries (a rename in it) to the disk.
void sincronizza_cartella(const std::string& percorso) {
  std::string cartella = genitore(percorso);
  if (cartella.empty()) cartella = ".";
  int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
// How long an unlocked temporary file must have gone unwritten before it
// counts as a dead writer's leftover: far longer than the moment between
// its creation and its writer's lock.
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

// Makes room for a temporary file of a fixed name: removes a link or a
// regular file there that no writer holds locked. Fails with EBUSY while a
// writer holds it, EISDIR for a folder.
Esito<void> libera_nome_esatto(const std::string& percorso) {
  struct stat st {};
  if (::lstat(percorso.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return motore::fallimento(errore_sistema(errno));
  }
  if (S_ISDIR(st.st_mode)) return motore::fallimento(errore_sistema(EISDIR));
  if (S_ISREG(st.st_mode)) {
    int fd = ::open(percorso.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return motore::fallimento(errore_sistema(errno));
    bool libero = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (!libero) return motore::fallimento(errore_sistema(EBUSY));
  }
  if (::unlink(percorso.c_str()) != 0 && errno != ENOENT) return motore::fallimento(errore_sistema(errno));
  return {};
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

// A temporary file of this process, locked while it is open; removed when
// dropped unless it was moved into place.
class FileTemporaneo {
 public:
  // Creates a fresh temporary file beside temporaneo, after removing the
  // leftovers of dead writers of the same stem; with nome_esatto, the file
  // temporaneo itself.
  static Esito<FileTemporaneo> crea(const std::string& temporaneo, const OpzioniFile& opzioni) {
    if (opzioni.nome_esatto) return crea_esatto(temporaneo, opzioni);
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
      FileTemporaneo t(fd, std::move(percorso));
      // Uncontended but for a sweeper's look of a moment.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      if (opzioni.modo) ::fchmod(fd, static_cast<mode_t>(*opzioni.modo));  // not narrowed by the umask
      return t;
    }
  }

  FileTemporaneo(FileTemporaneo&& o) noexcept : fd_(o.fd_), percorso_(std::move(o.percorso_)), tolto_(o.tolto_) {
    o.fd_ = -1;
    o.tolto_ = true;
  }
  FileTemporaneo& operator=(FileTemporaneo&&) = delete;
  ~FileTemporaneo() {
    // Removed before the lock goes with the descriptor.
    if (!tolto_) ::unlink(percorso_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  static Esito<FileTemporaneo> crea_esatto(const std::string& temporaneo, const OpzioniFile& opzioni) {
    for (int tentativo = 0;; ++tentativo) {
      int fd = ::open(temporaneo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo_di(opzioni));
      if (fd >= 0) {
        FileTemporaneo t(fd, temporaneo);
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (opzioni.modo) ::fchmod(fd, static_cast<mode_t>(*opzioni.modo));  // not narrowed by the umask
        return t;
      }
      if (errno != EEXIST || tentativo == 2) return motore::fallimento(errore_sistema(errno));
      if (auto r = libera_nome_esatto(temporaneo); !r) return motore::fallimento(std::move(r).errore());
    }
  }

  int fd() const { return fd_; }
  const std::string& percorso() const { return percorso_; }
  Esito<void> scrivi(std::string_view dati) { return scrivi_tutto(fd_, dati); }
  Esito<void> sincronizza() {
    if (::fsync(fd_) != 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }
  // The name is gone (moved over the target).
  void segna_tolto() { tolto_ = true; }

 private:
  FileTemporaneo(int fd, std::string percorso) : fd_(fd), percorso_(std::move(percorso)) {}

  int fd_;
  std::string percorso_;
  bool tolto_ = false;
};

class SostituzioneLinux final : public Sostituzione {
 public:
  SostituzioneLinux(FileTemporaneo file, std::string percorso, bool sincronizza)
      : file_(std::move(file)), percorso_(std::move(percorso)), sincronizza_(sincronizza) {}
  Esito<void> scrivi(std::string_view dati) override { return file_.scrivi(dati); }
  Esito<void> imposta_modificato(Istante t) override {
    struct timespec tempi[2] = {{0, UTIME_OMIT}, timespec_di(t)};
    if (::futimens(file_.fd(), tempi) != 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }
  Esito<void> conferma() override {
    if (auto r = file_.sincronizza(); !r) return r;
    // The lock is held until the name is gone, so no sweeper takes it.
    if (::rename(file_.percorso().c_str(), percorso_.c_str()) != 0) return motore::fallimento(errore_sistema(errno));
    file_.segna_tolto();
    if (sincronizza_) sincronizza_cartella(percorso_);
    return {};
  }

 private:
  FileTemporaneo file_;
  std::string percorso_;
  bool sincronizza_;
};

// Moves the whole temporary file to percorso unless something is there
// already: true when it was moved, false when percorso existed.
Esito<bool> collega_se_manca(FileTemporaneo& t, const std::string& percorso) {
  if (::link(t.percorso().c_str(), percorso.c_str()) == 0) return true;
  int e = errno;
  if (e == EEXIST) return false;
  // File systems without hard links may still rename without replacing.
  if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
    if (::renameat2(AT_FDCWD, t.percorso().c_str(), AT_FDCWD, percorso.c_str(), RENAME_NOREPLACE) == 0) {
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

Esito<std::unique_ptr<FileInLettura>> Piattaforma::apri_in_lettura(const std::string& percorso,
                                                                  const OpzioniLettura& opzioni) {
  // Never waiting for another program: a lease holder's answer or a FIFO's
  // writer could keep a blocking open waiting as long as it likes. On a
  // regular file the flag changes nothing else (reads of it never wait but
  // for a mandatory lock, where it makes them fail instead).
  int flag = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (opzioni.solo_file_regolare) {
    // A device is not even opened (opening some has effects of its own),
    // and a link as the last component fails the open (ELOOP).
    struct stat st {};
    if (::lstat(percorso.c_str(), &st) != 0) return motore::fallimento(errore_sistema(errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return motore::fallimento(errore_senza_numero(NON_REGOLARE));
    flag |= O_NOFOLLOW | O_NOCTTY;
  }
  int fd = ::open(percorso.c_str(), flag);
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

Esito<void> Piattaforma::crea_cartelle(const std::string& percorso) {
  if (percorso.empty()) return {};
  if (::mkdir(percorso.c_str(), 0700) == 0) return {};
  int e = errno;
  if (e == EEXIST) {
    struct stat st {};
    if (::stat(percorso.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return motore::fallimento(errore_sistema(EEXIST));
  }
  if (e != ENOENT) return motore::fallimento(errore_sistema(e));
  std::string sopra = genitore(percorso);
  if (sopra.empty() || sopra == percorso) return motore::fallimento(errore_sistema(e));
  if (auto r = crea_cartelle(sopra); !r) return r;
  if (::mkdir(percorso.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return motore::fallimento(errore_sistema(errno));
}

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
  return std::unique_ptr<Sostituzione>(
      std::make_unique<SostituzioneLinux>(std::move(t).valore(), percorso, opzioni.sincronizza_cartella));
}

Esito<bool> Piattaforma::crea_se_manca(const std::string& percorso, const std::string& temporaneo,
                                       std::string_view dati, OpzioniFile opzioni) {
  auto t = FileTemporaneo::crea(temporaneo, opzioni);
  if (!t) return motore::fallimento(std::move(t).errore());
  if (auto r = t->scrivi(dati); !r) return motore::fallimento(std::move(r).errore());
  if (auto r = t->sincronizza(); !r) return motore::fallimento(std::move(r).errore());
  auto creato = collega_se_manca(*t, percorso);
  if (creato && *creato) sincronizza_cartella(percorso);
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
