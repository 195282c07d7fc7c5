/*
 * Sends signed HTTP requests for one bucket and hands back the answer as a stream. ClientR2 builds
 * the path and query once, then signs and sends up to TENTATIVI times, waiting longer after each
 * failure that may pass. A 2xx answer comes back as a Risposta with its body unread; other
 * outcomes become an ErroreR2. The caller then pulls the body through Risposta, piece by piece or
 * whole under a size cap, and that body can be read only once.
 */
#include "motore/r2/client.hpp"

#include <cstdint>
#include <thread>
#include <utility>

#include "motore/r2/http.hpp"
#include "motore/segreto.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::r2 {

namespace {

// Counts the first try too, so at most four waits lie between the attempts.
constexpr int TENTATIVI = 5;
// What an error answer's body is read for (its Code and Message, or its
// first 200 characters) lies at its start.
constexpr std::size_t CORPO_ERRORE_MASSIMO = 64 * 1024;

// Too many requests and server errors may pass with time; other statuses, such as 404, would come
// back the same and end the call at once.
bool da_riprovare(uint16_t stato) { return stato == 429 || stato >= 500; }

// The wait used when the caller of nuovo() gives none; another Attesa can replace the real sleep.
void dormi(std::chrono::milliseconds quanto) { std::this_thread::sleep_for(quanto); }

}  // namespace

// endpoint keeps the scheme and starts the URLs; host is the same text without it, as the
// signature needs it.
struct ClientR2::Dati {
  std::string host;
  std::string endpoint;
  std::string bucket;
  std::string access_key_id;
  TestoSegreto secret_access_key;
  http::Cliente http;
  Attesa attesa;
  RegoleCopia copie;
};

// ---- Risposta ----

Risposta::Risposta(std::unique_ptr<http::Trasferimento> t) : t_(std::move(t)) {}
// Defaulted here, where http.hpp is included, because destroying the unique_ptr needs the complete
// http::Trasferimento. A moved-from Risposta holds no transfer, and its other methods must not be
// called.
Risposta::Risposta(Risposta&&) noexcept = default;
Risposta& Risposta::operator=(Risposta&&) noexcept = default;
Risposta::~Risposta() = default;

uint16_t Risposta::stato() const { return t_->stato(); }

// Names are compared byte for byte, case included, and the first match wins. The view points into
// the transfer's headers, so it must not outlive them.
std::optional<std::string_view> Risposta::intestazione(std::string_view nome) const {
  for (const auto& [n, v] : t_->intestazioni()) {
    if (n == nome) return std::string_view(v);
  }
  return std::nullopt;
}

const Coppie& Risposta::intestazioni() const { return t_->intestazioni(); }

// Zero bytes with n above zero mean the end of the body, which is how leggi_in knows when to stop.
Esito<std::size_t, ErroreR2> Risposta::leggi(char* destinazione, std::size_t n) {
  auto r = t_->leggi(destinazione, n);
  if (!r) return fallimento(errore_rete(std::move(r).errore()));
  return r.valore();
}

namespace {

ErroreR2 troppo_grande(uint64_t massimo) {
  return ErroreR2{std::string(CODICE_DIMENSIONE), "risposta più grande di " + std::to_string(massimo) + " byte: non letta",
                  0};
}

// At most n bytes of the rest of r's body, with room for atteso of them.
Esito<std::string, ErroreR2> leggi_in(Risposta& r, std::size_t n, std::size_t atteso) {
  std::string letto;
  // atteso is only a hint for the allocation, held within n; the loop works the same when it is 0.
  letto.reserve(std::min(atteso, n));
  // Pieces start at 64 KiB and double up to 1 MiB, so a short body costs little room and a long
  // one few calls.
  std::size_t pezzo = std::min<std::size_t>(n, 64 * 1024);
  while (letto.size() < n) {
    std::size_t prima = letto.size();
    std::size_t quanto = std::min(pezzo, n - prima);
    // The string grows by a whole piece to be written into directly, then shrinks to what arrived;
    // a short read is normal and does not end the loop.
    letto.resize(prima + quanto);
    auto k = r.leggi(letto.data() + prima, quanto);
    // What was read before the failure is dropped: the caller gets the error alone.
    if (!k) return fallimento(std::move(k).errore());
    letto.resize(prima + k.valore());
    if (k.valore() == 0) break;
    pezzo = std::min<std::size_t>(pezzo * 2, 1 << 20);
  }
  return letto;
}

}  // namespace

// A longer body is no error here; its rest stays unread in the transfer.
Esito<std::string, ErroreR2> Risposta::leggi_inizio(std::size_t n) { return leggi_in(*this, n, 0); }

Esito<std::string, ErroreR2> Risposta::leggi_tutto(uint64_t massimo) {
  auto dichiarata = t_->lunghezza();
  // A declared length above the cap is refused before any byte of the body is read.
  if (dichiarata && *dichiarata > massimo) return fallimento(troppo_grande(massimo));
  // One byte past the cap tells a body of exactly massimo bytes from a
  // longer one.
  std::size_t limite = massimo >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(massimo) + 1;
  // The declared length (within the cap) is known room; one byte more for
  // the check at the end.
  auto letto = leggi_in(*this, limite, dichiarata ? static_cast<std::size_t>(*dichiarata) + 1 : 0);
  if (!letto) return letto;
  // Catches bodies with no declared length. With massimo 10 up to 11 bytes are read: a size of 10
  // passes, 11 fails.
  if (letto.valore().size() > massimo) return fallimento(troppo_grande(massimo));
  return letto;
}

Esito<std::string, ErroreR2> Risposta::leggi_testo(uint64_t massimo) {
  auto tutto = leggi_tutto(massimo);
  if (!tutto) return tutto;
  // The cap applies to the bytes received, before ill-formed UTF-8 is replaced, so the text
  // returned may have another length.
  return testo::utf8_con_sostituzione(tutto.valore());
}

// ---- ClientR2 ----

ClientR2::ClientR2(std::unique_ptr<Dati> d) : d_(std::move(d)) {}
ClientR2::ClientR2(ClientR2&&) noexcept = default;
ClientR2& ClientR2::operator=(ClientR2&&) noexcept = default;
ClientR2::~ClientR2() = default;

ClientR2 ClientR2::nuovo(std::string_view endpoint, std::string_view access_key_id,
                         std::string_view secret_access_key, std::string_view bucket) {
  return nuovo(endpoint, access_key_id, secret_access_key, bucket, dormi);
}

ClientR2 ClientR2::nuovo(std::string_view endpoint, std::string_view access_key_id,
                         std::string_view secret_access_key, std::string_view bucket, Attesa attesa) {
  return nuovo(endpoint, access_key_id, secret_access_key, bucket, std::move(attesa), RegoleCopia{});
}

ClientR2 ClientR2::nuovo(std::string_view endpoint, std::string_view access_key_id,
                         std::string_view secret_access_key, std::string_view bucket, Attesa attesa,
                         RegoleCopia copie) {
  piattaforma::ignora_sigpipe();  // a peer closing a connection must not kill the process
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  std::string_view host = endpoint;
  while (host.substr(0, 8) == "https://") host.remove_prefix(8);
  auto d = std::unique_ptr<Dati>(new Dati{std::string(host), std::string(endpoint), std::string(bucket),
                                          std::string(access_key_id), std::string(secret_access_key), {},
                                          std::move(attesa), copie});
  return ClientR2(std::move(d));
}

const std::string& ClientR2::host() const { return d_->host; }
const std::string& ClientR2::endpoint() const { return d_->endpoint; }
const std::string& ClientR2::bucket() const { return d_->bucket; }

uint64_t ClientR2::connessioni_aperte() const { return d_->http.connessioni_aperte(); }

const RegoleCopia& ClientR2::regole_copia() const { return d_->copie; }

Esito<Risposta, ErroreR2> ClientR2::richiesta_firmata(std::string_view metodo, std::optional<std::string_view> chiave,
                                                      const Coppie& query, const Coppie& intestazioni,
                                                      std::optional<std::string_view> corpo,
                                                      uint64_t secondi) const {
  return invia_firmata(metodo, chiave, query, intestazioni, corpo, secondi, false);
}

Esito<Risposta, ErroreR2> ClientR2::invia_firmata(std::string_view metodo, std::optional<std::string_view> chiave,
                                                  const Coppie& query, const Coppie& intestazioni,
                                                  std::optional<std::string_view> corpo, uint64_t secondi,
                                                  bool lentezza_ammessa) const {
  // The same percorso and testo go into both the signature and the URL; if they differed, the
  // server would compute another signature and refuse the request.
  std::string percorso = percorso_richiesta(d_->bucket, chiave);
  std::string testo = testo_query(query);
  std::string url = d_->endpoint + percorso;
  if (!testo.empty()) url += "?" + testo;
  std::string metodo_maiuscolo(metodo);
  for (char& c : metodo_maiuscolo) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }

  // Holds the error of the latest attempt, the one returned when all have failed.
  ErroreR2 ultimo;
  for (int tentativo = 1; tentativo <= TENTATIVI; ++tentativo) {
    // Signed anew on each attempt because the signature covers the current time, and the waits
    // would make an earlier one age.
    Firma f = firma_richiesta(DaFirmare{metodo_maiuscolo, d_->host, percorso, testo, &intestazioni}, d_->access_key_id,
                              d_->secret_access_key, piattaforma::sistema().adesso());
    http::Intestazioni da_inviare;
    da_inviare.reserve(f.intestazioni.size());
    for (auto& [nome, valore] : f.intestazioni) {
      // host is part of what is signed, but it is not passed on as a header since the URL already
      // names it.
      if (nome != "host") da_inviare.emplace_back(nome, std::move(valore));
    }
    // corpo is a view sent again on each attempt, so its bytes must stay valid and unchanged until
    // the call returns.
    auto t = d_->http.invia(http::Richiesta{metodo_maiuscolo, url, &da_inviare, corpo, secondi, lentezza_ammessa});
    if (!t) {
      bool definitivo = t.errore().definitivo;
      ultimo = errore_rete(std::move(t.errore().testo));
      // A definitive failure ends the call; other network failures fall through to the wait below.
      if (definitivo) return fallimento(std::move(ultimo));
    } else {
      // Read before the transfer is moved into r, which leaves t without it.
      uint16_t stato = t.valore()->stato();
      Risposta r(std::move(t).valore());
      if (stato >= 200 && stato <= 299) return r;
      // The rest of a long body is not held: dropping the answer closes its
      // connection.
      auto corpo_errore = r.leggi_inizio(CORPO_ERRORE_MASSIMO);
      // If the error body cannot be read either, the error is built from the status and an empty
      // text, so the status is not lost.
      ultimo = errore_da_risposta(stato, corpo_errore ? std::string_view(corpo_errore.valore()) : std::string_view());
      if (!da_riprovare(stato)) return fallimento(std::move(ultimo));
    }
    // Waits 1000, 2000, 4000 and 8000 ms after attempts 1 to 4, 15 seconds in all, and none after
    // the last.
    if (tentativo < TENTATIVI) d_->attesa(std::chrono::milliseconds(500 << tentativo));
  }
  return fallimento(std::move(ultimo));
}

}  // namespace motore::r2
