#include "motore/json/record.hpp"

#include <algorithm>
#include <cmath>

namespace motore::json {

void tipo_errato(Lettore& l, Evento e, std::string_view atteso) {
  l.errore(fmt::format("invalid type: {}, expected {}", l.descrivi_evento(e), atteso));
}

void leggi(Lettore& l, std::string& v) {
  Evento e = l.prossimo();
  if (e != Evento::Testo) tipo_errato(l, e, "a string");
  v = std::move(l.testo());
}

void leggi(Lettore& l, bool& v) {
  Evento e = l.prossimo();
  if (e == Evento::Vero) {
    v = true;
  } else if (e == Evento::Falso) {
    v = false;
  } else {
    tipo_errato(l, e, "a boolean");
  }
}

namespace {

// The next event as an integer: Naturale or Negativo, else a type error.
void numero_intero(Lettore& l, std::string_view atteso) {
  Evento e = l.prossimo();
  // The kind of number is asked only once the event is known to be a number.
  if (e != Evento::Numero || l.tipo_numero() == TipoNumero::Reale) tipo_errato(l, e, atteso);
}

[[noreturn]] void valore_errato(Lettore& l, std::string_view atteso) {
  if (!l.citazioni()) l.errore(fmt::format("invalid value: an integer, expected {}", atteso));
  l.errore(fmt::format("invalid value: integer `{}`, expected {}", l.numero(), atteso));
}

// Whether a decimal number that does not fit a double is too large, rather
// than too small to be told from zero: the sign of the decimal exponent of
// its first significant digit decides, since only numbers far beyond 1e300
// or below 1e-300 get here.
bool troppo_grande(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  std::size_t fine_mantissa = std::min(s.find_first_of("eE"), s.size());
  std::string_view mantissa = s.substr(0, fine_mantissa);
  std::size_t punto = std::min(mantissa.find('.'), mantissa.size());
  std::string_view intera = mantissa.substr(0, punto);
  std::string_view frazione = punto < mantissa.size() ? mantissa.substr(punto + 1) : std::string_view{};
  int64_t esponente = 0;
  std::size_t k = intera.find_first_not_of('0');
  if (k != std::string_view::npos) {
    // Place of the first significant digit: "123.4" has k = 0 and gives 2, as in 1.234e2.
    esponente = static_cast<int64_t>(intera.size() - 1 - k);
  } else {
    k = frazione.find_first_not_of('0');
    if (k == std::string_view::npos) return false;  // zero
    // Zeros after the point push the exponent down: "0.005" has k = 2 and gives -3.
    esponente = -static_cast<int64_t>(k + 1);
  }
  if (fine_mantissa < s.size()) {
    std::string_view esp = s.substr(fine_mantissa + 1);
    bool meno = !esp.empty() && esp[0] == '-';
    if (!esp.empty() && (esp[0] == '-' || esp[0] == '+')) esp.remove_prefix(1);
    int64_t valore = 0;
    for (char c : esp) {
      // Stops taking digits at ten, so an exponent of any length cannot overflow int64_t.
      if (valore < 1'000'000'000) valore = valore * 10 + (c - '0');
    }
    esponente += meno ? -valore : valore;
  }
  // "0.001e400" gives -3 + 400 = 397, too large; "1e-400" gives -400, too small.
  return esponente >= 0;
}

}  // namespace

void leggi(Lettore& l, uint64_t& v) {
  numero_intero(l, "u64");
  if (l.tipo_numero() == TipoNumero::Negativo) valore_errato(l, "u64");
  v = l.naturale();
}

void leggi(Lettore& l, uint32_t& v) {
  numero_intero(l, "u32");
  // naturale() is compared before the cast, which would otherwise silently wrap 4294967296 to 0.
  if (l.tipo_numero() == TipoNumero::Negativo || l.naturale() > UINT32_MAX) valore_errato(l, "u32");
  v = static_cast<uint32_t>(l.naturale());
}

void leggi(Lettore& l, int64_t& v) {
  numero_intero(l, "i64");
  if (l.tipo_numero() == TipoNumero::Negativo) {
    v = l.negativo();
  } else if (l.naturale() > static_cast<uint64_t>(INT64_MAX)) {
    // 9223372036854775808 is the first natural refused.
    valore_errato(l, "i64");
  } else {
    v = static_cast<int64_t>(l.naturale());
  }
}

void leggi(Lettore& l, double& v) {
  Evento e = l.prossimo();
  if (e != Evento::Numero) tipo_errato(l, e, "f64");
  std::string_view s = l.numero();
  double x = 0;
  auto [fine, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec == std::errc::result_out_of_range) {
    if (troppo_grande(s)) l.errore("number out of range");
    // from_chars leaves x unset for both extremes. A number too small becomes zero and keeps its
    // sign: "-1e-400" reads as -0.0.
    x = (s[0] == '-') ? -0.0 : 0.0;
  } else if (ec != std::errc() || fine != s.data() + s.size()) {
    l.errore("invalid number");
  }
  v = x;
}

Esito<std::vector<MembroGrezzo>> membri_grezzi(std::string_view testo, OpzioniLettura opzioni) {
  std::vector<MembroGrezzo> membri;
  try {
    Lettore l(testo);
    l.imposta_posizioni(opzioni.posizioni);
    l.imposta_citazioni(opzioni.citazioni);
    if (l.guarda() != Evento::InizioOggetto) {
      l.salta_valore();
    } else {
      l.prossimo();
      while (l.prossimo() != Evento::FineOggetto) {
        // A copy: the reader's buffer may still hold bytes of an earlier
        // value (a secret) beyond the key, and is wiped with the reader.
        std::string chiave(l.testo());
        uint64_t inizio = l.posizione();
        l.salta_valore();
        membri.push_back({std::move(chiave), testo.substr(inizio, l.posizione() - inizio)});
      }
    }
    l.fine();
  } catch (const ErroreLettura& e) {
    return fallimento(e.testo());
  }
  return membri;
}

}  // namespace motore::json
