// Object-store credentials: checked from the window's bucket form or read
// from the provider's token file, the bucket-name rule, and the access test
// that proves the credentials can write and delete in the bucket.
//
// Endpoints have one of two forms, both built on HOST_R2: an account id (32
// hexadecimal digits, any case), which becomes "https://{id in lower
// case}.{HOST_R2}", or that URL itself, optionally with a jurisdiction label
// ("https://{id}.eu.{HOST_R2}"). The result never ends with "/".
//
// Threading: no shared state; every function may run on any thread at once.
// Only prova_accesso touches the network (its own client, blocking); nothing
// here changes anything on the PC, logs anything or puts a secret in an
// error text.

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "motore/esito.hpp"
#include "motore/r2/errore.hpp"
#include "motore/segreti/file.hpp"

namespace motore::segreti {

// The provider's R2 storage host name, which follows the account id in every
// endpoint URL.
inline constexpr std::string_view HOST_R2 = "r2.cloudflarestorage.com";

// The first characters of the access probe's object key.
inline constexpr std::string_view INIZIO_PROVA = ".tarvo-prova-";

// Checked credentials from the form's fields, in this order of checks:
// a non-empty file_token gives da_file of it and nothing else is looked at;
// the endpoint, trimmed of Unicode white space and of every "/" at its end,
// must be an account id or an endpoint URL ("endpoint non valido: inserisci
// l'ID account o l'indirizzo https://<id>." and HOST_R2 otherwise); the
// access key, trimmed, must not be empty ("manca l'Access Key ID"); a
// non-empty secret is taken trimmed (so blanks alone give an empty secret),
// an empty one is replaced by the stored secretAccessKey of segreti.dat when
// the file loads and that is not empty ("manca il Secret Access Key"
// otherwise). The secret never appears in an error text.
Esito<Credenziali> valida(std::string_view endpoint, std::string_view access_key, std::string_view secret,
                          std::string_view file_token);

// Credentials read from the provider's token text file, at most 1 MiB read
// without waiting on it (a FIFO or a device never holds the caller up):
// the endpoint is the first line (trimmed) that is "https://{32 hex digits
// in lower case}.{HOST_R2}", optionally with one "/" (dropped); the access
// key id and the secret are the first non-empty lines after the first line
// equal to "access key id" and "secret access key" (ASCII case ignored).
// Failure: "{percorso}: {system text}" when the file cannot be read as UTF-8
// text (one larger than 1 MiB: "è più grande di 1 MiB"), "nel file non trovo
// Access Key ID, Secret Access Key ed endpoint R2" when any of the three is
// missing. No text of the file appears in an error.
Esito<Credenziali> da_file(const std::string& percorso);

// Nothing when the name, as given, has 3 to 63 characters from a-z, 0-9 and
// "-", with a letter or digit at each end; else "nome del bucket non
// valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri".
Esito<void> valida_nome_bucket(std::string_view nome);

// The probe's object key for 6 random bytes: INIZIO_PROVA and their 12
// lower-case hexadecimal digits, at the bucket root (no prefix).
std::string chiave_prova(std::string_view sei_byte);

// Writes the 5-byte probe "tarvo" under a fresh random key at the bucket root
// with a client of its own, then deletes it. Nothing on success; otherwise
// messaggio_errore of the first failure (when the deletion fails the probe
// stays in the bucket). Blocks for both requests, retries included.
Esito<void> prova_accesso(std::string_view bucket, const Credenziali& credenziali);

// Credentials tried on a bucket, as both programs do before they store
// anything, in this order: the bucket-name rule (before any request), the
// credentials that `credenziali` gives (its failure as it is), the access
// probe. The credentials on success; otherwise the first failing step's
// text.
Esito<Credenziali> prova_credenziali(std::string_view bucket, const std::function<Esito<Credenziali>()>& credenziali);

// The user's text of an object-store error met by the access test: 401 and
// 403 "accesso negato: ...", 404 "bucket non trovato: ...", any other status
// "R2 {stato} {codice}: {messaggio}", no answer "rete: {messaggio}".
std::string messaggio_errore(const r2::ErroreR2& errore);

}  // namespace motore::segreti
