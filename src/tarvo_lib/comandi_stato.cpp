#include "tarvo_lib/comandi_stato.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "motore/aritmetica.hpp"
#include "motore/config.hpp"
#include "motore/informazioni.hpp"
#include "motore/json/record.hpp"
#include "motore/segreti/file.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/riepilogo.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"
#include "tarvo_lib/vassoio.hpp"

namespace tarvo_lib {

namespace json = motore::json;
namespace pf = piattaforma;

namespace {

void testo_o_nullo(json::Scrittore& w, const std::optional<std::string>& t) {
  if (t) {
    w.testo(*t);
  } else {
    w.nullo();
  }
}

}  // namespace

std::string info() { return json::scrivi_testo(std::string(motore::informazioni())); }

std::string stato_app() {
  motore::Esito<motore::config::Config> configurazione = motore::config::carica();
  std::shared_ptr<App> a = app();
  IstanteMonotono prossimo = a->prossimo_giro.leggi();
  IstanteMonotono ora = pf::sistema().adesso_monotono();
  int64_t tra_secondi =
      prossimo > ora ? std::chrono::duration_cast<std::chrono::seconds>(prossimo - ora).count() : int64_t{0};

  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("versione");
  w.testo(motore::VERSIONE);
  w.chiave("configurato");
  w.booleano(motore::segreti::presenti());
  w.chiave("bucket");
  testo_o_nullo(w, configurazione ? std::optional<std::string>(configurazione->bucket) : std::nullopt);
  w.chiave("inCorso");
  w.booleano(a->in_corso.load());
  w.chiave("inPausa");
  w.booleano(a->condiviso->pausa.load());
  w.chiave("avanzamento");
  json::scrivi(w, a->condiviso->leggi());
  w.chiave("ultimo");
  if (std::optional<motore::stato::Riepilogo> r = motore::stato::leggi_ultimo_giro()) {
    json::scrivi(w, *r);
  } else {
    w.nullo();
  }
  w.chiave("ultimoErrore");
  testo_o_nullo(w, a->ultimo_errore.leggi());
  w.chiave("prossimoTraSecondi");
  w.intero(tra_secondi);
  w.chiave("cartellaStato");
  w.testo(motore::stato::cartella_stato());
  w.chiave("casa");
  testo_o_nullo(w, pf::sistema().cartella_nota(pf::CartellaNota::Profilo));
  w.chiave("fileConfig");
  w.testo(motore::config::percorso_file());
  w.fine_oggetto();
  return fuori;
}

std::string pausa(const ManigliaApp& m, bool attiva) {
  imposta_pausa(m, attiva);
  return "null";
}

std::string salva_adesso(const ManigliaApp& m) {
  salva_subito(m);
  return "null";
}

// ---- log_di_oggi ----------------------------------------------------------------

namespace {

// The last lines of a text given in pieces, by the rules of log_di_oggi.
class UltimeRighe {
 public:
  void aggiungi(std::string_view pezzo) {
    for (;;) {
      std::size_t a_capo = pezzo.find('\n');
      if (a_capo == std::string_view::npos) {
        corrente_.append(pezzo);
        return;
      }
      corrente_.append(pezzo.substr(0, a_capo));
      if (!corrente_.empty() && corrente_.back() == '\r') corrente_.pop_back();
      chiudi_riga();
      pezzo.remove_prefix(a_capo + 1);
    }
  }

  // The answer once the text has ended: empty when any line was not UTF-8.
  std::string concludi() {
    if (!corrente_.empty()) chiudi_riga();
    if (!valido_) return "";
    std::string testo;
    for (const std::string& r : righe_) {
      if (&r != &righe_.front()) testo.push_back('\n');
      testo += r;
    }
    return testo;
  }

 private:
  void chiudi_riga() {
    // A line feed never stands inside a UTF-8 sequence, so the text is
    // valid exactly when each line is (a dropped "\r" is ASCII). Only a
    // "\r" right before a line feed is dropped, so a last line keeps its
    // own.
    if (!motore::testo::utf8_valido(corrente_)) valido_ = false;
    if (!valido_) {
      corrente_.clear();
      return;
    }
    righe_.push_back(std::move(corrente_));
    corrente_.clear();
    if (righe_.size() > RIGHE_LOG_DI_OGGI) righe_.pop_front();
  }

  std::deque<std::string> righe_;
  std::string corrente_;
  bool valido_ = true;
};

std::string testo_log_di_oggi() {
  pf::Piattaforma& s = pf::sistema();
  std::string percorso =
      pf::unisci(pf::unisci(motore::stato::cartella_stato(), "log"), motore::stato::testo_data(s.adesso()) + ".log");
  auto file = s.apri_in_lettura(percorso);
  if (!file) return "";
  UltimeRighe righe;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    pf::Esito<std::size_t> n = file.valore()->leggi(buffer.data(), buffer.size());
    if (!n) return "";
    if (*n == 0) break;
    righe.aggiungi(std::string_view(buffer.data(), *n));
  }
  return righe.concludi();
}

}  // namespace

std::string log_di_oggi() { return json::scrivi_testo(testo_log_di_oggi()); }

// ---- riepilogo_indice -------------------------------------------------------------

namespace {

struct RiepilogoSorgente {
  uint64_t file = 0;
  uint64_t byte = 0;
  std::optional<int64_t> ultimoCaricamento;
};

template <class V>
void descrivi(V& v, RiepilogoSorgente& r) {
  v.record("RiepilogoSorgente");
  v.campo("file", r.file);
  v.campo("byte", r.byte);
  v.campo("ultimoCaricamento", r.ultimoCaricamento, json::nullo_se_assente);
}

std::string riassumi(const motore::stato::Indice& indice) {
  std::map<std::string, RiepilogoSorgente> riepilogo;
  for (const auto& [nome, sorgente] : indice.sorgenti) {
    RiepilogoSorgente& r = riepilogo[nome];
    r.file = sorgente.file.size();
    for (const auto& [rel, info] : sorgente.file) {
      r.byte = motore::aritmetica::somma(r.byte, info.size);
      if (info.caricatoIl && (!r.ultimoCaricamento || *info.caricatoIl > *r.ultimoCaricamento)) {
        r.ultimoCaricamento = info.caricatoIl;
      }
    }
  }
  return json::scrivi_testo(riepilogo);
}

// What names one version of the index file: a replacement (the index is
// always replaced through a new file) changes the identity, a rewrite in
// place the size or the time.
struct ImprontaFile {
  std::string percorso;
  uint64_t dispositivo = 0;
  uint64_t inode = 0;
  uint64_t dimensione = 0;
  pf::Istante modificato{};
  bool operator==(const ImprontaFile&) const = default;
};

std::optional<ImprontaFile> impronta(const std::string& percorso) {
  pf::Esito<pf::Metadati> m = pf::sistema().metadati(percorso);
  if (!m || m->tipo != pf::TipoVoce::File) return std::nullopt;
  return ImprontaFile{percorso, m->dispositivo, m->inode, m->dimensione, m->modificato};
}

// The last summary made, and the file version it was made from. The lock
// is held to copy one pointer; the index is read outside it.
struct CacheRiepilogo {
  std::mutex guardia;
  std::optional<ImprontaFile> impronta;         // guarded by guardia
  std::shared_ptr<const std::string> risposta;  // guarded by guardia
};

CacheRiepilogo& cache_riepilogo() {
  static CacheRiepilogo* c = new CacheRiepilogo;  // never destroyed: threads may use it until the process ends
  return *c;
}

}  // namespace

motore::Esito<std::string> riepilogo_indice() {
  motore::Esito<motore::config::Config> configurazione = motore::config::carica();
  if (!configurazione) return motore::fallimento(std::move(configurazione).errore());
  const std::string& prefisso = configurazione->prefisso;
  std::string percorso = motore::stato::percorso_indice(prefisso);

  CacheRiepilogo& cache = cache_riepilogo();
  std::optional<ImprontaFile> prima = impronta(percorso);
  if (prima) {
    std::shared_ptr<const std::string> tenuta;
    {
      std::lock_guard<std::mutex> g(cache.guardia);
      if (cache.impronta == prima) tenuta = cache.risposta;
    }
    if (tenuta) return *tenuta;
  }
  auto risposta = std::make_shared<const std::string>(riassumi(motore::stato::carica_indice(prefisso)));
  // Kept only when the file stood still while it was read.
  if (prima && impronta(percorso) == prima) {
    std::lock_guard<std::mutex> g(cache.guardia);
    cache.impronta = prima;
    cache.risposta = risposta;
  }
  return *risposta;
}

}  // namespace tarvo_lib
