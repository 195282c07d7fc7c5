#include "motore/salvataggio/salvataggio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "motore/ai/sorgenti.hpp"
#include "motore/aritmetica.hpp"
#include "motore/ripristino/manifest.hpp"
#include "motore/salvataggio/limitatore.hpp"
#include "motore/salvataggio/manifest.hpp"
#include "motore/salvataggio/regole.hpp"
#include "motore/scansione/scansione.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

namespace pf = piattaforma;
namespace ar = aritmetica;

using MappaFile = std::map<std::string, stato::InfoFile>;

namespace {

// The state of one backup, shared with the upload threads through
// `condiviso`.
struct Giro {
  Giro(const ContestoGiro& c, const dettaglio::Lavoratore& l, stato::Indice partenza, bool dal_manifest,
       std::string timbro_del_giro)
      : contesto(c),
        lavoratore(l),
        dal_manifest(dal_manifest),
        regole(regole_da(c.config)),
        timbro(std::move(timbro_del_giro)),
        limitatore(LimitatoreBanda::nuovo(c.config.limiteMBs)),
        indice(std::move(partenza)),
        condiviso{c.config,      c.client,  c.stato,         c.chiave,  timbro,           limitatore,
                  guardia_indice, indice,   guardia_record, record,    caricati_in_indice, &compressione} {}

  const ContestoGiro& contesto;
  const dettaglio::Lavoratore& lavoratore;
  // The run started from the bucket's manifest: this PC has stored nothing
  // yet, so what it lacks is not gone (see cancella_spariti).
  const bool dal_manifest;
  const Regole regole;
  const std::string timbro;
  LimitatoreBanda limitatore;
  std::mutex guardia_indice;
  stato::Indice indice;  // guarded by guardia_indice while upload threads run
  std::mutex guardia_record;
  stato::Riepilogo record;  // guarded by guardia_record while upload threads run
  std::atomic<uint64_t> caricati_in_indice{0};
  // Shared by the upload threads of every source; its workers start with
  // the first large compressed file.
  SquadraCompressione compressione;
  ContestoSalvataggio condiviso;

  void avviso(std::string testo) {
    std::lock_guard<std::mutex> g(guardia_record);
    record.avvisi.push_back(std::move(testo));
  }
  void errore(std::string testo) {
    std::lock_guard<std::mutex> g(guardia_record);
    record.errori.push_back(std::move(testo));
  }
  bool uscita() const { return contesto.stato.uscita.load(); }
};

// Runs altrove on another thread while qui runs on this one, and returns
// when both have ended; both run here, one after the other, when the system
// gives no thread.
template <class A, class B>
void in_parallelo(A&& altrove, B&& qui) {
  std::thread filo;
  try {
    filo = std::thread([&altrove] { altrove(); });
  } catch (const std::system_error&) {
    altrove();
  }
  qui();
  if (filo.joinable()) filo.join();
}

// The index the run starts from: the local one, or the bucket's manifest
// when the local one holds no source (see the header). dal_manifest tells
// which.
Esito<stato::Indice> indice_di_partenza(const ContestoGiro& c, bool& dal_manifest) {
  dal_manifest = false;
  stato::Indice locale = stato::carica_indice(c.config.prefisso);
  if (!locale.sorgenti.empty()) return locale;
  auto manifest = ripristino::leggi_manifest(c.config, c.client, c.chiave);
  if (!manifest) {
    if (manifest.errore() == ripristino::NESSUN_SALVATAGGIO) return locale;
    // The same words as a failed manifest write, so the user knows what
    // could not be read.
    return fallimento("manifest: " + std::move(manifest).errore());
  }
  dal_manifest = true;
  stato::Indice dal_bucket;
  dal_bucket.sorgenti = std::move(manifest.valore().sorgenti);
  return dal_bucket;
}

// Whether the source's root is a folder that can be reached. A file in its
// place counts as missing: scanning it would find nothing and take every
// stored file of the source for vanished.
bool cartella_presente(const std::string& radice) {
  auto m = pf::sistema().metadati(radice);
  return m && m->tipo == pf::TipoVoce::Cartella;
}

// A path of the index that the scan did not find, with the size its entry
// records.
struct Sparito {
  std::string rel;
  uint64_t size = 0;
};

// What the per-file decisions of one source found: the queue, the entries
// the upload threads need (those of the queued files that had one), the
// vanished paths, and what goes into the record.
struct Confronto {
  std::vector<DaCaricare> coda;
  MappaFile precedenti;
  std::vector<Sparito> spariti;  // in path order
  uint64_t voci_prima = 0;       // the source's entries before this run
  uint64_t invariati = 0, rimandati = 0, saltati = 0;
  std::vector<std::string> avvisi;  // the files over the size limit
};

// One walk over the scan and the source's index entries, both in byte
// order: each scanned file meets its entry, and the entries that meet no
// file have vanished, unless they lie where the scan could not read (then
// they stay as they are).
Confronto confronta(const Giro& g, const config::Sorgente& s, const scansione::EsitoScansione& trovati,
                    const MappaFile& voci) {
  int64_t adesso = scansione::millisecondi_dal_1970(pf::sistema().adesso());
  Confronto c;
  c.voci_prima = voci.size();
  auto sparito = [&](const MappaFile::value_type& v) {
    if (!scansione::sotto_uno_di(v.first, trovati.nonLetti)) c.spariti.push_back({v.first, v.second.size});
  };
  auto p = voci.begin();
  for (const auto& [rel, info] : trovati.file) {
    for (; p != voci.end() && p->first < rel; ++p) sparito(*p);
    const stato::InfoFile* precedente = nullptr;
    if (p != voci.end() && p->first == rel) precedente = &(p++)->second;
    switch (decidi(g.regole, info, precedente, adesso)) {
      case Decisione::Invariato:
        ++c.invariati;
        break;
      case Decisione::Rimandato:
        ++c.rimandati;
        break;
      case Decisione::Saltato:
        ++c.saltati;
        c.avvisi.push_back(fmt::format("{}/{}: {} MB, sopra il limite di {} MB", s.nome, rel, info.size / ar::MIB,
                                       g.regole.limite_byte / ar::MIB));
        break;
      case Decisione::DaCaricare:
        c.coda.push_back(DaCaricare{stato::InfoFile{info.size, info.mtimeMs, std::nullopt, std::nullopt}, rel,
                                    precedente != nullptr, info.dispositivo, info.inode});
        if (precedente != nullptr) c.precedenti.emplace_hint(c.precedenti.end(), rel, *precedente);
        break;
    }
  }
  for (; p != voci.end(); ++p) sparito(*p);
  return c;
}

// The source's links as the scan found them, with those recorded where the
// scan could not read (and did not find them again) kept as they were.
std::vector<stato::Collegamento> collegamenti_dopo(std::vector<stato::Collegamento> trovati,
                                                   const std::vector<stato::Collegamento>& prima,
                                                   const std::vector<std::string>& non_letti) {
  if (non_letti.empty()) return trovati;
  std::set<std::string_view> visti;
  for (const stato::Collegamento& c : trovati) visti.insert(c.rel);
  std::vector<stato::Collegamento> tenuti;
  for (const stato::Collegamento& c : prima) {
    if (scansione::sotto_uno_di(c.rel, non_letti) && visti.count(c.rel) == 0) tenuti.push_back(c);
  }
  trovati.insert(trovati.end(), tenuti.begin(), tenuti.end());
  return trovati;
}

// Runs the source's upload threads on the queue and waits for all of them.
void carica(Giro& g, const ContestoSorgente& sorgente, std::size_t voci) {
  uint64_t chiesti = std::clamp<uint64_t>(g.contesto.config.caricamentiInParallelo, 1, CARICAMENTI_MASSIMI);
  std::size_t quanti = static_cast<std::size_t>(std::min<uint64_t>(chiesti, voci));
  std::vector<std::thread> fili;
  fili.reserve(quanti);
  for (std::size_t i = 0; i < quanti; ++i) {
    try {
      fili.emplace_back([&g, &sorgente] { g.lavoratore(g.condiviso, sorgente); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: those started share the queue
    }
  }
  // Not even one thread: the queue is worked through here rather than
  // dropped.
  if (fili.empty() && quanti > 0) g.lavoratore(g.condiviso, sorgente);
  for (std::thread& f : fili) f.join();
}

// The current copy of a vanished path is copied among the versions. A copy
// that finds no current copy (404) counts as done.
Esito<void, r2::ErroreR2> versione_di(const Giro& g, std::string_view nome, const Sparito& via) {
  const std::string& prefisso = g.contesto.config.prefisso;
  auto copia = g.contesto.client.copia_oggetto(chiave_attuale(prefisso, nome, via.rel),
                                               chiave_versione(prefisso, nome, via.rel, g.timbro), via.size);
  if (!copia && copia.errore().stato != 404) return copia;
  return {};
}

// A source's vanished files go among the versions, within the threshold.
// The index file stops naming them before any current copy is deleted: a
// run that dies in between leaves copies the index does not name (stored
// again if their files come back), never an index entry without its copy,
// which would make a file that came back unchanged forever and never
// stored.
void cancella_spariti(Giro& g, const config::Sorgente& s, const Confronto& c) {
  const std::vector<Sparito>& via = c.spariti;
  if (via.empty()) return;
  uint64_t ammessi = cancellazioni_ammesse(c.voci_prima, g.contesto.config.maxCancellazioniPercento);
  if (via.size() > ammessi && !g.contesto.forza) {
    g.avviso(fmt::format("{}: {} file spariti su {}, sopra la soglia di sicurezza: non cancello nulla (usa "
                         "--forza-cancellazioni se è voluto)",
                         s.nome, via.size(), c.voci_prima));
    return;
  }
  // What this PC lacks on its first run may be what it has not restored
  // yet: the next run, from its own index, applies the rules above.
  if (g.dal_manifest) {
    g.avviso(fmt::format("sorgente {}: primo giro da questo PC, nessuna cancellazione ({} file spariti)", s.nome,
                         via.size()));
    return;
  }

  g.condiviso.versioni_chieste = true;
  std::vector<const Sparito*> copiati;
  for (const Sparito& v : via) {
    if (auto fatto = versione_di(g, s.nome, v); !fatto) {
      g.errore(fmt::format("{}/{} (cancellazione): {}", s.nome, v.rel, fatto.errore().descrivi()));
    } else {
      copiati.push_back(&v);
    }
  }
  if (copiati.empty()) return;

  MappaFile tolti;
  Esito<void> salvato;
  {
    std::lock_guard<std::mutex> guardia(g.guardia_indice);
    MappaFile& file = g.indice.sorgenti[s.nome].file;
    for (const Sparito* v : copiati) {
      if (auto nodo = file.extract(v->rel)) tolti.insert(std::move(nodo));
    }
    salvato = stato::salva_indice(g.contesto.config.prefisso, g.indice);
    if (!salvato) file.merge(tolti);
  }
  if (!salvato) {
    // The index file still names them: their copies stay until a next run.
    g.errore(fmt::format("indice: {}", salvato.errore()));
    return;
  }

  const std::string& prefisso = g.contesto.config.prefisso;
  for (const Sparito* v : copiati) {
    if (auto fatto = g.contesto.client.cancella_oggetto(chiave_attuale(prefisso, s.nome, v->rel)); !fatto) {
      {
        std::lock_guard<std::mutex> guardia(g.guardia_indice);
        if (auto nodo = tolti.extract(v->rel)) g.indice.sorgenti[s.nome].file.insert(std::move(nodo));
      }
      g.errore(fmt::format("{}/{} (cancellazione): {}", s.nome, v->rel, fatto.errore().descrivi()));
      continue;
    }
    {
      std::lock_guard<std::mutex> guardia(g.guardia_record);
      ++g.record.cancellati;
    }
    stato::scrivi_log("INFO", fmt::format("cancellato {}/{} (copia in versioni, {})", s.nome, v->rel, g.timbro));
  }
}

// One active source whose name is its own; gia_scansionata is its scan when
// it was made ahead. False when the exit flag was found set after its upload
// threads: the loop ends.
bool salva_sorgente(Giro& g, const config::Sorgente& s, std::optional<scansione::EsitoScansione> gia_scansionata) {
  std::string radice = config::espandi_tilde(s.percorso);
  if (!cartella_presente(radice)) {
    g.avviso(fmt::format("sorgente {}: cartella assente ({}), nessuna cancellazione", s.nome, radice));
    return true;
  }
  g.contesto.stato.inizia_sorgente(s.nome);
  scansione::EsitoScansione trovati =
      gia_scansionata ? std::move(*gia_scansionata) : scansione::scansiona_sorgente(g.contesto.config, s);

  Confronto c;
  {
    std::lock_guard<std::mutex> guardia(g.guardia_indice);
    stato::IndiceSorgente& voce = g.indice.sorgenti[s.nome];
    voce.percorso = testo::utf8_con_sostituzione(radice);
    voce.collegamenti = collegamenti_dopo(std::move(trovati.collegamenti), voce.collegamenti, trovati.nonLetti);
    c = confronta(g, s, trovati, voce.file);
  }
  {
    std::lock_guard<std::mutex> guardia(g.guardia_record);
    stato::Riepilogo& r = g.record;
    for (const std::string& voce : trovati.nonLeggibili) r.avvisi.push_back(fmt::format("{}/{}", s.nome, voce));
    r.invariati += c.invariati;
    r.rimandati += c.rimandati;
    r.saltati += c.saltati;
    for (std::string& a : c.avvisi) r.avvisi.push_back(std::move(a));
  }
  trovati = {};  // the scan is no longer needed during the uploads

  uint64_t byte = 0;
  for (const DaCaricare& d : c.coda) byte = ar::somma(byte, d.info.size);
  std::size_t quante = c.coda.size();
  g.contesto.stato.aggiungi_da_fare(quante, byte);

  CodaCaricamento coda(std::move(c.coda));
  carica(g, ContestoSorgente{s, radice, c.precedenti, coda}, quante);

  if (g.uscita()) return false;
  cancella_spariti(g, s, c);
  return true;
}

// The run's stamp, and whether it was kept in the state folder for the
// next run (else the text of the failure).
struct TimbroDelGiro {
  std::string testo;
  std::optional<std::string> errore;
};

// The file's text, the last stamp used on this state folder; nothing when
// there is no such file yet.
pf::Esito<std::optional<std::string>> ultimo_timbro(const std::string& percorso) {
  auto letto = pf::sistema().leggi_file(percorso);
  if (!letto) {
    if (letto.errore().mancante) return std::optional<std::string>();
    return fallimento(std::move(letto).errore());
  }
  std::string testo = std::move(letto).valore();
  if (testo.ends_with('\n')) testo.pop_back();
  return std::optional<std::string>(std::move(testo));
}

// Takes the run's stamp and keeps it, before any version is made with it:
// a run that dies after its first version has still used its stamp. A file
// that is there but cannot be read is left as it is: the stamp it holds
// may be later than the clock's (set back since), and must still count
// once it can be read again; this run's stamp is then not kept.
TimbroDelGiro prendi_timbro() {
  auto& sistema = pf::sistema();
  const std::string percorso = stato::percorso_stato(FILE_TIMBRO);
  auto ultimo = ultimo_timbro(percorso);
  if (!ultimo) return TimbroDelGiro{timbro_dopo(std::nullopt, sistema.adesso()), std::move(ultimo).errore().testo};
  TimbroDelGiro t{timbro_dopo(ultimo.valore(), sistema.adesso()), std::nullopt};
  auto scritto = sistema.crea_cartelle(stato::cartella_stato());
  if (scritto) scritto = sistema.sostituisci_file(percorso, pf::con_estensione(percorso, "txt.nuovo"), t.testo + "\n");
  if (!scritto) t.errore = std::move(scritto).errore().testo;
  return t;
}

// Versions are named after the run's stamp, in whole seconds. When the
// stamp could not be kept for the next run, a run that made any versions
// does not end (nor let the next run start) before the clock's stamp has
// moved on, so that the next run's versions take other names at least
// while the clock does not go back. About a second at most, whatever the
// clock does meanwhile.
void lascia_passare_il_timbro(const std::string& timbro) {
  using namespace std::chrono_literals;
  constexpr std::chrono::nanoseconds MASSIMO = 1100ms;
  auto& sistema = pf::sistema();
  std::chrono::nanoseconds dormito{0};
  while (dormito < MASSIMO && stato::ora_compatta() == timbro) {
    pf::Istante ora = sistema.adesso();
    std::chrono::nanoseconds resto = std::chrono::floor<std::chrono::seconds>(ora) + 1s - ora;
    resto = std::min(resto, MASSIMO - dormito);
    sistema.dormi(resto);
    dormito += resto;
  }
}

void chiudi_record(Giro& g, pf::IstanteMonotono inizio, const pf::Esito<uint64_t>& cpu_inizio) {
  auto& sistema = pf::sistema();
  stato::Riepilogo& r = g.record;
  auto trascorso = sistema.adesso_monotono() - inizio;
  if (trascorso.count() < 0) trascorso = trascorso.zero();
  r.secondi = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(trascorso).count());

  uint64_t prima = cpu_inizio ? cpu_inizio.valore() : 0;
  auto dopo = sistema.tempo_cpu_processo();
  uint64_t usata = dopo && dopo.valore() >= prima ? dopo.valore() - prima : 0;
  r.cpuMediaPercento = cpu_media_percento(usata, trascorso, sistema.numero_processori());

  r.quando = stato::ora_rfc3339();
  r.esito = g.uscita() ? "interrotto" : !r.errori.empty() ? "con errori" : "ok";
}

}  // namespace

std::string timbro_dopo(std::optional<std::string_view> ultimo, pf::Istante adesso) {
  using namespace std::chrono_literals;
  pf::Istante timbro = std::chrono::floor<std::chrono::seconds>(adesso);
  if (ultimo) {
    if (auto dopo = stato::leggi_compatto(*ultimo); dopo && *dopo + 1s > timbro) timbro = *dopo + 1s;
  }
  return stato::testo_compatto(timbro);
}

Esito<stato::Riepilogo> esegui_salvataggio(const ContestoGiro& contesto) {
  return dettaglio::esegui_salvataggio(contesto, lavoratore_caricamento);
}

Esito<stato::Riepilogo> dettaglio::esegui_salvataggio(const ContestoGiro& contesto, const Lavoratore& lavoratore) {
  auto& sistema = pf::sistema();
  pf::IstanteMonotono inizio = sistema.adesso_monotono();
  pf::Esito<uint64_t> cpu_inizio = sistema.tempo_cpu_processo();

  const std::vector<config::Sorgente>& sorgenti = contesto.config.sorgenti;
  std::vector<std::size_t> ripetute = ai::sorgenti_ripetute(sorgenti);
  std::set<std::size_t> doppie(ripetute.begin(), ripetute.end());
  auto da_saltare = [&](std::size_t i) { return doppie.count(i) != 0; };

  // The first source is scanned while the index loads: both take a while
  // and neither needs the other. The scan only reads, so a run that then
  // ends on an unreadable manifest has still changed nothing.
  std::optional<std::size_t> prima;
  for (std::size_t i = 0; i < sorgenti.size() && !contesto.stato.uscita.load(); ++i) {
    if (sorgenti[i].attiva && !da_saltare(i)) {
      if (cartella_presente(config::espandi_tilde(sorgenti[i].percorso))) prima = i;
      break;
    }
  }
  std::optional<scansione::EsitoScansione> anticipata;
  bool dal_manifest = false;
  std::optional<Esito<stato::Indice>> partenza;
  in_parallelo(
      [&] {
        if (prima) anticipata = scansione::scansiona_sorgente(contesto.config, sorgenti[*prima]);
      },
      [&] { partenza = indice_di_partenza(contesto, dal_manifest); });
  if (!*partenza) return fallimento(std::move(*partenza).errore());
  if (dal_manifest) {
    stato::scrivi_log("INFO", fmt::format("indice locale vuoto: riparto dal manifest del bucket ({} sorgenti)",
                                          (*partenza)->sorgenti.size()));
  }

  TimbroDelGiro timbro = prendi_timbro();
  Giro g(contesto, lavoratore, std::move(*partenza).valore(), dal_manifest, timbro.testo);
  if (timbro.errore) g.errore(fmt::format("timbro delle versioni: {}", *timbro.errore));
  contesto.stato.inizia_salvataggio(stato::ora_rfc3339());

  for (std::size_t i = 0; i < sorgenti.size(); ++i) {
    const config::Sorgente& s = sorgenti[i];
    if (!s.attiva) continue;
    if (g.uscita()) break;
    if (da_saltare(i)) {
      g.avviso(fmt::format("sorgente {}: nome già usato da un'altra sorgente, la cartella {} non viene salvata",
                           s.nome, s.percorso));
      continue;
    }
    std::optional<scansione::EsitoScansione> gia;
    if (prima == i) gia = std::move(anticipata);
    if (!salva_sorgente(g, s, std::move(gia))) break;
  }

  // The index file and the manifest are written from the same final index,
  // side by side.
  Esito<void> salvato;
  Esito<void> scritto;
  in_parallelo([&] { salvato = stato::salva_indice(contesto.config.prefisso, g.indice); },
               [&] {
                 scritto = salvataggio::scrivi_manifest(contesto.config, contesto.client, contesto.chiave, g.indice);
               });
  if (!salvato) g.errore(fmt::format("indice: {}", salvato.errore()));
  if (!scritto) g.errore(fmt::format("manifest: {}", scritto.errore()));
  chiudi_record(g, inizio, cpu_inizio);
  if (timbro.errore && g.condiviso.versioni_chieste) lascia_passare_il_timbro(g.timbro);
  contesto.stato.concludi_salvataggio();
  return std::move(g.record);
}

}  // namespace motore::salvataggio
