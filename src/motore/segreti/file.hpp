// The secrets file: the object-store credentials and the bucket keys.
//
// "segreti.dat" in the state folder holds the compact JSON of one Segreti
// record, sealed whole by the current user's data protection
// (Piattaforma::proteggi: CryptProtectData on Windows), so that only the
// same user on the same machine reads it. The passphrase is never stored,
// only the keys derived from it.
//
// There is no cache and no lock: every operation reads or writes the whole
// file anew, and may run on any thread at once; when two saves overlap, the
// one that moves its file into place last wins, and a reader always sees a
// whole file. Nothing here logs anything, and no error text holds a secret;
// the secret and the keys are wiped from memory when a record is dropped
// (TestoSegreto).

#pragma once

#include <map>
#include <optional>
#include <string>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/json/record.hpp"
#include "motore/segreto.hpp"

namespace motore::segreti {

inline constexpr std::string_view NOME_FILE = "segreti.dat";

struct Segreti {
  std::string accessKeyId;
  TestoSegreto secretAccessKey;
  std::string endpoint;  // the account's endpoint URL, no "/" at the end
  // Bucket key name -> standard Base64 of a 32-byte key.
  std::map<std::string, TestoSegreto> chiavi;
};

template <class V>
void descrivi(V& v, Segreti& s) {
  v.record("Segreti");
  v.campo("accessKeyId", s.accessKeyId, json::richiesto);
  v.campo("secretAccessKey", s.secretAccessKey, json::richiesto);
  v.campo("endpoint", s.endpoint, json::richiesto);
  v.campo("chiavi", s.chiavi);
}

// Checked object-store credentials.
struct Credenziali {
  std::string accessKeyId;
  TestoSegreto secretAccessKey;
  std::string endpoint;
};

// The name under which chiavi holds a bucket's key: the bucket, "/", the
// prefix, nothing added ("b/" for an empty prefix).
std::string nome_chiave_bucket(const config::Config& c);

// The path of the secrets file in the state folder.
std::string percorso_file();

// Whether something named segreti.dat exists in the state folder (links
// followed; a folder counts too). Any failure answers false.
bool presenti();

// The stored record, or the error text:
// "Tarvo non è ancora configurato (mancano token e chiave)" when the file
// cannot be read at all; "segreti illeggibili: {}" with the system's text
// when the data protection refuses it; "segreti non validi: {}" with the
// JSON reader's text when it does not parse. Nothing else is checked.
Esito<Segreti> carica();

// Writes s as the whole new file: the state folder is created with its
// parents, the compact JSON is protected and replaces the file atomically
// (a temporary sibling, flushed, then renamed), owner-only. A failure gives
// the file-system or system text unchanged and leaves the old file whole.
Esito<void> salva(const Segreti& s);

// The 32-byte key stored under the bucket key name of c; nothing when it is
// missing, not canonical standard Base64, or not 32 bytes long.
std::optional<cifratura::Chiave> chiave_bucket(const Segreti& s, const config::Config& c);

// Replaces the stored access key id and secret, keeping the endpoint and the
// keys. Fails with carica's text, or with "per un bucket diverso serve la
// chiave di cifratura" when no key is stored for c's bucket and prefix or the
// stored endpoint differs (byte for byte) from the given one; then nothing
// is written. Otherwise salva's result.
Esito<void> salva_credenziali(const config::Config& c, const Credenziali& nuove);

}  // namespace motore::segreti
