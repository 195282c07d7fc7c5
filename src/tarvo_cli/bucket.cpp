#include "tarvo_cli/bucket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "motore/aritmetica.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/ripristino/ripristino.hpp"
#include "motore/ripristino/versioni.hpp"
#include "motore/segreti/bucket.hpp"
#include "motore/segreti/file.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"

namespace tarvo_cli {

namespace pf = piattaforma;
namespace ripristino = motore::ripristino;
using motore::Esito;
using motore::fallimento;

namespace {

constexpr std::string_view USO_VERSIONI = "uso: tarvo-cli versioni <sorgente> <percorso>";
constexpr std::string_view USO_RIPRISTINA = "uso: tarvo-cli ripristina <sorgente> [percorso] ...";
constexpr std::string_view DATA_AMBIGUA = "data ambigua";

// A plain date stands for its last second, so that the whole day is in.
constexpr std::chrono::seconds FINE_DEL_GIORNO{86399};

// Megabytes here are units of 1048576 bytes, so 1572864 bytes print as 1.5 MB. The sizes are
// summed from the index entries; no file is opened for it.
std::string riga_sorgente(const std::string& nome, const motore::stato::IndiceSorgente& s) {
  uint64_t byte = 0;
  for (const auto& [rel, info] : s.file) byte = motore::aritmetica::somma(byte, info.size);
  return fmt::format("- {}: {} file, {:.1f} MB, {} collegamenti  <- {}", nome, s.file.size(),
                     static_cast<double>(byte) / 1048576.0, s.collegamenti.size(), s.percorso);
}

// The restore as the request says, its summary printed.
Risultato ripristina_e_riassumi(const ContestoBucket& b, const ripristino::RichiestaRipristino& richiesta) {
  auto esito = ripristino::esegui_ripristino(b.config, b.client, b.chiave, richiesta);
  // This is a restore that could not be carried out as a whole. Errors on single files arrive
  // inside a successful result and are handled below.
  if (!esito) return fallimento(std::move(esito).errore());
  stampa(fmt::format("Ripristinati {}, già presenti (non toccati) {}, collegamenti ricreati {}, errori {}",
                     esito->ripristinati, esito->giaPresenti, esito->collegamenti, esito->errori.size()));
  for (const std::string& e : esito->errori) stampa("  errore: " + e);
  return esito->errori.empty() ? 0 : CODICE_RIPRISTINO_CON_ERRORI;
}

// The options both restores read, into the request. Failure: leggi_data's.
Esito<void> opzioni_ripristino(const Argomenti& a, ripristino::RichiestaRipristino& r) {
  // The date is read first, so a bad one returns before the other options reach the request. An
  // option that was not given leaves its field at the request's default. Both "data" and
  // "versione" may be set together: nothing here chooses between them.
  if (const std::string* d = a.opzione("data")) {
    auto istante = leggi_data(*d);
    if (!istante) return fallimento(std::move(istante).errore());
    r.data = *istante;
  }
  if (const std::string* v = a.opzione("versione")) r.versione = *v;
  if (const std::string* in = a.opzione("in")) r.destinazione = *in;
  r.sovrascrivi = a.ha(SOVRASCRIVI);
  return {};
}

}  // namespace

Esito<ContestoBucket> apri_bucket() {
  auto b = motore::segreti::apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  if (!b->chiave) {
    return fallimento(fmt::format("nessuna chiave per {}: esegui \"tarvo configura\"",
                                  motore::segreti::nome_chiave_bucket(b->config)));
  }
  return ContestoBucket{std::move(b->config), std::move(b->client), std::move(*b->chiave)};
}

Esito<pf::Istante> leggi_data(std::string_view testo) {
  if (std::optional<pf::Istante> t = motore::stato::leggi_rfc3339(testo)) return *t;
  if (std::optional<pf::OraLocale> o = motore::stato::leggi_ora_locale(testo, FINE_DEL_GIORNO)) {
    std::vector<pf::Istante> istanti = pf::sistema().istanti_locali(*o);
    if (istanti.size() == 1) return istanti.front();
    return fallimento(std::string(DATA_AMBIGUA));
  }
  return fallimento(
      fmt::format("data non valida: {} (usa AAAA-MM-GG o AAAA-MM-GGTHH:MM)", motore::testo::citazione(testo)));
}

Risultato elenco(const Argomenti& a) {
  auto b = apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  auto manifest = ripristino::leggi_manifest(b->config, b->client, b->chiave);
  if (!manifest) return fallimento(std::move(manifest).errore());
  // Null means no source was named, which gives one line per source without the files. The pointer
  // leads into the caller's arguments, which outlive this call.
  const std::string* scelta = a.posizionali.empty() ? nullptr : &a.posizionali.front();
  stampa(fmt::format("Manifest aggiornato {} ({})", manifest->aggiornato, manifest->computer));
  for (const auto& [nome, sorgente] : manifest->sorgenti) {
    // Names are compared whole and case-sensitively: "Foto" does not select "foto".
    if (scelta != nullptr && nome != *scelta) continue;
    stampa(riga_sorgente(nome, sorgente));
    if (scelta == nullptr) continue;
    for (const auto& [rel, info] : sorgente.file) stampa(fmt::format("    {}  ({} B)", rel, info.size));
  }
  return 0;
}

Risultato versioni(const Argomenti& a) {
  auto b = apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  if (a.posizionali.empty()) return fallimento(std::string(USO_VERSIONI));
  std::string percorso = a.posizionali.size() > 1 ? a.posizionali[1] : std::string();
  // Turns a path typed the Windows way into the form with forward slashes: docs\a.txt becomes
  // docs/a.txt.
  std::replace(percorso.begin(), percorso.end(), '\\', '/');
  // From here on the local elenco hides the handler of the same name.
  auto elenco = ripristino::elenca_versioni(b->config, b->client, a.posizionali.front(), percorso);
  if (!elenco) return fallimento(std::move(elenco).errore());
  if (elenco->empty()) stampa("Nessuna versione salvata.");
  for (const ripristino::VoceVersione& v : *elenco) stampa(fmt::format("{}  {}", v.ts, v.rel));
  return 0;
}

Risultato ripristina(const Argomenti& a) {
  auto b = apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  if (a.posizionali.empty()) return fallimento(std::string(USO_RIPRISTINA));
  ripristino::RichiestaRipristino r;
  r.sorgente = a.posizionali.front();
  // An empty second argument still names a path: the whole source, but not
  // its links.
  r.interaSorgente = a.posizionali.size() < 2;
  // With the one argument "foto" the request covers the whole source and percorso keeps its
  // default. With "foto" and "estate" it is no longer whole and percorso is "estate".
  if (!r.interaSorgente) r.percorso = a.posizionali[1];
  if (auto o = opzioni_ripristino(a, r); !o) return fallimento(std::move(o).errore());
  return ripristina_e_riassumi(*b, r);
}

Risultato ripristina_tutto(const Argomenti& a) {
  auto b = apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  ripristino::RichiestaRipristino r;
  // sorgente is left at its default: no name in the request stands for all the sources.
  r.interaSorgente = true;
  if (auto o = opzioni_ripristino(a, r); !o) return fallimento(std::move(o).errore());
  return ripristina_e_riassumi(*b, r);
}

}  // namespace tarvo_cli
