// Files on Linux: whole reads, in-place writes, atomic replacement, appends.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// Opens the temporary sibling of a replacement. O_NOFOLLOW: a link at its
// path is never written through. Exclusive: the file is new, after whatever
// stood there was removed.
int apri_temporaneo(const std::string& temporaneo, const OpzioniFile& opzioni) {
  int base = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  if (!opzioni.esclusivo) return ::open(temporaneo.c_str(), base | O_TRUNC, modo_di(opzioni));
  int fd = ::open(temporaneo.c_str(), base | O_EXCL, MODO_PRIVATO);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (::unlink(temporaneo.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(temporaneo.c_str(), base | O_EXCL, MODO_PRIVATO);
}

class FileLinux final : public FileInLettura {
 public:
  explicit FileLinux(int fd) : fd_(fd) {}
  ~FileLinux() override { ::close(fd_); }
  Esito<std::size_t> leggi(char* destinazione, std::size_t n) override {
    for (;;) {
      ssize_t letti = ::read(fd_, destinazione, n);
      if (letti >= 0) return static_cast<std::size_t>(letti);
      if (errno != EINTR) return motore::fallimento(errore_sistema(errno));
    }
  }
  Esito<void> posiziona(uint64_t posizione) override {
    if (posizione > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      return motore::fallimento(errore_sistema(EINVAL));
    }
    if (::lseek(fd_, static_cast<off_t>(posizione), SEEK_SET) < 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }

 private:
  int fd_;
};

class SostituzioneLinux final : public Sostituzione {
 public:
  SostituzioneLinux(int fd, std::string percorso, std::string temporaneo, bool sincronizza)
      : fd_(fd), percorso_(std::move(percorso)), temporaneo_(std::move(temporaneo)), sincronizza_(sincronizza) {}
  ~SostituzioneLinux() override {
    if (fd_ >= 0) ::close(fd_);
    if (!confermata_) ::unlink(temporaneo_.c_str());
  }
  Esito<void> scrivi(std::string_view dati) override { return scrivi_tutto(fd_, dati); }
  Esito<void> imposta_modificato(Istante t) override {
    if (fd_ < 0) return motore::fallimento(errore_sistema(EBADF));
    struct timespec tempi[2] = {{0, UTIME_OMIT}, timespec_di(t)};
    if (::futimens(fd_, tempi) != 0) return motore::fallimento(errore_sistema(errno));
    return {};
  }
  Esito<void> conferma() override {
    if (::fsync(fd_) != 0) return motore::fallimento(errore_sistema(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return motore::fallimento(errore_sistema(errno));
    if (::rename(temporaneo_.c_str(), percorso_.c_str()) != 0) return motore::fallimento(errore_sistema(errno));
    confermata_ = true;
    if (sincronizza_) sincronizza_cartella(percorso_);
    return {};
  }

 private:
  int fd_;
  std::string percorso_;
  std::string temporaneo_;
  bool sincronizza_;
  bool confermata_ = false;
};

}  // namespace

std::string testo_errore(int numero) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  const char* messaggio = ::strerror_r(numero, buf, sizeof buf);
  return std::string(messaggio) + " (os error " + std::to_string(numero) + ")";
}

ErroreSistema errore_sistema(int numero) { return ErroreSistema{numero, testo_errore(numero), numero == ENOENT}; }

bool nome_troppo_lungo(const ErroreSistema& e) { return e.numero == ENAMETOOLONG; }

Esito<std::string> Piattaforma::leggi_file(const std::string& percorso) {
  int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  std::string dati;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    dati.reserve(static_cast<std::size_t>(st.st_size));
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
    dati.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return dati;
}

Esito<std::unique_ptr<FileInLettura>> Piattaforma::apri_in_lettura(const std::string& percorso) {
  int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  return std::unique_ptr<FileInLettura>(std::make_unique<FileLinux>(fd));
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
  if (temporaneo.find('\0') != std::string::npos || percorso.find('\0') != std::string::npos) {
    return motore::fallimento(errore_sistema(EINVAL));
  }
  int fd = apri_temporaneo(temporaneo, opzioni);
  if (fd < 0) return motore::fallimento(errore_sistema(errno));
  if (opzioni.modo) ::fchmod(fd, static_cast<mode_t>(*opzioni.modo));  // not narrowed by the umask
  return std::unique_ptr<Sostituzione>(
      std::make_unique<SostituzioneLinux>(fd, percorso, temporaneo, opzioni.sincronizza_cartella));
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
