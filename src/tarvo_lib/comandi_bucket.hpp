// The bucket commands of the page: the stored settings shown (never the
// secret), the provider's token file read, the credentials tried on a
// bucket, and the credentials with the bucket's key saved.
//
// r2_leggi and r2_da_file run on the UI thread and read only small local
// files (the token file at most 1 MiB, never waited on). r2_prova and
// r2_salva reach the bucket and derive keys: they run on a worker thread
// (the dispatcher's task), r2_salva's finishing steps there too, after
// its body. No secret ever appears in an answer or an error text, and the
// secret and the passphrase live only in buffers that are wiped when
// dropped (motore::TestoSegreto).

#pragma once

#include <string>
#include <string_view>

#include "motore/esito.hpp"
#include "motore/segreto.hpp"
#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

// What the bucket form sends; secret and frase are wiped when dropped.
struct ModuloBucket {
  std::string bucket, endpoint, accessKey;
  motore::TestoSegreto secret;
  std::string fileToken;
  motore::TestoSegreto frase;  // r2_salva only; empty: keep the stored keys
};

// {"bucket": the configuration's (empty when it cannot be loaded),
// "endpoint", "accessKeyId": the stored ones (empty without readable
// secrets), "secretSalvato": whether a secret is stored}. No failure.
std::string r2_leggi();

// {"accessKeyId", "endpoint"} of the token file (its secret is dropped);
// failure: segreti::da_file's text.
motore::Esito<std::string> r2_da_file(const std::string& file_token);

// The credentials tried on the bucket (segreti::prova_credenziali with
// segreti::valida of the form's fields): the answer is null; failure: the
// first failing step's text. Nothing is stored.
motore::Esito<std::string> r2_prova(const ModuloBucket& modulo);

// r2_prova's steps, then the configuration loaded and its bucket replaced,
// then with a passphrase segreti::prepara_chiave_bucket (true when the
// bucket's key metadata already existed and the passphrase fits it, false
// when it was made now), without one segreti::salva_credenziali (true),
// then the configuration saved. The answer is the boolean; failure: the
// first failing step's text.
motore::Esito<std::string> r2_salva(const ModuloBucket& modulo);

// r2_salva's finishing steps after a body that succeeded: ultimo_errore
// and the kept manifest dropped, each under its own mutex, then the tray
// set from the stored state.
void dopo_r2_salva(const ManigliaApp& m);

}  // namespace tarvo_lib
