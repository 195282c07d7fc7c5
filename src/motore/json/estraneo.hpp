// Foreign JSON documents: texts that other programs write and that the
// system edits or picks values from (agents' settings files, the payload a
// coding agent hands to the hook entry).
//
// Such a text is read by our strict reader, so that it meets the same
// grammar as every other JSON the system reads (no byte-order mark, valid
// UTF-8, nesting at most 128 deep, nothing after the value but white space)
// and its faults read like every other JSON error, into nlohmann's DOM,
// which is what the caller edits or walks. The depth bound also keeps the
// DOM's own recursion shallow.
//
// Threading: no shared state; any thread may call it.

#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "motore/esito.hpp"
#include "motore/json/lettore.hpp"

namespace motore::json {

namespace dettaglio {

// The value that begins with event e, read on from l, as a DOM of type J.
// One pass, linear in the text: members are appended straight to an ordered
// object's vector (its own insertion looks every key up from the start,
// which made a large settings file quadratic). A key met again keeps its
// first place and takes the last value, as nlohmann's own parser does. The
// reader bounds the depth, hence the recursion.
template <class J>
J costruisci(Lettore& l, Evento e) {
  switch (e) {
    case Evento::InizioOggetto: {
      J oggetto = J::object();
      auto& membri = oggetto.template get_ref<typename J::object_t&>();
      using Membri = typename J::object_t;
      constexpr bool ordinato = requires { typename Membri::Container; };  // nlohmann::ordered_map
      std::unordered_map<std::string, std::size_t> posti;
      while (l.prossimo() != Evento::FineOggetto) {
        std::string chiave = std::move(l.testo());
        J valore = costruisci<J>(l, l.prossimo());
        if constexpr (ordinato) {
          auto [posto, nuovo] = posti.try_emplace(chiave, membri.size());
          if (nuovo) {
            membri.Membri::Container::emplace_back(std::move(chiave), std::move(valore));
          } else {
            membri.Membri::Container::operator[](posto->second).second = std::move(valore);
          }
        } else {
          membri.insert_or_assign(std::move(chiave), std::move(valore));
        }
      }
      return oggetto;
    }
    case Evento::InizioLista: {
      J lista = J::array();
      for (Evento x = l.prossimo(); x != Evento::FineLista; x = l.prossimo()) {
        lista.push_back(costruisci<J>(l, x));
      }
      return lista;
    }
    case Evento::Testo:
      return J(std::move(l.testo()));
    case Evento::Numero:
      switch (l.tipo_numero()) {
        case TipoNumero::Naturale:
          return J(l.naturale());
        case TipoNumero::Negativo:
          return J(l.negativo());
        case TipoNumero::Reale:
          // nlohmann's own conversion, whatever the locale of the process.
          return J::parse(l.numero());
      }
      break;
    case Evento::Vero:
      return J(true);
    case Evento::Falso:
      return J(false);
    case Evento::Nullo:
      return J(nullptr);
    default:
      break;
  }
  l.errore_al_byte("expected value");
}

}  // namespace dettaglio

// The document of a whole text as a DOM of type J (nlohmann::json, or
// ordered_json to keep the members' order), or the reader's error text
// (" at line L column C" included). The DOM is what nlohmann's own parser
// would build from the same text.
template <class J>
Esito<J> leggi_estraneo(std::string_view testo) {
  try {
    Lettore l(testo);
    J radice = dettaglio::costruisci<J>(l, l.prossimo());
    l.fine();
    return radice;
  } catch (const ErroreLettura& e) {
    return fallimento(e.testo());
  } catch (const std::exception& e) {
    return fallimento(std::string(e.what()));
  }
}

// The member of an object, or nullptr when the value is not an object or has
// no such member.
template <class J>
const J* membro(const J& oggetto, const char* nome) {
  if (!oggetto.is_object()) return nullptr;
  auto it = oggetto.find(nome);
  return it == oggetto.end() ? nullptr : &*it;
}

// The text of a string member, or nullptr when there is no such member or
// it is not a string.
template <class J>
const std::string* testo_membro(const J& oggetto, const char* nome) {
  const J* m = membro(oggetto, nome);
  return m != nullptr && m->is_string() ? &m->template get_ref<const std::string&>() : nullptr;
}

}  // namespace motore::json
