// The reading of one ListObjectsV2 page, apart from the requests that fetch
// it (ClientR2::elenca_oggetti, which asks for URL-encoded keys, so that a
// key holding a character XML 1.0 cannot carry still arrives). Pure
// functions, safe from any thread.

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

// Reads a page: Key, Size, IsTruncated, NextContinuationToken and
// EncodingType texts, each taken from the text right after its start tag (a
// text after a nested end tag is not its value), a pair added at each
// </Contents>, with the Key read last. Texts are decoded as
// decodifica_testo_xml does; a Size, IsTruncated or token text with any
// other or a malformed reference counts as empty. When the page says
// EncodingType "url" (anywhere in it), the keys are URL-encoded as S3 does
// it (the token is not: S3 leaves it as it is) and are decoded with
// decodifica_url. Failures, stato 0: not well-formed XML (codice "xml", the
// reader's text); a key that cannot be read, whose text does not decode,
// or decodes to an empty text or to no valid UTF-8 (codice "Key",
// "chiave illeggibile nell'elenco: " and the quoted raw text); a Contents
// with no Key before it (codice "Key", "oggetto senza chiave nell'elenco").
Esito<PaginaElenco, ErroreR2> leggi_pagina_elenco(std::string_view xml);

uint64_t leggi_dimensione(std::string_view testo);

// Decodes the five predefined entities and the character references of XML;
// nothing for any other or a malformed reference. A character reference
// may name any character XML 1.1 allows (U+0001 to U+10FFFF, no surrogate,
// U+FFFE or U+FFFF): radosgw writes the control characters of a key so in
// its continuation token, which must go back to it unchanged.
std::optional<std::string> decodifica_testo_xml(std::string_view grezzo);

// The text of a value that S3 URL-encoded (encoding-type=url): "%" and two
// hexadecimal digits (either case) give that byte, "+" gives a blank,
// anything else stands for itself. Nothing for a "%" not followed by two
// hexadecimal digits. The result is bytes, not checked as UTF-8.
std::optional<std::string> decodifica_url(std::string_view codificato);

}  // namespace motore::r2
