// Secrets in memory: buffers wiped when they are dropped.
//
// The secret access key, the bucket keys (raw and in Base64), the keys the
// data protection derives and the passphrase must not stay behind in freed
// memory, where a core dump, a swap page or a later bug could show them.
// Segreto<T> is a T (std::string, std::array of bytes) that overwrites its
// whole buffer with zeros (OPENSSL_cleanse, which the compiler cannot leave
// out) when it is destroyed, assigned over or moved from; since it is a T,
// it goes wherever a T is taken, and records that hold one read and write
// through the JSON binder unchanged.
//
// What it does not cover: a copy made into a plain T (the copy is the
// caller's to wipe), and the old buffer a std::string frees when it grows
// through its own methods (append, +=): reserve first where a secret is
// built piece by piece.
//
// Threading: a Segreto is used like the T it is; cancella_memoria may run on
// any thread.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace motore {

// Overwrites n bytes at p with zeros, in a way the compiler keeps.
void cancella_memoria(void* p, std::size_t n) noexcept;

namespace dettaglio {

// The whole buffer of a string, its spare capacity too; it is left empty.
template <class C, class Tr, class A>
void cancella(std::basic_string<C, Tr, A>& s) noexcept {
  // Resizing within the capacity never reallocates; it makes the spare
  // bytes part of the string, so that they may be written.
  s.resize(s.capacity());
  cancella_memoria(s.data(), s.size() * sizeof(C));
  s.clear();
}

template <class E, std::size_t N>
void cancella(std::array<E, N>& a) noexcept {
  cancella_memoria(a.data(), sizeof(E) * N);
}

// Tests only: called on this thread after each wipe with the bytes just
// wiped, before they are released. nullptr (the default) turns it off.
using OsservatoreCancellazioni = void (*)(const void* p, std::size_t n);
void osserva_cancellazioni(OsservatoreCancellazioni o) noexcept;

}  // namespace dettaglio

template <class T>
class Segreto : public T {
 public:
  using T::T;
  Segreto() = default;
  Segreto(const T& v) : T(v) {}  // implicit, like the T it is
  Segreto(T&& v) noexcept : T(std::move(v)) { dettaglio::cancella(v); }
  Segreto(const Segreto& o) : T(o) {}
  Segreto(Segreto&& o) noexcept : T(std::move(static_cast<T&>(o))) { dettaglio::cancella(static_cast<T&>(o)); }

  Segreto& operator=(const Segreto& o) {
    if (this != &o) {
      cancella();
      T::operator=(o);
    }
    return *this;
  }
  Segreto& operator=(Segreto&& o) noexcept {
    if (this != &o) {
      cancella();
      T::operator=(std::move(static_cast<T&>(o)));
      dettaglio::cancella(static_cast<T&>(o));
    }
    return *this;
  }

  ~Segreto() { cancella(); }

  // Wipes the buffer now (a string is left empty, an array all zeros).
  void cancella() noexcept { dettaglio::cancella(static_cast<T&>(*this)); }
};

// A text that holds a secret.
using TestoSegreto = Segreto<std::string>;

// Bytes that hold a secret key.
template <std::size_t N>
using ByteSegreti = Segreto<std::array<uint8_t, N>>;

}  // namespace motore
