/*
 * Answers the page's browsing requests with JSON text built from a manifest held in memory.
 * sfoglia gets the manifest, from App or from the bucket, and risposta_sfoglia writes either the
 * list of sources or one folder level, which voci_cartella works out. The manifest stores files
 * only, so folders are derived from the slashes in the paths at each call.
 */
#include "tarvo_lib/sfoglia.hpp"

#include <algorithm>
#include <memory>

#include "motore/aritmetica.hpp"
#include "motore/json/record.hpp"
#include "motore/segreti/bucket.hpp"
#include "tarvo_lib/app.hpp"

namespace tarvo_lib {

namespace json = motore::json;
namespace ripristino = motore::ripristino;
using motore::Esito;
using motore::fallimento;

namespace {

void scrivi_voce(json::Scrittore& w, const VoceSfoglia& v) {
  w.inizio_oggetto();
  w.chiave("nome");
  w.testo(v.nome);
  w.chiave("cartella");
  w.booleano(v.cartella);
  w.chiave("file");
  w.naturale(v.file);
  w.chiave("byte");
  w.naturale(v.byte);
  w.chiave("mtimeMs");
  if (v.mtimeMs) {
    w.intero(*v.mtimeMs);
  } else {
    w.nullo();
  }
  w.fine_oggetto();
}

// The kept manifest, or the one read now (then kept).
Esito<std::shared_ptr<const ripristino::Manifest>> manifest(App& a, bool aggiorna) {
  if (!aggiorna) {
    // leggi hands over a shared pointer, tested once here and returned as it is, so a run that
    // drops the kept manifest in between cannot turn it into null.
    if (std::shared_ptr<const ripristino::Manifest> tenuto = a.manifest_in_memoria.leggi()) return tenuto;
  }
  auto b = motore::segreti::apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  // The bucket can open without a key being there; the test must come before *b->chiave below.
  if (!b->chiave) return fallimento(std::string(CHIAVE_MANCANTE));
  auto letto = ripristino::leggi_manifest(b->config, b->client, *b->chiave);
  if (!letto) return fallimento(std::move(letto).errore());
  auto nuovo = std::make_shared<const ripristino::Manifest>(std::move(letto).valore());
  // Nothing is locked during the bucket read, so two calls may both read. Each answers from its
  // own manifest, and the later store is the one kept.
  a.manifest_in_memoria.scrivi(nuovo);
  return nuovo;
}

}  // namespace

std::vector<VoceSfoglia> voci_cartella(const motore::stato::IndiceSorgente& sorgente, std::string_view cartella) {
  std::string prefisso;
  if (!cartella.empty()) {
    while (!cartella.empty() && cartella.back() == '/') cartella.remove_suffix(1);
    // The closing slash stops a folder from matching its neighbours: "foto//" becomes "foto/",
    // which "foto2/x.jpg" does not start with. An empty cartella leaves the prefix empty, and
    // every path starts with that.
    prefisso = std::string(cartella) + "/";
  }
  // The paths under the prefix form one run of the map, and so do the
  // paths under each of its folders: one pass, each folder added to while
  // its run lasts.
  std::vector<VoceSfoglia> cartelle, file;
  // lower_bound jumps to the first path not below the prefix, and the loop ends at the first that
  // lacks it. With prefix "a/", the paths "a/b/c", "a/b/d" and "a/e" leave "b/c", which opens
  // folder b, "b/d", which raises its count to 2, and "e", which is a file.
  for (auto it = sorgente.file.lower_bound(prefisso);
       it != sorgente.file.end() && std::string_view(it->first).starts_with(prefisso); ++it) {
    std::string_view resto = std::string_view(it->first).substr(prefisso.size());
    const motore::stato::InfoFile& info = it->second;
    std::size_t barra = resto.find('/');
    if (barra == std::string_view::npos) {
      file.push_back({std::string(resto), false, 1, info.size, info.mtimeMs});
      continue;
    }
    std::string_view nome = resto.substr(0, barra);
    // Comparing with the last folder alone is enough because a folder's paths are adjacent; a map
    // in another order would yield the same folder twice.
    if (cartelle.empty() || cartelle.back().nome != nome) cartelle.push_back({std::string(nome), true, 0, 0, {}});
    VoceSfoglia& c = cartelle.back();
    c.file += 1;
    c.byte = motore::aritmetica::somma(c.byte, info.size);
    // The first file sets the time whatever its value; starting from 0 instead would hide times
    // before 1970.
    if (!c.mtimeMs || info.mtimeMs > *c.mtimeMs) c.mtimeMs = info.mtimeMs;
  }
  // A folder's run sits where "name/" sorts, which is not always the order
  // of the names themselves ("a-b/" before "a/"); files need no sorting.
  std::sort(cartelle.begin(), cartelle.end(),
            [](const VoceSfoglia& x, const VoceSfoglia& y) { return x.nome < y.nome; });
  cartelle.insert(cartelle.end(), std::make_move_iterator(file.begin()), std::make_move_iterator(file.end()));
  return cartelle;
}

Esito<std::string> risposta_sfoglia(const ripristino::Manifest& manifest, const std::optional<std::string>& sorgente,
                                    std::string_view cartella) {
  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("aggiornato");
  w.testo(manifest.aggiornato);
  if (!sorgente) {
    w.chiave("sorgenti");
    w.inizio_lista();
    for (const auto& [nome, s] : manifest.sorgenti) {
      uint64_t byte = 0;
      // The totals are not stored: each listing of the sources walks all their files again.
      for (const auto& [rel, info] : s.file) byte = motore::aritmetica::somma(byte, info.size);
      w.inizio_oggetto();
      w.chiave("nome");
      w.testo(nome);
      w.chiave("percorso");
      w.testo(s.percorso);
      w.chiave("file");
      w.naturale(s.file.size());
      w.chiave("byte");
      w.naturale(byte);
      w.fine_oggetto();
    }
    w.fine_lista();
  } else {
    auto trovata = manifest.sorgenti.find(*sorgente);
    // fuori already holds the start of an object here, but the failure is returned in its place,
    // so no half-written JSON reaches the page.
    if (trovata == manifest.sorgenti.end()) return fallimento(std::string(CARTELLA_SCONOSCIUTA));
    w.chiave("percorso");
    w.testo(trovata->second.percorso);
    w.chiave("voci");
    w.inizio_lista();
    for (const VoceSfoglia& v : voci_cartella(trovata->second, cartella)) scrivi_voce(w, v);
    w.fine_lista();
  }
  w.fine_oggetto();
  return fuori;
}

Esito<std::string> sfoglia(const std::optional<std::string>& sorgente, const std::string& cartella, bool aggiorna) {
  std::shared_ptr<App> a = app();
  auto m = manifest(*a, aggiorna);
  if (!m) return fallimento(std::move(m).errore());
  // m shares ownership of the manifest until the answer is built, so a run that drops it from App
  // meanwhile does not free it under the listing.
  return risposta_sfoglia(**m, sorgente, cartella);
}

}  // namespace tarvo_lib
