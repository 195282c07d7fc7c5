/*
 * Turns a sequence of calls into JSON text appended to the caller's string. Commas, line breaks
 * and indentation come from elementi_, a stack with one member count per open container, and from
 * dopo_chiave_, which ties a key to the value after it. Calls must nest properly: a key before
 * each value in an object, and a closing call for each opening one. With a scarica set, the text
 * leaves in pieces as containers close, and concludi() must hand over the rest.
 */
#include "motore/json/scrittore.hpp"

#include <charconv>
#include <cmath>

#include "motore/testo.hpp"

namespace motore::json {

void aggiungi_testo_json(std::string& fuori, std::string_view s) {
  static constexpr char ESADECIMALE[] = "0123456789abcdef";
  fuori.push_back('"');
  // Bytes from inizio up to i are still to be copied; plain runs are appended in one go when an
  // escape or the end is reached.
  std::size_t inizio = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Texts may carry raw file names: what is not UTF-8 becomes U+FFFD,
      // so that the document always reads back.
      testo::SequenzaUtf8 q = testo::sequenza_utf8(s, i);
      if (!q.valida) {
        fuori.append(s.data() + inizio, i - inizio);
        fuori.append("\xEF\xBF\xBD");
        inizio = i + q.lunghezza;
      }
      // The loop adds the last step itself. lunghezza must be at least 1, or i would never
      // advance.
      i += q.lunghezza - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    fuori.append(s.data() + inizio, i - inizio);
    inizio = i + 1;
    switch (c) {
      case '"': fuori.append("\\\""); break;
      case '\\': fuori.append("\\\\"); break;
      case '\b': fuori.append("\\b"); break;
      case '\f': fuori.append("\\f"); break;
      case '\n': fuori.append("\\n"); break;
      case '\r': fuori.append("\\r"); break;
      case '\t': fuori.append("\\t"); break;
      default:
        fuori.append("\\u00");
        fuori.push_back(ESADECIMALE[c >> 4]);
        fuori.push_back(ESADECIMALE[c & 15]);
    }
  }
  fuori.append(s.data() + inizio, s.size() - inizio);
  fuori.push_back('"');
}

std::string testo_reale(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  auto [fine, ec] = std::to_chars(buf, buf + sizeof buf, x);
  std::string s(buf, fine);
  // 3 becomes "3.0", while "1e+30" already shows that it is a real.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

Scrittore::Scrittore(std::string& fuori, Stile stile) : fuori_(fuori), stile_(stile) {}

void Scrittore::scarica_oltre(std::size_t soglia, std::function<bool(std::string_view)> scarica) {
  soglia_ = soglia;
  scarica_ = std::move(scarica);
}

void Scrittore::forse_scarica() {
  // Reached only when a container closes, so a piece can exceed soglia by what was written since
  // the last close.
  if (!scarica_ || fuori_.size() <= soglia_) return;
  // After a failure scarica is not called again, but the text is still cleared, which keeps memory
  // bounded.
  if (ok_) ok_ = scarica_(fuori_);
  fuori_.clear();
}

bool Scrittore::concludi() {
  if (scarica_ && !fuori_.empty()) {
    if (ok_) ok_ = scarica_(fuori_);
    fuori_.clear();
  }
  return ok_;
}

void Scrittore::a_capo() {
  fuori_.push_back('\n');
  fuori_.append(elementi_.size() * 2, ' ');
}

void Scrittore::prima_di_valore() {
  // The value of a key follows on the same line; chiave() has already counted the member and
  // placed its comma.
  if (dopo_chiave_) {
    dopo_chiave_ = false;
    return;
  }
  if (elementi_.empty()) return;
  // The count is tested before it grows, so the first member gets no comma.
  if (elementi_.back()++ > 0) fuori_.push_back(',');
  if (stile_ == Stile::Indentato) a_capo();
}

void Scrittore::inizio_oggetto() {
  prima_di_valore();
  fuori_.push_back('{');
  elementi_.push_back(0);
}

void Scrittore::inizio_lista() {
  prima_di_valore();
  fuori_.push_back('[');
  elementi_.push_back(0);
}

void Scrittore::fine_oggetto() {
  uint32_t n = elementi_.back();
  // Popped before a_capo(), so that the closing bracket lines up with the line that opened the
  // container.
  elementi_.pop_back();
  if (n > 0 && stile_ == Stile::Indentato) a_capo();
  fuori_.push_back('}');
  forse_scarica();
}

void Scrittore::fine_lista() {
  uint32_t n = elementi_.back();
  elementi_.pop_back();
  if (n > 0 && stile_ == Stile::Indentato) a_capo();
  fuori_.push_back(']');
  forse_scarica();
}

void Scrittore::chiave(std::string_view k) {
  prima_di_valore();
  aggiungi_testo_json(fuori_, k);
  fuori_.append(stile_ == Stile::Indentato ? ": " : ":");
  dopo_chiave_ = true;
}

void Scrittore::testo(std::string_view s) {
  prima_di_valore();
  aggiungi_testo_json(fuori_, s);
}

void Scrittore::naturale(uint64_t n) {
  prima_di_valore();
  char buf[24];
  auto [fine, ec] = std::to_chars(buf, buf + sizeof buf, n);
  fuori_.append(buf, fine);
}

void Scrittore::intero(int64_t n) {
  prima_di_valore();
  char buf[24];
  auto [fine, ec] = std::to_chars(buf, buf + sizeof buf, n);
  fuori_.append(buf, fine);
}

void Scrittore::reale(double x) {
  prima_di_valore();
  fuori_.append(testo_reale(x));
}

void Scrittore::booleano(bool b) {
  prima_di_valore();
  fuori_.append(b ? "true" : "false");
}

void Scrittore::nullo() {
  prima_di_valore();
  fuori_.append("null");
}

}  // namespace motore::json
