#include "motore/salvataggio/compressione.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "motore/cifratura/gzip.hpp"
#include "motore/salvataggio/ritmo.hpp"

namespace motore::salvataggio {

namespace {

constexpr std::size_t DIZIONARIO = cifratura::DIZIONARIO_GZIP;
constexpr unsigned LAVORATORI_MASSIMI = 32;

class CompressoreZlib final : public CompressorePezzi {
 public:
  Esito<void> comprimi(std::string_view dizionario, std::string_view dati, std::string& uscita) override {
    return deflatore_.comprimi(dizionario, dati, false, uscita);
  }

 private:
  cifratura::DeflatorePezzi deflatore_;
};

}  // namespace

namespace dettaglio {

enum class Fase : uint8_t {
  Libero,    // in the squadra's free list
  InMano,    // given out by spazio, being filled
  InCoda,    // queued, no worker has it yet
  InLavoro,  // being compressed
  Fatto,     // compressed (or failed), waiting for its file
};

struct StatoMembro;

// One piece and its buffers; owned by the squadra, lent to one file at a
// time.
struct Pezzo {
  explicit Pezzo(std::size_t capienza) : chiari(new char[DIZIONARIO + capienza]) {}
  // The dictionary (the member's plain bytes before the piece), then the
  // piece. Not zero-filled: pages are touched as reads fill them.
  std::unique_ptr<char[]> chiari;
  std::size_t dizionario = 0;
  std::size_t n = 0;
  std::string compressi;
  uint32_t crc = 0;
  std::optional<std::string> errore;
  Fase fase = Fase::Libero;
  // The file it is lent to; null once that file has gone (the worker that
  // has it then gives it back).
  StatoMembro* membro = nullptr;

  std::string_view dati() const { return {chiari.get() + dizionario, n}; }
  std::string_view prima() const { return {chiari.get(), dizionario}; }
};

struct StatoSquadra {
  LimitiSquadra limiti;
  FabbricaCompressori fabbrica;

  mutable std::mutex guardia;
  std::condition_variable lavoro;       // workers: a piece was queued, or the end
  std::vector<std::unique_ptr<Pezzo>> tutti;  // guarded
  std::vector<Pezzo*> liberi;           // guarded
  std::deque<Pezzo*> coda;              // guarded: queued pieces, oldest first
  std::deque<StatoMembro*> in_attesa;   // guarded: files holding no piece, waiting for one
  unsigned in_uso = 0, picco = 0;       // guarded
  bool avviati = false, fine = false;   // guarded
  std::vector<std::thread> fili;        // guarded until the end

  // A free piece for a file, or null when all are lent. REQUIRES: guardia.
  Pezzo* prendi();
  // A piece back from a file or a worker: to the first file waiting, else
  // free. REQUIRES: guardia.
  void restituisci(Pezzo* p);
  // Starts the workers at the first piece. REQUIRES: guardia.
  void avvia();
  void lavora();
  static void comprimi(Pezzo& p, CompressorePezzi& c);
};

// A file's member in progress.
struct StatoMembro {
  StatoSquadra& sq;
  std::condition_variable cambiato;  // one of its pieces is done, or one was given to it
  std::deque<Pezzo*> affidati;       // guarded by sq.guardia: its queued pieces, in order
  Pezzo* dato = nullptr;             // guarded: a piece given while it waited

  // Owned by the file's thread alone.
  Pezzo* in_mano = nullptr;  // the room spazio gave out
  std::array<char, DIZIONARIO> ultimi{};
  std::size_t n_ultimi = 0;
  uint32_t crc = 0;           // of the plain bytes whose output went out
  uint64_t consegnati = 0;    // plain bytes whose output went out
  bool intestazione = false;  // the header went out
  std::unique_ptr<CompressorePezzi> proprio;  // when there is no worker

  explicit StatoMembro(StatoSquadra& s) : sq(s) {}

  Esito<void> consegna_primo(std::unique_lock<std::mutex>& l, const MembroInPezzi::Consegna& consegna, bool aspetta,
                             bool& consegnato);
  Esito<void> consegna_pronti(std::unique_lock<std::mutex>& l, const MembroInPezzi::Consegna& consegna);
};

// ---- the squadra ----

Pezzo* StatoSquadra::prendi() {
  // Those waiting come first: what is free goes to them.
  if (!in_attesa.empty()) return nullptr;
  Pezzo* p = nullptr;
  if (!liberi.empty()) {
    p = liberi.back();
    liberi.pop_back();
  } else if (tutti.size() < limiti.pezzi_in_tutto) {
    tutti.push_back(std::make_unique<Pezzo>(limiti.pezzo));
    p = tutti.back().get();
  } else {
    return nullptr;
  }
  picco = std::max(picco, ++in_uso);
  p->fase = Fase::InMano;
  return p;
}

void StatoSquadra::restituisci(Pezzo* p) {
  p->membro = nullptr;
  p->errore.reset();
  if (!in_attesa.empty()) {
    StatoMembro* m = in_attesa.front();
    in_attesa.pop_front();
    p->fase = Fase::InMano;
    m->dato = p;
    m->cambiato.notify_one();
    return;
  }
  p->fase = Fase::Libero;
  liberi.push_back(p);
  --in_uso;
}

void StatoSquadra::avvia() {
  if (avviati) return;
  avviati = true;
  for (unsigned i = 0; i < limiti.lavoratori; ++i) {
    try {
      fili.emplace_back([this] { lavora(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, each file compresses its own pieces
    }
  }
}

void StatoSquadra::comprimi(Pezzo& p, CompressorePezzi& c) {
  p.compressi.clear();
  auto r = c.comprimi(p.prima(), p.dati(), p.compressi);
  if (!r) p.errore = std::move(r).errore();
  p.crc = cifratura::crc32_di(p.dati());
}

void StatoSquadra::lavora() {
  imposta_priorita_di_sfondo();
  std::unique_ptr<CompressorePezzi> compressore = fabbrica();
  std::unique_lock<std::mutex> l(guardia);
  for (;;) {
    lavoro.wait(l, [&] { return fine || !coda.empty(); });
    if (coda.empty()) return;
    Pezzo* p = coda.front();
    coda.pop_front();
    p->fase = Fase::InLavoro;
    l.unlock();
    comprimi(*p, *compressore);
    l.lock();
    p->fase = Fase::Fatto;
    if (p->membro != nullptr) {
      p->membro->cambiato.notify_one();
    } else {
      restituisci(p);
    }
  }
}

}  // namespace dettaglio

using dettaglio::Fase;
using dettaglio::Pezzo;
using dettaglio::StatoMembro;
using dettaglio::StatoSquadra;

LimitiSquadra limiti_per_questa_macchina() {
  unsigned nuclei = std::clamp(std::thread::hardware_concurrency(), 1u, LAVORATORI_MASSIMI);
  return LimitiSquadra{nuclei, 2 * nuclei + 4, 4 * nuclei + 4, PEZZO_COMPRESSIONE};
}

std::unique_ptr<CompressorePezzi> compressore_zlib() { return std::make_unique<CompressoreZlib>(); }

SquadraCompressione::SquadraCompressione(LimitiSquadra limiti, FabbricaCompressori fabbrica)
    : s_(std::make_unique<StatoSquadra>()) {
  limiti.pezzi_in_tutto = std::max(1u, limiti.pezzi_in_tutto);
  limiti.pezzi_per_file = std::clamp(limiti.pezzi_per_file, 1u, limiti.pezzi_in_tutto);
  limiti.pezzo = std::clamp<std::size_t>(limiti.pezzo, 1, PEZZO_MASSIMO);
  s_->limiti = limiti;
  s_->fabbrica = std::move(fabbrica);
}

SquadraCompressione::~SquadraCompressione() {
  {
    std::lock_guard<std::mutex> g(s_->guardia);
    s_->fine = true;
  }
  s_->lavoro.notify_all();
  for (std::thread& t : s_->fili) t.join();
}

const LimitiSquadra& SquadraCompressione::limiti() const { return s_->limiti; }

unsigned SquadraCompressione::pezzi_in_uso() const {
  std::lock_guard<std::mutex> g(s_->guardia);
  return s_->in_uso;
}

unsigned SquadraCompressione::picco_pezzi() const {
  std::lock_guard<std::mutex> g(s_->guardia);
  return s_->picco;
}

unsigned SquadraCompressione::lavoratori_avviati() const {
  std::lock_guard<std::mutex> g(s_->guardia);
  return static_cast<unsigned>(s_->fili.size());
}

// ---- one file's member ----

namespace dettaglio {

// Hands the oldest queued piece to consegna, waiting for it when aspetta
// (and compressing it here when no worker exists); consegnato tells whether
// it went. REQUIRES: l holds sq.guardia, affidati not empty.
Esito<void> StatoMembro::consegna_primo(std::unique_lock<std::mutex>& l, const MembroInPezzi::Consegna& consegna,
                                        bool aspetta, bool& consegnato) {
  consegnato = false;
  Pezzo* p = affidati.front();
  if (p->fase != Fase::Fatto) {
    if (!aspetta) return {};
    if (p->fase == Fase::InCoda && sq.fili.empty()) {
      sq.coda.erase(std::find(sq.coda.begin(), sq.coda.end(), p));
      p->fase = Fase::InLavoro;
      l.unlock();
      if (!proprio) proprio = sq.fabbrica();
      StatoSquadra::comprimi(*p, *proprio);
      l.lock();
      p->fase = Fase::Fatto;
    }
    cambiato.wait(l, [&] { return p->fase == Fase::Fatto; });
  }
  affidati.pop_front();
  l.unlock();
  Esito<void> r;
  if (p->errore) {
    r = fallimento(*p->errore);
  } else {
    if (!intestazione) {
      r = consegna(std::string_view(cifratura::INTESTAZIONE_GZIP.data(), cifratura::INTESTAZIONE_GZIP.size()));
      intestazione = true;
    }
    if (r) r = consegna(p->compressi);
    crc = cifratura::crc32_unisci(crc, p->crc, p->n);
    consegnati += p->n;
  }
  l.lock();
  sq.restituisci(p);
  consegnato = true;
  return r;
}

// Hands to consegna the finished pieces at the head of the file's queue.
Esito<void> StatoMembro::consegna_pronti(std::unique_lock<std::mutex>& l, const MembroInPezzi::Consegna& consegna) {
  while (!affidati.empty()) {
    bool consegnato = false;
    if (auto r = consegna_primo(l, consegna, false, consegnato); !r) return r;
    if (!consegnato) break;
  }
  return {};
}

}  // namespace dettaglio

MembroInPezzi::MembroInPezzi(SquadraCompressione& squadra) : s_(std::make_unique<StatoMembro>(*squadra.s_)) {}

MembroInPezzi::~MembroInPezzi() {
  StatoMembro& m = *s_;
  std::lock_guard<std::mutex> g(m.sq.guardia);
  if (m.in_mano != nullptr) m.sq.restituisci(m.in_mano);
  if (m.dato != nullptr) m.sq.restituisci(m.dato);
  for (Pezzo* p : m.affidati) {
    if (p->fase == Fase::InLavoro) {
      p->membro = nullptr;  // its worker gives it back
      continue;
    }
    if (p->fase == Fase::InCoda) m.sq.coda.erase(std::find(m.sq.coda.begin(), m.sq.coda.end(), p));
    m.sq.restituisci(p);
  }
  m.affidati.clear();
}

Esito<std::span<char>> MembroInPezzi::spazio(const Consegna& consegna) {
  StatoMembro& m = *s_;
  if (m.in_mano == nullptr) {
    std::unique_lock<std::mutex> l(m.sq.guardia);
    for (;;) {
      if (m.affidati.size() < m.sq.limiti.pezzi_per_file) {
        if ((m.in_mano = m.sq.prendi()) != nullptr) break;
      }
      if (!m.affidati.empty()) {
        // Its own oldest piece frees one.
        bool consegnato = false;
        if (auto r = m.consegna_primo(l, consegna, true, consegnato); !r) return fallimento(std::move(r).errore());
        continue;
      }
      m.sq.in_attesa.push_back(&m);
      m.cambiato.wait(l, [&] { return m.dato != nullptr; });
      m.in_mano = std::exchange(m.dato, nullptr);
      break;
    }
    m.in_mano->membro = &m;
  }
  Pezzo& p = *m.in_mano;
  p.dizionario = m.n_ultimi;
  std::memcpy(p.chiari.get(), m.ultimi.data(), m.n_ultimi);
  return std::span<char>(p.chiari.get() + p.dizionario, m.sq.limiti.pezzo);
}

Esito<void> MembroInPezzi::affida(std::size_t n, const Consegna& consegna) {
  StatoMembro& m = *s_;
  if (m.in_mano == nullptr || n == 0 || n > m.sq.limiti.pezzo) programma_rotto("compressione: pezzo affidato senza spazio");
  Pezzo* p = std::exchange(m.in_mano, nullptr);
  p->n = n;
  // The next piece's dictionary: the last plain bytes up to this piece's end.
  m.n_ultimi = std::min(DIZIONARIO, p->dizionario + n);
  std::memcpy(m.ultimi.data(), p->chiari.get() + p->dizionario + n - m.n_ultimi, m.n_ultimi);

  std::unique_lock<std::mutex> l(m.sq.guardia);
  p->fase = Fase::InCoda;
  m.sq.coda.push_back(p);
  m.affidati.push_back(p);
  m.sq.avvia();
  m.sq.lavoro.notify_one();
  return m.consegna_pronti(l, consegna);
}

Esito<void> MembroInPezzi::finisci(const Consegna& consegna) {
  StatoMembro& m = *s_;
  std::unique_lock<std::mutex> l(m.sq.guardia);
  if (m.in_mano != nullptr) m.sq.restituisci(std::exchange(m.in_mano, nullptr));
  while (!m.affidati.empty()) {
    bool consegnato = false;
    if (auto r = m.consegna_primo(l, consegna, true, consegnato); !r) return r;
  }
  l.unlock();
  std::string fine;
  if (!m.intestazione) {
    fine.assign(cifratura::INTESTAZIONE_GZIP.data(), cifratura::INTESTAZIONE_GZIP.size());
    m.intestazione = true;
  }
  cifratura::chiudi_membro_in_pezzi(m.crc, m.consegnati, fine);
  return consegna(fine);
}

}  // namespace motore::salvataggio
