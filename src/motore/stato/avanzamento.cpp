/*
 * Each writer passes a small change to aggiorna, which applies it under the mutex, so a reader
 * never sees half of one. A backup runs from inizia_salvataggio, through its sources and their
 * files, to concludi_salvataggio, which clears the counters again. Totals grow by saturating sums,
 * and leggi hands out copies.
 */
#include "motore/stato/avanzamento.hpp"

#include <algorithm>

#include "motore/aritmetica.hpp"

namespace motore::stato {

namespace {

// The whole record replaced: the start or the end of a backup.
void azzera(Avanzamento& a, std::string_view fase, std::optional<std::string> iniziato) {
  // Assigning a fresh record also empties fileCorrenti, so a name left by an earlier backup cannot
  // linger into the next.
  a = Avanzamento{};
  a.fase = fase;
  a.iniziato = std::move(iniziato);
}

}  // namespace

std::string testo_json(const Avanzamento& a) { return json::scrivi_testo(a); }

Avanzamento StatoCondiviso::leggi() const noexcept {
  try {
    std::lock_guard<std::mutex> g(guardia_);
    if (rotto_) return {};
    // The copy is made before the guard lets go; it allocates, so it can throw, and the catch then
    // answers with an empty record.
    return avanzamento_;
  } catch (...) {
    return {};
  }
}

void StatoCondiviso::inizia_salvataggio(std::string iniziato) noexcept {
  aggiorna([&](Avanzamento& a) { azzera(a, FASE_SCANSIONE, std::move(iniziato)); });
}

void StatoCondiviso::inizia_sorgente(std::string_view nome) noexcept {
  aggiorna([&](Avanzamento& a) {
    // The counters are left alone, since they run over all the sources of a backup.
    a.fase = FASE_SCANSIONE;
    a.sorgente = nome;
  });
}

void StatoCondiviso::aggiungi_da_fare(uint64_t file, uint64_t byte) noexcept {
  aggiorna([&](Avanzamento& a) {
    a.daFare = aritmetica::somma(a.daFare, file);
    a.byteDaFare = aritmetica::somma(a.byteDaFare, byte);
  });
}

void StatoCondiviso::imposta_fase(std::string_view fase) noexcept {
  aggiorna([&](Avanzamento& a) { a.fase = fase; });
}

void StatoCondiviso::inizia_file(std::string_view nome) noexcept {
  aggiorna([&](Avanzamento& a) { a.fileCorrenti.emplace_back(nome); });
}

void StatoCondiviso::finisci_file(std::string_view nome, uint64_t byte) noexcept {
  aggiorna([&](Avanzamento& a) {
    auto it = std::find(a.fileCorrenti.begin(), a.fileCorrenti.end(), nome);
    if (it != a.fileCorrenti.end()) a.fileCorrenti.erase(it);
    a.fatti = aritmetica::somma(a.fatti, uint64_t{1});
    a.byteFatti = aritmetica::somma(a.byteFatti, byte);
  });
}

void StatoCondiviso::conta_invariato(uint64_t byte) noexcept {
  aggiorna([&](Avanzamento& a) {
    a.fatti = aritmetica::somma(a.fatti, uint64_t{1});
    a.byteFatti = aritmetica::somma(a.byteFatti, byte);
  });
}

void StatoCondiviso::concludi_salvataggio() noexcept {
  aggiorna([](Avanzamento& a) { azzera(a, FASE_INATTIVO, std::nullopt); });
}

}  // namespace motore::stato
