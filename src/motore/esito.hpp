// Esito: the result of an operation that can fail, a value or an error.
//
// Failures travel as values through the engine: a function that can fail
// returns Esito<T> (a T, or an Italian text for the user) or Esito<T, E>
// with an error record of its own. No exception crosses a module's public
// functions. Esito is a plain value type; it is as thread-safe as T and E.

#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace motore {

// Wraps an error so that it converts to any Esito with that error type:
//   return fallimento("chiave troppo corta");
template <class E>
struct Fallimento {
  E errore;
};

inline Fallimento<std::string> fallimento(std::string testo) { return {std::move(testo)}; }
inline Fallimento<std::string> fallimento(const char* testo) { return {std::string(testo)}; }
template <class E>
  requires(!std::is_convertible_v<E, std::string_view>)
Fallimento<E> fallimento(E errore) {
  return {std::move(errore)};
}

template <class T, class E = std::string>
class [[nodiscard]] Esito {
 public:
  Esito(T valore) : stato_(std::in_place_index<0>, std::move(valore)) {}  // NOLINT: implicit by design
  template <class F>
    requires std::is_constructible_v<E, F>
  Esito(Fallimento<F> f) : stato_(std::in_place_index<1>, std::move(f.errore)) {}  // NOLINT

  bool ok() const { return stato_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& valore() & { return std::get<0>(stato_); }
  const T& valore() const& { return std::get<0>(stato_); }
  T&& valore() && { return std::get<0>(std::move(stato_)); }
  T* operator->() { return &valore(); }
  const T* operator->() const { return &valore(); }
  T& operator*() & { return valore(); }
  const T& operator*() const& { return valore(); }

  // REQUIRES: !ok().
  E& errore() & { return std::get<1>(stato_); }
  const E& errore() const& { return std::get<1>(stato_); }
  E&& errore() && { return std::get<1>(std::move(stato_)); }

 private:
  std::variant<T, E> stato_;
};

template <class E>
class [[nodiscard]] Esito<void, E> {
 public:
  Esito() = default;
  template <class F>
    requires std::is_constructible_v<E, F>
  Esito(Fallimento<F> f) : errore_(std::move(f.errore)), fallito_(true) {}  // NOLINT

  bool ok() const { return !fallito_; }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  E& errore() & { return errore_; }
  const E& errore() const& { return errore_; }
  E&& errore() && { return std::move(errore_); }

 private:
  E errore_{};
  bool fallito_ = false;
};

// A broken internal invariant: writes the message to standard error and
// aborts. No code recovers from it.
[[noreturn]] void programma_rotto(std::string_view messaggio);

}  // namespace motore
