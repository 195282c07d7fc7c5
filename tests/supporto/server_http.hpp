// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client: it
// records every request it reads and answers what the test's handler says,
// with keep-alive, one thread per connection. Plain text, no TLS.

#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace prove {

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
    Chiudi,    // close the connection without answering
    Tronca,    // announce the whole body, send half of it, close
    Silenzio,  // never answer (the client's time-out ends it)
  };
  int stato = 200;
  std::vector<std::pair<std::string, std::string>> intestazioni;  // Content-Length is added
  std::string corpo;
  Modo modo = Modo::Normale;
};

class ServerHttp {
 public:
  using Gestore = std::function<RispostaFinta(const RichiestaRicevuta&)>;
  explicit ServerHttp(Gestore gestore);
  ~ServerHttp();
  ServerHttp(const ServerHttp&) = delete;
  ServerHttp& operator=(const ServerHttp&) = delete;

  int porta() const { return porta_; }
  std::vector<RichiestaRicevuta> ricevute() const;
  int connessioni() const { return connessioni_.load(); }

 private:
  void accetta();
  void servi(int fd, int numero);

  Gestore gestore_;
  int ascolto_ = -1;
  int porta_ = 0;
  std::atomic<bool> fermo_{false};
  std::atomic<int> connessioni_{0};
  mutable std::mutex guardia_;
  std::vector<RichiestaRicevuta> ricevute_;
  std::vector<int> aperti_;
  std::vector<std::thread> fili_;
  std::thread accettatore_;
};

// A loopback port on which nothing listens (a refused connection).
int porta_chiusa();

}  // namespace prove
