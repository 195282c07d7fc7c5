// The HTTP client over libcurl's multi interface: one multi handle and one
// easy handle per pool entry, driven by the thread that owns the transfer.
// The multi interface (rather than curl_easy_perform) is what lets a body be
// pulled piece by piece: the write callback stores what arrives and pauses
// the transfer once about 1 MiB waits unread, and each read drives the
// transfer only while nothing is waiting. Connections live in each entry's
// multi handle, so an entry reused by the next request reuses its connection.
//
// The slow-transfer rule is kept here rather than with curl's low-speed
// options: curl measures speed over wall-clock time, so a response held
// unread for a while (its transfer not driven) would count as slow once read
// again. Here only the time spent driving a transfer for a waiting caller
// counts.

#include "motore/r2/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "motore/aritmetica.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::r2::http {

namespace {

// Unread body bytes beyond which the transfer is paused.
constexpr std::size_t LIMITE_IN_ATTESA = std::size_t{1} << 20;
// A dropped response whose unread rest is at most this is read to its end,
// so that its connection can serve the next request.
constexpr curl_off_t RESTO_DA_SCARTARE = 64 * 1024;
constexpr long SECONDI_CONNESSIONE = 20;
constexpr uint64_t SECONDI_MASSIMI = 3'000'000'000;  // about 95 years

void inizializza_curl() {
  static std::once_flag fatto;
  std::call_once(fatto, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) programma_rotto("client http");
  });
}

bool spazio(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view senza_spazi(std::string_view s) {
  while (!s.empty() && spazio(s.front())) s.remove_prefix(1);
  while (!s.empty() && spazio(s.back())) s.remove_suffix(1);
  return s;
}

bool ha_caratteri_vietati(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool solo_spazi(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Failures that the same request, sent again, meets again.
bool definitivo(CURLcode e) {
  switch (e) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One pool entry: the handles and the state of the transfer under way.
struct Canale {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* connetti_a = nullptr;
  curl_slist* intestazioni = nullptr;
  char errore[CURL_ERROR_SIZE] = {};

  bool aggiunto = false;  // the easy handle is in the multi handle
  Intestazioni ricevute;
  std::string in_attesa;   // body bytes received ...
  std::size_t letti = 0;   // ... of which this many have been read
  bool fermo = false;      // paused by the write callback
  bool corpo_iniziato = false;
  int codice_riga = 0;         // the status of the last status line seen
  bool testa_completa = false;  // the headers of a final (non-1xx) answer ended
  bool finito = false;
  CURLcode esito = CURLE_OK;
  std::string errore_multi;

  // The slow-transfer rule (0 byte_al_secondo: none): bytes received so far,
  // the waiting counted in the current window and the bytes moved at its
  // start.
  uint64_t byte_al_secondo = 0;
  std::chrono::milliseconds finestra{};
  uint64_t ricevuti = 0;
  std::chrono::steady_clock::duration atteso{};
  uint64_t mossi_a_inizio = 0;

  Canale() = default;
  Canale(const Canale&) = delete;
  Canale& operator=(const Canale&) = delete;
  ~Canale() {
    if (aggiunto) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(intestazioni);
    curl_slist_free_all(connetti_a);
  }

  std::size_t in_sospeso() const { return in_attesa.size() - letti; }

  std::string testo_errore() const {
    if (!errore_multi.empty()) return errore_multi;
    if (errore[0] != '\0') return std::string(errore);
    return curl_easy_strerror(esito);
  }
};

namespace {

size_t ricevi_corpo(char* dati, size_t dimensione, size_t quanti, void* utente) {
  auto* c = static_cast<Canale*>(utente);
  std::size_t n = dimensione * quanti;
  if (c->in_sospeso() > 0 && c->in_sospeso() + n > LIMITE_IN_ATTESA) {
    c->fermo = true;
    return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes until it is resumed
  }
  if (c->letti > 0) {
    c->in_attesa.erase(0, c->letti);
    c->letti = 0;
  }
  c->in_attesa.append(dati, n);
  c->corpo_iniziato = true;
  c->ricevuti += n;
  return n;
}

size_t ricevi_intestazione(char* dati, size_t dimensione, size_t quanti, void* utente) {
  auto* c = static_cast<Canale*>(utente);
  std::size_t n = dimensione * quanti;
  c->ricevuti += n;
  std::string_view riga(dati, n);
  while (!riga.empty() && (riga.back() == '\n' || riga.back() == '\r')) riga.remove_suffix(1);
  if (riga.substr(0, 5) == "HTTP/") {
    c->ricevute.clear();  // a new answer begins (after a 1xx or a proxy's CONNECT)
    c->testa_completa = false;
    c->codice_riga = 0;
    if (auto spazio = riga.find(' '); spazio != riga.npos) {
      for (std::size_t i = spazio + 1; i < riga.size() && riga[i] >= '0' && riga[i] <= '9' && i < spazio + 4; ++i) {
        c->codice_riga = c->codice_riga * 10 + (riga[i] - '0');
      }
    }
  } else if (riga.empty()) {
    if (c->codice_riga >= 200) c->testa_completa = true;
  } else if (!riga.empty() && (riga.front() == ' ' || riga.front() == '\t')) {
    if (!c->ricevute.empty()) {  // an old-style folded continuation line
      c->ricevute.back().second.push_back(' ');
      c->ricevute.back().second += senza_spazi(riga);
    }
  } else if (auto due_punti = riga.find(':'); due_punti != riga.npos) {
    std::string nome(riga.substr(0, due_punti));
    for (char& ch : nome) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    c->ricevute.emplace_back(std::move(nome), std::string(senza_spazi(riga.substr(due_punti + 1))));
  }
  return n;
}

int diagnostica(CURL*, curl_infotype tipo, char* dati, size_t n, void* utente) {
  if (tipo != CURLINFO_TEXT) return 0;  // headers and bodies never leave
  std::string_view riga(dati, n);
  while (!riga.empty() && (riga.back() == '\n' || riga.back() == '\r')) riga.remove_suffix(1);
  (*static_cast<const std::function<void(std::string_view)>*>(utente))(riga);
  return 0;
}

uint64_t mossi(const Canale& c) {
  curl_off_t inviati = 0;
  curl_easy_getinfo(c.easy, CURLINFO_SIZE_UPLOAD_T, &inviati);
  return c.ricevuti + static_cast<uint64_t>(std::max<curl_off_t>(inviati, 0));
}

// Counts the waiting since *da into the window and ends the transfer when
// a whole window moved too little. Whether it ended.
bool troppo_lento(Canale& c, std::chrono::steady_clock::time_point& da) {
  auto ora = std::chrono::steady_clock::now();
  c.atteso += ora - da;
  da = ora;
  if (c.byte_al_secondo == 0 || c.atteso < c.finestra) return false;
  uint64_t adesso = mossi(c);
  uint64_t minimo = aritmetica::prodotto(c.byte_al_secondo, static_cast<uint64_t>(c.finestra.count())) / 1000;
  if (adesso - c.mossi_a_inizio >= minimo) {
    c.atteso = {};
    c.mossi_a_inizio = adesso;
    return false;
  }
  c.finito = true;
  c.esito = CURLE_OPERATION_TIMEDOUT;
  auto ms = c.finestra.count();
  c.errore_multi = fmt::format("trasferimento troppo lento: meno di {} byte al secondo per {}", c.byte_al_secondo,
                               ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms));
  return true;
}

// Drives the transfer until fatto() holds or it ends.
template <class F>
void guida_finche(Canale& c, F fatto) {
  auto da = std::chrono::steady_clock::now();
  while (!c.finito && !fatto()) {
    int attivi = 0;
    CURLMcode m = curl_multi_perform(c.multi, &attivi);
    if (m != CURLM_OK) {
      c.finito = true;
      c.esito = CURLE_RECV_ERROR;
      c.errore_multi = curl_multi_strerror(m);
      return;
    }
    int in_coda = 0;
    while (CURLMsg* msg = curl_multi_info_read(c.multi, &in_coda)) {
      if (msg->msg == CURLMSG_DONE) {
        c.finito = true;
        c.esito = msg->data.result;
      }
    }
    if (c.finito || fatto()) return;
    if (c.fermo) return;  // nothing more can arrive until it is read
    curl_multi_poll(c.multi, nullptr, 0, 1000, nullptr);
    if (troppo_lento(c, da)) return;
  }
}

void riprendi(Canale& c) {
  if (!c.fermo) return;
  c.fermo = false;
  curl_easy_pause(c.easy, CURLPAUSE_CONT);  // may hand the kept bytes over at once
}

}  // namespace

// The free entries and the settings they are made with.
class Pool {
 public:
  Regolazioni regolazioni;
  std::optional<std::string> connetti_a;
  std::optional<std::string> ca;
  std::atomic<uint64_t> connessioni{0};

  std::unique_ptr<Canale> prendi() {
    {
      std::lock_guard<std::mutex> g(guardia_);
      if (!liberi_.empty()) {
        auto c = std::move(liberi_.back());
        liberi_.pop_back();
        return c;
      }
    }
    return nuovo();
  }

  void rendi(std::unique_ptr<Canale> c) {
    if (c->aggiunto) {
      long nuove = 0;
      if (curl_easy_getinfo(c->easy, CURLINFO_NUM_CONNECTS, &nuove) == CURLE_OK && nuove > 0) {
        connessioni.fetch_add(static_cast<uint64_t>(nuove), std::memory_order_relaxed);
      }
      curl_multi_remove_handle(c->multi, c->easy);  // an unfinished transfer closes its connection
      c->aggiunto = false;
    }
    curl_slist_free_all(c->intestazioni);
    c->intestazioni = nullptr;
    c->ricevute.clear();
    c->in_attesa.clear();
    if (c->in_attesa.capacity() > 2 * LIMITE_IN_ATTESA) c->in_attesa.shrink_to_fit();
    c->letti = 0;
    std::lock_guard<std::mutex> g(guardia_);
    liberi_.push_back(std::move(c));
  }

  std::unique_ptr<Canale> nuovo() {
    auto c = std::make_unique<Canale>();
    c->multi = curl_multi_init();
    c->easy = curl_easy_init();
    if (c->multi == nullptr || c->easy == nullptr) programma_rotto("client http");
    if (connetti_a) {
      c->connetti_a = curl_slist_append(nullptr, connetti_a->c_str());
      if (c->connetti_a == nullptr) programma_rotto("client http");
    }
    return c;
  }

 private:
  std::mutex guardia_;
  std::vector<std::unique_ptr<Canale>> liberi_;
};

struct Trasferimento::Stato {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Canale> canale;
  uint16_t stato = 0;
  bool senza_corpo = false;  // the answer to a HEAD: its length is the object's, not its own
};

namespace {

// Sets every option of one request on a fresh handle. Failure: the text of
// a request that must not be sent.
Esito<void, ErroreInvio> prepara(Canale& c, const Pool& pool, const Richiesta& r) {
  curl_easy_reset(c.easy);
  c.errore[0] = '\0';
  c.errore_multi.clear();
  c.ricevute.clear();
  c.in_attesa.clear();
  c.letti = 0;
  c.fermo = false;
  c.corpo_iniziato = false;
  c.codice_riga = 0;
  c.testa_completa = false;
  c.finito = false;
  c.esito = CURLE_OK;
  c.byte_al_secondo = r.lentezza_ammessa ? 0 : pool.regolazioni.byte_al_secondo;
  c.finestra = std::max(pool.regolazioni.finestra_lenta, std::chrono::milliseconds(1));
  c.ricevuti = 0;
  c.atteso = {};
  c.mossi_a_inizio = 0;

  curl_slist_free_all(c.intestazioni);
  c.intestazioni = nullptr;
  bool tipo_dato = false;
  auto aggiungi = [&](const std::string& riga) {
    curl_slist* l = curl_slist_append(c.intestazioni, riga.c_str());
    if (l == nullptr) programma_rotto("client http");
    c.intestazioni = l;
  };
  if (r.intestazioni != nullptr) {
    for (const auto& [nome, valore] : *r.intestazioni) {
      if (ha_caratteri_vietati(nome) || ha_caratteri_vietati(valore)) {
        return fallimento(ErroreInvio{"header " +
                                          (ha_caratteri_vietati(nome) ? std::string("name") : "`" + nome + "`") +
                                          " holds CR, LF or NUL: request not sent",
                                      true});
      }
      if (nome == "content-type") tipo_dato = true;
      // "name;" is curl's way to send a header with an empty value.
      aggiungi(solo_spazi(valore) ? nome + ";" : nome + ": " + valore);
    }
  }
  aggiungi("Expect:");
  if (!tipo_dato) aggiungi("Content-Type:");

  CURLcode e = CURLE_OK;
  auto imposta = [&](CURLoption o, auto v) {
    if (e == CURLE_OK) e = curl_easy_setopt(c.easy, o, v);
  };
  imposta(CURLOPT_URL, r.url.c_str());
  imposta(CURLOPT_PROTOCOLS_STR, "https");
  imposta(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  imposta(CURLOPT_FOLLOWLOCATION, 0L);
  imposta(CURLOPT_PATH_AS_IS, 1L);
  imposta(CURLOPT_NOSIGNAL, 1L);
  imposta(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  imposta(CURLOPT_CONNECTTIMEOUT, SECONDI_CONNESSIONE);
  imposta(CURLOPT_TIMEOUT, static_cast<long>(std::clamp<uint64_t>(r.secondi, 1, SECONDI_MASSIMI)));
  imposta(CURLOPT_ERRORBUFFER, c.errore);
  imposta(CURLOPT_WRITEFUNCTION, ricevi_corpo);
  imposta(CURLOPT_WRITEDATA, static_cast<void*>(&c));
  imposta(CURLOPT_HEADERFUNCTION, ricevi_intestazione);
  imposta(CURLOPT_HEADERDATA, static_cast<void*>(&c));
  if (c.connetti_a != nullptr) imposta(CURLOPT_CONNECT_TO, c.connetti_a);
  if (pool.ca) {
    // In place of the system's CAs, not beside them: curl's default CA
    // folder would still be searched otherwise.
    imposta(CURLOPT_CAINFO, pool.ca->c_str());
    imposta(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (pool.regolazioni.diagnostica) {
    imposta(CURLOPT_DEBUGFUNCTION, diagnostica);
    imposta(CURLOPT_DEBUGDATA, const_cast<void*>(static_cast<const void*>(&pool.regolazioni.diagnostica)));
    imposta(CURLOPT_VERBOSE, 1L);
  }

  std::string metodo(r.metodo);
  if (r.corpo || metodo == "PUT" || metodo == "POST") {
    std::string_view corpo = r.corpo.value_or(std::string_view());
    imposta(CURLOPT_CUSTOMREQUEST, metodo.c_str());
    imposta(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
    imposta(CURLOPT_POSTFIELDS, corpo.empty() ? "" : corpo.data());
  } else if (metodo == "HEAD") {
    imposta(CURLOPT_NOBODY, 1L);
  } else if (metodo == "GET") {
    imposta(CURLOPT_HTTPGET, 1L);
  } else {
    imposta(CURLOPT_CUSTOMREQUEST, metodo.c_str());
  }
  imposta(CURLOPT_HTTPHEADER, c.intestazioni);
  if (e != CURLE_OK) return fallimento(ErroreInvio{curl_easy_strerror(e), true});
  return {};
}

}  // namespace

Trasferimento::Trasferimento(std::unique_ptr<Stato> s) : s_(std::move(s)) {}

Trasferimento::~Trasferimento() {
  Canale& c = *s_->canale;
  if (!c.finito) {
    curl_off_t lunghezza = -1, scaricati = 0;
    curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &lunghezza);
    curl_easy_getinfo(c.easy, CURLINFO_SIZE_DOWNLOAD_T, &scaricati);
    if (lunghezza >= 0 && lunghezza - scaricati <= RESTO_DA_SCARTARE) {
      while (!c.finito) {
        c.in_attesa.clear();
        c.letti = 0;
        riprendi(c);
        guida_finche(c, [&] { return c.in_sospeso() > 0; });
      }
    }
  }
  s_->pool->rendi(std::move(s_->canale));
}

uint16_t Trasferimento::stato() const { return s_->stato; }

std::optional<uint64_t> Trasferimento::lunghezza() const {
  if (s_->senza_corpo) return 0;
  curl_off_t n = -1;
  if (curl_easy_getinfo(s_->canale->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) != CURLE_OK || n < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(n);
}

const Intestazioni& Trasferimento::intestazioni() const { return s_->canale->ricevute; }

Esito<std::size_t> Trasferimento::leggi(char* destinazione, std::size_t n) {
  Canale& c = *s_->canale;
  if (n == 0) return std::size_t{0};
  while (true) {
    if (std::size_t attesa = c.in_sospeso(); attesa > 0) {
      std::size_t k = std::min(n, attesa);
      std::memcpy(destinazione, c.in_attesa.data() + c.letti, k);
      c.letti += k;
      if (c.letti == c.in_attesa.size()) {
        c.in_attesa.clear();
        c.letti = 0;
        riprendi(c);
      }
      return k;
    }
    if (c.finito) {
      if (c.esito == CURLE_OK) return std::size_t{0};
      return fallimento(c.testo_errore());
    }
    riprendi(c);
    guida_finche(c, [&] { return c.in_sospeso() > 0; });
  }
}

Cliente::Cliente() : Cliente(Regolazioni{}) {}

Cliente::Cliente(Regolazioni regolazioni) : pool_(std::make_shared<Pool>()) {
  pool_->regolazioni = std::move(regolazioni);
  inizializza_curl();
  auto& sistema = piattaforma::sistema();
  if (auto v = sistema.variabile("TARVO_CONNETTI_A"); v && !v->empty()) pool_->connetti_a = std::move(*v);
  if (auto v = sistema.variabile("TARVO_CA"); v && !v->empty()) pool_->ca = std::move(*v);
  pool_->rendi(pool_->nuovo());
}

Cliente::~Cliente() = default;

Esito<std::unique_ptr<Trasferimento>, ErroreInvio> Cliente::invia(const Richiesta& richiesta) const {
  auto s = std::make_unique<Trasferimento::Stato>();
  s->pool = pool_;
  s->senza_corpo = richiesta.metodo == "HEAD";
  s->canale = pool_->prendi();
  Canale& c = *s->canale;
  if (auto p = prepara(c, *pool_, richiesta); !p) {
    pool_->rendi(std::move(s->canale));
    return fallimento(std::move(p).errore());
  }
  if (CURLMcode m = curl_multi_add_handle(c.multi, c.easy); m != CURLM_OK) {
    std::string testo = curl_multi_strerror(m);
    pool_->rendi(std::move(s->canale));
    return fallimento(ErroreInvio{std::move(testo), false});
  }
  c.aggiunto = true;
  guida_finche(c, [&] { return c.corpo_iniziato; });
  long codice = 0;
  curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &codice);
  // A failure after the whole head of an answer came is a failure of its
  // body: the answer is handed over and its reader meets the error.
  if (c.finito && c.esito != CURLE_OK && !(c.testa_completa && codice > 0)) {
    ErroreInvio errore{c.testo_errore(), c.errore_multi.empty() && definitivo(c.esito)};
    pool_->rendi(std::move(s->canale));
    return fallimento(std::move(errore));
  }
  s->stato = static_cast<uint16_t>(std::clamp<long>(codice, 0, 65535));
  return std::unique_ptr<Trasferimento>(new Trasferimento(std::move(s)));
}

uint64_t Cliente::connessioni_aperte() const { return pool_->connessioni.load(std::memory_order_relaxed); }

}  // namespace motore::r2::http
