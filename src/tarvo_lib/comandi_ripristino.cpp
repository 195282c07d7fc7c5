/*
 * Turns the page's requests for stored versions and restores into engine calls and writes the
 * results as JSON text. Both commands open the bucket anew, so nothing is kept between calls, and
 * hand on the text of the first step that fails. The restore also needs the key, and turns a given
 * date into a UTC instant through a small left-to-right reader whose && chain stops at the first
 * fault. The day of the month and the span of years are checked only once that chain has passed.
 */
#include "tarvo_lib/comandi_ripristino.hpp"

#include <chrono>

#include "motore/json/record.hpp"
#include "motore/ripristino/ripristino.hpp"
#include "motore/ripristino/versioni.hpp"
#include "motore/segreti/bucket.hpp"
#include "tarvo_lib/sfoglia.hpp"

namespace tarvo_lib {

namespace pf = piattaforma;
namespace ripristino = motore::ripristino;
using motore::Esito;
using motore::fallimento;

namespace {

// Reads the date from the left; each step fails with the text of the first
// fault.
class LettoreData {
 public:
  explicit LettoreData(std::string_view t) : t_(t) {}

  // n digits.
  bool cifre(std::size_t n, int& valore) {
    // i_ moves on only after a check that the characters are there, so it never passes the end and
    // this unsigned difference cannot wrap.
    if (t_.size() - i_ < n) return errore(DATA_CORTA);
    valore = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = t_[i_ + k];
      if (c < '0' || c > '9') return errore(DATA_NON_VALIDA);
      valore = valore * 10 + (c - '0');
    }
    i_ += n;
    return true;
  }
  // n digits from minimo to massimo.
  bool campo(std::size_t n, int minimo, int massimo, int& valore) {
    if (!cifre(n, valore)) return false;
    return valore >= minimo && valore <= massimo ? true : errore(DATA_FUORI_INTERVALLO);
  }
  bool segno(char c) {
    if (i_ == t_.size()) return errore(DATA_CORTA);
    if (t_[i_] != c) return errore(DATA_NON_VALIDA);
    ++i_;
    return true;
  }
  // One of the characters.
  bool uno_di(std::string_view ammessi, char& letto) {
    if (i_ == t_.size()) return errore(DATA_CORTA);
    letto = t_[i_];
    if (ammessi.find(letto) == std::string_view::npos) return errore(DATA_NON_VALIDA);
    ++i_;
    return true;
  }
  bool prossimo_e(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void avanza() { ++i_; }
  // The fraction after ".": at least one digit, the first nine kept.
  bool frazione(int64_t& nanosecondi) {
    if (i_ == t_.size()) return errore(DATA_CORTA);
    std::size_t inizio = i_;
    // The first digit's worth in nanoseconds: ".25" gives 2 * 100'000'000 + 5 * 10'000'000 =
    // 250'000'000. After the ninth digit the scale is 0, so further digits are read but add
    // nothing.
    int64_t scala = 100'000'000;
    nanosecondi = 0;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
      nanosecondi += (t_[i_] - '0') * scala;
      scala /= 10;
      ++i_;
    }
    return i_ > inizio ? true : errore(DATA_NON_VALIDA);
  }
  // The offset's minutes: two digits, 00 to 59.
  bool minuti_scarto(int& minuti) {
    if (t_.size() - i_ < 2) return errore(DATA_CORTA);
    char a = t_[i_], b = t_[i_ + 1];
    if (b < '0' || b > '9' || a < '0' || a > '9') return errore(DATA_NON_VALIDA);
    if (a > '5') return errore(DATA_FUORI_INTERVALLO);
    minuti = (a - '0') * 10 + (b - '0');
    i_ += 2;
    return true;
  }
  bool alla_fine() const { return i_ == t_.size(); }
  bool errore(std::string_view testo) {
    errore_ = testo;
    return false;
  }
  std::string_view errore() const { return errore_; }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
  std::string_view errore_;
};

}  // namespace

Esito<pf::Istante> leggi_data_rfc3339(std::string_view testo) {
  using namespace std::chrono;
  // The length without fraction and offset, tested before any character: "abc" is too short, not
  // invalid.
  if (testo.size() < 19) return fallimento(std::string(DATA_CORTA));
  LettoreData l(testo);
  int anno = 0, mese = 0, giorno = 0, ore = 0, minuti = 0, secondi = 0;
  int64_t nanosecondi = 0;
  char c = 0;
  bool ok = l.cifre(4, anno) && l.segno('-') && l.campo(2, 1, 12, mese) && l.segno('-') && l.campo(2, 1, 31, giorno) &&
            l.uno_di("Tt ", c) && l.campo(2, 0, 23, ore) && l.segno(':') && l.campo(2, 0, 59, minuti) && l.segno(':') &&
            l.campo(2, 0, 60, secondi);
  if (ok && l.prossimo_e('.')) {
    l.avanza();
    ok = l.frazione(nanosecondi);
  }
  int scarto = 0;
  if (ok && (l.prossimo_e('Z') || l.prossimo_e('z'))) {
    l.avanza();
  } else if (ok) {
    int ore_scarto = 0, minuti_scarto = 0;
    ok = l.uno_di("+-", c) && l.cifre(2, ore_scarto) && l.segno(':') && l.minuti_scarto(minuti_scarto);
    // +02:00 gives 120 and -05:30 gives -330; subtracted below, 10:00:00+02:00 becomes 08:00 UTC
    // and 10:00:00-05:30 becomes 15:30 UTC.
    scarto = (c == '-' ? -1 : 1) * (ore_scarto * 60 + minuti_scarto);
    // The offset's hours were read without a range, so 24:00 is caught here, as 1440 > 1439.
    if (ok && (ore_scarto * 60 + minuti_scarto) > 23 * 60 + 59) ok = l.errore(DATA_FUORI_INTERVALLO);
  }
  if (ok && !l.alla_fine()) ok = l.errore(DATA_CON_ALTRO);
  if (!ok) return fallimento(std::string(l.errore()));
  year_month_day data{year{anno}, month{static_cast<unsigned>(mese)}, day{static_cast<unsigned>(giorno)}};
  // Must come before the sum: a signed 64-bit count of nanoseconds reaches from 1677 to 2262, so
  // these whole years leave room for an offset of up to 23:59. data.ok() turns down 30 February,
  // which passed the 1 to 31 check.
  if (!data.ok() || anno < 1678 || anno > 2261) return fallimento(std::string(DATA_FUORI_INTERVALLO));
  // Second 60 runs into the next minute: 23:59:60Z is 00:00:00 of the following day.
  return pf::Istante{sys_days{data}.time_since_epoch() + hours{ore} + minutes{minuti} + seconds{secondi} -
                     minutes{scarto} + nanoseconds{nanosecondi}};
}

Esito<std::string> versioni(std::string_view sorgente, std::string_view percorso) {
  auto b = motore::segreti::apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  auto elenco = ripristino::elenca_versioni(b->config, b->client, sorgente, percorso);
  if (!elenco) return fallimento(std::move(elenco).errore());
  return motore::json::scrivi_testo(*elenco);
}

Esito<std::string> ripristina(const RichiestaPagina& p) {
  auto b = motore::segreti::apri_bucket();
  if (!b) return fallimento(std::move(b).errore());
  if (!b->chiave) return fallimento(std::string(CHIAVE_MANCANTE));
  // An empty text counts as absent, so a blank date is never parsed and cannot fail the restore.
  auto dato = [](const std::optional<std::string>& t) { return t && !t->empty(); };
  ripristino::RichiestaRipristino r;
  if (dato(p.data)) {
    auto istante = leggi_data_rfc3339(*p.data);
    if (!istante) return fallimento(std::move(istante).errore());
    r.data = *istante;
  }
  r.percorso = p.percorso;
  r.sorgente = p.sorgente;
  if (dato(p.versione)) r.versione = *p.versione;
  if (dato(p.destinazione)) r.destinazione = *p.destinazione;
  r.sovrascrivi = p.sovrascrivi;
  r.interaSorgente = p.percorso.empty();
  auto esito = ripristino::esegui_ripristino(b->config, b->client, *b->chiave, r);
  if (!esito) return fallimento(std::move(esito).errore());
  return motore::json::scrivi_testo(*esito);
}

}  // namespace tarvo_lib
