// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client: it
// records every request it reads and answers what the test's handler says,
// with keep-alive, one thread per connection. It speaks TLS with a
// certificate for "tarvo.invalid" and 127.0.0.1 from a throw-away CA made
// once per process (ca_prova), so a client reaches it the way it reaches
// the real store: https://tarvo.invalid, routed by TARVO_CONNETTI_A and
// trusted by TARVO_CA. Plain text on request, for what must never be sent
// there. Besides honest answers it plays a broken or hostile server:
// closing, truncating, never answering, trickling, sending without end.

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace prove {

// The PEM file of the CA that signed the server's certificate.
const std::string& ca_prova();
// The PEM file of another CA, which signed nothing the server shows.
const std::string& ca_estranea();

struct RichiestaRicevuta {
  std::string metodo;
  std::string bersaglio;  // the request target as sent: path and query
  std::vector<std::pair<std::string, std::string>> intestazioni;  // as sent
  std::string corpo;
  int connessione = 0;  // which accepted connection carried it, from 1

  // The first value of the header, its name compared without case.
  std::optional<std::string> intestazione(std::string_view nome) const;
};

struct RispostaFinta {
  enum class Modo {
    Normale,
    Chiudi,       // close the connection without answering
    Tronca,       // announce the whole body, send half of it, close
    Silenzio,     // never answer (the client's time-out ends it)
    Goccia,       // the head at once, then the body one byte every 20 ms
    GocciaTesta,  // the whole answer, status line included, one byte every 20 ms
    Enorme,       // corpo, then blanks up to lunghezza bytes, made as they are sent
  };
  int stato = 200;
  std::vector<std::pair<std::string, std::string>> intestazioni;  // Content-Length is added
  std::string corpo;
  Modo modo = Modo::Normale;
  uint64_t lunghezza = 0;  // Enorme: the whole body's length
  bool a_pezzi = false;    // Enorme: chunked, no Content-Length
};

class ServerHttp {
 public:
  enum class Trasporto { Tls, Chiaro };
  using Gestore = std::function<RispostaFinta(const RichiestaRicevuta&)>;
  explicit ServerHttp(Gestore gestore, Trasporto trasporto = Trasporto::Tls);
  ~ServerHttp();
  ServerHttp(const ServerHttp&) = delete;
  ServerHttp& operator=(const ServerHttp&) = delete;

  int porta() const { return porta_; }
  // TARVO_CONNETTI_A for a client of https://tarvo.invalid (of
  // http://tarvo.invalid when plain).
  std::string connetti_a() const;
  std::vector<RichiestaRicevuta> ricevute() const;
  int connessioni() const { return connessioni_.load(); }
  // Body bytes sent so far, on every connection.
  uint64_t byte_inviati() const { return byte_inviati_.load(); }

 private:
  struct Connessione;
  void accetta();
  void servi(int fd, int numero);
  bool rispondi(Connessione& c, const RichiestaRicevuta& r, const RispostaFinta& risposta);

  Gestore gestore_;
  Trasporto trasporto_;
  int ascolto_ = -1;
  int porta_ = 0;
  std::atomic<bool> fermo_{false};
  std::atomic<int> connessioni_{0};
  std::atomic<uint64_t> byte_inviati_{0};
  mutable std::mutex guardia_;
  std::vector<RichiestaRicevuta> ricevute_;
  std::vector<int> aperti_;
  std::vector<std::thread> fili_;
  std::thread accettatore_;
};

// A loopback port on which nothing listens (a refused connection).
int porta_chiusa();

// A part of a request target (a key in the path, a query value, a copy
// source) as text: every "%XX" turned back into its byte ("+" stays "+").
// A text that does not decode comes back as it stands.
std::string decodifica_percento(std::string_view s);

}  // namespace prove
