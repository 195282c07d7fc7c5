/*
 * Moves an index between memory and its JSON file as a stream, so the whole text is never held at
 * once. Loading feeds an open platform file through a small adapter to the JSON reader; saving
 * passes the writer's pieces to a replacement file that counts only once confirmed. Both take the
 * path from the same function, so a save is found by the next load of that prefix.
 */
#include "motore/stato/indice.hpp"

#include <memory>

#include "motore/stato/stato.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::stato {

namespace pf = piattaforma;

namespace {

// The writer hands the text over whenever it holds more than this.
constexpr std::size_t PEZZO_SCRITTURA = 64 * 1024;

bool lettera_o_cifra(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An open file as the JSON reader's stream.
class FonteFile final : public json::Fonte {
 public:
  // Holds only a reference: the open file must outlive this stream, as the order of the locals in
  // carica_indice ensures.
  explicit FonteFile(pf::FileInLettura& file) : file_(file) {}
  // A failed read becomes -1 for the reader, and its text stays available through errore().
  std::ptrdiff_t leggi(char* destinazione, std::size_t n) override {
    auto letti = file_.leggi(destinazione, n);
    if (!letti) {
      errore_ = std::move(letti).errore().testo;
      return -1;
    }
    return static_cast<std::ptrdiff_t>(*letti);
  }
  std::string errore() const override { return errore_; }

 private:
  pf::FileInLettura& file_;
  std::string errore_;
};

}  // namespace

bool Indice::serializza(json::Scrittore& w, const Indice& indice) {
  w.chiave("sorgenti");
  json::scrivi(w, indice.sorgenti);
  return w.ok();
}

std::string percorso_indice(std::string_view prefisso) {
  std::string tenuti;
  for (char c : prefisso) {
    if (lettera_o_cifra(c)) tenuti.push_back(c);
  }
  return percorso_stato(tenuti.empty() ? "indice.json" : "indice-" + tenuti + ".json");
}

Indice carica_indice(std::string_view prefisso) {
  auto file = pf::sistema().apri_in_lettura(percorso_indice(prefisso));
  if (!file) return {};
  FonteFile fonte(*file.valore());
  auto indice = json::leggi_fonte<Indice>(fonte);
  if (!indice) return {};
  return std::move(indice).valore();
}

Esito<void> salva_indice(std::string_view prefisso, const Indice& indice) {
  auto& s = pf::sistema();
  std::string percorso = percorso_indice(prefisso);
  (void)s.crea_cartelle(cartella_stato());  // when it fails, so does the open below
  auto sostituzione = s.apri_sostituzione(percorso, pf::con_estensione(percorso, "json.nuovo"));
  if (!sostituzione) return fallimento(std::move(sostituzione).errore().testo);
  pf::Sostituzione& file = *sostituzione.valore();

  std::string errore;
  std::string pezzo;
  json::Scrittore w(pezzo);
  // Returning false makes the writer fail, so the system's text is kept in errore for the return
  // after concludi().
  w.scarica_oltre(PEZZO_SCRITTURA, [&](std::string_view dati) {
    auto r = file.scrivi(dati);
    if (!r) errore = std::move(r).errore().testo;
    return r.ok();
  });
  w.inizio_oggetto();
  (void)Indice::serializza(w, indice);  // the writer remembers a failure
  w.fine_oggetto();
  // A failed write drops the sibling with the Sostituzione; the file stays.
  if (!w.concludi()) return fallimento(std::move(errore));
  // Confirming must follow concludi(), which hands over the last piece: an index under 64 KiB
  // reaches the file only there.
  if (auto r = file.conferma(); !r) return fallimento(std::move(r).errore().testo);
  return {};
}

}  // namespace motore::stato
