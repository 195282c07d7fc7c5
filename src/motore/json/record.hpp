// Record binder: reads and writes plain structs as JSON by one description.
//
// A record type R describes its fields, in declared order, with a function
// found by argument-dependent lookup:
//
//   template <class V> void descrivi(V& v, Sorgente& s) {
//     v.record("Sorgente");
//     v.campo("nome", s.nome, json::richiesto);
//     v.campo("soloFile", s.soloFile);      // std::optional: may be absent
//     v.campo("attiva", s.attiva);          // default: the member's initializer
//   }
//
// Reading rules, the same for every record:
// - the normal form is an object; keys are matched byte for byte, in any
//   order; a key the record does not have is skipped (it must still be
//   well-formed JSON); a key of the record given twice is an error
//   "duplicate field `k`"; when the object ends, the first required field
//   missing in field order is an error "missing field `k`"; other missing
//   fields keep their defaults;
// - an array in place of the object gives the fields by position; elements
//   missing at the end keep their defaults, unless one of them is required:
//   "invalid length N, expected struct R with M elements"; more elements than
//   fields are an error too;
// - types are strict: integers must be written without fraction or exponent
//   and fit their width, null is accepted only by std::optional fields;
// - maps (std::map<std::string, T>) keep the last value of a repeated key.
// Writing puts the fields in declared order and leaves out an absent
// optional field (or writes null for it, when it is marked
// json::nullo_se_assente); maps are written in byte order of their keys.
//
// Every reader error text ends with " at line L column C" unless positions
// are turned off (page arguments). Thread-compatible: no shared state.

#pragma once

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "motore/esito.hpp"
#include "motore/json/lettore.hpp"
#include "motore/json/scrittore.hpp"

namespace motore::json {

// Facoltativo: may be missing on reading (the default); a std::optional
// field that is absent is left out on writing. Richiesto: must be given.
// NulloSeAssente: like Facoltativo on reading, but an absent std::optional
// is written as null (for readers that expect every key).
enum class Presenza : uint8_t { Facoltativo, Richiesto, NulloSeAssente };
inline constexpr Presenza richiesto = Presenza::Richiesto;
inline constexpr Presenza nullo_se_assente = Presenza::NulloSeAssente;

// The name and the number of fields of a record.
struct InfoRecord {
  std::string_view nome;
  unsigned campi = 0;
  void record(std::string_view n) { nome = n; }
  template <class F>
  void campo(std::string_view, F&, Presenza = Presenza::Facoltativo) {
    ++campi;
  }
};

template <class T>
concept Record = requires(T& r, InfoRecord& v) { descrivi(v, r); };

template <Record T>
InfoRecord info_record(T& r) {
  InfoRecord info;
  descrivi(info, r);
  return info;
}

// ---- reading ---------------------------------------------------------------

void leggi(Lettore& l, std::string& v);
void leggi(Lettore& l, bool& v);
void leggi(Lettore& l, uint64_t& v);
void leggi(Lettore& l, uint32_t& v);
void leggi(Lettore& l, int64_t& v);
void leggi(Lettore& l, double& v);

template <class T>
void leggi(Lettore& l, std::optional<T>& v);
template <class T>
void leggi(Lettore& l, std::vector<T>& v);
template <class T>
void leggi(Lettore& l, std::map<std::string, T>& v);
template <Record T>
void leggi(Lettore& l, T& r);

[[noreturn]] void tipo_errato(Lettore& l, Evento e, std::string_view atteso);

template <class T>
void leggi(Lettore& l, std::optional<T>& v) {
  if (l.guarda() == Evento::Nullo) {
    l.prossimo();
    v.reset();
    return;
  }
  v.emplace();
  leggi(l, *v);
}

template <class T>
void leggi(Lettore& l, std::vector<T>& v) {
  Evento e = l.prossimo();
  if (e != Evento::InizioLista) tipo_errato(l, e, "a sequence");
  v.clear();
  while (l.guarda() != Evento::FineLista) {
    v.emplace_back();
    leggi(l, v.back());
  }
  l.prossimo();
}

template <class T>
void leggi(Lettore& l, std::map<std::string, T>& v) {
  Evento e = l.prossimo();
  if (e != Evento::InizioOggetto) tipo_errato(l, e, "a map");
  v.clear();
  while (l.prossimo() != Evento::FineOggetto) {
    std::size_t prima = v.size();
    // Keys usually come in order, so the end is the right hint.
    auto it = v.try_emplace(v.end(), std::move(l.testo()));
    if (v.size() == prima) it->second = T{};  // a repeated key: the last one wins
    leggi(l, it->second);
  }
}

namespace dettaglio {

// Object form: reads the field named by the key just read, if any.
struct Cerca {
  Lettore& l;
  std::string_view chiave;
  uint64_t& visti;  // bit i: field i was given
  unsigned i = 0;
  bool trovato = false;
  void record(std::string_view) {}
  template <class F>
  void campo(std::string_view nome, F& f, Presenza = Presenza::Facoltativo) {
    if (!trovato && nome == chiave) {
      trovato = true;
      if ((visti >> i) & 1) l.errore(fmt::format("duplicate field `{}`", nome));
      visti |= uint64_t{1} << i;
      leggi(l, f);
    }
    ++i;
  }
};

// Object form: the first required field not given, in field order.
struct Mancanti {
  Lettore& l;
  uint64_t visti;
  unsigned i = 0;
  void record(std::string_view) {}
  template <class F>
  void campo(std::string_view nome, F&, Presenza p = Presenza::Facoltativo) {
    if (p == Presenza::Richiesto && !((visti >> i) & 1)) l.errore(fmt::format("missing field `{}`", nome));
    ++i;
  }
};

// Array form: the fields by position until the list ends.
struct Posizioni {
  Lettore& l;
  unsigned letti = 0;
  bool finiti = false;
  bool manca_richiesto = false;
  void record(std::string_view) {}
  template <class F>
  void campo(std::string_view, F& f, Presenza p = Presenza::Facoltativo) {
    if (!finiti && l.guarda() == Evento::FineLista) finiti = true;
    if (!finiti) {
      leggi(l, f);
      ++letti;
    } else if (p == Presenza::Richiesto) {
      manca_richiesto = true;
    }
  }
};

template <Record T>
void leggi_oggetto(Lettore& l, T& r) {
  uint64_t visti = 0;
  while (l.prossimo() != Evento::FineOggetto) {
    Cerca cerca{l, l.testo(), visti};
    descrivi(cerca, r);
    if (!cerca.trovato) l.salta_valore();
  }
  Mancanti mancanti{l, visti};
  descrivi(mancanti, r);
}

template <Record T>
void leggi_posizionale(Lettore& l, T& r) {
  Posizioni pos{l};
  descrivi(pos, r);
  unsigned elementi = pos.letti;
  while (l.guarda() != Evento::FineLista) {
    l.salta_valore();
    ++elementi;
  }
  l.prossimo();
  if (pos.manca_richiesto || elementi > pos.letti) {
    InfoRecord info = info_record(r);
    l.errore(fmt::format("invalid length {}, expected struct {} with {} elements", elementi, info.nome, info.campi));
  }
}

}  // namespace dettaglio

template <Record T>
void leggi(Lettore& l, T& r) {
  Evento e = l.prossimo();
  if (e == Evento::InizioOggetto) {
    dettaglio::leggi_oggetto(l, r);
  } else if (e == Evento::InizioLista) {
    dettaglio::leggi_posizionale(l, r);
  } else {
    tipo_errato(l, e, fmt::format("struct {}", info_record(r).nome));
  }
}

struct OpzioniLettura {
  bool posizioni = true;  // " at line L column C" on every error
  bool citazioni = true;  // string values quoted in type errors (off for secrets)
};

// Reads one value of type T from the whole text: nothing but JSON white space
// may stand around it. On failure, the reader's error text; nothing of a
// faulty text is returned.
template <class T>
Esito<T> leggi_testo(std::string_view testo, OpzioniLettura opzioni = {}) {
  try {
    Lettore l(testo);
    l.imposta_posizioni(opzioni.posizioni);
    l.imposta_citazioni(opzioni.citazioni);
    T valore{};
    leggi(l, valore);
    l.fine();
    return valore;
  } catch (const ErroreLettura& e) {
    return fallimento(e.testo());
  }
}

// One member of an object as written: its key and its value's text, from
// right after the colon (JSON white space before the value included) to the
// value's last byte.
struct MembroGrezzo {
  std::string chiave;
  std::string_view valore;  // a slice of the text read
};

// The members of the object that the whole text holds, in text order, a
// repeated key given each time, so that a caller can read each value by its
// own rules (leggi_testo on valore). The whole text is checked: a text that
// is not JSON gives the reader's error; a JSON value that is no object gives
// no member.
Esito<std::vector<MembroGrezzo>> membri_grezzi(std::string_view testo, OpzioniLettura opzioni = {});

// The same for a stream read in bounded pieces.
template <class T>
Esito<T> leggi_fonte(Fonte& fonte) {
  try {
    Lettore l(fonte);
    T valore{};
    leggi(l, valore);
    l.fine();
    return valore;
  } catch (const ErroreLettura& e) {
    return fallimento(e.testo());
  }
}

// ---- writing ---------------------------------------------------------------

inline void scrivi(Scrittore& w, const std::string& v) { w.testo(v); }
inline void scrivi(Scrittore& w, bool v) { w.booleano(v); }
inline void scrivi(Scrittore& w, uint64_t v) { w.naturale(v); }
inline void scrivi(Scrittore& w, uint32_t v) { w.naturale(v); }
inline void scrivi(Scrittore& w, int64_t v) { w.intero(v); }
inline void scrivi(Scrittore& w, double v) { w.reale(v); }

template <class T>
void scrivi(Scrittore& w, const std::optional<T>& v);
template <class T>
void scrivi(Scrittore& w, const std::vector<T>& v);
template <class T>
void scrivi(Scrittore& w, const std::map<std::string, T>& v);
template <Record T>
void scrivi(Scrittore& w, const T& r);

template <class T>
void scrivi(Scrittore& w, const std::optional<T>& v) {
  if (v) {
    scrivi(w, *v);
  } else {
    w.nullo();
  }
}

template <class T>
void scrivi(Scrittore& w, const std::vector<T>& v) {
  w.inizio_lista();
  for (const T& x : v) scrivi(w, x);
  w.fine_lista();
}

template <class T>
void scrivi(Scrittore& w, const std::map<std::string, T>& v) {
  w.inizio_oggetto();
  for (const auto& [k, x] : v) {
    w.chiave(k);
    scrivi(w, x);
  }
  w.fine_oggetto();
}

namespace dettaglio {
template <class T>
struct e_facoltativo : std::false_type {};
template <class T>
struct e_facoltativo<std::optional<T>> : std::true_type {};
}  // namespace dettaglio

namespace dettaglio {
struct ScriviCampi {
  Scrittore& w;
  void record(std::string_view) {}
  template <class F>
  void campo(std::string_view nome, F& f, Presenza p = Presenza::Facoltativo) {
    if constexpr (e_facoltativo<std::remove_const_t<F>>::value) {
      if (!f && p != Presenza::NulloSeAssente) return;
    }
    w.chiave(nome);
    scrivi(w, f);
  }
};
}  // namespace dettaglio

// Writes the fields of r as members of the object the caller has opened.
template <Record T>
void scrivi_campi(Scrittore& w, const T& r) {
  dettaglio::ScriviCampi campi{w};
  // The description takes a mutable record; this visitor only reads it.
  descrivi(campi, const_cast<T&>(r));
}

template <Record T>
void scrivi(Scrittore& w, const T& r) {
  w.inizio_oggetto();
  scrivi_campi(w, r);
  w.fine_oggetto();
}

template <class T>
std::string scrivi_testo(const T& v, Stile stile = Stile::Compatto) {
  std::string fuori;
  Scrittore w(fuori, stile);
  scrivi(w, v);
  return fuori;
}

}  // namespace motore::json
