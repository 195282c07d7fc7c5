// A bucket in memory behind the loopback HTTP server, for restore tests that
// need answers a real store never gives (a cut body, a planted key, a
// failure at a chosen request), and a platform whose disk can fill up.
//
// The fixture installs a scripted platform (state folder and log in a
// temporary folder, console captured) and gives a client whose requests
// reach the bucket: GET and HEAD of an object, the one-page listing of a
// prefix, a scripted answer for a chosen key.

#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "motore/r2/client.hpp"
#include "motore/r2/firma.hpp"
#include "supporto/server_http.hpp"
#include "supporto/supporto.hpp"

namespace motore::ripristino::prove_ripristino {

struct OggettoFinto {
  std::string corpo;
  r2::Coppie metadati;  // sent as x-amz-meta-NAME headers, in order
};

// A shared flush of the file system that fails with a chosen error.
class SincroniaGuasta : public piattaforma::SincroniaDisco {
 public:
  explicit SincroniaGuasta(int errore) : errore_(errore) {}
  piattaforma::Esito<void> sincronizza() override {
    return motore::fallimento(piattaforma::errore_sistema(errore_));
  }

 private:
  int errore_;
};

// The replacement of a file whose writes fail once the disk is full (when
// spazio is given), whose file system's shared flush may fail, and which
// counts the moves made after a shared flush.
class SostituzioneControllata : public piattaforma::Sostituzione {
 public:
  SostituzioneControllata(std::unique_ptr<piattaforma::Sostituzione> vera, std::size_t* spazio, std::mutex* guardia,
                          std::optional<int> errore_sincronia, std::atomic<int>* mosse_dopo_sincronia)
      : vera_(std::move(vera)),
        spazio_(spazio),
        guardia_(guardia),
        errore_sincronia_(errore_sincronia),
        mosse_dopo_sincronia_(mosse_dopo_sincronia) {}
  piattaforma::Esito<void> scrivi(std::string_view dati) override {
    if (spazio_ != nullptr) {
      std::lock_guard<std::mutex> g(*guardia_);
      if (dati.size() > *spazio_) return motore::fallimento(piattaforma::errore_sistema(28));  // ENOSPC
      *spazio_ -= dati.size();
    }
    return vera_->scrivi(dati);
  }
  piattaforma::Esito<void> imposta_modificato(piattaforma::Istante t) override { return vera_->imposta_modificato(t); }
  piattaforma::Esito<void> conferma() override { return vera_->conferma(); }
  std::optional<uint64_t> disco() const override { return vera_->disco(); }
  piattaforma::Esito<std::unique_ptr<piattaforma::SincroniaDisco>> apri_sincronia_disco() override {
    if (!errore_sincronia_) return vera_->apri_sincronia_disco();
    return std::unique_ptr<piattaforma::SincroniaDisco>(std::make_unique<SincroniaGuasta>(*errore_sincronia_));
  }
  piattaforma::Esito<void> conferma_gia_sincronizzato() override {
    auto r = vera_->conferma_gia_sincronizzato();
    if (r) ++*mosse_dopo_sincronia_;
    return r;
  }

 private:
  std::unique_ptr<piattaforma::Sostituzione> vera_;
  std::size_t* spazio_;
  std::mutex* guardia_;
  std::optional<int> errore_sincronia_;
  std::atomic<int>* mosse_dopo_sincronia_;
};

// The scripted platform of the restore tests: the real file system, a disk
// that may fill up, every temporary file that was opened, and a hook run
// once a temporary file is open (while its object is read).
class PiattaformaRipristino : public prove::PiattaformaFinta {
 public:
  std::optional<std::size_t> spazio;  // bytes the disk still takes; unset: no limit (set before the restore)
  // Called with the destination's path when its temporary file has just
  // been opened (set before the restore).
  std::function<void(const std::string&)> a_temporaneo_aperto;
  // The error every shared flush of the file system fails with (set before
  // the restore); unset: the real flush.
  std::optional<int> errore_sincronia;
  // Files moved into place after a shared flush.
  std::atomic<int> mosse_dopo_sincronia{0};

  piattaforma::Esito<std::unique_ptr<piattaforma::Sostituzione>> apri_sostituzione_sotto(
      const std::string& radice, std::string_view rel, std::string_view temporaneo,
      piattaforma::OpzioniFile opzioni) override {
    std::string destinazione = piattaforma::unisci(radice, rel);
    {
      std::lock_guard<std::mutex> g(guardia_temporanei_);
      temporanei_.insert(piattaforma::unisci(piattaforma::genitore(destinazione), temporaneo));
    }
    auto vera = Piattaforma::apri_sostituzione_sotto(radice, rel, temporaneo, opzioni);
    if (vera && a_temporaneo_aperto) a_temporaneo_aperto(destinazione);
    if (!vera) return vera;
    return std::unique_ptr<piattaforma::Sostituzione>(std::make_unique<SostituzioneControllata>(
        std::move(vera).valore(), spazio ? &*spazio : nullptr, &guardia_spazio_, errore_sincronia,
        &mosse_dopo_sincronia));
  }

  std::set<std::string> temporanei() const {
    std::lock_guard<std::mutex> g(guardia_temporanei_);
    return temporanei_;
  }

 private:
  mutable std::mutex guardia_temporanei_;
  std::set<std::string> temporanei_;
  std::mutex guardia_spazio_;
};

class BucketFinto : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<prove::ServerHttp>([this](const prove::RichiestaRicevuta& r) { return rispondi(r); });
    finta_.variabili["TARVO_CONNETTI_A"] = server_->connetti_a();
    finta_.variabili["TARVO_CA"] = prove::ca_prova();
    finta_.variabili["TARVO_STATO"] = stato_.percorso();
    sostituto_ = std::make_unique<piattaforma::Sostituto>(finta_);
    client_ = std::make_unique<r2::ClientR2>(
        r2::ClientR2::nuovo("https://tarvo.invalid", "AKID", "segreto", "secchio", [](std::chrono::milliseconds) {}));
  }

  void TearDown() override {
    client_.reset();
    server_.reset();
    sostituto_.reset();
  }

  void metti(const std::string& chiave, std::string corpo, r2::Coppie metadati = {}) {
    std::lock_guard<std::mutex> g(guardia_);
    oggetti_[chiave] = OggettoFinto{std::move(corpo), std::move(metadati)};
  }
  void togli(const std::string& chiave) {
    std::lock_guard<std::mutex> g(guardia_);
    oggetti_.erase(chiave);
  }
  // Every request for this key (any method) gets this answer instead.
  void copione(const std::string& chiave, prove::RispostaFinta risposta) {
    std::lock_guard<std::mutex> g(guardia_);
    copioni_[chiave] = std::move(risposta);
  }

  // Every listing of a prefix that begins with solo_sotto gets this answer
  // instead.
  void copione_elenco(prove::RispostaFinta risposta, std::string solo_sotto = "") {
    std::lock_guard<std::mutex> g(guardia_);
    copione_elenco_ = std::move(risposta);
    copione_elenco_sotto_ = std::move(solo_sotto);
  }

  // Requests that named this key, by method ("GET", "HEAD").
  std::size_t richieste(std::string_view metodo, const std::string& chiave) const {
    std::string bersaglio = "/secchio/" + r2::codifica_chiave(chiave);
    std::size_t n = 0;
    for (const auto& r : server_->ricevute()) {
      if (r.metodo == metodo && r.bersaglio == bersaglio) ++n;
    }
    return n;
  }

  const r2::ClientR2& client() const { return *client_; }

  std::optional<OggettoFinto> oggetto(const std::string& chiave) const {
    std::lock_guard<std::mutex> g(guardia_);
    auto it = oggetti_.find(chiave);
    if (it == oggetti_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<prove::RichiestaRicevuta> ricevute() const { return server_->ricevute(); }

  prove::CartellaTemporanea cartella_;  // the test's own files
  prove::CartellaTemporanea stato_;     // the state folder, with the log
  PiattaformaRipristino finta_;

 private:

  // A key as XML text, as radosgw writes it without encoding-type: the
  // control characters that XML 1.0 cannot carry as character references,
  // which an XML 1.0 reader refuses.
  static std::string xml(std::string_view s) {
    std::string r;
    for (char c : s) {
      if (static_cast<unsigned char>(c) < 0x20) {
        r += fmt::format("&#x{:02x};", static_cast<unsigned char>(c));
      } else if (c == '&') {
        r += "&amp;";
      } else if (c == '<') {
        r += "&lt;";
      } else if (c == '>') {
        r += "&gt;";
      } else {
        r.push_back(c);
      }
    }
    return r;
  }

  // The listing as radosgw gives it: keys URL-encoded when asked
  // (encoding-type=url), every byte but A-Z, a-z, 0-9 and "-._~" as %XX.
  prove::RispostaFinta elenco(std::string_view query) {
    std::string prefisso;
    bool codifica = false;
    for (std::size_t i = 0; i <= query.size();) {
      std::size_t fine = query.find('&', i);
      if (fine == std::string_view::npos) fine = query.size();
      std::string_view coppia = query.substr(i, fine - i);
      if (coppia.starts_with("prefix=")) prefisso = prove::decodifica_percento(coppia.substr(7));
      if (coppia == "encoding-type=url") codifica = true;
      i = fine + 1;
    }
    if (copione_elenco_ && prefisso.starts_with(copione_elenco_sotto_)) return *copione_elenco_;
    std::string corpo = "<ListBucketResult>";
    if (codifica) corpo += "<EncodingType>url</EncodingType>";
    corpo += "<IsTruncated>false</IsTruncated>";
    for (const auto& [chiave, o] : oggetti_) {
      if (chiave.starts_with(prefisso)) {
        corpo += fmt::format("<Contents><Key>{}</Key><Size>{}</Size></Contents>",
                             codifica ? r2::codifica_segmento(chiave) : xml(chiave), o.corpo.size());
      }
    }
    corpo += "</ListBucketResult>";
    return prove::RispostaFinta{200, {}, corpo};
  }

  prove::RispostaFinta rispondi(const prove::RichiestaRicevuta& r) {
    std::lock_guard<std::mutex> g(guardia_);
    std::string_view bersaglio = r.bersaglio;
    std::size_t domanda = bersaglio.find('?');
    std::string_view query = domanda == std::string_view::npos ? "" : bersaglio.substr(domanda + 1);
    std::string_view via = bersaglio.substr(0, domanda);
    if (via == "/secchio" || via == "/secchio/") return elenco(query);
    std::string chiave = prove::decodifica_percento(via.substr(std::string_view("/secchio/").size()));
    if (auto c = copioni_.find(chiave); c != copioni_.end()) return c->second;
    if (r.metodo == "PUT") {
      OggettoFinto o{r.corpo, {}};
      for (const auto& [n, v] : r.intestazioni) {
        std::string minuscolo;
        for (char c : n) minuscolo.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (minuscolo.starts_with("x-amz-meta-")) o.metadati.emplace_back(minuscolo.substr(11), v);
      }
      oggetti_[chiave] = std::move(o);
      return prove::RispostaFinta{};
    }
    auto it = oggetti_.find(chiave);
    if (it == oggetti_.end()) {
      return prove::RispostaFinta{404, {}, r.metodo == "HEAD" ? "" : "<Error><Code>NoSuchKey</Code><Message>assente</Message></Error>"};
    }
    prove::RispostaFinta risposta{200, {}, it->second.corpo};
    for (const auto& [n, v] : it->second.metadati) risposta.intestazioni.emplace_back("x-amz-meta-" + n, v);
    return risposta;
  }

  std::unique_ptr<prove::ServerHttp> server_;
  std::unique_ptr<piattaforma::Sostituto> sostituto_;
  std::unique_ptr<r2::ClientR2> client_;
  mutable std::mutex guardia_;
  std::map<std::string, OggettoFinto> oggetti_;
  std::map<std::string, prove::RispostaFinta> copioni_;
  std::optional<prove::RispostaFinta> copione_elenco_;
  std::string copione_elenco_sotto_;
};

}  // namespace motore::ripristino::prove_ripristino
