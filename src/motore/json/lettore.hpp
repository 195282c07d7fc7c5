// Strict JSON pull reader.
//
// Reads RFC 8259 JSON one event at a time, from a text in memory or from a
// stream read in bounded pieces, and knows where it is (line and column) for
// error texts. It enforces the whole grammar itself: every value it yields,
// and every value it skips, is well-formed. It never accepts a byte-order
// mark, comments, trailing commas, leading zeros, raw control characters in
// strings, lone surrogates or invalid UTF-8, and it bounds nesting at 128.
//
// The binder (record.hpp) drives it; most code should use the binder's
// leggi_testo/leggi_fonte rather than this class.
//
// A Lettore is used by one thread at a time. Errors are thrown as
// ErroreLettura inside the JSON layer and turned into texts at its surface.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace motore::json {

enum class Evento : uint8_t {
  InizioOggetto,
  FineOggetto,
  InizioLista,
  FineLista,
  Chiave,  // testo() holds the key
  Testo,   // testo() holds the string
  Numero,  // numero()/tipo_numero() describe it
  Vero,
  Falso,
  Nullo,
  FineTesto,  // only white space was left after the top-level value
};

enum class TipoNumero : uint8_t {
  Naturale,  // no fraction, no exponent, no minus sign, fits 64 unsigned bits
  Negativo,  // no fraction, no exponent, minus sign, fits 64 signed bits
  Reale,     // a fraction, an exponent, or an integer outside both ranges
};

// A fault in the text, or one found by the binder at the reader's place.
struct ErroreLettura {
  std::string messaggio;
  uint64_t riga = 0;
  uint64_t colonna = 0;
  bool con_posizione = true;

  // "{messaggio} at line {riga} column {colonna}", or the bare message when
  // positions are off.
  std::string testo() const;
};

// A stream of bytes. leggi() fills up to n bytes and returns how many, 0 at
// the end; a failure is returned as -1 with errore() describing it.
class Fonte {
 public:
  virtual ~Fonte() = default;
  virtual std::ptrdiff_t leggi(char* destinazione, std::size_t n) = 0;
  virtual std::string errore() const = 0;
};

class Lettore {
 public:
  // Reads the whole text, which must outlive the reader.
  explicit Lettore(std::string_view testo);
  // Reads the stream in pieces of at most 64 KiB.
  explicit Lettore(Fonte& fonte);

  // The last string read stays in the reader until the next one, and may be
  // a secret that no field took (a value skipped or only split out): it is
  // wiped with the reader.
  ~Lettore();
  Lettore(const Lettore&) = delete;
  Lettore& operator=(const Lettore&) = delete;

  // When off, error texts carry no " at line L column C".
  void imposta_posizioni(bool si) { posizioni_ = si; }
  // When off, error texts name a value's kind (a string, a number) but
  // never its content (for documents that hold secrets).
  void imposta_citazioni(bool si) { citazioni_ = si; }
  bool citazioni() const { return citazioni_; }

  // The next event, consumed.
  Evento prossimo();
  // The next event, left for the following prossimo().
  Evento guarda();

  // The text of the last Chiave or Testo event (valid until the next event).
  const std::string& testo() const { return testo_; }
  std::string& testo() { return testo_; }
  // The last Numero event: its text as written and its kind.
  std::string_view numero() const { return numero_; }
  TipoNumero tipo_numero() const { return tipo_numero_; }
  // REQUIRES: tipo_numero() == Naturale.
  uint64_t naturale() const { return naturale_; }
  // REQUIRES: tipo_numero() == Negativo.
  int64_t negativo() const { return negativo_; }

  // Consumes one whole value (the next event must begin one), checking it.
  void salta_valore();
  // The offset in the whole input of the next byte to read: right after the
  // last event taken. REQUIRES: no event is waiting from guarda().
  uint64_t posizione() const { return consumati(); }
  // Requires that nothing but white space follows the top-level value.
  void fine();

  // Throws an ErroreLettura at the current place: the column is that of the
  // last byte consumed.
  [[noreturn]] void errore(std::string messaggio) const;
  // The same, pointing at the next byte, the one found wrong.
  [[noreturn]] void errore_al_byte(std::string messaggio) const;

  // How the last event would be named in a type error: `string "x"` (or
  // "a string" when quotations are off),
  // "integer `5`", "floating point `4.5`" (with quotations off "an integer",
  // "a floating point"), "boolean `true`", "null", "map",
  // "sequence". Strings and floating-point numbers are quoted as
  // testo::citazione cuts them: a huge value never makes a huge text.
  std::string descrivi_evento(Evento e) const;

 private:
  // What the grammar allows next: a value (Elemento: after a comma in a
  // list), a value or "]" (PrimoElemento), a key or "}" (PrimoMembro), a key
  // (Membro), a comma or the closing bracket (DopoValore), the end (Finito).
  enum class Stato : uint8_t { Valore, Elemento, PrimoElemento, PrimoMembro, Membro, DopoValore, Finito };

  Evento leggi_evento();
  Evento dopo_scalare(Evento e);
  Evento chiudi(bool oggetto);
  Evento valore(int c);
  void leggi_stringa(std::string& fuori);
  // Room for n more bytes in a string being read, so that no append
  // reallocates it behind our back: when it must grow, the old buffer is
  // wiped before it is freed (the string may be a secret, and must leave no
  // copy in freed memory).
  static void spazio(std::string& s, std::size_t n);
  void leggi_escape(std::string& fuori);
  void leggi_utf8(std::string& fuori);
  unsigned leggi_esadecimale4();
  Evento leggi_numero();
  void leggi_letterale(std::string_view resto);
  void salta_spazi();
  bool riempi();
  int guarda_byte();  // -1 at the end
  char prendi_byte();  // REQUIRES: guarda_byte() != -1
  [[noreturn]] void fine_inattesa() const;
  [[noreturn]] void fine_inattesa(const char* dove) const;

  const char* p_ = nullptr;
  const char* fine_ = nullptr;
  const char* inizio_ = nullptr;  // start of the bytes at hand
  Fonte* fonte_ = nullptr;
  std::vector<char> buffer_;
  uint64_t base_ = 0;  // offset of buffer start within the whole input
  uint64_t riga_ = 1;
  uint64_t inizio_riga_ = 0;  // offset of the first byte of the current line

  std::vector<bool> pila_;  // true = object, false = list
  Stato stato_ = Stato::Valore;
  bool in_attesa_ = false;
  Evento attesa_ = Evento::FineTesto;
  bool posizioni_ = true;
  bool citazioni_ = true;

  std::string testo_;
  std::string numero_;
  TipoNumero tipo_numero_ = TipoNumero::Naturale;
  uint64_t naturale_ = 0;
  int64_t negativo_ = 0;

  uint64_t consumati() const;
};

}  // namespace motore::json
