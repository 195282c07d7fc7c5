// Planning a restore: the sources, where their files go, and which stored
// object becomes which file.

#include "motore/ripristino/ripristino.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <limits>

#include "motore/ripristino/in_ordine.hpp"
#include "motore/ripristino/interno.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/ripristino/versioni.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"

namespace motore::ripristino {

namespace pf = piattaforma;

namespace {

constexpr std::string_view PREFISSO_METADATI = "x-amz-meta-";

bool visibile(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The job of an entry's current copy, with what the manifest recorded.
DaScaricare lavoro_attuale(std::string_view prefisso, std::string_view sorgente, const VoceFile& voce) {
  return DaScaricare{fmt::format("{}attuale/{}/{}", prefisso, sorgente, voce.first), voce.second.sha256,
                     voce.second.mtimeMs, voce.second.size, std::nullopt};
}

// Where a source's files go, or why they cannot go anywhere: into
// destinazione/<name> (the folder <name> itself is not followed when it is
// a link: what stands there is not the user's choice), or back to the
// recorded folder, which must then be an absolute path of this system (a
// manifest made on Windows records "C:\..."; taken as relative it would
// land under the working folder).
Esito<interno::Radice> radice_di(std::string_view nome, const stato::IndiceSorgente& sorgente,
                                 const RichiestaRipristino& richiesta) {
  if (richiesta.destinazione) {
    if (!percorso_relativo_sicuro(nome) || nome.find('/') != std::string_view::npos ||
        (pf::forma_locale() == pf::Forma::Windows && nome.find('\\') != std::string_view::npos)) {
      return fallimento(fmt::format("sorgente {}: il nome non può fare da cartella di destinazione", nome));
    }
    return interno::Radice{*richiesta.destinazione, std::string(nome)};
  }
  if (!pf::e_assoluto(sorgente.percorso) || sorgente.percorso.find('\0') != std::string::npos) {
    return fallimento(fmt::format(
        "sorgente {}: la cartella registrata \"{}\" non è un percorso assoluto di questo sistema: indica una "
        "cartella di destinazione",
        nome, sorgente.percorso));
  }
  return interno::Radice{sorgente.percorso, {}};
}

Esito<Lavori> pianifica_versione(const config::Config& config, const r2::ClientR2& client, std::string_view nome,
                                 std::string_view percorso, const std::string& versione) {
  auto voci = elenca_versioni(config, client, nome, percorso);
  if (!voci) return fallimento(std::move(voci).errore());
  Lavori lavori;
  for (const VoceVersione& v : voci.valore()) {
    if (v.ts == versione) {
      lavori[v.rel] = DaScaricare{v.chiave, std::nullopt, std::nullopt, std::nullopt, v.dimensioneCifrata};
    }
  }
  return lavori;
}

// The "mtime" metadata of a version (the last value when repeated), read
// as a number; nothing when missing or unreadable.
std::optional<int64_t> mtime_di(const r2::Coppie& intestazioni) {
  std::optional<std::string> valore;
  for (auto& [n, v] : metadati_utente(intestazioni)) {
    if (n == "mtime") valore = std::move(v);
  }
  if (!valore) return std::nullopt;
  return leggi_intero(*valore);
}

// The date mode. Each path takes its earliest version stamped strictly
// after the instant (it holds the content that the first run after the
// instant replaced or deleted), when that content was written by then;
// paths without such a version take their current copy when it was
// written by then. The HeadObject requests run ahead on a few threads; their
// answers are taken in path order.
Esito<Lavori> pianifica_data(const config::Config& config, const r2::ClientR2& client, std::string_view nome,
                             std::string_view percorso, const std::vector<const VoceFile*>& voci_manifest,
                             pf::Istante data, EsitoRipristino& esito) {
  using namespace std::chrono;
  int64_t data_ms = duration_cast<milliseconds>(data.time_since_epoch()).count();
  auto versioni = elenca_versioni(config, client, nome, percorso);
  if (!versioni) return fallimento(std::move(versioni).errore());
  std::map<std::string, const VoceVersione*> scelte;
  for (const VoceVersione& v : versioni.valore()) {
    auto quando = stato::leggi_compatto(v.ts);
    if (!quando || *quando <= data) continue;
    scelte.try_emplace(v.rel, &v);
  }

  std::vector<const VoceVersione*> da_chiedere;
  da_chiedere.reserve(scelte.size());
  for (const auto& [rel, v] : scelte) da_chiedere.push_back(v);
  Lavori lavori;
  std::optional<std::string> fallita;
  std::atomic<bool> fermo{false};
  esegui_in_ordine<Esito<r2::Coppie, r2::ErroreR2>>(
      da_chiedere.size(), CONNESSIONI_RIPRISTINO, 64, [](std::size_t) { return false; },
      [&](std::size_t i) -> Esito<r2::Coppie, r2::ErroreR2> {
        if (fermo.load()) return r2::Coppie{};
        return client.intestazioni_oggetto(da_chiedere[i]->chiave);
      },
      [&](std::size_t i, Esito<r2::Coppie, r2::ErroreR2>& testa) {
        if (fallita) return;
        const VoceVersione& v = *da_chiedere[i];
        if (!testa) {
          // A version removed since the listing is that file's failure; any
          // other failure leaves the plan unknown, and the call ends.
          if (testa.errore().stato == 404) {
            interno::segnala_errore(nome, v.rel, "versione sparita dal bucket (" + testa.errore().descrivi() + ")",
                                    esito);
            return;
          }
          fallita = testa.errore().descrivi();
          fermo = true;
          return;
        }
        auto mtime = mtime_di(testa.valore());
        if (mtime && *mtime <= data_ms) {
          lavori[v.rel] = DaScaricare{v.chiave, std::nullopt, mtime, std::nullopt, v.dimensioneCifrata};
        }
      });
  if (fallita) return fallimento(std::move(*fallita));

  for (const VoceFile* voce : voci_manifest) {
    if (scelte.count(voce->first) == 0 && voce->second.mtimeMs <= data_ms) {
      lavori[voce->first] = lavoro_attuale(config.prefisso, nome, *voce);
    }
  }
  return lavori;
}

Esito<Lavori> pianifica(const config::Config& config, const r2::ClientR2& client, std::string_view nome,
                        const stato::IndiceSorgente& sorgente, std::string_view percorso,
                        const RichiestaRipristino& richiesta, EsitoRipristino& esito) {
  if (richiesta.versione) return pianifica_versione(config, client, nome, percorso, *richiesta.versione);
  auto voci = filtra_sotto_percorso(sorgente.file, percorso);
  if (richiesta.data) return pianifica_data(config, client, nome, percorso, voci, *richiesta.data, esito);
  Lavori lavori;
  for (const VoceFile* voce : voci) lavori.emplace_hint(lavori.end(), voce->first, lavoro_attuale(config.prefisso, nome, *voce));
  return lavori;
}

}  // namespace

std::vector<const VoceFile*> filtra_sotto_percorso(const std::map<std::string, stato::InfoFile>& file,
                                                   std::string_view percorso) {
  std::vector<const VoceFile*> voci;
  if (percorso.empty()) {
    for (const auto& v : file) voci.push_back(&v);
    return voci;
  }
  std::string chiave(percorso);
  if (auto it = file.find(chiave); it != file.end()) voci.push_back(&*it);
  // Paths under it come after "percorso/" and before anything else; names
  // like "percorso.txt" sort between the two and are left out.
  chiave.push_back('/');
  for (auto it = file.lower_bound(chiave); it != file.end() && it->first.starts_with(chiave); ++it) {
    voci.push_back(&*it);
  }
  return voci;
}

r2::Coppie metadati_utente(const r2::Coppie& intestazioni) {
  r2::Coppie metadati;
  for (const auto& [nome, valore] : intestazioni) {
    if (!nome.starts_with(PREFISSO_METADATI)) continue;
    metadati.emplace_back(nome.substr(PREFISSO_METADATI.size()), visibile(valore) ? valore : std::string());
  }
  return metadati;
}

std::string normalizza_percorso(std::string_view percorso) {
  std::string p(percorso);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

std::optional<int64_t> leggi_intero(std::string_view testo) {
  bool negativo = false;
  if (!testo.empty() && (testo.front() == '+' || testo.front() == '-')) {
    negativo = testo.front() == '-';
    testo.remove_prefix(1);
  }
  if (testo.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the one more value.
  int64_t n = 0;
  constexpr int64_t MINIMO = std::numeric_limits<int64_t>::min();
  for (char c : testo) {
    if (c < '0' || c > '9') return std::nullopt;
    int cifra = c - '0';
    if (n < (MINIMO + cifra) / 10) return std::nullopt;
    n = n * 10 - cifra;
  }
  if (negativo) return n;
  if (n == MINIMO) return std::nullopt;
  return -n;
}

Esito<EsitoRipristino> esegui_ripristino(const config::Config& config, const r2::ClientR2& client,
                                         const cifratura::Chiave& chiave, const RichiestaRipristino& richiesta) {
  return dettaglio::esegui_ripristino(config, client, chiave, richiesta, r2::TempoScaricamento{});
}

Esito<EsitoRipristino> dettaglio::esegui_ripristino(const config::Config& config, const r2::ClientR2& client,
                                                    const cifratura::Chiave& chiave,
                                                    const RichiestaRipristino& richiesta,
                                                    const r2::TempoScaricamento& tempo) {
  auto manifest = ripristino::leggi_manifest(config, client, chiave);
  if (!manifest) return fallimento(std::move(manifest).errore());
  const Manifest& m = manifest.valore();

  std::vector<std::string> nomi;
  if (richiesta.sorgente) {
    nomi.push_back(*richiesta.sorgente);
  } else {
    for (const auto& [nome, _] : m.sorgenti) nomi.push_back(nome);
  }
  std::string percorso = normalizza_percorso(richiesta.percorso);

  EsitoRipristino esito;
  for (const std::string& nome : nomi) {
    auto it = m.sorgenti.find(nome);
    if (it == m.sorgenti.end()) return fallimento(fmt::format("sorgente sconosciuta: {}", testo::citazione(nome)));
    const stato::IndiceSorgente& sorgente = it->second;
    auto radice = radice_di(nome, sorgente, richiesta);
    if (!radice) {
      stato::scrivi_log("ERR", radice.errore());
      esito.errori.push_back(std::move(radice).errore());
      continue;
    }
    auto lavori = pianifica(config, client, nome, sorgente, percorso, richiesta, esito);
    if (!lavori) return fallimento(std::move(lavori).errore());
    interno::esegui_lavori(nome, radice.valore(), lavori.valore(), richiesta.sovrascrivi, client, chiave, tempo,
                           esito);
    if (percorso.empty() && richiesta.interaSorgente) {
      interno::ricrea_collegamenti(nome, radice.valore(), sorgente.collegamenti, esito);
    }
  }
  return esito;
}

}  // namespace motore::ripristino
