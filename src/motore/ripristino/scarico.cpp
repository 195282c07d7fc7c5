// Carrying out the jobs: one object becomes one file.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "motore/aritmetica.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/ripristino/in_ordine.hpp"
#include "motore/ripristino/interno.hpp"
#include "motore/ripristino/ripristino.hpp"
#include "motore/ripristino/sincronia.hpp"
#include "motore/stato/stato.hpp"

namespace motore::ripristino {

namespace pf = piattaforma;

namespace {

constexpr std::string_view ESTENSIONE_TEMPORANEA = ".tarvo-temp";
constexpr std::string_view IMPRONTA_DIVERSA = "impronta diversa da quella registrata";

// Jobs that may end past the oldest one not yet reported: enough that one
// slow flush of the disk does not stop the others (a result is a few bytes).
constexpr std::size_t ANTICIPO = 1024;

// Jobs at work at once: twice the connections, so that while some files
// are flushed to the disk the connections already fetch the next ones.
constexpr unsigned FILI_LAVORO = 2 * CONNESSIONI_RIPRISTINO;

// A download's body as the container opener's source.
class FonteRisposta final : public cifratura::Fonte {
 public:
  explicit FonteRisposta(r2::Risposta& r) : r_(r) {}
  Esito<std::size_t> leggi(char* destinazione, std::size_t n) override {
    auto letti = r_.leggi(destinazione, n);
    if (!letti) return fallimento(letti.errore().descrivi());
    return *letti;
  }

 private:
  r2::Risposta& r_;
};

// The last-write time of a file: the job's, else the object's own
// x-amz-meta-mtime (its first value) when it is a readable number, which
// leaves out any value that is not visible ASCII.
std::optional<int64_t> tempo_da_dare(const DaScaricare& voce, const r2::Risposta& risposta) {
  if (voce.mtimeMs) return voce.mtimeMs;
  auto valore = risposta.intestazione("x-amz-meta-mtime");
  if (!valore) return std::nullopt;
  return leggi_intero(*valore);
}

// Milliseconds since 1970 as an instant; nothing outside the nanosecond
// range (about the years 1678 to 2261), where no time is set.
std::optional<pf::Istante> istante_da_ms(int64_t ms) {
  constexpr int64_t LIMITE = std::numeric_limits<int64_t>::max() / 1'000'000;
  if (ms > LIMITE || ms < -LIMITE) return std::nullopt;
  return pf::Istante{std::chrono::milliseconds{ms}};
}

// Where a job's file goes: a relative path below the destination root,
// below which no link is crossed.
struct Posto {
  const std::string& radice;
  std::string_view rel;
};

std::string_view nome_di(std::string_view rel) { return rel.substr(rel.rfind('/') + 1); }

// The temporary sibling of the destination, created anew; with a shorter
// name when the system finds the full one too long.
pf::Esito<std::unique_ptr<pf::Sostituzione>> apri_temporaneo(const Posto& posto, const pf::OpzioniFile& opzioni) {
  auto& s = pf::sistema();
  std::string_view nome = nome_di(posto.rel);
  auto r = s.apri_sostituzione_sotto(posto.radice, posto.rel, std::string(nome) + std::string(ESTENSIONE_TEMPORANEA),
                                     opzioni);
  if (r || !pf::nome_troppo_lungo(r.errore())) return r;
  return s.apri_sostituzione_sotto(posto.radice, posto.rel, nome_temporaneo_corto(nome), opzioni);
}

// How much plain data a download may bring, and what passing it means.
struct Tetto {
  enum class Tipo : uint8_t {
    Nessuno,     // nothing is known: only the tag bounds the object
    Registrato,  // the size the manifest recorded: past it, the object is not the file recorded
    // What a version may hold before its tag is known good (see tetto_di):
    // past it nothing more is written, but the object is read on to its
    // tag, and an authentic one (compressed text, or a file that grew while
    // it was stored) is downloaded once more within what it really holds.
    Dichiarato,
    Verificato,  // what an authentic reading held: past it, the object changed meanwhile
  };
  Tipo tipo = Tipo::Nessuno;
  uint64_t byte = 0;
};

std::optional<uint64_t> numero_di(std::optional<std::string_view> testo) {
  if (!testo) return std::nullopt;
  auto n = leggi_intero(*testo);
  if (!n || *n < 0) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

// A current copy is bounded by the size the manifest recorded. A version,
// before its tag is known good, by its stored size (the smaller of the
// listed one and the answer's length) less the container's frame: what it
// holds when not compressed. Its size metadata narrows that and never
// widens it, since anyone who can write to the bucket can set it; with no
// stored size known, it alone bounds.
Tetto tetto_di(const DaScaricare& voce, const r2::Risposta& risposta) {
  if (voce.size) return {Tetto::Tipo::Registrato, *voce.size};
  std::optional<uint64_t> memorizzato = voce.dimensioneCifrata;
  if (auto lunghezza = numero_di(risposta.intestazione("content-length"))) {
    memorizzato = std::min(memorizzato.value_or(UINT64_MAX), *lunghezza);
  }
  std::optional<uint64_t> tetto;
  if (memorizzato) {
    constexpr uint64_t CORNICE = cifratura::LUNGHEZZA_INTESTAZIONE + cifratura::LUNGHEZZA_TAG;
    tetto = *memorizzato > CORNICE ? *memorizzato - CORNICE : 0;
  }
  if (auto dichiarato = numero_di(risposta.intestazione("x-amz-meta-size"))) {
    tetto = std::min(tetto.value_or(UINT64_MAX), *dichiarato);
  }
  if (!tetto) return {};
  return {Tetto::Tipo::Dichiarato, *tetto};
}

// Between the container's opening and the file: hands on at most `massimo`
// plain bytes and counts every one offered. Past the limit a write fails
// when fermarsi is set; otherwise the bytes are taken and dropped, so that
// the opening reads on to the tag while the disk gets nothing more.
class UscitaLimitata final : public cifratura::Destinazione {
 public:
  UscitaLimitata(cifratura::Destinazione& dentro, uint64_t massimo, bool fermarsi)
      : dentro_(dentro), massimo_(massimo), fermarsi_(fermarsi) {}

  Esito<std::size_t> scrivi(std::string_view dati) override {
    if (!superato_ && dati.size() <= massimo_ - visti_) {
      auto n = dentro_.scrivi(dati);
      if (n) visti_ += *n;
      return n;
    }
    superato_ = true;
    if (fermarsi_) return fallimento(std::string("dati in chiaro oltre la dimensione registrata"));
    visti_ = aritmetica::somma(visti_, dati.size());
    return dati.size();
  }
  Esito<void> svuota() override { return dentro_.svuota(); }

  bool superato() const { return superato_; }
  uint64_t visti() const { return visti_; }

 private:
  cifratura::Destinazione& dentro_;
  const uint64_t massimo_;
  const bool fermarsi_;
  uint64_t visti_ = 0;
  bool superato_ = false;
};

}  // namespace

bool percorso_relativo_sicuro(std::string_view rel, pf::Forma forma) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return false;
  auto separa = [forma](char c) { return c == '/' || (forma == pf::Forma::Windows && c == '\\'); };
  std::size_t inizio = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && !separa(rel[i])) continue;
    std::string_view parte = rel.substr(inizio, i - inizio);
    if (parte.empty() || parte == "." || parte == "..") return false;
    if (forma == pf::Forma::Windows && parte.find(':') != std::string_view::npos) return false;
    inizio = i + 1;
  }
  return true;
}

std::string unisci_relativo(std::string_view radice, std::string_view rel) {
  std::string p(radice);
  std::size_t inizio = 0;
  for (;;) {
    std::size_t fine = rel.find('/', inizio);
    p = pf::unisci(p, rel.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio));
    if (fine == std::string_view::npos) return p;
    inizio = fine + 1;
  }
}

std::string nome_temporaneo_corto(std::string_view nome) {
  cifratura::Sha256 h;
  h.aggiungi(nome);
  std::string coda = "-" + std::move(h).esadecimale().substr(0, 16) + std::string(ESTENSIONE_TEMPORANEA);
  std::size_t tenuti = nome.size() > coda.size() ? nome.size() - coda.size() : 0;
  // Never cut inside a UTF-8 sequence.
  while (tenuti > 0 && (static_cast<unsigned char>(nome[tenuti]) & 0xC0) == 0x80) --tenuti;
  return std::string(nome.substr(0, tenuti)) + coda;
}

// ---- ScrittoreConImpronta ------------------------------------------------------

ScrittoreConImpronta::ScrittoreConImpronta(pf::Sostituzione& file) : file_(file) { buffer_.reserve(CAPACITA); }

Esito<void> ScrittoreConImpronta::scrivi_nel_file(std::string_view dati) {
  if (auto r = file_.scrivi(dati); !r) return fallimento(std::move(r).errore().testo);
  return {};
}

Esito<std::size_t> ScrittoreConImpronta::scrivi(std::string_view dati) {
  if (buffer_.size() + dati.size() > CAPACITA) {
    if (auto r = svuota(); !r) return fallimento(std::move(r).errore());
  }
  if (dati.size() >= CAPACITA) {
    if (auto r = scrivi_nel_file(dati); !r) return fallimento(std::move(r).errore());
  } else {
    buffer_.append(dati);
  }
  impronta_.aggiungi(dati);
  return dati.size();
}

Esito<void> ScrittoreConImpronta::svuota() {
  if (buffer_.empty()) return {};
  if (auto r = scrivi_nel_file(buffer_); !r) return r;
  buffer_.clear();
  return {};
}

std::string ScrittoreConImpronta::impronta() && { return std::move(impronta_).esadecimale(); }

// ---- one file -------------------------------------------------------------------

namespace {

// What the download leaves for the last steps: the temporary file, whole
// and authenticated, with its digest and the time to give it.
struct Scaricato {
  std::unique_ptr<pf::Sostituzione> file;
  std::string impronta;
  std::optional<int64_t> mtime;
  SincroniaDiGruppo* gruppo = nullptr;  // the shared flush of its file system, if any
};

// How a download ended short of a verified temporary file.
struct Fallito {
  std::string testo;
  bool gia_presente = false;  // overwrite off, and something appeared at the destination
};

// The first half of a job, the one that holds a connection: GetObject and
// the container opened into a new temporary file beside the destination.
// On failure the temporary file is gone (dropping the Sostituzione removes
// it). With sincronie, the file joins its file system's shared flush.
Esito<Scaricato> scarica_nel_temporaneo(const r2::ClientR2& client, const cifratura::Chiave& chiave,
                                        const DaScaricare& voce, const Posto& posto, bool sovrascrivi,
                                        std::optional<uint32_t> modo, const r2::TempoScaricamento& tempo,
                                        SincroniePerDisco* sincronie) {
  pf::OpzioniFile opzioni;
  opzioni.nome_esatto = true;
  // The content reaches the disk before the move; the move itself need not
  // (a crash then leaves the old file or the restored one).
  opzioni.sincronizza_cartella = false;
  // What appeared since the look before the download stays.
  opzioni.senza_sostituire = !sovrascrivi;
  opzioni.modo = modo;
  // The transfer time grows with what is to come: the listed size of a
  // version, the recorded size of a current copy.
  uint64_t secondi = r2::secondi_per_scaricamento(voce.dimensioneCifrata.value_or(voce.size.value_or(0)), tempo);

  std::optional<uint64_t> verificato;  // the plain size an authentic first reading held
  for (;;) {
    auto risposta = client.apri_oggetto(voce.chiave, secondi);
    if (!risposta) return fallimento(risposta.errore().descrivi());
    Tetto tetto = verificato ? Tetto{Tetto::Tipo::Verificato, *verificato} : tetto_di(voce, risposta.valore());
    Scaricato fatto;
    fatto.mtime = tempo_da_dare(voce, risposta.valore());
    auto temporaneo = apri_temporaneo(posto, opzioni);
    if (!temporaneo) return fallimento(std::move(temporaneo).errore().testo);
    fatto.file = std::move(temporaneo).valore();
    if (sincronie) fatto.gruppo = sincronie->per(*fatto.file);

    ScrittoreConImpronta scrittore(*fatto.file);
    bool limitato = tetto.tipo == Tetto::Tipo::Registrato || tetto.tipo == Tetto::Tipo::Dichiarato;
    UscitaLimitata uscita(scrittore, limitato ? tetto.byte : UINT64_MAX, tetto.tipo == Tetto::Tipo::Registrato);
    FonteRisposta fonte(risposta.valore());
    std::optional<uint64_t> massimo;
    if (tetto.tipo == Tetto::Tipo::Verificato) massimo = tetto.byte;
    auto aperto = cifratura::apri_flusso(chiave, fonte, uscita, massimo);
    // More than the recorded size: another content than the one recorded
    // (a copy replaced since the manifest was written), whatever its tag.
    if (tetto.tipo == Tetto::Tipo::Registrato && uscita.superato()) return fallimento(std::string(IMPRONTA_DIVERSA));
    if (!aperto) return fallimento(aperto.errore().descrivi());
    if (uscita.superato()) {
      verificato = uscita.visti();
      continue;
    }
    if (auto r = scrittore.svuota(); !r) return fallimento(std::move(r).errore());
    fatto.impronta = std::move(scrittore).impronta();
    return fatto;
  }
}

// The second half, on the disk only: the digest compared, the time given,
// the file flushed (on its own, or in its group's next shared flush, which
// begins only now that every write of it has ended) and moved over the
// destination (beside nothing, with overwrite off). A failed flush moves
// nothing.
Esito<void, Fallito> metti_al_posto(const DaScaricare& voce, Scaricato fatto, bool sovrascrivi) {
  if (voce.sha256 && fatto.impronta != *voce.sha256) return fallimento(Fallito{std::string(IMPRONTA_DIVERSA)});
  if (fatto.mtime) {
    // A time that cannot be set leaves the time of the writing.
    if (auto t = istante_da_ms(*fatto.mtime)) (void)fatto.file->imposta_modificato(*t);
  }
  if (fatto.gruppo) {
    if (auto r = fatto.gruppo->attendi(); !r) return fallimento(Fallito{std::move(r).errore().testo});
  }
  auto r = fatto.gruppo ? fatto.file->conferma_gia_sincronizzato() : fatto.file->conferma();
  if (!r) {
    return fallimento(Fallito{std::move(r).errore().testo, !sovrascrivi && pf::esiste_gia(r.errore())});
  }
  return {};
}

// What stands at the destination before anything is downloaded: whether
// something is there (links followed), and the permissions of a file there,
// which a file replacing it keeps (a new one stays private). A link on the
// way is no place to write through; any other failure to look is left for
// the making of the file to meet.
struct Trovato {
  bool presente = false;
  std::optional<uint32_t> modo;
};

Esito<Trovato> guarda(const Posto& posto) {
  auto m = pf::sistema().metadati_sotto(posto.radice, posto.rel);
  if (!m) {
    if (m.errore().collegamento) return fallimento(std::move(m).errore().testo);
    return Trovato{};
  }
  if (m->tipo == pf::TipoVoce::File) return Trovato{true, m->permessi};
  return Trovato{true, std::nullopt};
}

}  // namespace

Esito<void> scarica_voce(const r2::ClientR2& client, const cifratura::Chiave& chiave, const DaScaricare& voce,
                         const std::string& destinazione) {
  std::string radice = pf::genitore(destinazione);
  Posto posto{radice, pf::nome_file(destinazione)};
  auto trovato = guarda(posto);
  if (!trovato) return fallimento(std::move(trovato).errore());
  auto fatto =
      scarica_nel_temporaneo(client, chiave, voce, posto, true, trovato->modo, r2::TempoScaricamento{}, nullptr);
  if (!fatto) return fallimento(std::move(fatto).errore());
  if (auto r = metti_al_posto(voce, std::move(fatto).valore(), true); !r) return fallimento(std::move(r).errore().testo);
  return {};
}

// ---- the jobs of a source ---------------------------------------------------------

namespace {

// The connections that the job threads share: a thread holds one only
// while it reads an object.
class Connessioni {
 public:
  explicit Connessioni(unsigned n) : liberi_(n) {}
  void prendi() {
    std::unique_lock<std::mutex> l(guardia_);
    libera_.wait(l, [&] { return liberi_ > 0; });
    --liberi_;
  }
  void rendi() {
    {
      std::lock_guard<std::mutex> g(guardia_);
      ++liberi_;
    }
    libera_.notify_one();
  }

 private:
  std::mutex guardia_;
  std::condition_variable libera_;
  unsigned liberi_;
};

enum class Fine : uint8_t { Ripristinato, GiaPresente, Errore };

struct EsitoLavoro {
  Fine fine = Fine::Errore;
  std::string testo;  // the destination, or the error
};

EsitoLavoro esegui_lavoro(const r2::ClientR2& client, const cifratura::Chiave& chiave, const interno::Radice& radice,
                          const std::string& rel, const DaScaricare& voce, bool sovrascrivi,
                          const r2::TempoScaricamento& tempo, Connessioni& connessioni,
                          SincroniePerDisco& sincronie) {
  if (!percorso_relativo_sicuro(rel)) return {Fine::Errore, std::string(interno::PERCORSO_RIFIUTATO)};
  const std::string sotto = radice.relativo(rel);
  Posto posto{radice.cartella, sotto};
  auto trovato = guarda(posto);
  if (!trovato) return {Fine::Errore, std::move(trovato).errore()};
  if (!sovrascrivi && trovato->presente) return {Fine::GiaPresente, {}};
  // A connection is held only while the object is read; the flush to the
  // disk that follows lets another download start.
  connessioni.prendi();
  auto fatto = scarica_nel_temporaneo(client, chiave, voce, posto, sovrascrivi, trovato->modo, tempo, &sincronie);
  connessioni.rendi();
  if (!fatto) return {Fine::Errore, std::move(fatto).errore()};
  if (auto r = metti_al_posto(voce, std::move(fatto).valore(), sovrascrivi); !r) {
    if (r.errore().gia_presente) return {Fine::GiaPresente, {}};
    return {Fine::Errore, std::move(r).errore().testo};
  }
  return {Fine::Ripristinato, unisci_relativo(radice.cartella, sotto)};
}

// Whether the job must wait for every job before it: one of its folders is
// the path of an earlier job (that file, or the failure to make it, decides
// what happens here), or its name is the temporary name of an earlier one.
bool dipende_da_altri(const std::string& rel, const Lavori& lavori) {
  if (rel.ends_with(ESTENSIONE_TEMPORANEA)) return true;
  for (std::size_t i = rel.find('/'); i != std::string::npos; i = rel.find('/', i + 1)) {
    if (lavori.count(rel.substr(0, i)) != 0) return true;
  }
  return false;
}

}  // namespace


namespace interno {

void segnala_errore(std::string_view sorgente, std::string_view rel, std::string_view testo, EsitoRipristino& esito) {
  std::string riga = fmt::format("{}/{}: {}", sorgente, rel, testo);
  stato::scrivi_log("ERR", riga);
  esito.errori.push_back(std::move(riga));
}

void esegui_lavori(std::string_view sorgente, const Radice& radice, const Lavori& lavori, bool sovrascrivi,
                   const r2::ClientR2& client, const cifratura::Chiave& chiave, const r2::TempoScaricamento& tempo,
                   EsitoRipristino& esito) {
  std::vector<const Lavori::value_type*> elenco;
  elenco.reserve(lavori.size());
  for (const auto& l : lavori) elenco.push_back(&l);

  std::vector<char> da_solo(elenco.size());
  for (std::size_t i = 0; i < elenco.size(); ++i) da_solo[i] = dipende_da_altri(elenco[i]->first, lavori);

  Connessioni connessioni(CONNESSIONI_RIPRISTINO);
  SincroniePerDisco sincronie;
  esegui_in_ordine<EsitoLavoro>(
      elenco.size(), FILI_LAVORO, ANTICIPO, [&](std::size_t i) { return da_solo[i] != 0; },
      [&](std::size_t i) {
        return esegui_lavoro(client, chiave, radice, elenco[i]->first, elenco[i]->second, sovrascrivi, tempo,
                             connessioni, sincronie);
      },
      [&](std::size_t i, EsitoLavoro& e) {
        const std::string& rel = elenco[i]->first;
        switch (e.fine) {
          case Fine::Ripristinato:
            ++esito.ripristinati;
            stato::scrivi_log("INFO", fmt::format("ripristinato {}/{} -> {}", sorgente, rel, e.testo));
            break;
          case Fine::GiaPresente:
            ++esito.giaPresenti;
            break;
          case Fine::Errore:
            segnala_errore(sorgente, rel, e.testo, esito);
            break;
        }
      });
}

}  // namespace interno

}  // namespace motore::ripristino
