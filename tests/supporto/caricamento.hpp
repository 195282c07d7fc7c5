// Test support for the upload worker: a platform whose file opens, reads
// and metadata a test can script, and the whole context that the upload
// threads of one source get from a backup.

#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/config.hpp"
#include "motore/r2/client.hpp"
#include "motore/salvataggio/caricamento.hpp"
#include "motore/salvataggio/limitatore.hpp"
#include "motore/scansione/scansione.hpp"
#include "motore/stato/avanzamento.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/riepilogo.hpp"
#include "supporto/supporto.hpp"

namespace prove {

// The scripted platform with file reading that a test can steer. Each hook
// is called outside every lock and may change the file on the disk. Opens
// below a root count by their whole path (the root joined with rel).
class PiattaformaFile : public PiattaformaFinta {
 public:
  // Before each opening of a file for reading: an error answers instead.
  std::function<std::optional<piattaforma::ErroreSistema>(const std::string& percorso)> all_apertura;
  // After each read of a file opened here, with the bytes read from it so
  // far; an error answers the next read instead.
  std::function<std::optional<piattaforma::ErroreSistema>(const std::string& percorso, uint64_t letti)>
      dopo_lettura;
  // Before each metadata reading, of a path or of a file opened here: an
  // error answers instead.
  std::function<std::optional<piattaforma::ErroreSistema>(const std::string& percorso)> ai_metadati;
  // Before each whole-file replacement (an index save, say).
  std::function<void(const std::string& percorso)> alla_sostituzione;

  piattaforma::Esito<std::unique_ptr<piattaforma::FileInLettura>> apri_in_lettura(
      const std::string& percorso, const piattaforma::OpzioniLettura& opzioni = {}) override {
    return apri(percorso, opzioni, [&] { return Piattaforma::apri_in_lettura(percorso, opzioni); });
  }

  piattaforma::Esito<std::unique_ptr<piattaforma::FileInLettura>> apri_in_lettura_sotto(
      const std::string& radice, std::string_view rel, const piattaforma::OpzioniLettura& opzioni = {}) override {
    return apri(piattaforma::unisci(radice, rel), opzioni,
                [&] { return Piattaforma::apri_in_lettura_sotto(radice, rel, opzioni); });
  }

  piattaforma::Esito<std::unique_ptr<piattaforma::Sostituzione>> apri_sostituzione(
      const std::string& percorso, const std::string& temporaneo, piattaforma::OpzioniFile opzioni) override {
    if (alla_sostituzione) alla_sostituzione(percorso);
    return Piattaforma::apri_sostituzione(percorso, temporaneo, opzioni);
  }

  piattaforma::Esito<piattaforma::Metadati> metadati(const std::string& percorso) override {
    if (ai_metadati) {
      if (auto e = ai_metadati(percorso)) return motore::fallimento(std::move(*e));
    }
    return Piattaforma::metadati(percorso);
  }

  // Every path opened for reading, in order.
  std::vector<std::string> aperture() const {
    std::lock_guard<std::mutex> g(guardia_file_);
    return aperture_;
  }
  // The options of every open that reached the system, in order.
  std::vector<piattaforma::OpzioniLettura> opzioni_aperture() const {
    std::lock_guard<std::mutex> g(guardia_file_);
    return opzioni_;
  }

 private:
  template <class Apri>
  piattaforma::Esito<std::unique_ptr<piattaforma::FileInLettura>> apri(const std::string& percorso,
                                                                       const piattaforma::OpzioniLettura& opzioni,
                                                                       Apri&& davvero) {
    {
      std::lock_guard<std::mutex> g(guardia_file_);
      aperture_.push_back(percorso);
    }
    if (all_apertura) {
      if (auto e = all_apertura(percorso)) return motore::fallimento(std::move(*e));
    }
    {
      std::lock_guard<std::mutex> g(guardia_file_);
      opzioni_.push_back(opzioni);
    }
    auto f = davvero();
    if (!f) return f;
    return std::unique_ptr<piattaforma::FileInLettura>(std::make_unique<Lettura>(std::move(f).valore(), percorso, *this));
  }

  class Lettura final : public piattaforma::FileInLettura {
   public:
    Lettura(std::unique_ptr<piattaforma::FileInLettura> f, std::string percorso, PiattaformaFile& p)
        : f_(std::move(f)), percorso_(std::move(percorso)), p_(p) {}
    piattaforma::Esito<std::size_t> leggi(char* destinazione, std::size_t n) override {
      if (errore_) return motore::fallimento(*errore_);
      auto r = f_->leggi(destinazione, n);
      if (r && p_.dopo_lettura) {
        letti_ += r.valore();
        errore_ = p_.dopo_lettura(percorso_, letti_);
      }
      return r;
    }
    piattaforma::Esito<piattaforma::Metadati> metadati() override {
      if (p_.ai_metadati) {
        if (auto e = p_.ai_metadati(percorso_)) return motore::fallimento(std::move(*e));
      }
      return f_->metadati();
    }

   private:
    std::unique_ptr<piattaforma::FileInLettura> f_;
    std::string percorso_;
    PiattaformaFile& p_;
    uint64_t letti_ = 0;
    std::optional<piattaforma::ErroreSistema> errore_;
  };

  mutable std::mutex guardia_file_;
  std::vector<std::string> aperture_;
  std::vector<piattaforma::OpzioniLettura> opzioni_;
};

// What one source's upload threads share, with the defaults of a quiet PC:
// no pause, no processor threshold, no battery wait, no rate limit. The
// source "s" lies in radice; precedenti are both its previous entries and
// its entry in the index when esegui starts.
struct GiroProva {
  explicit GiroProva(std::string cartella) : radice(std::move(cartella)) {
    config.prefisso = "p/";
    config.sogliaCpu = 0;
    config.soloACorrente = false;
    sorgente.nome = "s";
    sorgente.percorso = radice;
    for (std::size_t i = 0; i < chiave.size(); ++i) chiave[i] = static_cast<uint8_t>(7 * i + 3);
  }

  motore::config::Config config;
  motore::stato::StatoCondiviso stato;
  motore::cifratura::Chiave chiave{};
  std::string timbro = "2026-01-05T14-30-05Z";
  motore::salvataggio::LimitatoreBanda limitatore = motore::salvataggio::LimitatoreBanda::nuovo(0);
  std::mutex guardia_indice;
  motore::stato::Indice indice;
  std::mutex guardia_record;
  motore::stato::Riepilogo record;
  std::atomic<uint64_t> caricati_in_indice{0};
  // The run's compression workers: a few, so that large compressed files
  // take the path of pieces; a test may point compressione elsewhere.
  motore::salvataggio::SquadraCompressione squadra{motore::salvataggio::LimitiSquadra{3, 4, 8}};
  motore::salvataggio::SquadraCompressione* compressione = &squadra;
  std::string radice;
  motore::config::Sorgente sorgente;
  std::map<std::string, motore::stato::InfoFile> precedenti;

  // Writes a file of the source (its folders made), giving its path.
  std::string file(const std::string& rel, std::string_view dati) const {
    std::string p = piattaforma::unisci(radice, rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    scrivi(p, dati);
    return p;
  }

  // The queued item of a file as a scan sees it now.
  motore::salvataggio::DaCaricare voce(const std::string& rel) const {
    auto m = piattaforma::sistema().metadati(piattaforma::unisci(radice, rel));
    motore::salvataggio::DaCaricare v;
    v.rel = rel;
    if (m) {
      v.info.size = m.valore().dimensione;
      v.info.mtimeMs = motore::scansione::millisecondi_dal_1970(m.valore().modificato);
      v.dispositivo = m.valore().dispositivo;
      v.inode = m.valore().inode;
    }
    v.nelIndice = precedenti.count(rel) > 0;
    return v;
  }

  // The queued items of the files, in this order.
  std::vector<motore::salvataggio::DaCaricare> voci(const std::vector<std::string>& rel) const {
    std::vector<motore::salvataggio::DaCaricare> v;
    for (const auto& r : rel) v.push_back(voce(r));
    return v;
  }

  // Runs `fili` upload threads on the items until every one has ended.
  void esegui(const motore::r2::ClientR2& client, std::vector<motore::salvataggio::DaCaricare> voci,
              unsigned fili = 1) {
    {
      auto& s = indice.sorgenti[sorgente.nome];
      s.percorso = radice;
      for (const auto& [rel, info] : precedenti) s.file.try_emplace(rel, info);
    }
    motore::salvataggio::CodaCaricamento coda(std::move(voci));
    motore::salvataggio::ContestoSalvataggio giro{config,          client, stato,          chiave, timbro,
                                                   limitatore,      guardia_indice, indice, guardia_record,
                                                   record,          caricati_in_indice, compressione};
    motore::salvataggio::ContestoSorgente contesto{sorgente, radice, precedenti, coda};
    std::vector<std::thread> t;
    for (unsigned i = 0; i < fili; ++i) t.emplace_back([&] { motore::salvataggio::lavoratore_caricamento(giro, contesto); });
    for (auto& x : t) x.join();
  }

  // The file's entry in the index, or nothing.
  std::optional<motore::stato::InfoFile> nel_indice(const std::string& rel) {
    auto& f = indice.sorgenti[sorgente.nome].file;
    auto it = f.find(rel);
    if (it == f.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace prove
