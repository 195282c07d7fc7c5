// The reading of one ListObjectsV2 page, apart from the requests that fetch
// it (ClientR2::elenca_oggetti). Pure functions, safe from any thread.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motore/esito.hpp"
#include "motore/r2/errore.hpp"

namespace motore::r2 {

struct PaginaElenco {
  std::vector<std::pair<std::string, uint64_t>> oggetti;  // (key, size) in document order
  bool troncata = false;                                   // IsTruncated was exactly "true"
  std::optional<std::string> prossimo;                     // NextContinuationToken
};

// Reads a page: Key, Size, IsTruncated and NextContinuationToken texts,
// each taken from the text right after its start tag (a text after a nested
// end tag is not its value), a pair added at each </Contents> that follows a
// Key. Texts are decoded as XML 1.0 does; a text with any other or a
// malformed reference counts as empty. Failure (not well-formed XML): codice
// "xml", the reader's text, stato 0.
Esito<PaginaElenco, ErroreR2> leggi_pagina_elenco(std::string_view xml);

// A Size text as an unsigned 64-bit number: digits only, one leading "+"
// allowed; anything else (blanks, signs, other characters, too large) is 0.
uint64_t leggi_dimensione(std::string_view testo);

// Decodes the five predefined entities and the character references of XML
// 1.0; nothing for any other or a malformed reference.
std::optional<std::string> decodifica_testo_xml(std::string_view grezzo);

}  // namespace motore::r2
