// AWS Signature Version 4 as the object store wants it (region "auto",
// service "s3", body never hashed: "UNSIGNED-PAYLOAD"), and the small byte
// and text helpers of the module that the signer and its callers share
// (the hexadecimal text of bytes is testo::esadecimale).
//
// Everything here is a pure function of its arguments (the signature of the
// instant it is given), safe from any thread.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "piattaforma/piattaforma.hpp"

namespace motore::r2 {

// Name and value pairs, in the caller's order (query parameters, headers,
// object metadata).
using Coppie = std::vector<std::pair<std::string, std::string>>;

// HMAC-SHA-256 of the message under the key (RFC 2104; a key longer than the
// 64-byte block is replaced by its digest): the 32-byte tag.
std::string calcola_hmac(std::string_view chiave, std::string_view messaggio);

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view dati);

// Every byte except A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two
// upper-case hexadecimal digits (non-ASCII text byte by byte in UTF-8). The
// form of query names and values and of each segment of a key.
std::string codifica_segmento(std::string_view testo);

// An object key for a URL path: each "/"-separated segment encoded on its
// own, empty segments kept, joined again with "/": "a b/c+d" gives
// "a%20b/c%2Bd", "a//b" stays "a//b".
std::string codifica_chiave(std::string_view chiave);

// The request path: "/" + bucket + "/" + the encoded key, or "/" + bucket
// for a request to the bucket itself (no key). An empty key ends in "/". The
// bucket name is not encoded.
std::string percorso_richiesta(std::string_view bucket, std::optional<std::string_view> chiave);

// The query text, which is both the URL's query and the canonical one: the
// pairs ordered by the bytes of their names, the last of equal names
// winning, each as encoded name "=" encoded value, joined by "&". Empty
// for no pairs.
std::string testo_query(const Coppie& query);

// "%Y%m%dT%H%M%SZ" of the instant (UTC): 20260105T143005Z.
std::string data_firma(piattaforma::Istante quando);

// What one signed attempt sends.
struct Firma {
  // Every header to send, names lower-case, in name order: the caller's,
  // then host, x-amz-date, x-amz-content-sha256 and authorization.
  std::map<std::string, std::string> intestazioni;
  std::string richiesta_canonica;
  std::string da_firmare;  // the string to sign
};

// What is signed: method, host, path and query text as they go on the wire
// (see percorso_richiesta and testo_query), and the extra headers (names in
// any case, values unencoded; the last of equal names wins).
struct DaFirmare {
  std::string_view metodo;
  std::string_view host;
  std::string_view percorso;
  std::string_view query;
  const Coppie* intestazioni = nullptr;  // none when null
};

// Signs one request at the instant with the access keys. The secret is used
// only to derive the signing key and appears in nothing returned.
Firma firma_richiesta(const DaFirmare& richiesta, std::string_view access_key_id, std::string_view secret_access_key,
                      piattaforma::Istante quando);

}  // namespace motore::r2
