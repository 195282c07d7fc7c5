// Foreign JSON documents: texts that other programs write and that the
// system edits or picks values from (agents' settings files, the payload a
// coding agent hands to the hook entry).
//
// Such a text is first checked whole by our strict reader, so that it meets
// the same grammar as every other JSON the system reads (no byte-order mark,
// valid UTF-8, nesting at most 128 deep, nothing after the value but white
// space) and its faults read like every other JSON error; only then is it
// read into nlohmann's DOM, which is what the caller edits or walks. The
// depth bound also keeps the DOM's own recursion shallow.
//
// Threading: no shared state; any thread may call it.

#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "motore/esito.hpp"
#include "motore/json/lettore.hpp"

namespace motore::json {

// The document of a whole text as a DOM of type J (nlohmann::json, or
// ordered_json to keep the members' order), or the reader's error text
// (" at line L column C" included).
template <class J>
Esito<J> leggi_estraneo(std::string_view testo) {
  try {
    Lettore l(testo);
    l.salta_valore();
    l.fine();
  } catch (const ErroreLettura& e) {
    return fallimento(e.testo());
  }
  try {
    return J::parse(testo);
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
