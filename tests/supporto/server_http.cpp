#include "supporto/server_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace prove {

namespace {

bool uguali_senza_maiuscole(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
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
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  porta = ntohs(a.sin_port);
  return fd;
}

bool invia_tutto(int fd, std::string_view dati) {
  while (!dati.empty()) {
    ssize_t n = ::send(fd, dati.data(), dati.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    dati.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> RichiestaRicevuta::intestazione(std::string_view nome) const {
  for (const auto& [n, v] : intestazioni) {
    if (uguali_senza_maiuscole(n, nome)) return v;
  }
  return std::nullopt;
}

ServerHttp::ServerHttp(Gestore gestore) : gestore_(std::move(gestore)) {
  ascolto_ = socket_ascolto(porta_);
  if (::listen(ascolto_, 64) != 0) throw std::runtime_error("listen");
  accettatore_ = std::thread([this] { accetta(); });
}

ServerHttp::~ServerHttp() {
  fermo_ = true;
  accettatore_.join();
  {
    std::lock_guard<std::mutex> g(guardia_);
    for (int fd : aperti_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& f : fili_) f.join();
  ::close(ascolto_);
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
    int numero = ++connessioni_;
    std::lock_guard<std::mutex> g(guardia_);
    aperti_.push_back(fd);
    fili_.emplace_back([this, fd, numero] {
      servi(fd, numero);
      std::lock_guard<std::mutex> g(guardia_);
      std::erase(aperti_, fd);
      ::close(fd);
    });
  }
}

void ServerHttp::servi(int fd, int numero) {
  std::string dati;
  char buf[65536];
  auto leggi_altro = [&]() -> bool {
    while (!fermo_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r == 0) continue;
      if (r < 0) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      dati.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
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
    std::size_t s1 = prima.find(' '), s2 = prima.rfind(' ');
    r.metodo = prima.substr(0, s1);
    r.bersaglio = prima.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = a_capo == std::string::npos ? testa.size() : a_capo + 2;
    while (pos < testa.size()) {
      std::size_t fine = testa.find("\r\n", pos);
      if (fine == std::string::npos) fine = testa.size();
      std::string riga = testa.substr(pos, fine - pos);
      std::size_t due = riga.find(':');
      std::string valore = due == std::string::npos ? "" : riga.substr(due + 1);
      while (!valore.empty() && valore.front() == ' ') valore.erase(0, 1);
      r.intestazioni.emplace_back(riga.substr(0, due), valore);
      pos = fine + 2;
    }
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
      ricevute_.push_back(r);
    }

    RispostaFinta risposta = gestore_(r);
    if (risposta.modo == RispostaFinta::Modo::Chiudi) {
      return;
    }
    if (risposta.modo == RispostaFinta::Modo::Silenzio) {
      while (leggi_altro()) {
      }
      return;
    }
    std::string uscita = "HTTP/1.1 " + std::to_string(risposta.stato) + " Prova\r\n";
    for (const auto& [n, v] : risposta.intestazioni) uscita += n + ": " + v + "\r\n";
    uscita += "Content-Length: " + std::to_string(risposta.corpo.size()) + "\r\n\r\n";
    bool tronca = risposta.modo == RispostaFinta::Modo::Tronca;
    if (r.metodo != "HEAD") uscita += tronca ? risposta.corpo.substr(0, risposta.corpo.size() / 2) : risposta.corpo;
    if (!invia_tutto(fd, uscita) || tronca) {
      return;
    }
  }
}

int porta_chiusa() {
  int porta = 0;
  int fd = socket_ascolto(porta);
  ::close(fd);
  return porta;
}

}  // namespace prove
