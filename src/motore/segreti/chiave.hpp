// The bucket key: derived from the user's passphrase, proved against the key
// metadata object of its bucket and prefix, kept in the secrets file.
//
// The key that seals every container of a bucket and prefix is scrypt of the
// passphrase (in Unicode NFC) and a random 16-byte salt. The salt lives in
// the bucket in "{prefisso}tarvo-meta.json", a small plain JSON object (Meta),
// beside a check value: a container that only the right key opens. So a new
// PC given the same bucket, prefix and passphrase derives the same key, and a
// wrong passphrase is refused before anything is stored under it. The
// passphrase is never stored, logged or put in an error text; the derived
// key is kept only in segreti.dat and never sent to the bucket.
//
// Threading: no shared state. Every function runs wholly on its calling
// thread and may run on several threads at once; prepara_chiave_bucket takes
// no lock (segreti.dat and the local index are replaced whole, the last
// write wins).

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "motore/segreti/file.hpp"

namespace motore::segreti {

inline constexpr std::string_view NOME_META = "tarvo-meta.json";
inline constexpr std::string_view PROGRAMMA_META = "Tarvo";
inline constexpr uint32_t VERSIONE_META = 1;
// What the object says of the derivation; the derivation itself always uses
// these parameters, whatever a stored object says.
inline constexpr std::string_view KDF_META = "scrypt N=32768 r=8 p=1";
inline constexpr std::size_t LUNGHEZZA_SALE = 16;
// The fewest Unicode scalar values a passphrase may have.
inline constexpr std::size_t MINIMO_FRASE = 12;

// The key metadata object of a bucket and prefix.
struct Meta {
  std::string programma;  // "Tarvo"; not checked when read
  uint32_t versione = 0;  // 1; not checked when read
  std::string creato;     // record time text of its creation; not checked
  std::string kdf;        // KDF_META; not interpreted
  std::string sale;       // standard Base64 of the salt (any length once decoded)
  std::string verifica;   // standard Base64 of the check container
};

template <class V>
void descrivi(V& v, Meta& m) {
  v.record("Meta");
  v.campo("programma", m.programma, json::richiesto);
  v.campo("versione", m.versione, json::richiesto);
  v.campo("creato", m.creato, json::richiesto);
  v.campo("kdf", m.kdf, json::richiesto);
  v.campo("sale", m.sale, json::richiesto);
  v.campo("verifica", m.verifica, json::richiesto);
}

// The object key of the metadata: the prefix followed directly by
// "tarvo-meta.json" (at the bucket root for an empty prefix).
std::string chiave_meta(std::string_view prefisso);

// The Meta of an object's body, or the JSON reader's error text (which names
// the expected shape "struct Meta").
Esito<Meta> interpreta_meta(std::string_view corpo);

// The written form of a Meta: JSON indented by two blanks, no final line break.
std::string scrivi_meta(const Meta& m);

// The 32-byte key of a passphrase and a salt: scrypt (N = 32768, r = 8,
// p = 1, 32 bytes) of the passphrase in Unicode Normalization Form C
// (canonical only: compatibility characters are kept) as UTF-8. Nothing else
// is done to it (no trimming, no case change). Costs 32 MiB and the CPU time
// of scrypt. A passphrase that is not valid UTF-8 cannot be normalised and
// is used as its bytes. No failure (OpenSSL unable to run scrypt is a broken
// invariant).
cifratura::Chiave deriva_chiave(std::string_view frase, std::string_view sale);

// "la chiave non corrisponde a quella usata per questo tarvo", whatever the
// container's error was.
std::string errore_chiave_diversa(cifratura::ErroreContenitore errore);

// Whether the key metadata object of the configured bucket and prefix
// exists, that is whether prepara_chiave_bucket would prove a passphrase
// against it (true) or create it with a new key (false, on a 404 answer).
// Failure: "non riesco a leggere il bucket: {}" with the object store's
// text. One HEAD request, retries included.
// REQUIRES: the credentials were checked (valida or da_file).
Esito<bool> meta_presente(const config::Config& config, const Credenziali& credenziali);

// Reads the key metadata object of the configured bucket and prefix, or
// creates it when it is missing, derives the key from the passphrase, proves
// it against the check value and stores it with the new credentials in
// segreti.dat under the bucket key name.
// Success: true when the object existed and the passphrase fits it, false
// when it was missing and has just been created.
// Failures, with nothing written on the PC (segreti.dat and the local index
// as they were): "chiave troppo corta (almeno 12 caratteri)" (fewer than 12
// Unicode scalar values, checked before any request); "chiave non valida:
// non è testo UTF-8"; "tarvo-meta.json non valido: {}" (the JSON reader's
// text); the Base64 decoder's text for a bad salt or check value; "la chiave
// non corrisponde a quella usata per questo tarvo"; "non riesco a leggere il
// bucket: {}" (a read failure other than 404); the ErroreR2 text of a failed
// write of a new object; "non riesco a mettere da parte l'indice locale: {}".
// A failure to write segreti.dat gives salva's text; a metadata object
// created or an index set aside before it stays so.
// Stored keys: when the bucket key name is missing or the stored endpoint is
// non-empty and differs from the new one, every stored key is dropped;
// otherwise only the key under the name is set. The local index of the
// prefix, when there is one, is set aside (renamed in its folder to its
// stem, ".", the compact time stamp and ".vecchio") when the keys are
// dropped and whenever the key stored under the name changes, so that no
// file the index calls stored stays sealed under a key that is gone.
// REQUIRES: the credentials were checked (valida or da_file).
Esito<bool> prepara_chiave_bucket(const config::Config& config, const Credenziali& credenziali, std::string_view frase);

}  // namespace motore::segreti
