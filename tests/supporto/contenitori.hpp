// Stored objects made the way the backup makes them, for tests that put
// them into a bucket by hand: a container of the bytes, with or without
// gzip, and the user metadata of a current copy.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/impronta.hpp"
#include "motore/r2/firma.hpp"

namespace prove {

// A container whose payload is carico as it is, with the gzip flag set or
// not (a flag that lies about the payload makes a damaged object).
inline std::string sigilla_grezzo(const motore::cifratura::Chiave& chiave, std::string_view carico, bool flag_gzip) {
  namespace c = motore::cifratura;
  c::ContenitoreNuovo nuovo = c::crea_contenitore(chiave, flag_gzip);
  std::string fuori(reinterpret_cast<const char*>(nuovo.intestazione.data()), nuovo.intestazione.size());
  std::string corpo(carico);
  (void)nuovo.cifratore.applica_flusso(corpo);
  nuovo.cifratore.aggiorna(corpo);
  c::Tag tag = std::move(nuovo.cifratore).chiudi();
  fuori += corpo;
  fuori.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return fuori;
}

// The container of dati under the key, gzip-compressed when compresso.
inline std::string sigilla(const motore::cifratura::Chiave& chiave, std::string_view dati, bool compresso) {
  if (compresso) return motore::cifratura::cifra_buffer(chiave, dati);
  return sigilla_grezzo(chiave, dati, false);
}

// The lower-case hex SHA-256 of the bytes.
inline std::string impronta(std::string_view dati) {
  motore::cifratura::Sha256 h;
  h.aggiungi(dati);
  return std::move(h).esadecimale();
}

// The metadata of a current copy: mtime and size, in this order.
inline motore::r2::Coppie metadati_copia(int64_t mtime_ms, uint64_t size) {
  return {{"mtime", std::to_string(mtime_ms)}, {"size", std::to_string(size)}};
}

// A fixed bucket key for tests.
inline motore::cifratura::Chiave chiave_prova(uint8_t seme = 7) {
  motore::cifratura::Chiave k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seme + 13 * i);
  return k;
}

}  // namespace prove
