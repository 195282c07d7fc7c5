#include "motore/informazioni.hpp"

namespace motore {

namespace {

// Line 4 names what the two programs contain: the libraries of the engine,
// linked whole into both, and Qt, which the desktop program adds (its page
// runs in Qt WebEngine, built on Chromium).
constexpr std::string_view TESTO =
    "Tarvo 0.5.0\n"
    "Backup cifrato (AES-256-GCM) su Cloudflare R2 per ripartire su un PC nuovo.\n"
    "Licenza: MIT. Puoi usarlo, copiarlo e modificarlo liberamente; è fornito così com'è, senza garanzie.\n"
    "Componenti di terze parti: OpenSSL (Apache-2.0), libcurl (licenza curl), zlib (licenza zlib), "
    "RE2 (BSD-3-Clause), ICU (licenza Unicode), pugixml (MIT), nlohmann/json (MIT), {fmt} (MIT) e, "
    "nel programma desktop, Qt 6 con Qt WebEngine e Chromium (LGPL-3.0 e licenze di Chromium).\n"
    "Grazie a chi scrive e cura questi progetti liberi.";

// Offset 6 skips "Tarvo " with its space; changing the version in only one place stops the build.
static_assert(TESTO.substr(6, VERSIONE.size()) == VERSIONE, "the about text names the version");

}  // namespace

std::string_view informazioni() { return TESTO; }

}  // namespace motore
