#include "motore/stato/riepilogo.hpp"

#include "motore/stato/stato.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::stato {

namespace pf = piattaforma;

namespace {

constexpr std::string_view ULTIMO_GIRO = "ultimo-giro.json";
constexpr std::string_view STORICO = "storico.jsonl";
constexpr std::size_t PEZZO_STORICO = 64 * 1024;

// The history line of a record: errori and avvisi cut to their first texts.
std::string riga_storico(const Riepilogo& r) {
  Riepilogo copia = r;
  if (copia.errori.size() > TESTI_NELLO_STORICO) copia.errori.resize(TESTI_NELLO_STORICO);
  if (copia.avvisi.size() > TESTI_NELLO_STORICO) copia.avvisi.resize(TESTI_NELLO_STORICO);
  std::string riga = copia.serializza();
  riga.push_back('\n');
  return riga;
}

}  // namespace

std::string Riepilogo::serializza() const { return json::scrivi_testo(*this); }

std::string testo_indentato(const Riepilogo& r) { return json::scrivi_testo(r, json::Stile::Indentato); }

Esito<Riepilogo> leggi_riepilogo(std::string_view testo) { return json::leggi_testo<Riepilogo>(testo); }

std::optional<Riepilogo> leggi_ultimo_giro() {
  auto testo = pf::sistema().leggi_file(percorso_stato(ULTIMO_GIRO));
  if (!testo) return std::nullopt;
  // The strict reader refuses a byte-order mark and invalid UTF-8 anywhere
  // in the text, in skipped members too.
  auto r = leggi_riepilogo(*testo);
  if (!r) return std::nullopt;
  return std::move(r).valore();
}

void leggi_storico(std::string_view testo, const std::function<void(Riepilogo&&)>& ricevi) {
  while (!testo.empty()) {
    std::size_t fine = testo.find('\n');
    std::string_view riga = testo.substr(0, fine);
    testo.remove_prefix(fine == std::string_view::npos ? testo.size() : fine + 1);
    if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
    // Each line is read on its own, so a bad byte loses only its own line.
    if (auto r = leggi_riepilogo(riga)) ricevi(std::move(r).valore());
  }
}

std::deque<Riepilogo> giri_recenti(uint64_t quanti) {
  std::deque<Riepilogo> giri;
  if (quanti == 0) return giri;
  auto file = pf::sistema().apri_in_lettura(percorso_stato(STORICO));
  if (!file) return giri;
  auto tieni = [&](Riepilogo&& r) {
    giri.push_front(std::move(r));
    if (giri.size() > quanti) giri.pop_back();
  };
  // Complete lines are read as soon as they are in; the piece after the last
  // line feed waits for the rest of its line.
  std::string resto;
  std::string pezzo(PEZZO_STORICO, '\0');
  for (;;) {
    auto letti = file.valore()->leggi(pezzo.data(), pezzo.size());
    if (!letti) return {};  // an unreadable history counts as empty
    if (*letti == 0) break;
    std::string_view nuovi(pezzo.data(), *letti);
    std::size_t ultimo = nuovi.rfind('\n');
    if (ultimo == std::string_view::npos) {
      resto.append(nuovi);
      continue;
    }
    resto.append(nuovi.substr(0, ultimo + 1));
    leggi_storico(resto, tieni);
    resto.assign(nuovi.substr(ultimo + 1));
  }
  leggi_storico(resto, tieni);
  return giri;
}

void scrivi_record_giro(const Riepilogo& r) {
  auto& s = pf::sistema();
  (void)s.crea_cartelle(cartella_stato());
  (void)s.scrivi_file(percorso_stato(ULTIMO_GIRO), testo_indentato(r));
  (void)s.aggiungi_a_file(percorso_stato(STORICO), riga_storico(r));
}

}  // namespace motore::stato
