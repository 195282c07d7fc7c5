/*
 * Turns JSON bytes into a stream of events, with a state that says what the grammar allows next
 * and a stack of the open objects and lists in place of recursion. Bytes come from the caller's
 * text or from a stream through one reused buffer, and the scanning methods go through the same
 * peek-and-refill step, so a token may straddle two pieces. A string or number is left in a member
 * that a later event overwrites, so callers take it before asking for more. Each fault is thrown
 * as an ErroreLettura, whose line and column come from a running count of consumed bytes.
 */
#include "motore/json/lettore.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "motore/segreto.hpp"
#include "motore/testo.hpp"

namespace motore::json {

namespace {

constexpr std::size_t PEZZO = 64 * 1024;
constexpr std::size_t PROFONDITA_MASSIMA = 128;


}  // namespace

std::string ErroreLettura::testo() const {
  if (!con_posizione) return messaggio;
  return fmt::format("{} at line {} column {}", messaggio, riga, colonna);
}

Lettore::~Lettore() { motore::dettaglio::cancella(testo_); }

// Growth is at least twofold, so a long string costs linear time overall. With capacity 100, size
// 90 and n = 30, the new buffer holds max(200, 120) = 200 bytes.
void Lettore::spazio(std::string& s, std::size_t n) {
  if (s.size() + n <= s.capacity()) return;
  // The string's own inline room is never freed: only a buffer on the heap
  // needs the wiping move.
  static const std::size_t IN_LINEA = std::string().capacity();
  if (s.capacity() <= IN_LINEA) {
    s.reserve(std::max(2 * s.capacity(), s.size() + n));
    return;
  }
  std::string piu_grande;
  piu_grande.reserve(std::max(2 * s.capacity(), s.size() + n));
  piu_grande.append(s);
  motore::dettaglio::cancella(s);
  // After the swap the local string owns the old buffer, already passed to cancella, and frees it
  // on return.
  s.swap(piu_grande);
}

// With fonte_ left null, riempi() reports the end as soon as this text is used up.
Lettore::Lettore(std::string_view testo) : p_(testo.data()), fine_(testo.data() + testo.size()), inizio_(testo.data()) {}

// All three pointers start equal, so the first guarda_byte() fetches the first piece.
Lettore::Lettore(Fonte& fonte) : fonte_(&fonte), buffer_(PEZZO) {
  p_ = fine_ = inizio_ = buffer_.data();
}

// Counts over the whole input, not the piece at hand: 10 bytes into the second piece, after a full
// first one of 65536, it gives 65546.
uint64_t Lettore::consumati() const { return base_ + static_cast<uint64_t>(p_ - inizio_); }

// Call it only when p_ == fine_: the buffer is overwritten, and bytes not yet consumed would be
// lost. False means the end of the input; a failed read throws instead.
bool Lettore::riempi() {
  if (fonte_ == nullptr) return false;
  // Must come before the pointers are reset, since it adds the length of the piece being dropped
  // to the offset.
  base_ += static_cast<uint64_t>(fine_ - inizio_);
  p_ = fine_ = inizio_ = buffer_.data();
  std::ptrdiff_t n = fonte_->leggi(buffer_.data(), buffer_.size());
  if (n < 0) errore(fmt::format("read error: {}", fonte_->errore()));
  fine_ = p_ + n;
  return n > 0;
}

int Lettore::guarda_byte() {
  if (p_ == fine_ && !riempi()) return -1;
  return static_cast<unsigned char>(*p_);
}

char Lettore::prendi_byte() { return *p_++; }

void Lettore::errore(std::string messaggio) const {
  throw ErroreLettura{std::move(messaggio), riga_, consumati() - inizio_riga_, posizioni_};
}

// In `{"a" 1}` five bytes are consumed when the 1 is met in place of the colon, so the column is 5
// + 1 = 6.
void Lettore::errore_al_byte(std::string messaggio) const {
  throw ErroreLettura{std::move(messaggio), riga_, consumati() - inizio_riga_ + 1, posizioni_};
}

void Lettore::fine_inattesa(const char* dove) const { errore(fmt::format("EOF while parsing {}", dove)); }

// Names the innermost open container, or "a value" when none is open.
void Lettore::fine_inattesa() const {
  if (pila_.empty()) fine_inattesa("a value");
  fine_inattesa(pila_.back() ? "an object" : "a list");
}

void Lettore::salta_spazi() {
  for (;;) {
    while (p_ < fine_) {
      char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++riga_;
        // Taken after the line feed is consumed, so it is the offset of the new line's first byte.
        // Lines need counting only here, because a raw line feed inside a string is an error.
        inizio_riga_ = consumati();
      } else {
        return;
      }
    }
    if (!riempi()) return;
  }
}

Evento Lettore::prossimo() {
  if (in_attesa_) {
    in_attesa_ = false;
    return attesa_;
  }
  return leggi_evento();
}

// Looks one event ahead, and repeated calls return the same event. Reading ahead already replaces
// the stored text or number, so anything needed from the previous event must be taken first.
Evento Lettore::guarda() {
  if (!in_attesa_) {
    attesa_ = leggi_evento();
    in_attesa_ = true;
  }
  return attesa_;
}

Evento Lettore::chiudi(bool oggetto) {
  ++p_;
  pila_.pop_back();
  stato_ = pila_.empty() ? Stato::Finito : Stato::DopoValore;
  return oggetto ? Evento::FineOggetto : Evento::FineLista;
}

Evento Lettore::dopo_scalare(Evento e) {
  stato_ = pila_.empty() ? Stato::Finito : Stato::DopoValore;
  return e;
}

// For `[1,2]` the states run Valore, PrimoElemento, DopoValore, Elemento, DopoValore, Finito. The
// cases that seem to fall through end in calls that never return.
Evento Lettore::leggi_evento() {
  for (;;) {
    salta_spazi();
    int c = guarda_byte();
    switch (stato_) {
      case Stato::Finito:
        // The state stays Finito, so asking again gives FineTesto again.
        if (c == -1) return Evento::FineTesto;
        errore_al_byte("trailing characters");
      case Stato::PrimoElemento:
        if (c == ']') return chiudi(false);
        [[fallthrough]];
      case Stato::Valore:
        // Tested before valore(), which would report the end of input as "expected value".
        if (c == -1) fine_inattesa();
        return valore(c);
      case Stato::Elemento:
        if (c == ']') errore_al_byte("trailing comma");
        if (c == -1) fine_inattesa();
        return valore(c);
      case Stato::PrimoMembro:
        if (c == '}') return chiudi(true);
        [[fallthrough]];
      // The colon is consumed together with the key, so after a Chiave event posizione() is the
      // offset just past the colon; membri_grezzi slices the values from there.
      case Stato::Membro:
        if (c == '"') {
          ++p_;
          leggi_stringa(testo_);
          salta_spazi();
          int due_punti = guarda_byte();
          if (due_punti == -1) fine_inattesa();
          if (due_punti != ':') errore_al_byte("expected `:`");
          ++p_;
          stato_ = Stato::Valore;
          return Evento::Chiave;
        }
        if (c == -1) fine_inattesa();
        if (c == '}') errore_al_byte("trailing comma");
        errore_al_byte("key must be a string");
      case Stato::DopoValore: {
        // The stack cannot be empty here: dopo_scalare and chiudi choose DopoValore only while a
        // container is open.
        bool oggetto = pila_.back();
        if (c == ',') {
          ++p_;
          stato_ = oggetto ? Stato::Membro : Stato::Elemento;
          // A comma is no event of its own; the loop goes on to the key or element that must
          // follow it.
          continue;
        }
        if (c == (oggetto ? '}' : ']')) return chiudi(oggetto);
        if (c == -1) fine_inattesa();
        errore_al_byte(oggetto ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
  }
}

Evento Lettore::valore(int c) {
  switch (c) {
    case '{':
    case '[':
      // Tested before the push: 128 containers may be open at once, and the 129th is refused.
      if (pila_.size() >= PROFONDITA_MASSIMA) errore_al_byte("recursion limit exceeded");
      ++p_;
      pila_.push_back(c == '{');
      stato_ = c == '{' ? Stato::PrimoMembro : Stato::PrimoElemento;
      return c == '{' ? Evento::InizioOggetto : Evento::InizioLista;
    case '"':
      ++p_;
      leggi_stringa(testo_);
      return dopo_scalare(Evento::Testo);
    case 't':
      leggi_letterale("true");
      return dopo_scalare(Evento::Vero);
    case 'f':
      leggi_letterale("false");
      return dopo_scalare(Evento::Falso);
    case 'n':
      leggi_letterale("null");
      return dopo_scalare(Evento::Nullo);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return dopo_scalare(leggi_numero());
      errore_al_byte("expected value");
  }
}

// Starts at the word's first letter, which the caller only peeked at. It does not look past the
// word: in `truex` the x is refused by the next event.
void Lettore::leggi_letterale(std::string_view parola) {
  for (char atteso : parola) {
    int c = guarda_byte();
    if (c == -1) fine_inattesa();
    if (c != static_cast<unsigned char>(atteso)) errore_al_byte("expected ident");
    ++p_;
  }
}

// The opening quote is already consumed. Runs of plain ASCII are copied in one append; the loop
// stops for the closing quote, an escape, a control byte, a non-ASCII byte or the end of the
// piece.
void Lettore::leggi_stringa(std::string& fuori) {
  fuori.clear();
  for (;;) {
    const char* s = p_;
    while (p_ < fine_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p_;
    }
    // The run must be copied before riempi() below, which overwrites the bytes it points to.
    spazio(fuori, static_cast<std::size_t>(p_ - s));
    fuori.append(s, p_);
    if (p_ == fine_) {
      if (!riempi()) fine_inattesa("a string");
      continue;
    }
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      ++p_;
      leggi_escape(fuori);
    } else if (c < 0x20) {
      errore_al_byte("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      leggi_utf8(fuori);
    }
  }
}

// One multi-byte UTF-8 sequence, checked by the table of well-formed
// sequences (no overlong forms, no surrogates, nothing above U+10FFFF).
void Lettore::leggi_utf8(std::string& fuori) {
  spazio(fuori, 4);
  auto primo = static_cast<unsigned char>(prendi_byte());
  int seguito = 0;
  // These bounds are for the second byte alone, where the special cases lie: E0 80 is refused
  // because 80 is below A0, and ED A0 because A0 is above 9F. Later bytes get the full range back
  // at the end of each round.
  unsigned char basso = 0x80, alto = 0xBF;
  if (primo >= 0xC2 && primo <= 0xDF) {
    seguito = 1;
  } else if (primo == 0xE0) {
    seguito = 2, basso = 0xA0;
  } else if ((primo >= 0xE1 && primo <= 0xEC) || primo == 0xEE || primo == 0xEF) {
    seguito = 2;
  } else if (primo == 0xED) {
    seguito = 2, alto = 0x9F;
  } else if (primo == 0xF0) {
    seguito = 3, basso = 0x90;
  } else if (primo >= 0xF1 && primo <= 0xF3) {
    seguito = 3;
  } else if (primo == 0xF4) {
    seguito = 3, alto = 0x8F;
  } else {
    errore("invalid UTF-8 in string");
  }
  fuori.push_back(static_cast<char>(primo));
  for (int i = 0; i < seguito; ++i) {
    int c = guarda_byte();
    if (c == -1) fine_inattesa("a string");
    if (c < basso || c > alto) errore_al_byte("invalid UTF-8 in string");
    fuori.push_back(prendi_byte());
    basso = 0x80, alto = 0xBF;
  }
}

unsigned Lettore::leggi_esadecimale4() {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = guarda_byte();
    if (c == -1) fine_inattesa("a string");
    unsigned cifra;
    if (c >= '0' && c <= '9') {
      cifra = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      cifra = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      cifra = static_cast<unsigned>(c - 'A' + 10);
    } else {
      errore("invalid escape");
    }
    ++p_;
    v = v * 16 + cifra;
  }
  return v;
}

void Lettore::leggi_escape(std::string& fuori) {
  // The longest result of one escape is a four-byte UTF-8 sequence.
  spazio(fuori, 4);
  int c = guarda_byte();
  if (c == -1) fine_inattesa("a string");
  ++p_;
  switch (c) {
    case '"': fuori.push_back('"'); return;
    case '\\': fuori.push_back('\\'); return;
    case '/': fuori.push_back('/'); return;
    case 'b': fuori.push_back('\b'); return;
    case 'f': fuori.push_back('\f'); return;
    case 'n': fuori.push_back('\n'); return;
    case 'r': fuori.push_back('\r'); return;
    case 't': fuori.push_back('\t'); return;
    case 'u': {
      unsigned cp = leggi_esadecimale4();
      if (cp >= 0xDC00 && cp <= 0xDFFF) errore("lone trailing surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // The end of the input, -1, also differs from the backslash and gives this same error.
        if (guarda_byte() != '\\') errore("lone leading surrogate in hex escape");
        ++p_;
        if (guarda_byte() != 'u') errore("lone leading surrogate in hex escape");
        ++p_;
        unsigned basso = leggi_esadecimale4();
        if (basso < 0xDC00 || basso > 0xDFFF) errore("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (basso - 0xDC00);
      }
      testo::aggiungi_utf8(fuori, cp);
      return;
    }
    default:
      errore("invalid escape");
  }
}

// Keeps the number's text as written while adding up its integer part, then picks the kind. `1e2`
// is Reale although its value is whole, and `-0` is Negativo with value 0.
Evento Lettore::leggi_numero() {
  numero_.clear();
  bool meno = false;
  if (guarda_byte() == '-') {
    meno = true;
    numero_.push_back(prendi_byte());
  }
  auto cifra = [this]() {
    int c = guarda_byte();
    return c >= '0' && c <= '9';
  };
  if (!cifra()) {
    if (guarda_byte() == -1) fine_inattesa();
    errore_al_byte("invalid number");
  }
  uint64_t grandezza = 0;
  bool trabocca = false;
  if (guarda_byte() == '0') {
    numero_.push_back(prendi_byte());
    if (cifra()) errore_al_byte("invalid number");
  } else {
    while (cifra()) {
      char c = prendi_byte();
      numero_.push_back(c);
      auto d = static_cast<uint64_t>(c - '0');
      // Tested before multiplying: after 1844674407370955161 a digit 5 still fits 64 bits, a 6
      // does not. The flag stays set and the remaining digits are still checked and kept.
      if (grandezza > (UINT64_MAX - d) / 10) trabocca = true;
      grandezza = grandezza * 10 + d;
    }
  }
  bool intero = true;
  if (guarda_byte() == '.') {
    intero = false;
    numero_.push_back(prendi_byte());
    if (!cifra()) {
      if (guarda_byte() == -1) fine_inattesa();
      errore_al_byte("invalid number");
    }
    while (cifra()) numero_.push_back(prendi_byte());
  }
  int e = guarda_byte();
  if (e == 'e' || e == 'E') {
    intero = false;
    numero_.push_back(prendi_byte());
    int segno = guarda_byte();
    if (segno == '+' || segno == '-') numero_.push_back(prendi_byte());
    if (!cifra()) {
      if (guarda_byte() == -1) fine_inattesa();
      errore_al_byte("invalid number");
    }
    while (cifra()) numero_.push_back(prendi_byte());
  }
  if (intero && !trabocca && !meno) {
    tipo_numero_ = TipoNumero::Naturale;
    naturale_ = grandezza;
  } else if (intero && !trabocca && grandezza <= (uint64_t{1} << 63)) {
    tipo_numero_ = TipoNumero::Negativo;
    // The magnitude 2^63 has no positive int64_t to negate, so the lowest value is given directly.
    negativo_ = grandezza == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(grandezza);
  } else {
    // Only numero_ holds the value now; naturale_ and negativo_ keep what an earlier number left
    // there.
    tipo_numero_ = TipoNumero::Reale;
  }
  return Evento::Numero;
}

// Counts open brackets instead of recursing. A scalar leaves the depth at 0 and ends the loop
// after one event; `{"a":[1]}` ends when its last brace brings the depth back to 0.
void Lettore::salta_valore() {
  int profondita = 0;
  do {
    switch (prossimo()) {
      case Evento::InizioOggetto:
      case Evento::InizioLista:
        ++profondita;
        break;
      case Evento::FineOggetto:
      case Evento::FineLista:
        --profondita;
        break;
      case Evento::FineTesto:
        errore_al_byte("expected value");
      default:
        break;
    }
  } while (profondita > 0);
}

// A top-level value read only in part fails too, since its next event is not FineTesto.
void Lettore::fine() {
  if (in_attesa_ || stato_ != Stato::Finito) {
    if (prossimo() != Evento::FineTesto) errore_al_byte("trailing characters");
    return;
  }
  if (leggi_evento() != Evento::FineTesto) errore_al_byte("trailing characters");
}

// Quotes the reader's stored text or number, so call it before another event is read.
std::string Lettore::descrivi_evento(Evento e) const {
  switch (e) {
    case Evento::Testo:
    case Evento::Chiave:
      if (!citazioni_) return "a string";
      return fmt::format("string \"{}\"", testo::citazione(testo_));
    case Evento::Numero:
      if (!citazioni_) return tipo_numero_ == TipoNumero::Reale ? "a floating point" : "an integer";
      return tipo_numero_ == TipoNumero::Reale ? fmt::format("floating point `{}`", testo::citazione(numero_))
                                               : fmt::format("integer `{}`", numero_);
    case Evento::Vero:
      return "boolean `true`";
    case Evento::Falso:
      return "boolean `false`";
    case Evento::Nullo:
      return "null";
    case Evento::InizioOggetto:
      return "map";
    case Evento::InizioLista:
      return "sequence";
    default:
      return "end of the value";
  }
}

}  // namespace motore::json
