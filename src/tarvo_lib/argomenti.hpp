// The arguments of a page command: read one by one from the page's JSON
// object, each by its key, with the strictness and the English texts of a
// webview framework's command bridge.
//
// A command's arguments are a plain struct described in table order:
//
//   struct ArgPausa { bool attiva = false; };
//   template <class V> void descrivi_argomenti(V& v, ArgPausa& a) { v("attiva", a.attiva); }
//
// Rules, the first failing argument in that order deciding the answer:
//   - a key missing: a std::optional argument is none; any other is the
//     error "invalid args `{key}` for command `{name}`: command {name}
//     missing required key {key}";
//   - a key given: its value is read by the record binder's rules for the
//     field's type (strict kinds and widths, null only for std::optional, a
//     record such as Config whole, its own missing fields taking their
//     defaults); a failure is "invalid args `{key}` for command `{name}`:
//     {reader's text}" (no line and column);
//   - keys the command does not read are skipped; a key given twice counts
//     with its last value; arguments that are no JSON object count as an
//     object with no key, text that is no JSON at all fails the first
//     argument with the reader's text;
//   - a secret argument (v.segreto) is read with quotations off: no error
//     text ever holds any part of its value.
// A command without arguments never looks at the text. Pure functions,
// safe from any thread.

#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motore/esito.hpp"
#include "motore/json/record.hpp"

namespace tarvo_lib {

// "invalid args `{chiave}` for command `{comando}`: {messaggio}".
std::string errore_argomento(std::string_view chiave, std::string_view comando, std::string_view messaggio);
// "command {comando} missing required key {chiave}".
std::string chiave_mancante(std::string_view comando, std::string_view chiave);

namespace dettaglio {

template <class T>
struct e_opzionale : std::false_type {};
template <class T>
struct e_opzionale<std::optional<T>> : std::true_type {};

class LettoreArgomenti {
 public:
  LettoreArgomenti(std::string_view comando, std::string_view testo) : comando_(comando), testo_(testo) {}

  template <class T>
  void operator()(std::string_view chiave, T& campo) {
    leggi(chiave, campo, true);
  }
  template <class T>
  void segreto(std::string_view chiave, T& campo) {
    leggi(chiave, campo, false);
  }

  const std::optional<std::string>& errore() const { return errore_; }

 private:
  template <class T>
  void leggi(std::string_view chiave, T& campo, bool citazioni) {
    if (errore_) return;
    const motore::json::MembroGrezzo* membro = trova(chiave);
    if (errore_) return;
    if (membro == nullptr) {
      if constexpr (!e_opzionale<T>::value)
        errore_ = errore_argomento(chiave, comando_, chiave_mancante(comando_, chiave));
      return;
    }
    motore::Esito<T> letto = motore::json::leggi_testo<T>(
        membro->valore, motore::json::OpzioniLettura{.posizioni = false, .citazioni = citazioni});
    if (!letto) {
      errore_ = errore_argomento(chiave, comando_, letto.errore());
      return;
    }
    campo = std::move(letto).valore();
  }

  // The member of that key, its last one; nullptr when missing. The text
  // is split into members at the first argument read; when it is no JSON,
  // errore_ is set for that argument.
  const motore::json::MembroGrezzo* trova(std::string_view chiave);

  std::string_view comando_;
  std::string_view testo_;
  bool letti_ = false;
  std::vector<motore::json::MembroGrezzo> membri_;
  std::optional<std::string> errore_;
};

}  // namespace dettaglio

// The arguments of the command nome, read from the page's JSON text as the
// header says; on failure the framework's error text.
template <class A>
motore::Esito<A> leggi_argomenti(std::string_view nome, std::string_view testo) {
  A argomenti{};
  dettaglio::LettoreArgomenti lettore(nome, testo);
  descrivi_argomenti(lettore, argomenti);
  if (lettore.errore()) return motore::fallimento(*lettore.errore());
  return argomenti;
}

}  // namespace tarvo_lib
