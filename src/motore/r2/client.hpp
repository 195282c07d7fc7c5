// ClientR2: the signed S3 client of one run or command, the system's only
// way to reach the bucket.
//
// A client is made from the endpoint, the access keys and the bucket, and
// every request goes through richiesta_firmata: signed afresh per attempt
// (AWS Signature Version 4, region "auto", service "s3", body unsigned),
// tried up to five times on a transport failure, a 429 or a status from 500
// up (waiting 1, 2, 4 and 8 s on the calling thread), and answered with the
// response of a 2xx status or an ErroreR2. A failure that cannot improve (a
// header refused before sending, a URL that is not https, a server
// certificate that fails verification) is not tried again. The client
// speaks only https, logs nothing and never shows or sends its secret.
//
// What is read whole is bounded: an error answer's body only for its first
// 64 KiB (the rest is not held), an object read whole and a listing page up
// to a cap each; larger objects are read piece by piece (apri_oggetto).
//
// Thread safety: every method is const and may be called from any number of
// threads at once on one client; each thread's requests reuse a connection
// of the client's pool. A Risposta belongs to the thread reading it.

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/r2/errore.hpp"
#include "motore/r2/firma.hpp"

namespace motore::r2 {

namespace http {
class Cliente;
class Trasferimento;
}  // namespace http

// What scarica_oggetto(chiave) reads at most: larger objects are refused
// (a manifest far beyond any real one, a hostile server); read those piece
// by piece with apri_oggetto.
inline constexpr uint64_t SCARICAMENTO_MASSIMO = uint64_t{256} << 20;

// The error of a body longer than the bytes a reader accepts: codice
// "dimensione", stato 0.
inline constexpr std::string_view CODICE_DIMENSIONE = "dimensione";

// The answer of a request with status 200 to 299, its body not yet read.
// Dropping it before its end closes its connection unless only a small rest
// is left.
class Risposta {
 public:
  Risposta(Risposta&&) noexcept;
  Risposta& operator=(Risposta&&) noexcept;
  ~Risposta();

  uint16_t stato() const;
  // The first value of the header (name in lower case), or nothing.
  std::optional<std::string_view> intestazione(std::string_view nome) const;
  // Every header as (lower-case name, value), one pair per value, in order.
  const Coppie& intestazioni() const;

  // Up to n bytes of the body (REQUIRES: n > 0); 0 at its end. A failure
  // (stato 0, the HTTP client's text) is not retried and ends the body.
  // Memory stays bounded however large the body is.
  Esito<std::size_t, ErroreR2> leggi(char* destinazione, std::size_t n);
  // The rest of the body as bytes, when it is at most massimo bytes. A longer
  // body (by its declared length, or by what arrives) is read no further:
  // codice CODICE_DIMENSIONE, messaggio "risposta più grande di N byte: non
  // letta", stato 0.
  Esito<std::string, ErroreR2> leggi_tutto(uint64_t massimo = SCARICAMENTO_MASSIMO);
  // The same as UTF-8 text, bad sequences replaced by U+FFFD.
  Esito<std::string, ErroreR2> leggi_testo(uint64_t massimo = SCARICAMENTO_MASSIMO);
  // At most the first n bytes of the rest of the body (fewer only at its
  // end); what follows stays unread.
  Esito<std::string, ErroreR2> leggi_inizio(std::size_t n);

 private:
  friend class ClientR2;
  explicit Risposta(std::unique_ptr<http::Trasferimento> t);
  std::unique_ptr<http::Trasferimento> t_;
};

// How a client waits between attempts; tests pass one that does not sleep.
using Attesa = std::function<void(std::chrono::milliseconds)>;

// The most one CopyObject may copy (the store's rule: 5 GiB), and the size
// of the parts a larger copy is made of; each part is one UploadPartCopy,
// which may copy 5 GiB at most.
inline constexpr uint64_t COPIA_INTERA_MASSIMA = uint64_t{5} << 30;
inline constexpr uint64_t PARTE_COPIA = uint64_t{1} << 30;

// How a client copies inside the bucket; the defaults are the store's.
// Tests make both small. REQUIRES: parte > 0.
struct RegoleCopia {
  uint64_t intera_massima = COPIA_INTERA_MASSIMA;  // larger sources are copied in parts
  uint64_t parte = PARTE_COPIA;  // clamped to 5 GiB, and raised so a copy needs at most 10,000 parts
};

class ClientR2 {
 public:
  // A ready client. Endpoint: "https://" + host, trailing "/" removed; the
  // host is what the endpoint names after every leading "https://". Never
  // fails: a failure to build the HTTP client is a broken invariant ("client
  // http"). Also makes SIGPIPE harmless for the process.
  static ClientR2 nuovo(std::string_view endpoint, std::string_view access_key_id,
                        std::string_view secret_access_key, std::string_view bucket);
  // The same with the wait between attempts replaced (tests).
  static ClientR2 nuovo(std::string_view endpoint, std::string_view access_key_id,
                        std::string_view secret_access_key, std::string_view bucket, Attesa attesa);
  // The same with the rules of copies replaced too (tests).
  static ClientR2 nuovo(std::string_view endpoint, std::string_view access_key_id,
                        std::string_view secret_access_key, std::string_view bucket, Attesa attesa,
                        RegoleCopia copie);

  ClientR2(ClientR2&&) noexcept;
  ClientR2& operator=(ClientR2&&) noexcept;
  ~ClientR2();

  const std::string& host() const;
  const std::string& endpoint() const;
  const std::string& bucket() const;

  // One signed request: method (upper case), object key unencoded (absent:
  // the bucket itself), query and header pairs unencoded (header names in
  // any case), an optional body (borrowed: it must outlive the response,
  // and every attempt sends it again from there), the time-out in seconds
  // bounding each attempt until its body has been read.
  // Success: the response of a 2xx answer, body unread. Failure: the
  // ErroreR2 of the last attempt: stato the answer's status (404 for a
  // missing object), or 0 with the HTTP client's text when no answer came.
  Esito<Risposta, ErroreR2> richiesta_firmata(std::string_view metodo, std::optional<std::string_view> chiave,
                                              const Coppie& query, const Coppie& intestazioni,
                                              std::optional<std::string_view> corpo, uint64_t secondi) const;

  // ---- object operations (operazioni.cpp) ----

  // PutObject: content type application/octet-stream, one x-amz-meta-NAME
  // header per metadata pair in order.
  Esito<void, ErroreR2> metti_oggetto(std::string_view chiave, std::string_view corpo, const Coppie& metadati) const;
  // Copies an object inside the bucket, its metadata with it. A source of
  // at most RegoleCopia::intera_massima bytes takes one CopyObject; a larger
  // one is copied in parts: a multipart upload of the destination with the
  // source's metadata, one UploadPartCopy per range of the source, then the
  // completion, the upload aborted on any failure. dimensione is the size
  // the caller expects the source to have, give or take a small fraction (a
  // container's overhead): when it is clearly below the limit the
  // CopyObject goes at once; otherwise, or without it, a HeadObject first
  // tells the source's size. stato 404: the source is gone. A 200 answer
  // whose body is an <Error> document is a failure too.
  Esito<void, ErroreR2> copia_oggetto(std::string_view sorgente, std::string_view destinazione,
                                      std::optional<uint64_t> dimensione = std::nullopt) const;
  // GetObject read whole, when the object is at most massimo_byte bytes.
  // stato 404: no such object. A larger object (by its declared length, or
  // by what arrives) is read no further: codice CODICE_DIMENSIONE, messaggio
  // "oggetto KEY più grande di N byte: non scaricato", stato 0.
  Esito<std::string, ErroreR2> scarica_oggetto(std::string_view chiave, uint64_t massimo_byte) const;
  // The same with the cap SCARICAMENTO_MASSIMO.
  Esito<std::string, ErroreR2> scarica_oggetto(std::string_view chiave) const;
  // GetObject left to the caller to read piece by piece (headers such as
  // x-amz-meta-mtime come with it), the whole transfer bounded by secondi
  // (secondi_per_scaricamento of operazioni.hpp fits it to the object's
  // size). stato 404: no such object.
  Esito<Risposta, ErroreR2> apri_oggetto(std::string_view chiave, uint64_t secondi) const;
  // The same within an hour (an object known to be small).
  Esito<Risposta, ErroreR2> apri_oggetto(std::string_view chiave) const;
  // HeadObject: the object's headers. stato 404 (empty code and message):
  // no such object.
  Esito<Coppie, ErroreR2> intestazioni_oggetto(std::string_view chiave) const;
  // DeleteObject.
  Esito<void, ErroreR2> cancella_oggetto(std::string_view chiave) const;
  // CreateMultipartUpload with the same headers as metti_oggetto: the upload
  // id. No UploadId in the answer: codice "UploadId", messaggio "risposta
  // senza UploadId", stato 0.
  Esito<std::string, ErroreR2> avvia_multipart(std::string_view chiave, const Coppie& metadati) const;
  // UploadPart (numbers from 1): the part's ETag header as it came, quotes
  // kept; empty when missing or not visible ASCII and tabs only.
  Esito<std::string, ErroreR2> carica_parte(std::string_view chiave, std::string_view upload_id, uint32_t numero,
                                            std::string_view corpo) const;
  // CompleteMultipartUpload with the ETags of parts 1, 2, ... in order. A 200
  // answer whose body is an <Error> document is a failure too.
  Esito<void, ErroreR2> completa_multipart(std::string_view chiave, std::string_view upload_id,
                                           const std::vector<std::string>& etag) const;
  // AbortMultipartUpload. Callers usually ignore its outcome.
  Esito<void, ErroreR2> annulla_multipart(std::string_view chiave, std::string_view upload_id) const;

  // ---- listing (elenco.cpp) ----

  // Every (key, size) under the prefix, over all pages, in listing order.
  // Any failure ends the listing: no partial result. A page larger than
  // 16 MiB, a truncated page without a continuation token (the rest cannot
  // be asked for), and one whose token is empty or came before (the listing
  // would never end), are failures too.
  Esito<std::vector<std::pair<std::string, uint64_t>>, ErroreR2> elenca_oggetti(std::string_view prefisso) const;

  // Connections opened so far by this client's requests (libcurl's count).
  uint64_t connessioni_aperte() const;

 private:
  struct Dati;
  explicit ClientR2(std::unique_ptr<Dati> d);
  // richiesta_firmata; lentezza_ammessa: the server may work a long while
  // before answering, so only the time-out bounds the request.
  Esito<Risposta, ErroreR2> invia_firmata(std::string_view metodo, std::optional<std::string_view> chiave,
                                          const Coppie& query, const Coppie& intestazioni,
                                          std::optional<std::string_view> corpo, uint64_t secondi,
                                          bool lentezza_ammessa) const;
  // The copy of a source of that size (from a HeadObject) in parts, with
  // the metadata pairs given.
  Esito<void, ErroreR2> copia_a_parti(std::string_view sorgente, std::string_view destinazione, uint64_t dimensione,
                                      const Coppie& metadati) const;
  // One CopyObject.
  Esito<void, ErroreR2> copia_intera(std::string_view sorgente, std::string_view destinazione) const;
  const RegoleCopia& regole_copia() const;
  std::unique_ptr<Dati> d_;
};

}  // namespace motore::r2
