// Writing the manifest at the end of a backup (see ripristino/manifest.hpp
// for the object and its form).
//
// Called on the backup's own thread once every upload thread of the run has
// ended, so the manifest never describes a half-updated index. Takes no
// lock; safe to call from any thread.

#pragma once

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/esito.hpp"
#include "motore/r2/client.hpp"
#include "motore/stato/indice.hpp"

namespace motore::salvataggio {

// Replaces "{prefisso}manifest.tarvo" with a manifest of every source of the
// index (inactive and no longer configured ones too): aggiornato now, as an
// RFC 3339 UTC text; computer the PC's name (Piattaforma::nome_computer:
// COMPUTERNAME when set, else the host name); sealed with cifratura::cifra_buffer; one
// PutObject with no user metadata. A sealed manifest larger than a restore
// reads (ripristino::DIMENSIONE_MASSIMA_MANIFEST) is not sent: "manifest di
// N byte, oltre i M byte che un ripristino può leggere: non caricato".
// Failure: that
// text or the store's error text ("R2 {} {}: {}", "rete: {}"); the previous
// manifest then stays in the bucket. Logs nothing.
Esito<void> scrivi_manifest(const config::Config& config, const r2::ClientR2& client, const cifratura::Chiave& chiave,
                            const stato::Indice& indice);

namespace dettaglio {
// scrivi_manifest with another size limit (tests).
Esito<void> scrivi_manifest(const config::Config& config, const r2::ClientR2& client, const cifratura::Chiave& chiave,
                            const stato::Indice& indice, uint64_t massimo);
}  // namespace dettaglio

}  // namespace motore::salvataggio
