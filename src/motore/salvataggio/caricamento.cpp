// The upload worker. One file goes: taken, waited for (pause, power,
// processor), found unchanged in content or stored (listed among the files
// being stored, opened, its previous copy kept as a version, sealed and
// sent, its metadata read again), then recorded.
//
// A file is read only as the scan found it: reached from the source's
// folder without crossing a link below it (a folder swapped for a link
// after the scan would lead elsewhere), and the very file the scan saw
// (its device and inode); its metadata after the store come from the
// descriptor read. A source of listed files was scanned with links
// followed, and is read so, the file's identity still checked.
//
// The index always describes the object that holds the file's current copy:
// after a successful store it takes the bytes actually read and their
// digest, even when the file changed while it was read (the run then warns
// and the next run looks at the file again), so a restore never checks a
// copy against the digest of other content.

#include "motore/salvataggio/caricamento.hpp"

#include <fmt/format.h>

#include <chrono>

#include "motore/aritmetica.hpp"
#include "motore/cifratura/impronta.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/salvataggio/regole.hpp"
#include "motore/salvataggio/ritmo.hpp"
#include "motore/salvataggio/sigillo.hpp"
#include "motore/scansione/scansione.hpp"
#include "motore/stato/stato.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::salvataggio {

namespace pf = piattaforma;
using namespace std::chrono_literals;

namespace {

constexpr int TENTATIVI_APERTURA = 3;
// The message of a file whose path names another file than the scan's.
constexpr std::string_view TESTO_SOSTITUITO =
    "sostituito da un altro file dopo la scansione: riprovo al prossimo giro";
// At every this many uploads recorded in the index the index is saved,
// unless the last save was too recent (below).
constexpr uint64_t SALVA_INDICE_OGNI = 50;
// A save is skipped while less time has passed since the last one than
// this many times what it took: each save writes the whole index, so saving
// every 50 uploads of a large first backup would cost time growing with the
// square of its files, all of it with the index held.
constexpr int64_t PAUSA_TRA_SALVATAGGI = 10;

// Whether the index is due for a save (REQUIRES: the index mutex held).
bool salvataggio_dovuto(const SalvataggiIndice& s) {
  if (!s.ultimo) return true;
  auto ora = pf::sistema().adesso_monotono();
  return ora >= *s.ultimo && ora - *s.ultimo >= s.durata * PAUSA_TRA_SALVATAGGI;
}

// Runs f under the mutex. An exception there leaves the guarded record
// half changed: a broken invariant.
template <class F>
void sotto(std::mutex& guardia, std::string_view cosa, F&& f) {
  try {
    std::lock_guard<std::mutex> g(guardia);
    f();
  } catch (...) {
    programma_rotto(fmt::format("caricamento: {} non aggiornabile", cosa));
  }
}

int64_t adesso_ms() {
  auto t = pf::sistema().adesso().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(t).count();
}

// The SHA-256 of a whole file, read in the buffer's pieces.
Esito<std::string, pf::ErroreSistema> impronta_file(pf::FileInLettura& file, std::span<char> buffer) {
  cifratura::Sha256 impronta;
  for (;;) {
    auto n = file.leggi(buffer.data(), buffer.size());
    if (!n) return fallimento(std::move(n).errore());
    if (n.valore() == 0) return std::move(impronta).esadecimale();
    impronta.aggiungi(std::string_view(buffer.data(), n.valore()));
  }
}

// The container's road to the bucket: one PutObject when it fits in one
// part, else a multipart upload created with its first part.
class InvioR2 final : public DestinazioneParti {
 public:
  InvioR2(const r2::ClientR2& client, std::string chiave, r2::Coppie metadati)
      : client_(client), chiave_(std::move(chiave)), metadati_(std::move(metadati)) {}

  Esito<void> parte(std::string_view byte) override {
    if (!upload_id_) {
      auto id = client_.avvia_multipart(chiave_, metadati_);
      if (!id) return fallimento(id.errore().descrivi());
      upload_id_ = std::move(id).valore();
    }
    return invia_parte(byte);
  }

  Esito<void> fine(std::string_view byte) override {
    if (!upload_id_) {
      auto r = client_.metti_oggetto(chiave_, byte, metadati_);
      if (!r) return fallimento(r.errore().descrivi());
      return {};
    }
    if (auto r = invia_parte(byte); !r) return r;
    auto r = client_.completa_multipart(chiave_, *upload_id_, etag_);
    if (!r) return fallimento(r.errore().descrivi());
    completato_ = true;
    return {};
  }

  // Drops a multipart upload that did not complete; the store's answer
  // changes nothing for the file.
  void annulla() {
    if (upload_id_ && !completato_) (void)client_.annulla_multipart(chiave_, *upload_id_);
  }

 private:
  Esito<void> invia_parte(std::string_view byte) {
    auto etag = client_.carica_parte(chiave_, *upload_id_, static_cast<uint32_t>(etag_.size() + 1), byte);
    if (!etag) return fallimento(etag.errore().descrivi());
    etag_.push_back(std::move(etag).valore());
    return {};
  }

  const r2::ClientR2& client_;
  std::string chiave_;
  r2::Coppie metadati_;
  std::optional<std::string> upload_id_;
  std::vector<std::string> etag_;
  bool completato_ = false;
};

// A file whose object was stored. errore: its metadata could not be read
// afterwards (the object stays, the file counts as failed).
struct Memorizzato {
  Sigillato sigillato;
  bool cambiato = false;  // it differs from the scan after the store
  std::optional<std::string> errore;
};

// One queued file on one upload thread.
class Lavoro {
 public:
  Lavoro(const ContestoSalvataggio& giro, const ContestoSorgente& sorgente, const DaCaricare& voce, Banco& banco)
      : giro_(giro),
        sorgente_(sorgente),
        voce_(voce),
        banco_(banco),
        percorso_(pf::unisci(sorgente.radice, voce.rel)),
        nome_(fmt::format("{}/{}", sorgente.sorgente.nome, voce.rel)) {
    auto it = sorgente.precedenti.find(voce.rel);
    if (it != sorgente.precedenti.end()) precedente_ = &it->second;
  }

  // When the file's content is the one recorded, records it unchanged
  // (with its new time) and says so; otherwise nothing happens.
  bool invariato();
  // Stores the file and records the outcome.
  void carica();

 private:
  Esito<Memorizzato> memorizza();
  // The file the scan found, opened once (see the head of this file).
  pf::Esito<std::unique_ptr<pf::FileInLettura>> apri_una_volta(pf::OpzioniLettura opzioni) const;
  Esito<std::unique_ptr<pf::FileInLettura>> apri();
  Esito<void> conserva_versione();
  // The file's entry becomes what was stored; the index is saved at every
  // SALVA_INDICE_OGNI-th recorded upload of the run.
  void registra_nell_indice(const Sigillato& s);
  void registra_fallimento(const std::string& messaggio);

  stato::IndiceSorgente& voce_indice() {
    auto it = giro_.indice.sorgenti.find(sorgente_.sorgente.nome);
    if (it == giro_.indice.sorgenti.end()) {
      programma_rotto(fmt::format("caricamento: la sorgente {} manca nell'indice", sorgente_.sorgente.nome));
    }
    return it->second;
  }
  bool uscita() const { return giro_.stato.uscita.load(std::memory_order_relaxed); }

  const ContestoSalvataggio& giro_;
  const ContestoSorgente& sorgente_;
  const DaCaricare& voce_;
  Banco& banco_;
  const std::string percorso_;  // the file on the disk
  const std::string nome_;      // "{source}/{rel}"
  const stato::InfoFile* precedente_ = nullptr;
};

bool Lavoro::invariato() {
  if (precedente_ == nullptr || precedente_->size != voce_.info.size || !precedente_->sha256) return false;
  // Content longer than the recorded one cannot be the same: it is not read
  // past that.
  auto file = apri_una_volta(pf::OpzioniLettura{true, precedente_->size});
  if (!file) return false;
  auto impronta = impronta_file(*file.valore(), banco_.lettura());
  if (!impronta || impronta.valore() != *precedente_->sha256) return false;
  stato::InfoFile nuova{precedente_->size, voce_.info.mtimeMs, precedente_->sha256, precedente_->caricatoIl};
  sotto(giro_.guardia_indice, "l'indice", [&] { voce_indice().file.insert_or_assign(voce_.rel, std::move(nuova)); });
  sotto(giro_.guardia_record, "il riepilogo", [&] { ++giro_.record.invariati; });
  giro_.stato.conta_invariato(voce_.info.size);
  return true;
}

pf::Esito<std::unique_ptr<pf::FileInLettura>> Lavoro::apri_una_volta(pf::OpzioniLettura opzioni) const {
  auto& sistema = pf::sistema();
  const bool elencati = sorgente_.sorgente.soloFile.has_value();
  opzioni.segui_collegamento = elencati;
  auto file = elencati ? sistema.apri_in_lettura(percorso_, opzioni)
                       : sistema.apri_in_lettura_sotto(sorgente_.radice, voce_.rel, opzioni);
  if (!file || voce_.inode == 0) return file;
  auto m = file.valore()->metadati();
  if (!m) return fallimento(std::move(m).errore());
  if (m->dispositivo != voce_.dispositivo || m->inode != voce_.inode) {
    return fallimento(pf::errore_senza_numero(std::string(TESTO_SOSTITUITO)));
  }
  return file;
}

Esito<std::unique_ptr<pf::FileInLettura>> Lavoro::apri() {
  auto& sistema = pf::sistema();
  // The file was a regular one at the scan; whatever took its place since
  // (a link, a device, a file that never ends) is not read without end.
  const pf::OpzioniLettura opzioni{true, limite_dimensione(giro_.config)};
  std::string messaggio;
  for (int tentativo = 1; tentativo <= TENTATIVI_APERTURA; ++tentativo) {
    auto file = apri_una_volta(opzioni);
    if (file) return std::move(file).valore();
    messaggio = messaggio_file(file.errore());
    // What waiting cannot mend (a refused permission, a link) fails at once.
    if (!pf::apertura_da_riprovare(file.errore())) break;
    sistema.dormi(2s * tentativo);  // after the last attempt too
  }
  return fallimento(std::move(messaggio));
}

Esito<void> Lavoro::conserva_versione() {
  if (!voce_.nelIndice) return {};
  uint64_t prima = precedente_ != nullptr ? precedente_->size : 0;
  if (prima > aritmetica::prodotto(giro_.config.versioniFinoAMB, aritmetica::MIB)) return {};
  const std::string& prefisso = giro_.config.prefisso;
  const std::string& nome = sorgente_.sorgente.nome;
  giro_.versioni_chieste = true;
  auto r = giro_.client.copia_oggetto(chiave_attuale(prefisso, nome, voce_.rel),
                                      chiave_versione(prefisso, nome, voce_.rel, giro_.timbro),
                                      precedente_ != nullptr ? std::optional<uint64_t>(prima) : std::nullopt);
  // 404: there is no current copy to keep.
  if (!r && r.errore().stato != 404) return fallimento("versione: " + r.errore().descrivi());
  return {};
}

Esito<Memorizzato> Lavoro::memorizza() {
  // Opened first, so a file that cannot be read leaves its current copy
  // where it is rather than among the versions too.
  auto file = apri();
  if (!file) return fallimento(std::move(file).errore());
  if (auto v = conserva_versione(); !v) return fallimento(std::move(v).errore());

  const stato::InfoFile& info = voce_.info;
  InvioR2 invio(giro_.client, chiave_attuale(giro_.config.prefisso, sorgente_.sorgente.nome, voce_.rel),
                {{"mtime", std::to_string(info.mtimeMs)}, {"size", std::to_string(info.size)}});
  bool compresso = da_comprimere(voce_.rel, giro_.config.estensioniDaComprimere);
  auto sigillato = sigilla(*file.valore(), giro_.chiave, compresso, giro_.limitatore, giro_.stato.uscita, banco_,
                           invio, giro_.compressione, info.size);
  if (!sigillato) {
    invio.annulla();
    return fallimento(std::move(sigillato).errore());
  }
  // The file read, whatever its path names now.
  auto dopo = file.valore()->metadati();
  file.valore().reset();

  Memorizzato m{std::move(sigillato).valore(), false, std::nullopt};
  if (!dopo) {
    m.errore = dopo.errore().testo;
  } else {
    m.cambiato = dopo.valore().dimensione != info.size ||
                 scansione::millisecondi_dal_1970(dopo.valore().modificato) != info.mtimeMs ||
                 m.sigillato.letti != info.size;
  }
  return m;
}

void Lavoro::registra_nell_indice(const Sigillato& s) {
  stato::InfoFile nuova{s.letti, voce_.info.mtimeMs, s.sha256, adesso_ms()};
  std::optional<std::string> errore;
  sotto(giro_.guardia_indice, "l'indice", [&] {
    voce_indice().file.insert_or_assign(voce_.rel, std::move(nuova));
    uint64_t prima = giro_.caricati_in_indice.fetch_add(1);
    // Saved while the index is held, so the file is one consistent state.
    if (prima % SALVA_INDICE_OGNI == SALVA_INDICE_OGNI - 1 && salvataggio_dovuto(giro_.salvataggi_indice)) {
      auto inizio = pf::sistema().adesso_monotono();
      if (auto r = stato::salva_indice(giro_.config.prefisso, giro_.indice); !r) errore = std::move(r).errore();
      auto fine = pf::sistema().adesso_monotono();
      giro_.salvataggi_indice = {fine, fine > inizio ? fine - inizio : std::chrono::nanoseconds{0}};
    }
  });
  if (errore) sotto(giro_.guardia_record, "il riepilogo", [&] { giro_.record.errori.push_back("indice: " + *errore); });
}

void Lavoro::registra_fallimento(const std::string& messaggio) {
  const std::string& nome = sorgente_.sorgente.nome;
  // A file held by another program, or saved anew under its name since the
  // scan (editors save by renaming a new file over the old), is only put
  // off: the next run stores it.
  if (messaggio == TESTO_IN_USO || messaggio == TESTO_SOSTITUITO) {
    std::string avviso = messaggio == TESTO_IN_USO ? fmt::format("{}/{}: {}, saltato", nome, voce_.rel, messaggio)
                                                   : fmt::format("{}/{}: {}", nome, voce_.rel, messaggio);
    sotto(giro_.guardia_record, "il riepilogo", [&] { giro_.record.avvisi.push_back(std::move(avviso)); });
    return;
  }
  // Failures of a stopping run are its stop, not the file's.
  if (uscita()) return;
  std::string testo = fmt::format("{}/{}: {}", nome, voce_.rel, messaggio);
  stato::scrivi_log("ERR", testo);
  sotto(giro_.guardia_record, "il riepilogo", [&] { giro_.record.errori.push_back(std::move(testo)); });
}

void Lavoro::carica() {
  giro_.stato.inizia_file(nome_);
  auto esito = memorizza();
  giro_.stato.finisci_file(nome_, voce_.info.size);
  if (!esito) return registra_fallimento(esito.errore());

  Memorizzato& m = esito.valore();
  if (m.errore) {
    // The object is stored whatever the disk says now: the index follows it.
    registra_nell_indice(m.sigillato);
    return registra_fallimento(*m.errore);
  }
  sotto(giro_.guardia_record, "il riepilogo", [&] {
    stato::Riepilogo& r = giro_.record;
    ++r.caricati;
    if (!voce_.nelIndice) ++r.nuovi;
    r.byte = aritmetica::somma(r.byte, voce_.info.size);
    if (m.cambiato) {
      r.avvisi.push_back(fmt::format("{}/{}: cambiato durante il caricamento, riprovo al prossimo giro",
                                     sorgente_.sorgente.nome, voce_.rel));
    }
  });
  registra_nell_indice(m.sigillato);
  stato::scrivi_log("INFO", fmt::format("caricato {}/{} ({} B)", sorgente_.sorgente.nome, voce_.rel, voce_.info.size));
}

}  // namespace

std::string chiave_attuale(std::string_view prefisso, std::string_view sorgente, std::string_view rel) {
  return fmt::format("{}attuale/{}/{}", prefisso, sorgente, rel);
}

std::string chiave_versione(std::string_view prefisso, std::string_view sorgente, std::string_view rel,
                            std::string_view timbro) {
  return fmt::format("{}versioni/{}/{}@{}", prefisso, sorgente, rel, timbro);
}

void lavoratore_caricamento(const ContestoSalvataggio& giro, const ContestoSorgente& sorgente) {
  imposta_priorita_di_sfondo();
  Banco banco;
  for (;;) {
    std::optional<DaCaricare> voce;
    try {
      voce = sorgente.coda.prossimo();
    } catch (...) {
      programma_rotto("caricamento: la coda non si legge");
    }
    if (!voce) return;
    if (giro.stato.uscita.load(std::memory_order_relaxed)) return;
    if (!attendi_condizioni(giro.config, giro.stato) || giro.stato.uscita.load(std::memory_order_relaxed)) return;
    Lavoro lavoro(giro, sorgente, *voce, banco);
    if (!lavoro.invariato()) lavoro.carica();
  }
}

}  // namespace motore::salvataggio
