/*
 * Builds the signed headers of one request to the object store, along with the path and query text
 * that the signature covers. A caller forms these with percorso_richiesta and testo_query and
 * passes them to firma_richiesta, which must get them exactly as they will be sent. It merges the
 * headers into a name-ordered map, writes the canonical request from them, hashes that into the
 * string to sign, and signs it with a key derived through a chain of calcola_hmac calls. No state
 * is kept between calls.
 */
#include "motore/r2/firma.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>

#include "motore/esito.hpp"
#include "motore/segreto.hpp"
#include "motore/testo.hpp"

namespace motore::r2 {

namespace {

// Sent as x-amz-content-sha256 and also the last line of the canonical request; the two must
// agree. The signature therefore does not cover the body.
constexpr std::string_view CORPO_NON_FIRMATO = "UNSIGNED-PAYLOAD";
// Its three parts must match, in order, the last three key derivation steps in firma_richiesta.
constexpr std::string_view AMBITO_FINE = "/auto/s3/aws4_request";

char minuscola(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool spazio_bianco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The value as it is signed: trimmed, inner runs of spaces made one.
std::string valore_canonico(std::string_view v) {
  while (!v.empty() && spazio_bianco(v.front())) v.remove_prefix(1);
  while (!v.empty() && spazio_bianco(v.back())) v.remove_suffix(1);
  std::string fuori;
  fuori.reserve(v.size());
  for (char c : v) {
    // Only runs of blanks shrink: "a   b" gives "a b", while a tab inside the value stays.
    if (c == ' ' && !fuori.empty() && fuori.back() == ' ') continue;
    fuori.push_back(c);
  }
  return fuori;
}

}  // namespace

std::string calcola_hmac(std::string_view chiave, std::string_view messaggio) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  size_t lunghezza = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, chiave.data(), chiave.size(),
                reinterpret_cast<const unsigned char*>(messaggio.data()), messaggio.size(), tag, sizeof tag,
                &lunghezza) == nullptr ||
      lunghezza != 32) {
    programma_rotto("HMAC-SHA-256 non disponibile");
  }
  // The tag is copied out before the buffer is wiped; the other order would return zeros.
  std::string fuori(reinterpret_cast<const char*>(tag), lunghezza);
  cancella_memoria(tag, sizeof tag);  // a signing key, when a key is derived
  return fuori;
}

std::string sha256(std::string_view dati) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int lunghezza = 0;
  if (EVP_Digest(dati.data(), dati.size(), digest, &lunghezza, EVP_sha256(), nullptr) != 1 || lunghezza != 32) {
    programma_rotto("SHA-256 non disponibile");
  }
  return std::string(reinterpret_cast<const char*>(digest), lunghezza);
}

std::string codifica_segmento(std::string_view testo) { return testo::codifica_percento(testo); }

// Each segment encoded on its own and joined again with "/" is the key with
// its slashes left as they are.
std::string codifica_chiave(std::string_view chiave) { return testo::codifica_percento(chiave, true); }

std::string percorso_richiesta(std::string_view bucket, std::optional<std::string_view> chiave) {
  std::string p = "/";
  p += bucket;
  // No key and an empty key differ: for bucket "b" they give "/b" and "/b/".
  if (chiave) {
    p.push_back('/');
    p += codifica_chiave(*chiave);
  }
  return p;
}

std::string testo_query(const Coppie& query) {
  std::map<std::string_view, std::string_view> ordinata;
  // a=1, b=2, a=3 gives "a=3&b=2". The views point into the caller's pairs, which outlive this
  // map.
  for (const auto& [nome, valore] : query) ordinata.insert_or_assign(nome, valore);
  std::string fuori;
  for (const auto& [nome, valore] : ordinata) {
    if (!fuori.empty()) fuori.push_back('&');
    fuori += codifica_segmento(nome);
    fuori.push_back('=');
    fuori += codifica_segmento(valore);
  }
  return fuori;
}

std::string data_firma(piattaforma::Istante quando) {
  using namespace std::chrono;
  // floor, unlike a cast, rounds down before 1970 too, so the time of day is never negative.
  // Fractions of a second are dropped.
  auto giorno = floor<days>(quando);
  year_month_day ymd{giorno};
  hh_mm_ss<seconds> ora{duration_cast<seconds>(quando - giorno)};
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), ora.hours().count(),
                     ora.minutes().count(), ora.seconds().count());
}

Firma firma_richiesta(const DaFirmare& richiesta, std::string_view access_key_id, std::string_view secret_access_key,
                      piattaforma::Istante quando) {
  Firma f;
  if (richiesta.intestazioni != nullptr) {
    for (const auto& [nome, valore] : *richiesta.intestazioni) {
      std::string n(nome);
      for (char& c : n) c = minuscola(c);
      // Names are lowered before insertion, so "X-A" and "x-a" are one header and the later value
      // wins.
      f.intestazioni.insert_or_assign(std::move(n), valore);
    }
  }
  std::string data = data_firma(quando);
  std::string giorno = data.substr(0, 8);
  // Set after the caller's headers, so these three replace any of the same name.
  f.intestazioni.insert_or_assign("host", std::string(richiesta.host));
  f.intestazioni.insert_or_assign("x-amz-date", data);
  f.intestazioni.insert_or_assign("x-amz-content-sha256", std::string(CORPO_NON_FIRMATO));
  // Nothing the caller gave is sent unsigned: an authorization header of
  // theirs is replaced below, after the list of signed names is made.
  f.intestazioni.erase("authorization");

  std::string firmate, canoniche;
  // One pass fills both lists, so their names and order agree. Only the signed copy of a value is
  // normalized; the map keeps it as given.
  for (const auto& [nome, valore] : f.intestazioni) {
    if (!firmate.empty()) firmate.push_back(';');
    firmate += nome;
    canoniche += nome;
    canoniche.push_back(':');
    canoniche += valore_canonico(valore);
    canoniche.push_back('\n');
  }
  std::string metodo(richiesta.metodo);
  for (char& c : metodo) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // canoniche already ends in a newline, so the one after it makes the blank line the format
  // requires. Path and query are not encoded again: "%20" would become "%2520".
  f.richiesta_canonica = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", metodo, richiesta.percorso, richiesta.query, canoniche,
                                     firmate, CORPO_NON_FIRMATO);
  std::string ambito = giorno + std::string(AMBITO_FINE);
  f.da_firmare =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", data, ambito, testo::esadecimale(sha256(f.richiesta_canonica)));

  // The secret and the keys derived from it are wiped once used.
  TestoSegreto segreto;
  // Room for "AWS4" and the secret at once, so the appends need not move the secret to a new
  // buffer.
  segreto.reserve(4 + secret_access_key.size());
  segreto.append("AWS4").append(secret_access_key);
  // Each tag is the key of the next step, so the order is fixed. The day comes from the same text
  // as x-amz-date, which keeps header, scope and key on one date even around midnight.
  TestoSegreto chiave = calcola_hmac(segreto, giorno);
  chiave = calcola_hmac(chiave, "auto");
  chiave = calcola_hmac(chiave, "s3");
  chiave = calcola_hmac(chiave, "aws4_request");
  std::string firma = testo::esadecimale(calcola_hmac(chiave, f.da_firmare));
  f.intestazioni.insert_or_assign(
      "authorization", fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", access_key_id,
                                   ambito, firmate, firma));
  return f;
}

}  // namespace motore::r2
