#include "motore/salvataggio/sigillo.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "motore/cifratura/gzip.hpp"
#include "motore/cifratura/impronta.hpp"
#include "motore/r2/operazioni.hpp"
#include "motore/testo.hpp"

namespace motore::salvataggio {

namespace pf = piattaforma;

namespace {

constexpr std::size_t PARTE = r2::DIMENSIONE_PARTE;

bool uguale_senza_maiuscole_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto basso = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (basso(a[i]) != basso(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string messaggio_file(const pf::ErroreSistema& e) {
  return pf::file_in_uso(e) ? std::string(TESTO_IN_USO) : e.testo;
}

std::string estensione_candidata(std::string_view rel) {
  std::string_view nome = rel.substr(rel.rfind('/') + 1);  // npos + 1 is 0
  std::size_t punto = nome.rfind('.');
  if (punto == std::string_view::npos || punto == 0 || nome == "..") return {};
  return testo::minuscolo(nome.substr(punto));
}

bool da_comprimere(std::string_view rel, const std::vector<std::string>& configurate) {
  std::string candidata = estensione_candidata(rel);
  if (!configurate.empty()) {
    return std::any_of(configurate.begin(), configurate.end(),
                       [&](const std::string& e) { return uguale_senza_maiuscole_ascii(e, candidata); });
  }
  return std::find(ESTENSIONI_COMPRESSE.begin(), ESTENSIONI_COMPRESSE.end(), candidata) != ESTENSIONI_COMPRESSE.end();
}

// ---- Banco ----

struct Banco::Stato {
  // The container bytes not yet handed on; grows past CAPIENZA_PARTE only
  // if the compressor ever gives more than a piece's worth at once.
  std::unique_ptr<char[]> parte;
  std::size_t capienza = 0;
  std::size_t usati = 0;
  std::unique_ptr<char[]> lettura;
  std::string compressi;  // the compressor's output for one piece

  // Room for n more bytes after the used ones.
  char* spazio(std::size_t n) {
    if (usati + n > capienza) {
      std::size_t nuova = std::max(usati + n, capienza + capienza / 4);
      auto altra = std::unique_ptr<char[]>(new char[nuova]);
      std::memcpy(altra.get(), parte.get(), usati);
      parte = std::move(altra);
      capienza = nuova;
    }
    return parte.get() + usati;
  }

  void aggiungi(std::string_view byte) {
    std::memcpy(spazio(byte.size()), byte.data(), byte.size());
    usati += byte.size();
  }

  // Drops the first n bytes, moving the rest to the front.
  void togli(std::size_t n) {
    std::memmove(parte.get(), parte.get() + n, usati - n);
    usati -= n;
  }
};

// Not zero-filled: pages are touched only as bytes are written there.
Banco::Banco() : s_(std::make_unique<Stato>()) {
  s_->parte = std::unique_ptr<char[]>(new char[CAPIENZA_PARTE]);
  s_->capienza = CAPIENZA_PARTE;
  s_->lettura = std::unique_ptr<char[]>(new char[PEZZO]);
}

Banco::~Banco() = default;

std::span<char> Banco::lettura() { return {s_->lettura.get(), PEZZO}; }

// ---- sealing ----

// One file's container on its way: the state sigilla works on.
struct Sigillatura {
  Banco::Stato& b;
  cifratura::CifratoreFlusso cifratore;
  DestinazioneParti& destinazione;
  pf::FileInLettura& file;
  LimitatoreBanda& limitatore;
  const std::atomic<bool>& uscita;
  cifratura::Sha256 impronta{};
  uint64_t letti = 0;
  bool parti_date = false;

  static Banco::Stato& di(Banco& banco) { return *banco.s_; }

  // Encrypts plain container body bytes already at the end of the buffer.
  Esito<void> cifra_in_coda(std::size_t n) {
    std::span<char> pezzo(b.parte.get() + b.usati, n);
    if (auto r = cifratore.applica_flusso(pezzo); !r) return r;
    cifratore.aggiorna(std::string_view(pezzo.data(), n));
    b.usati += n;
    return {};
  }

  Esito<void> aggiungi_cifrati(std::string_view chiari) {
    std::memcpy(b.spazio(chiari.size()), chiari.data(), chiari.size());
    return cifra_in_coda(chiari.size());
  }

  // Encrypts compressed bytes into the buffer, handing on each part as it
  // fills, so the buffer never holds more than a part (and the tag).
  Esito<void> aggiungi_e_consegna(std::string_view chiari) {
    while (!chiari.empty()) {
      std::size_t n = std::min(chiari.size(), PARTE - b.usati % PARTE);
      if (auto r = aggiungi_cifrati(chiari.substr(0, n)); !r) return r;
      chiari.remove_prefix(n);
      // At least the tag follows: a buffer of exactly one part is a part.
      if (auto r = consegna_parti(0); !r) return r;
    }
    return {};
  }

  // Hands on every whole part while more than `oltre` bytes would remain.
  Esito<void> consegna_parti(std::size_t oltre) {
    while (b.usati >= PARTE + oltre) {
      if (auto r = destinazione.parte(std::string_view(b.parte.get(), PARTE)); !r) return r;
      parti_date = true;
      b.togli(PARTE);
    }
    return {};
  }

  Esito<void> concludi() {
    // Only a part's worth with nothing before it goes whole; beyond that,
    // every part but the last is a full one (the store's rule).
    if (!parti_date && b.usati <= PARTE) return destinazione.fine(std::string_view(b.parte.get(), b.usati));
    if (auto r = consegna_parti(1); !r) return r;
    return destinazione.fine(std::string_view(b.parte.get(), b.usati));
  }

  // The next read, into dove: its size (0 at the end), after the exit flag
  // was looked at; the bytes are hashed and charged to the limit.
  Esito<std::size_t> leggi(char* dove, std::size_t quanti) {
    if (uscita.load(std::memory_order_relaxed)) return fallimento(std::string(TESTO_INTERROTTO));
    auto n = file.leggi(dove, quanti);
    if (!n) return fallimento(messaggio_file(n.errore()));
    std::string_view chiari(dove, n.valore());
    impronta.aggiungi(chiari);
    letti += chiari.size();
    limitatore.preleva(chiari.size());
    return chiari.size();
  }

  // The body on this thread: the plain bytes, or one gzip stream.
  Esito<void> corpo(bool compresso) {
    std::optional<cifratura::CompressoreGzip> gzip;
    if (compresso) gzip.emplace();
    for (;;) {
      // Without compression the plain bytes are read straight into the
      // part buffer and encrypted where they lie.
      char* dove = compresso ? b.lettura.get() : b.spazio(PEZZO);
      auto n = leggi(dove, PEZZO);
      if (!n) return fallimento(std::move(n).errore());
      if (n.valore() == 0) break;
      if (compresso) {
        b.compressi.clear();
        if (auto r = gzip->scrivi(std::string_view(dove, n.valore()), b.compressi); !r) return r;
        if (auto r = aggiungi_e_consegna(b.compressi); !r) return r;
        continue;
      }
      if (auto r = cifra_in_coda(n.valore()); !r) return r;
      // At least the tag follows: a buffer of exactly one part is a part.
      if (auto r = consegna_parti(0); !r) return r;
    }
    if (!gzip) return {};
    b.compressi.clear();
    if (auto r = gzip->finisci(b.compressi); !r) return r;
    return aggiungi_cifrati(b.compressi);
  }

  // The gzip member deflated in pieces on the squadra's workers: the file
  // is read straight into the pieces, and their output comes back in order.
  Esito<void> corpo_in_pezzi(SquadraCompressione& squadra) {
    MembroInPezzi membro(squadra);
    const MembroInPezzi::Consegna consegna = [this](std::string_view compressi) {
      return aggiungi_e_consegna(compressi);
    };
    for (;;) {
      // Looked at before waiting for room, too: a stopping run waits for
      // nothing.
      if (uscita.load(std::memory_order_relaxed)) return fallimento(std::string(TESTO_INTERROTTO));
      auto spazio = membro.spazio(consegna);
      if (!spazio) return fallimento(std::move(spazio).errore());
      auto n = leggi(spazio.valore().data(), spazio.valore().size());
      if (!n) return fallimento(std::move(n).errore());
      if (n.valore() == 0) break;
      if (auto r = membro.affida(n.valore(), consegna); !r) return r;
    }
    return membro.finisci(consegna);
  }
};

Esito<Sigillato> sigilla(pf::FileInLettura& file, const cifratura::Chiave& chiave, bool compresso,
                         LimitatoreBanda& limitatore, const std::atomic<bool>& uscita, Banco& banco,
                         DestinazioneParti& destinazione, SquadraCompressione* squadra, uint64_t dimensione_attesa) {
  auto& b = Sigillatura::di(banco);
  b.usati = 0;
  cifratura::ContenitoreNuovo nuovo = cifratura::crea_contenitore(chiave, compresso);
  Sigillatura s{b, std::move(nuovo.cifratore), destinazione, file, limitatore, uscita};
  b.aggiungi(std::string_view(reinterpret_cast<const char*>(nuovo.intestazione.data()), nuovo.intestazione.size()));

  bool in_pezzi = compresso && squadra != nullptr && dimensione_attesa > SOGLIA_IN_PEZZI;
  if (auto r = in_pezzi ? s.corpo_in_pezzi(*squadra) : s.corpo(compresso); !r) {
    return fallimento(std::move(r).errore());
  }
  cifratura::Tag tag = std::move(s.cifratore).chiudi();
  b.aggiungi(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
  if (auto r = s.concludi(); !r) return fallimento(std::move(r).errore());
  return Sigillato{s.letti, std::move(s.impronta).esadecimale()};
}

}  // namespace motore::salvataggio
