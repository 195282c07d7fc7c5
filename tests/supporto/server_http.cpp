/*
 * Answers HTTP/1.1 on a loopback port, plain or under TLS, with whatever the test's handler
 * decides, broken or endless answers included. accetta runs on one thread and gives each
 * connection a thread of its own in servi, which reads requests in turn, records them, asks
 * gestore_ and hands the answer to rispondi. guardia_ covers the recorded requests, the open
 * descriptors and the list of threads, while fermo_ tells the loops to stop. The certificates are
 * made once per process and shared by its servers.
 */
#include "supporto/server_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace prove {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the throw-away CAs and the server's certificate ----

template <class T, void (*F)(T*)>
struct Libera {
  // The freeing function is part of the type, so these objects are released also when a later step
  // throws.
  void operator()(T* p) const { F(p); }
};
using Chiave = std::unique_ptr<EVP_PKEY, Libera<EVP_PKEY, EVP_PKEY_free>>;
using Certificato = std::unique_ptr<X509, Libera<X509, X509_free>>;

void ossl(bool riuscito, const char* cosa) {
  if (!riuscito) throw std::runtime_error(std::string("OpenSSL: ") + cosa);
}

Chiave chiave_nuova() {
  Chiave k(EVP_EC_gen("P-256"));
  ossl(k != nullptr, "EVP_EC_gen");
  return k;
}

void estensione(X509* x, X509* emittente, int nid, const char* valore) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies both certificates to the values that are computed: "hash" reads the
  // subject's key, "keyid:always" the issuer's key identifier.
  X509V3_set_ctx(&ctx, emittente, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valore);
  ossl(e != nullptr, "X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// A CA's own certificate (emittente null) or a server's certificate signed
// by a CA.
Certificato certificato(const char* nome, EVP_PKEY* chiave, X509* emittente, EVP_PKEY* chiave_emittente) {
  // Counts 1, 2, 3 over the whole process, so that no two certificates share a serial number.
  static std::atomic<long> seriale{1};
  Certificato x(X509_new());
  ossl(x != nullptr, "X509_new");
  X509_set_version(x.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), seriale++);
  // Valid from an hour ago until 604800 seconds, seven days, from now. The early start keeps a new
  // certificate from counting as not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 7 * 24 * 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(nome), -1, -1, 0);
  // Without an issuer the certificate names itself as issuer, and chiave_emittente must then be
  // the private half of its own key.
  X509* firmatario = emittente != nullptr ? emittente : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(firmatario));
  X509_set_pubkey(x.get(), chiave);
  // Must follow X509_set_pubkey, because the identifier is a hash of the public key. A CA needs it
  // before it can issue: the server's authority identifier below is taken from it.
  estensione(x.get(), firmatario, NID_subject_key_identifier, "hash");
  if (emittente == nullptr) {
    estensione(x.get(), firmatario, NID_basic_constraints, "critical,CA:TRUE");
    estensione(x.get(), firmatario, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    estensione(x.get(), firmatario, NID_authority_key_identifier, "keyid:always");
    estensione(x.get(), firmatario, NID_basic_constraints, "critical,CA:FALSE");
    estensione(x.get(), firmatario, NID_key_usage, "critical,digitalSignature");
    estensione(x.get(), firmatario, NID_ext_key_usage, "serverAuth");
    // Clients check the name they connect to against this list, so it holds both the made-up host
    // name and the loopback address.
    estensione(x.get(), firmatario, NID_subject_alt_name, "DNS:tarvo.invalid,IP:127.0.0.1");
  }
  // Signing comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, hence the test for more than 0.
  ossl(X509_sign(x.get(), chiave_emittente, EVP_sha256()) > 0, "X509_sign");
  return x;
}

void scrivi_pem(const fs::path& file, X509* x) {
  std::unique_ptr<BIO, Libera<BIO, BIO_free_all>> b(BIO_new_file(file.c_str(), "w"));
  ossl(b != nullptr && PEM_write_bio_X509(b.get(), x) == 1, "PEM_write_bio_X509");
}

// Made on first use, its folder removed when the process ends.
struct MaterialeTls {
  fs::path cartella;
  // Paths of PEM files. ca is the CA that signed the server's certificate; estranea signed only
  // itself, so a client that trusts just that one refuses the server.
  std::string ca, estranea;
  SSL_CTX* contesto = nullptr;

  MaterialeTls() {
    Chiave chiave_ca = chiave_nuova();
    Certificato ca_cert = certificato("Tarvo CA di prova", chiave_ca.get(), nullptr, chiave_ca.get());
    Chiave chiave_altra = chiave_nuova();
    Certificato altra_cert = certificato("Tarvo CA estranea", chiave_altra.get(), nullptr, chiave_altra.get());
    Chiave chiave_server = chiave_nuova();
    Certificato server_cert = certificato("tarvo.invalid", chiave_server.get(), ca_cert.get(), chiave_ca.get());

    std::random_device rd;
    // The random number keeps test processes running at the same time in separate folders.
    cartella = fs::temp_directory_path() / ("tarvo-tls-" + std::to_string(rd()));
    fs::create_directories(cartella);
    ca = (cartella / "ca.pem").string();
    estranea = (cartella / "estranea.pem").string();
    scrivi_pem(ca, ca_cert.get());
    scrivi_pem(estranea, altra_cert.get());

    contesto = SSL_CTX_new(TLS_server_method());
    ossl(contesto != nullptr, "SSL_CTX_new");
    // The context takes its own references to the certificate and the key, so the local owners can
    // let go of theirs when the constructor ends.
    ossl(SSL_CTX_use_certificate(contesto, server_cert.get()) == 1, "SSL_CTX_use_certificate");
    ossl(SSL_CTX_use_PrivateKey(contesto, chiave_server.get()) == 1, "SSL_CTX_use_PrivateKey");
  }
  ~MaterialeTls() {
    SSL_CTX_free(contesto);
    // With an error code remove_all reports a failed removal instead of throwing, which in a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(cartella, ec);
  }
};

const MaterialeTls& materiale() {
  // Built by the first caller, while other threads that arrive meanwhile wait. If the constructor
  // throws, the next call tries again.
  static const MaterialeTls m;
  return m;
}

// The size line of one chunk.
std::string riga_pezzo(std::size_t n) {
  // Chunk sizes are hexadecimal: 65536 bytes give "10000" and the line end. Sixteen digits, the
  // line end and the final null fit easily.
  char riga[32];
  std::snprintf(riga, sizeof riga, "%zx\r\n", n);
  return riga;
}

// ---- sockets ----

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 127 may have.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int socket_ascolto(int& porta) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int uno = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname then reads back. The socket is bound
  // but not yet listening.
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  porta = ntohs(a.sin_port);
  return fd;
}

}  // namespace

const std::string& ca_prova() { return materiale().ca; }
const std::string& ca_estranea() { return materiale().estranea; }

// One accepted connection, plain or under TLS.
struct ServerHttp::Connessione {
  int fd = -1;
  SSL* ssl = nullptr;

  // Frees only the TLS state, and SSL_free accepts null for a plain connection. The descriptor
  // belongs to the thread started in accetta, which closes it afterwards.
  ~Connessione() { SSL_free(ssl); }

  // Some bytes, waiting while none come and the server runs; 0 when the
  // connection ended (or the server stops).
  std::size_t ricevi(char* destinazione, std::size_t n, const std::atomic<bool>& fermo) {
    while (!fermo) {
      // Bytes that TLS has already decrypted do not show up in poll, so waiting on the socket
      // first could stall with data at hand.
      if (ssl == nullptr || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        // Waking every 50 ms lets the loop notice that the server is stopping.
        int r = ::poll(&p, 1, 50);
        if (r == 0) continue;
        if (r < 0) return 0;
      }
      if (ssl != nullptr) {
        int k = SSL_read(ssl, destinazione, static_cast<int>(std::min<std::size_t>(n, INT32_MAX)));
        return k > 0 ? static_cast<std::size_t>(k) : 0;
      }
      ssize_t k = ::recv(fd, destinazione, n, 0);
      return k > 0 ? static_cast<std::size_t>(k) : 0;
    }
    return 0;
  }

  bool invia(std::string_view dati) {
    while (!dati.empty()) {
      // One MiB at most per write, so the length fits the int that SSL_write takes.
      std::size_t pezzo = std::min<std::size_t>(dati.size(), 1 << 20);
      // A plain send suppresses SIGPIPE by its flag; SSL_write has no such flag and relies on the
      // constructor having the signal ignored.
      long n = ssl != nullptr ? SSL_write(ssl, dati.data(), static_cast<int>(pezzo))
                              : ::send(fd, dati.data(), pezzo, MSG_NOSIGNAL);
      if (n <= 0) return false;
      dati.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

std::optional<std::string> RichiestaRicevuta::intestazione(std::string_view nome) const {
  for (const auto& [n, v] : intestazioni) {
    // The first header of that name wins. A header present but empty gives an empty string, not
    // nullopt.
    if (uguali_senza_maiuscole(n, nome)) return v;
  }
  return std::nullopt;
}

ServerHttp::ServerHttp(Gestore gestore, Trasporto trasporto) : gestore_(std::move(gestore)), trasporto_(trasporto) {
  piattaforma::ignora_sigpipe();  // TLS writes to a peer that left
  // Made here so that a failure throws to the test that builds the server, and not inside a
  // connection's thread, where it would end the process.
  if (trasporto_ == Trasporto::Tls) materiale();
  ascolto_ = socket_ascolto(porta_);
  if (::listen(ascolto_, 64) != 0) throw std::runtime_error("listen");
  // Started last, when the socket already listens. A client that connects before the first accept
  // waits in the backlog.
  accettatore_ = std::thread([this] { accetta(); });
}

ServerHttp::~ServerHttp() {
  fermo_ = true;
  // The accepting thread ends first, so no connection can be added after this point and fili_ can
  // be walked without the lock.
  accettatore_.join();
  {
    std::lock_guard<std::mutex> g(guardia_);
    // Wakes threads blocked on a socket. The lock is released before the joins because each
    // connection's thread takes it once more to remove its descriptor.
    for (int fd : aperti_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& f : fili_) f.join();
  ::close(ascolto_);
}

std::string ServerHttp::connetti_a() const {
  return std::string("tarvo.invalid:") + (trasporto_ == Trasporto::Tls ? "443" : "80") + ":127.0.0.1:" +
         std::to_string(porta_);
}

std::vector<RichiestaRicevuta> ServerHttp::ricevute() const {
  std::lock_guard<std::mutex> g(guardia_);
  return ricevute_;
}

void ServerHttp::accetta() {
  while (!fermo_) {
    pollfd p{ascolto_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each answer goes out at once: no small write waits for a delayed ACK.
    int uno = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
    // Connections are numbered from 1 in the order accepted. Requests carry the number, which
    // shows whether a client reused a connection.
    int numero = ++connessioni_;
    std::lock_guard<std::mutex> g(guardia_);
    aperti_.push_back(fd);
    fili_.emplace_back([this, fd, numero] {
      servi(fd, numero);
      std::lock_guard<std::mutex> g(guardia_);
      // Removed from the list before it is closed, both under the lock, so the destructor cannot
      // shut down a number that the system has already given out again.
      std::erase(aperti_, fd);
      ::close(fd);
    });
  }
}

void ServerHttp::servi(int fd, int numero) {
  Connessione c;
  c.fd = fd;
  if (trasporto_ == Trasporto::Tls) {
    c.ssl = SSL_new(materiale().contesto);
    if (c.ssl == nullptr || SSL_set_fd(c.ssl, fd) != 1 || SSL_accept(c.ssl) != 1) {
      ERR_clear_error();  // a client that refused the certificate, or spoke plain text
      return;
    }
  }
  // Holds bytes received but not yet used. What follows one request stays here as the start of the
  // next.
  std::string dati;
  char buf[65536];
  auto leggi_altro = [&]() -> bool {
    std::size_t n = c.ricevi(buf, sizeof buf, fermo_);
    dati.append(buf, n);
    return n > 0;
  };
  while (true) {
    std::size_t fine_testa;
    while ((fine_testa = dati.find("\r\n\r\n")) == std::string::npos) {
      if (!leggi_altro()) {
        return;
      }
    }
    RichiestaRicevuta r;
    r.connessione = numero;
    std::string testa = dati.substr(0, fine_testa);
    dati.erase(0, fine_testa + 4);
    std::size_t a_capo = testa.find("\r\n");
    std::string prima = testa.substr(0, a_capo);
    // The target lies between the first and the last space: in "GET /x?y=1 HTTP/1.1" these are at
    // 3 and 10, which leaves the 6 characters of "/x?y=1".
    std::size_t s1 = prima.find(' '), s2 = prima.rfind(' ');
    r.metodo = prima.substr(0, s1);
    r.bersaglio = prima.substr(s1 + 1, s2 - s1 - 1);
    // A request line with no headers after it puts pos at the end, and the loop is skipped.
    std::size_t pos = a_capo == std::string::npos ? testa.size() : a_capo + 2;
    while (pos < testa.size()) {
      std::size_t fine = testa.find("\r\n", pos);
      if (fine == std::string::npos) fine = testa.size();
      std::string riga = testa.substr(pos, fine - pos);
      // Splits at the first colon only, so "Host: a:80" keeps the value "a:80". A line without a
      // colon becomes a name with an empty value.
      std::size_t due = riga.find(':');
      std::string valore = due == std::string::npos ? "" : riga.substr(due + 1);
      while (!valore.empty() && valore.front() == ' ') valore.erase(0, 1);
      r.intestazioni.emplace_back(riga.substr(0, due), valore);
      pos = fine + 2;
    }
    // Without a Content-Length the body counts as empty.
    std::size_t lunghezza = 0;
    if (auto l = r.intestazione("content-length")) lunghezza = std::stoul(*l);
    while (dati.size() < lunghezza) {
      if (!leggi_altro()) {
        return;
      }
    }
    r.corpo = dati.substr(0, lunghezza);
    dati.erase(0, lunghezza);
    {
      std::lock_guard<std::mutex> g(guardia_);
      // Recorded before the handler runs, so the request shows in ricevute() even if it gets no
      // answer. The lock ends with this block, which lets the handler call ricevute() itself.
      ricevute_.push_back(r);
    }

    // Runs on the connection's own thread. Handlers of several connections can run at once, so
    // state they share needs its own guard.
    RispostaFinta risposta = gestore_(r);
    if (risposta.modo == RispostaFinta::Modo::Chiudi) {
      return;
    }
    if (risposta.modo == RispostaFinta::Modo::Silenzio) {
      // Reads and discards whatever comes until the client leaves or the server stops, without
      // sending a byte.
      while (leggi_altro()) {
      }
      return;
    }
    if (!rispondi(c, r, risposta)) return;
  }
}

// Sends the answer. Whether the connection can serve another request.
bool ServerHttp::rispondi(Connessione& c, const RichiestaRicevuta& r, const RispostaFinta& risposta) {
  using Modo = RispostaFinta::Modo;
  bool enorme = risposta.modo == Modo::Enorme;
  // Only Enorme can announce more than the body holds: with a body of 10 bytes and lunghezza 1000,
  // the other 990 are filled with spaces below.
  uint64_t lunghezza = enorme ? std::max<uint64_t>(risposta.lunghezza, risposta.corpo.size()) : risposta.corpo.size();
  bool a_pezzi = enorme && risposta.a_pezzi;
  std::string testa = "HTTP/1.1 " + std::to_string(risposta.stato) + " Prova\r\n";
  for (const auto& [n, v] : risposta.intestazioni) testa += n + ": " + v + "\r\n";
  testa += a_pezzi ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(lunghezza) + "\r\n";
  testa += "\r\n";
  // An answer to HEAD keeps the headers, with the length of the full body, but sends none of it.
  std::string_view corpo = r.metodo == "HEAD" ? std::string_view() : std::string_view(risposta.corpo);

  // Counts body bytes only, without the head or the framing of chunks.
  auto conta = [&](std::size_t n) { byte_inviati_ += n; };
  switch (risposta.modo) {
    case Modo::Tronca: {
      // The head promises the whole length, but of 101 bytes only 50 are sent. Returning false
      // then closes the connection, so the client sees the body cut short.
      std::string_view meta = corpo.substr(0, corpo.size() / 2);
      if (c.invia(testa) && c.invia(meta)) conta(meta.size());
      return false;
    }
    case Modo::Goccia:
    case Modo::GocciaTesta: {
      std::string tutto = testa + std::string(corpo);
      // Goccia sends the head at once and drips the body; GocciaTesta drips from the first byte of
      // the head.
      std::size_t subito = risposta.modo == Modo::Goccia ? testa.size() : 0;
      if (!c.invia(std::string_view(tutto).substr(0, subito))) return false;
      for (std::size_t i = subito; i < tutto.size(); ++i) {
        // fermo_ is checked at each byte, so stopping the server does not wait for the rest: at 20
        // ms a byte, 100 bytes take at least 2 seconds.
        if (fermo_ || !c.invia(std::string_view(tutto).substr(i, 1))) return false;
        if (i >= testa.size()) conta(1);
        std::this_thread::sleep_for(20ms);
      }
      return true;
    }
    case Modo::Enorme: {
      if (!c.invia(testa)) return false;
      if (r.metodo == "HEAD") return true;
      auto pezzo = [&](std::string_view d) {
        // An empty piece must not be sent in chunks, since a chunk of size 0 marks the end of the
        // body.
        if (d.empty()) return true;
        bool ok = a_pezzi ? c.invia(riga_pezzo(d.size())) && c.invia(d) && c.invia("\r\n") : c.invia(d);
        if (ok) conta(d.size());
        return ok;
      };
      if (!pezzo(corpo)) return false;
      const std::string spazi(64 * 1024, ' ');
      // The filler comes from one block of 64 KiB, so a huge answer takes little memory. An empty
      // body with lunghezza 150000 goes out as 65536, 65536 and 18928 bytes.
      for (uint64_t inviati = corpo.size(); inviati < lunghezza;) {
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(spazi.size(), lunghezza - inviati));
        if (fermo_ || !pezzo(std::string_view(spazi).substr(0, n))) return false;
        inviati += n;
      }
      // The zero chunk tells the client that a chunked body is complete. With a Content-Length the
      // count alone does so.
      return !a_pezzi || c.invia("0\r\n\r\n");
    }
    default:
      if (!c.invia(testa + std::string(corpo))) return false;
      conta(corpo.size());
      return true;
  }
}

int porta_chiusa() {
  int porta = 0;
  // The port is bound but never listened on, then released, so a connection to it finds no server.
  int fd = socket_ascolto(porta);
  ::close(fd);
  return porta;
}

std::string decodifica_percento(std::string_view s) {
  // Text that cannot be decoded comes back unchanged.
  return motore::testo::decodifica_percento(s, false).value_or(std::string(s));
}

}  // namespace prove
