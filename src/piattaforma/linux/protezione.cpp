// The current user's data protection on Linux (see protezione.hpp).

#include "piattaforma/linux/protezione.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace piattaforma {

namespace protezione {

namespace {

constexpr std::string_view MAGIA = "TVP1";
constexpr std::size_t LUNGHEZZA_ID = 8;
constexpr std::size_t LUNGHEZZA_NONCE = 12;
constexpr std::size_t LUNGHEZZA_TAG = 16;
constexpr std::size_t LUNGHEZZA_AAD = 4 + LUNGHEZZA_ID;
constexpr std::size_t LUNGHEZZA_MINIMA = LUNGHEZZA_AAD + LUNGHEZZA_NONCE + LUNGHEZZA_TAG;
constexpr std::string_view SALE = "tarvo-protezione-dati";

ErroreSistema windows(std::string_view messaggio, uint32_t codice) {
  char esa[16];
  std::snprintf(esa, sizeof esa, "%08X", codice);
  return ErroreSistema{static_cast<int>(codice), std::string(messaggio) + " (0x" + esa + ")", false};
}

// The derived AES key and the key identifier, wiped when dropped.
struct Derivate {
  motore::ByteSegreti<64> byte{};
  const uint8_t* chiave() const { return byte.data(); }
  const uint8_t* id() const { return byte.data() + 32; }
};

void deriva(const Materiale& m, Derivate& d) {
  std::string info = "macchina=" + m.macchina + "\nutente=" + std::to_string(m.utente);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (ctx == nullptr) motore::programma_rotto("protezione: HKDF non disponibile in OpenSSL");
  char digest[] = "SHA256";
  OSSL_PARAM p[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(m.chiave_file.data()),
                                        m.chiave_file.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(SALE.data()), SALE.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  int ok = EVP_KDF_derive(ctx, d.byte.data(), d.byte.size(), p);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) motore::programma_rotto("protezione: derivazione HKDF non riuscita");
}

// One-shot AES-256-GCM over dati in place; the tag is written (cifra) or
// checked (decifra). False only when a tag to check differs.
bool gcm(bool cifra, const uint8_t* chiave, const uint8_t* nonce, std::string_view aad, char* dati, std::size_t n,
         uint8_t* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) motore::programma_rotto("protezione: EVP_CIPHER_CTX_new non riuscito");
  int fuori = 0;
  bool riuscito = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, chiave, nonce, cifra ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, nullptr, &fuori, reinterpret_cast<const uint8_t*>(aad.data()),
                                   static_cast<int>(aad.size())) == 1;
  auto* b = reinterpret_cast<uint8_t*>(dati);
  // Secrets files are small; larger data has no use here.
  if (n > (std::size_t{1} << 30)) riuscito = false;
  riuscito = riuscito && EVP_CipherUpdate(ctx, b, &fuori, b, static_cast<int>(n)) == 1;
  if (!riuscito) motore::programma_rotto("protezione: AES-GCM non riuscito");
  uint8_t resto[16];
  bool esito;
  if (cifra) {
    esito = EVP_EncryptFinal_ex(ctx, resto, &fuori) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, LUNGHEZZA_TAG, tag) == 1;
    if (!esito) motore::programma_rotto("protezione: tag non ottenuto");
  } else {
    esito = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, LUNGHEZZA_TAG, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, resto, &fuori) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return esito;
}

}  // namespace

ErroreSistema dati_non_validi() { return windows("The data is invalid.", 0x8007000D); }
ErroreSistema chiave_non_valida() { return windows("Key not valid for use in specified state.", 0x8009000B); }
ErroreSistema accesso_negato() { return windows("Access is denied.", 0x80070005); }
ErroreSistema chiave_rovinata() { return windows("Bad Key.", 0x80090003); }
ErroreSistema percorso_mancante() { return windows("The system cannot find the path specified.", 0x80070003); }
ErroreSistema file_mancante() { return windows("The system cannot find the file specified.", 0x80070002); }

namespace {

// The Windows error each system error of the key file's handling stands
// for, as HRESULT_FROM_WIN32 gives it, with the system's message for it.
struct CodiceWindows {
  int numero;
  uint32_t codice;
  std::string_view messaggio;
};

constexpr std::string_view NEGATO = "Access is denied.";
constexpr std::string_view SPAZIO = "There is not enough space on the disk.";
constexpr std::string_view NON_APRE = "The system cannot open the file.";
constexpr std::string_view IN_USO = "The process cannot access the file because it is being used by another process.";
constexpr std::string_view DISPOSITIVO = "The specified network resource or device is no longer available.";
constexpr std::string_view NON_SUPPORTATO = "The request is not supported.";

constexpr CodiceWindows CODICI[] = {
    {EPERM, 0x80070005, NEGATO},
    {EACCES, 0x80070005, NEGATO},
    {EISDIR, 0x80070005, NEGATO},  // Windows opens no folder as a file
    {ENOENT, 0x80070002, "The system cannot find the file specified."},
    {ENOTDIR, 0x80070003, "The system cannot find the path specified."},
    {EMFILE, 0x80070004, NON_APRE},
    {ENFILE, 0x80070004, NON_APRE},
    {EBADF, 0x80070006, "The handle is invalid."},
    {ENOMEM, 0x8007000E, "Not enough memory resources are available to complete this operation."},
    {EXDEV, 0x80070011, "The system cannot move the file to a different disk drive."},
    {EROFS, 0x80070013, "The media is write protected."},
    {EBUSY, 0x80070020, IN_USO},
    {ETXTBSY, 0x80070020, IN_USO},
    {EAGAIN, 0x80070021, "The process cannot access the file because another process has locked a portion of the file."},
    {EOPNOTSUPP, 0x80070032, NON_SUPPORTATO},
    {ENOSYS, 0x80070032, NON_SUPPORTATO},
    {ENXIO, 0x80070037, DISPOSITIVO},
    {ENODEV, 0x80070037, DISPOSITIVO},
    {EINVAL, 0x80070057, "The parameter is incorrect."},
    {ENOSPC, 0x80070070, SPAZIO},
    {EDQUOT, 0x80070070, SPAZIO},  // what Windows reports past a quota too
    {ETIMEDOUT, 0x80070079, "The semaphore timeout period has expired."},
    {ENOTEMPTY, 0x80070091, "The directory is not empty."},
    {EEXIST, 0x800700B7, "Cannot create a file when that file already exists."},
    {ENAMETOOLONG, 0x800700CE, "The filename or extension is too long."},
    {EFBIG, 0x800700DF, "The file size exceeds the limit allowed and cannot be saved."},
    {EIO, 0x8007045D, "The request could not be performed because of an I/O device error."},
    {ELOOP, 0x80070781, "The name of the file cannot be resolved by the system."},
};

constexpr uint32_t E_FAIL = 0x80004005;

}  // namespace

ErroreSistema da_numero(int numero) {
  for (const CodiceWindows& c : CODICI) {
    if (c.numero == numero) return windows(c.messaggio, c.codice);
  }
  // No Windows error says the same: the system's own message, under the
  // code that claims nothing more than a failure.
  char buf[256];
  const char* messaggio = ::strerror_r(numero, buf, sizeof buf);
  return windows(messaggio, E_FAIL);
}

std::string sigilla(const Materiale& m, std::string_view dati, const std::array<uint8_t, 12>& nonce) {
  Derivate d;
  deriva(m, d);
  std::string blob;
  // The plain data goes in before it is sealed in place: no reallocation may
  // leave a copy of it behind.
  blob.reserve(LUNGHEZZA_MINIMA + dati.size());
  blob.append(MAGIA);
  blob.append(reinterpret_cast<const char*>(d.id()), LUNGHEZZA_ID);
  blob.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  std::size_t inizio = blob.size();
  blob.append(dati);
  blob.resize(blob.size() + LUNGHEZZA_TAG);
  gcm(true, d.chiave(), nonce.data(), std::string_view(blob).substr(0, LUNGHEZZA_AAD), blob.data() + inizio,
      dati.size(), reinterpret_cast<uint8_t*>(blob.data() + inizio + dati.size()));
  return blob;
}

bool ha_forma_di_blob(std::string_view blob) {
  return blob.size() >= LUNGHEZZA_MINIMA && blob.substr(0, MAGIA.size()) == MAGIA;
}

Esito<std::string> apri(const Materiale& m, std::string_view blob) {
  if (!ha_forma_di_blob(blob)) return motore::fallimento(dati_non_validi());
  Derivate d;
  deriva(m, d);
  if (CRYPTO_memcmp(blob.data() + MAGIA.size(), d.id(), LUNGHEZZA_ID) != 0) {
    return motore::fallimento(chiave_non_valida());
  }
  const auto* nonce = reinterpret_cast<const uint8_t*>(blob.data() + LUNGHEZZA_AAD);
  std::size_t n = blob.size() - LUNGHEZZA_MINIMA;
  // Unauthenticated plain data is wiped with the rest when the tag differs.
  motore::TestoSegreto dati(blob.substr(LUNGHEZZA_AAD + LUNGHEZZA_NONCE, n));
  std::array<uint8_t, LUNGHEZZA_TAG> tag{};
  std::memcpy(tag.data(), blob.data() + blob.size() - LUNGHEZZA_TAG, LUNGHEZZA_TAG);
  if (!gcm(false, d.chiave(), nonce, blob.substr(0, LUNGHEZZA_AAD), dati.data(), n, tag.data())) {
    return motore::fallimento(dati_non_validi());
  }
  return std::string(std::move(dati));
}

std::string percorso_chiave(std::string_view dati_locali) {
  return unisci(unisci(dati_locali, "tarvo-protezione"), "chiave");
}

}  // namespace protezione

namespace {

namespace pz = protezione;
using Chiave32 = motore::ByteSegreti<32>;

constexpr const char* NOME_CHIAVE = "chiave";

// An open descriptor, closed when dropped.
class Descrittore {
 public:
  explicit Descrittore(int fd) : fd_(fd) {}
  ~Descrittore() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descrittore(const Descrittore&) = delete;
  Descrittore& operator=(const Descrittore&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Whether what st describes is this user's alone: owned by the user and
// writable by nobody else.
bool solo_nostro(const struct stat& st) { return st.st_uid == ::getuid() && (st.st_mode & 022) == 0; }

// The key's folder, opened once it is checked: a folder, not a link, this
// user's, that neither its group nor others may write (they could delete or
// replace the key in it). -1 when it does not exist. Everything below works
// inside the opened folder, so the folder checked is the folder used.
Esito<int> apri_cartella(const std::string& cartella) {
  int fd = ::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return -1;
    struct stat st {};
    // A link, or something else that is not a folder, in its place.
    if ((e == ELOOP || e == ENOTDIR) && ::lstat(cartella.c_str(), &st) == 0) {
      return motore::fallimento(pz::accesso_negato());
    }
    return motore::fallimento(pz::da_numero(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return motore::fallimento(pz::da_numero(e));
  }
  if (!S_ISDIR(st.st_mode) || !solo_nostro(st)) {
    ::close(fd);
    return motore::fallimento(pz::accesso_negato());
  }
  return fd;
}

// Reads exactly the 32 bytes of an open key file after checking it.
Esito<Chiave32> leggi_chiave_aperta(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return motore::fallimento(pz::da_numero(errno));
  // Anyone else able to read or replace the key could open every blob.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return motore::fallimento(pz::accesso_negato());
  }
  if (st.st_size != 32) return motore::fallimento(pz::chiave_rovinata());
  Chiave32 k{};
  std::size_t letti = 0;
  while (letti < k.size()) {
    ssize_t n = ::read(fd, k.data() + letti, k.size() - letti);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return motore::fallimento(pz::da_numero(errno));
    if (n == 0) return motore::fallimento(pz::chiave_rovinata());
    letti += static_cast<std::size_t>(n);
  }
  return k;
}

// The key file's content in the opened folder, checked; nothing when there
// is no key file. A FIFO in its place is opened without waiting for a
// writer, then refused as not a plain file.
Esito<std::optional<Chiave32>> apri_chiave(int cartella) {
  int fd = ::openat(cartella, NOME_CHIAVE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Chiave32>{};
    if (errno == ELOOP) return motore::fallimento(pz::accesso_negato());  // a link in its place
    return motore::fallimento(pz::da_numero(errno));
  }
  auto k = leggi_chiave_aperta(fd);
  ::close(fd);
  if (!k) return motore::fallimento(std::move(k).errore());
  return std::optional<Chiave32>(*k);
}

Esito<void> scrivi_tutto(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t scritti = ::write(fd, p, n);
    if (scritti < 0 && errno == EINTR) continue;
    if (scritti < 0) return motore::fallimento(pz::da_numero(errno));
    p += scritti;
    n -= static_cast<std::size_t>(scritti);
  }
  return {};
}

// Creates the key file in the opened folder with fresh random bytes, unless
// another process made it first: a whole temporary file is linked into
// place, which fails when the name exists, so every process ends up with
// the same key.
Esito<void> crea_chiave(int cartella) {
  Chiave32 k{};
  std::array<uint8_t, 8> etichetta{};
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1 ||
      RAND_bytes(etichetta.data(), static_cast<int>(etichetta.size())) != 1) {
    motore::programma_rotto("protezione: generatore casuale non disponibile");
  }
  char nome[40];
  std::snprintf(nome, sizeof nome, "chiave.nuova-%02x%02x%02x%02x%02x%02x%02x%02x", etichetta[0], etichetta[1],
                etichetta[2], etichetta[3], etichetta[4], etichetta[5], etichetta[6], etichetta[7]);
  int fd = ::openat(cartella, nome, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return motore::fallimento(pz::da_numero(errno));
  auto r = scrivi_tutto(fd, k.data(), k.size());
  k.cancella();
  if (r && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) r = motore::fallimento(pz::da_numero(errno));
  if (::close(fd) != 0 && r) r = motore::fallimento(pz::da_numero(errno));
  if (r && ::linkat(cartella, nome, cartella, NOME_CHIAVE, 0) != 0 && errno != EEXIST) {
    r = motore::fallimento(pz::da_numero(errno));
  }
  ::unlinkat(cartella, nome, 0);
  if (r) ::fsync(cartella);
  return r;
}

// The key's folder, checked and opened; made first when crea is set.
// Nothing (-1) when it does not exist and crea is not set.
Esito<int> cartella_chiave(Piattaforma& p, const std::string& cartella, bool crea) {
  auto d = apri_cartella(cartella);
  if (!d || *d >= 0 || !crea) return d;
  if (auto r = p.crea_cartelle(cartella); !r) return motore::fallimento(pz::da_numero(r.errore().numero));
  d = apri_cartella(cartella);
  if (d && *d < 0) return motore::fallimento(pz::percorso_mancante());
  return d;
}

Esito<std::string> id_macchina(Piattaforma& p) {
  for (const char* percorso : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto testo = p.leggi_file(percorso);
    if (!testo) continue;
    std::string& t = *testo;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    std::size_t inizio = 0;
    while (inizio < t.size() && std::isspace(static_cast<unsigned char>(t[inizio]))) ++inizio;
    t.erase(0, inizio);
    if (!t.empty()) return t;
  }
  return motore::fallimento(pz::file_mancante());
}

// What this user's blobs are bound to; the key file is made when crea is set.
Esito<pz::Materiale> materiale(Piattaforma& p, bool crea) {
  auto dati_locali = p.cartella_nota(CartellaNota::DatiLocali);
  if (!dati_locali || dati_locali->empty()) return motore::fallimento(pz::percorso_mancante());
  auto d = cartella_chiave(p, genitore(pz::percorso_chiave(*dati_locali)), crea);
  if (!d) return motore::fallimento(std::move(d).errore());
  // Without its key file no earlier blob can be opened.
  if (*d < 0) return motore::fallimento(pz::chiave_non_valida());
  Descrittore cartella(*d);
  auto k = apri_chiave(cartella.fd());
  if (!k) return motore::fallimento(std::move(k).errore());
  if (!*k) {
    if (!crea) return motore::fallimento(pz::chiave_non_valida());
    if (auto r = crea_chiave(cartella.fd()); !r) return motore::fallimento(std::move(r).errore());
    k = apri_chiave(cartella.fd());
    if (!k) return motore::fallimento(std::move(k).errore());
    if (!*k) return motore::fallimento(pz::chiave_non_valida());
  }
  auto macchina = id_macchina(p);
  if (!macchina) return motore::fallimento(std::move(macchina).errore());
  pz::Materiale m;
  m.chiave_file = **k;
  m.macchina = std::move(*macchina);
  m.utente = static_cast<uint32_t>(::getuid());
  return m;
}

}  // namespace

Esito<std::string> Piattaforma::proteggi(std::string_view dati) {
  auto m = materiale(*this, true);
  if (!m) return motore::fallimento(std::move(m).errore());
  std::array<uint8_t, 12> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    motore::programma_rotto("protezione: generatore casuale non disponibile");
  }
  return pz::sigilla(*m, dati, nonce);
}

Esito<std::string> Piattaforma::sblocca(std::string_view blob) {
  // A blob that is not one is refused before the key is looked at.
  if (!pz::ha_forma_di_blob(blob)) return motore::fallimento(pz::dati_non_validi());
  auto m = materiale(*this, false);
  if (!m) return motore::fallimento(std::move(m).errore());
  return pz::apri(*m, blob);
}

// The seal opens only for this user on this machine.
std::string_view descrizione_protezione() { return "protetti per questo utente su questo PC"; }

}  // namespace piattaforma
