// JSON writer, compact or indented, byte-exact.
//
// Compact JSON has no blank and no line break. Indented JSON puts a line
// break after each opening bracket of a non-empty object or list and after
// each comma, two blanks per level, ": " between key and value, "[]" and "{}"
// for empty ones, and no line break after the final bracket. Strings escape
// only the quotation mark, the reverse solidus and the characters below 0x20
// (\b \f \n \r \t by their letters, the others as \u00XX in lower case);
// every other byte is written as it is, except that each ill-formed UTF-8
// sequence (a raw file name in an error text) becomes U+FFFD, so that the
// text is always valid UTF-8 and reads back. Floats are written in the shortest
// form that reads back to the same value, with ".0" when it would look like
// an integer; a value that is not finite is written as null.
//
// A Scrittore appends to a string owned by the caller; with scarica_oltre()
// it hands the text over in pieces instead, so that large documents are
// written with bounded memory. One thread at a time.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace motore::json {

enum class Stile : uint8_t { Compatto, Indentato };

class Scrittore {
 public:
  explicit Scrittore(std::string& fuori, Stile stile = Stile::Compatto);

  Scrittore(const Scrittore&) = delete;
  Scrittore& operator=(const Scrittore&) = delete;

  // Whenever the text held grows beyond soglia bytes, it is passed to scarica
  // and cleared. A scarica that returns false makes the writer fail: it
  // writes nothing more and ok() answers false.
  void scarica_oltre(std::size_t soglia, std::function<bool(std::string_view)> scarica);

  void inizio_oggetto();
  void fine_oggetto();
  void inizio_lista();
  void fine_lista();
  void chiave(std::string_view k);

  void testo(std::string_view s);
  void naturale(uint64_t n);
  void intero(int64_t n);
  void reale(double x);
  void booleano(bool b);
  void nullo();

  // Hands the rest of the text to scarica (when set). Returns ok().
  bool concludi();
  bool ok() const { return ok_; }

 private:
  void prima_di_valore();
  void a_capo();
  void forse_scarica();

  std::string& fuori_;
  Stile stile_;
  std::vector<uint32_t> elementi_;  // per open container: members written so far
  bool dopo_chiave_ = false;
  bool ok_ = true;
  std::size_t soglia_ = 0;
  std::function<bool(std::string_view)> scarica_;
};

// Appends s as a JSON string (with its quotation marks) to fuori.
void aggiungi_testo_json(std::string& fuori, std::string_view s);

// The shortest text of x that reads back to x, with ".0" when integral.
std::string testo_reale(double x);

}  // namespace motore::json
