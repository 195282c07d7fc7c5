/*
 * Holds the about text as one compile-time constant and returns a view of it, so a call allocates
 * nothing and the view stays valid for the whole run.
 */
#include "motore/informazioni.hpp"

namespace motore {

namespace {

// The libraries linked into the engine, which both programs contain whole.
constexpr std::string_view TESTO =
    "Tarvo 0.5.0\n"
    "Backup cifrato (AES-256-GCM) su Cloudflare R2 per ripartire su un PC nuovo.\n"
    "Licenza MIT: puoi usarlo, copiarlo e modificarlo liberamente; è fornito così com'è, senza garanzie.\n"
    "Contiene OpenSSL (Apache-2.0), libcurl (licenza curl), zlib (licenza zlib), RE2 (BSD-3-Clause), "
    "ICU (licenza Unicode), pugixml (MIT), nlohmann/json (MIT) e {fmt} (MIT).\n"
    "Grazie a chi scrive e cura questi progetti liberi.";

// Offset 6 skips "Tarvo " with its space; changing the version in only one place stops the build.
static_assert(TESTO.substr(6, VERSIONE.size()) == VERSIONE, "the about text names the version");

}  // namespace

std::string_view informazioni() { return TESTO; }

}  // namespace motore
