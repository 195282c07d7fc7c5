// "configura": sets the object-store credentials and the bucket's encryption
// key from the passphrase.
//
// The bucket and prefix are those of the configuration file, which is not
// changed. The credentials come from the provider's token file (--token) or
// from the saved secrets; they are tried on the bucket (a probe object
// written and deleted) before the passphrase is asked, so that a wrong key
// or bucket is told before anything is typed. The key is then derived from
// the passphrase and proved against the bucket's key metadata, or created
// with it when the bucket has none yet; in that case an interactive user is
// asked the passphrase twice, since a mistyped new one would lock the backup
// away for good. The passphrase is never shown, logged or stored.
//
// Runs on the calling thread; blocks on the object store.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "motore/esito.hpp"
#include "tarvo_cli/programma.hpp"

namespace tarvo_cli {

// The prompts (written to standard output, no line feed).
inline constexpr std::string_view DOMANDA_FRASE = "Chiave di cifratura dello tarvo: ";
inline constexpr std::string_view DOMANDA_CONFERMA = "Ripeti la chiave di cifratura: ";
// The most bytes a typed passphrase line may hold (its line end left out).
inline constexpr std::size_t MASSIMO_FRASE = 4096;

// The passphrase. When TARVO_FRASE is set to UTF-8 text, its value as it is
// (no trimming, empty allowed), without a prompt; the variable is removed
// from the environment in any case. Otherwise one line typed after the
// prompt, echo off on a terminal, with every carriage return and line feed
// at its end removed and nothing else (a line that is not UTF-8 gives the
// empty text, which the key check refuses as too short). With conferma and
// standard input a terminal, the line is asked a second time.
// Failures: "chiave troppo lunga (al massimo 4096 byte)"; "le due chiavi
// inserite non coincidono".
motore::Esito<std::string> chiedi_frase(bool conferma);

// The handler. Option "token": the path of the provider's token file.
// Prints "Chiave verificata sullo tarvo esistente." or "Tarvo nuovo
// inizializzato nel bucket.", then where the secrets were saved; exit code 0.
// Failures, each before the passphrase is asked unless it is the key's own:
// the configuration's text; "manca il bucket R2: scrivilo nel campo
// \"bucket\" di {config}" and the bucket-name rule's text, both before any
// request; the token file's or the saved secrets' text; the access test's
// text; the key metadata read's text; chiedi_frase's texts; the key
// preparation's texts.
Risultato configura(const Argomenti& a);

}  // namespace tarvo_cli
