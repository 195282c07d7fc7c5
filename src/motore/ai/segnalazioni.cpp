#include "motore/ai/segnalazioni.hpp"

#include <algorithm>

#include "motore/ai/percorsi.hpp"
#include "motore/scansione/esclusioni.hpp"
#include "motore/stato/stato.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"

namespace motore::ai {

namespace pf = piattaforma;

namespace {

// What one call knows of the system, read once.
class Registrazione {
 public:
  Registrazione(const config::Config& config, Istante evento, Finestra finestra)
      : s_(pf::sistema()),
        forma_(pf::forma_locale()),
        esclusioni_(scansione::prepara_esclusioni(config, {})),
        sorgenti_(percorsi_sorgenti(config.sorgenti)),
        temporanee_(pf::cartelle_temporanee_e_di_sistema(s_)),
        evento_(evento),
        finestra_(finestra) {
    // The state folder may be given as a relative path: candidates are
    // absolute, so it is compared in its absolute form.
    std::string cartella = stato::cartella_stato();
    stato_ = assoluto(cartella).value_or(cartella);
    if (auto p = s_.cartella_nota(pf::CartellaNota::Profilo); p && !p->empty()) profilo_ = assoluto(*p);
  }

  // The lines (if any) that one candidate gives, appended to righe.
  void esamina(const std::string& candidato, bool da_testo, std::string_view da, std::string_view quando,
               std::string& righe) {
    // A NUL would cut the path short on its way to the system.
    if (candidato.empty() || candidato.find('\0') != std::string::npos) return;
    std::optional<std::string> percorso = assoluto(candidato);
    if (!percorso) return;
    auto m = s_.metadati(*percorso);
    if (!m) return;
    if (in_cartella_temporanea(*percorso, forma_, temporanee_)) return;
    if (dentro_cartella(*percorso, stato_, forma_)) return;
    if (in_sorgente(*percorso)) return;
    if (escluso(*percorso, m->tipo == pf::TipoVoce::File)) return;
    if (da_testo && !recente(m->modificato) && !recente(m->creato)) return;
    if (auto cartella = cartella_nuova(*percorso, *m)) {
      aggiungi_segnalazione(righe, da, quando, "cartella", *cartella);
    } else if (m->tipo == pf::TipoVoce::File) {
      aggiungi_segnalazione(righe, da, quando, "file", *percorso);
    }
  }

 private:
  // The full-path form: relative paths taken from the working folder, read
  // only when needed. Nothing when the working folder cannot be had.
  std::optional<std::string> assoluto(const std::string& percorso) {
    if (pf::e_assoluto(percorso)) return pf::assoluto_lessicale(percorso, "");
    if (!corrente_letta_) {
      corrente_letta_ = true;
      if (auto c = s_.cartella_corrente()) corrente_ = std::move(c).valore();
    }
    if (!corrente_) return std::nullopt;
    return pf::assoluto_lessicale(percorso, *corrente_);
  }

  bool recente(const std::optional<Istante>& t) const { return entro_finestra(t, evento_, finestra_); }

  bool in_sorgente(std::string_view percorso) const {
    return std::any_of(sorgenti_.begin(), sorgenti_.end(),
                       [&](const std::string& s) { return dentro_cartella(percorso, s, forma_); });
  }

  // Every component is tested as a folder name, except a file's own name,
  // which is tested against the file patterns.
  bool escluso(std::string_view percorso, bool file) const {
    std::vector<std::string> parti = componenti(percorso, forma_);
    for (std::size_t i = 0; i < parti.size(); ++i) {
      bool nome_del_file = file && i + 1 == parti.size();
      if (nome_del_file ? esclusioni_.nome_file_escluso(parti[i]) : esclusioni_.escluso(parti[i], parti[i])) {
        return true;
      }
    }
    return false;
  }

  // The highest folder, from the candidate (a folder) or its parent up, that
  // was created within the window with nothing below it stopping the climb.
  // It stops at the profile folder, at a root, inside a source, at a folder
  // whose creation time cannot be read or is not recent, and at the root of
  // a mounted file system, none of which is ever reported.
  std::optional<std::string> cartella_nuova(const std::string& percorso, const pf::Metadati& m) {
    std::string f = m.tipo == pf::TipoVoce::Cartella ? percorso : pf::genitore(percorso);
    if (f.empty()) return std::nullopt;
    pf::Esito<pf::Metadati> mf = m.tipo == pf::TipoVoce::Cartella ? pf::Esito<pf::Metadati>(m) : s_.metadati(f);
    std::optional<std::string> trovata;
    for (;;) {
      if (profilo_ && stesso_percorso(f, *profilo_, forma_)) break;
      std::string sopra = pf::genitore(f);
      if (sopra.empty() || sopra == f) break;
      if (in_sorgente(f)) break;
      if (!mf || !recente(mf->creato)) break;
      auto ms = s_.metadati(sopra);
      if (ms && ms->dispositivo != mf->dispositivo) break;
      trovata = f;
      f = std::move(sopra);
      mf = std::move(ms);
    }
    return trovata;
  }

  pf::Piattaforma& s_;
  Forma forma_;
  scansione::Esclusioni esclusioni_;
  std::vector<std::string> sorgenti_;
  std::vector<std::string> temporanee_;
  Istante evento_;
  Finestra finestra_;
  std::string stato_;
  std::optional<std::string> profilo_;
  bool corrente_letta_ = false;
  std::optional<std::string> corrente_;
};

}  // namespace

bool in_cartella_temporanea(std::string_view assoluto, Forma forma, const std::vector<std::string>& cartelle) {
  if (forma == Forma::Windows) {
    std::string testo(assoluto);
    std::replace(testo.begin(), testo.end(), '/', '\\');
    return testo::minuscolo(testo).find("\\appdata\\local\\temp\\") != std::string::npos;
  }
  return std::any_of(cartelle.begin(), cartelle.end(),
                     [&](const std::string& c) { return dentro_cartella(assoluto, c, forma); });
}

bool entro_finestra(std::optional<Istante> tempo, Istante evento, Finestra finestra) {
  if (!tempo) return false;
  auto a = static_cast<uint64_t>(tempo->time_since_epoch().count());
  auto b = static_cast<uint64_t>(evento.time_since_epoch().count());
  bool dopo = tempo->time_since_epoch().count() >= evento.time_since_epoch().count();
  uint64_t distanza = dopo ? a - b : b - a;  // exact in unsigned arithmetic
  uint64_t secondi = distanza / 1'000'000'000;
  auto nanosecondi = static_cast<uint32_t>(distanza % 1'000'000'000);
  return secondi < finestra.secondi || (secondi == finestra.secondi && nanosecondi < finestra.nanosecondi);
}

void aggiungi_segnalazione(std::string& righe, std::string_view da, std::string_view quando, std::string_view tipo,
                           std::string_view percorso) {
  Segnalazione s{testo::utf8_con_sostituzione(tipo), testo::utf8_con_sostituzione(percorso),
                 testo::utf8_con_sostituzione(da), testo::utf8_con_sostituzione(quando)};
  json::Scrittore w(righe, json::Stile::Compatto);
  json::scrivi(w, s);
  righe.push_back('\n');
}

void registra_percorsi_agente(std::string_view da, const std::vector<std::string>& espliciti,
                              const std::vector<std::string>& da_testo, const config::Config& config, Istante evento,
                              Finestra finestra) {
  Registrazione r(config, evento, finestra);
  std::string quando = stato::ora_rfc3339();
  std::string righe;
  std::size_t presi = 0;
  auto passa = [&](const std::vector<std::string>& candidati, bool trovati_nel_testo) {
    for (const std::string& c : candidati) {
      if (presi == CANDIDATI_MASSIMI) return;
      ++presi;
      r.esamina(c, trovati_nel_testo, da, quando, righe);
    }
  };
  passa(espliciti, false);
  passa(da_testo, true);
  if (righe.empty()) return;
  auto& s = pf::sistema();
  std::string cartella = stato::cartella_stato();
  if (!s.crea_cartelle(cartella)) return;
  (void)s.aggiungi_a_file(pf::unisci(cartella, FILE_SEGNALAZIONI), righe);
}

}  // namespace motore::ai
