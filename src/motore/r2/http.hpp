// The blocking HTTPS client beneath ClientR2 (libcurl).
//
// A Cliente keeps a pool of connections' worth of transfer handles: each
// request takes one (or makes one when all are busy) and gives it back when
// its response is dropped, so a thread doing request after request keeps
// reusing its connection, and N threads at once hold N connections. A
// Cliente is safe for concurrent use by any number of threads; a
// Trasferimento belongs to the one thread that reads it.
//
// Set-up of every request: https only (no other scheme, no redirect
// followed), path sent as it is (no "/../" folding), no signals, connect
// time-out 20 s, the request's own time-out bounding it from connecting
// until its body has been read, a transfer that moves too little while its
// caller waits for it ends (Regolazioni), HTTP/1.1, no "Expect:
// 100-continue", no default Content-Type, no header value with CR, LF or NUL
// (refused before anything is sent). Two environment variables, read when
// the Cliente is made and nowhere else, route and trust a server other than
// the one the URL names: TARVO_CONNETTI_A (curl's connect-to,
// "HOST:PORT:CONNECT-HOST:CONNECT-PORT") and TARVO_CA (a CA file trusted in
// place of the system's CAs: no CA folder is consulted then).

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motore/esito.hpp"

namespace motore::r2::http {

using Intestazioni = std::vector<std::pair<std::string, std::string>>;

struct Richiesta {
  std::string_view metodo;  // upper case: GET, HEAD, PUT, POST, DELETE, ...
  std::string url;
  // Sent in this order, "name: value" (the value untrimmed). Host is written
  // from the URL.
  const Intestazioni* intestazioni = nullptr;
  // Borrowed until the response is dropped. Without a body a PUT or POST
  // carries "content-length: 0", other methods no length.
  std::optional<std::string_view> corpo;
  uint64_t secondi = 60;  // the whole request; 0 counts as 1
  // The server may work a long while before it answers (a copy, the
  // completion of an upload): the slow-transfer rule does not apply, only
  // the time-out bounds the request.
  bool lentezza_ammessa = false;
};

// Figures of a client; the defaults are the product's.
struct Regolazioni {
  // A transfer that moves (sends and receives together) fewer than
  // byte_al_secondo bytes a second on average over a window of its caller's
  // waiting is a transport failure. Time its caller spends elsewhere, with
  // a response held but not read, does not count. 0 bytes: no such rule.
  uint64_t byte_al_secondo = 1024;
  std::chrono::milliseconds finestra_lenta = std::chrono::seconds(60);
  // When set, receives libcurl's informational lines of every request
  // (connection and TLS set-up; never headers or bodies). For diagnosis.
  std::function<void(std::string_view)> diagnostica;
};

// A request that got no answer. definitivo: sending it again cannot fare
// better (a header or URL refused before sending, a scheme other than https,
// a server certificate that fails verification, an unusable CA file).
struct ErroreInvio {
  std::string testo;  // the HTTP client's text
  bool definitivo = false;
};

class Pool;

// One request whose answer has begun: status and headers are known, the body
// is read piece by piece. Dropping it gives its handle back to the pool: the
// connection stays open for the next request when the body was read to its
// end (or a small rest of it can be read at once), and is closed otherwise.
class Trasferimento {
 public:
  ~Trasferimento();
  Trasferimento(const Trasferimento&) = delete;
  Trasferimento& operator=(const Trasferimento&) = delete;

  uint16_t stato() const;
  // The body's length as the answer declares it (0 for the answer to a
  // HEAD), or nothing when it does not (a chunked body).
  std::optional<uint64_t> lunghezza() const;
  // The headers of the final answer, names in lower case, values trimmed,
  // one pair per header line, in the order they came.
  const Intestazioni& intestazioni() const;

  // Up to n bytes of the body; 0 at its end. An error is the HTTP client's
  // text (the transfer is over then). Memory held stays bounded (about
  // 1 MiB) however large the body.
  Esito<std::size_t> leggi(char* destinazione, std::size_t n);

 private:
  friend class Cliente;
  struct Stato;
  explicit Trasferimento(std::unique_ptr<Stato> s);
  std::unique_ptr<Stato> s_;
};

class Cliente {
 public:
  // Reads TARVO_CONNETTI_A and TARVO_CA (through the platform layer) and
  // makes the first handle. A handle that cannot be made is a broken
  // invariant ("client http").
  Cliente();
  explicit Cliente(Regolazioni regolazioni);
  ~Cliente();
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // Sends the request and waits for the start of its answer (its status and
  // headers). Failure: no answer, with the HTTP client's error text.
  Esito<std::unique_ptr<Trasferimento>, ErroreInvio> invia(const Richiesta& richiesta) const;

  // The number of connections opened so far by all of this client's
  // requests (libcurl's count of new connections per transfer, summed).
  uint64_t connessioni_aperte() const;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace motore::r2::http
