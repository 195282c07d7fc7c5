// The object store's error record and the reading of its small XML answers.
// Plain values and pure functions, safe from any thread.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace motore::r2 {

// An object-store failure: an answer with an HTTP status outside 200-299, or
// no answer at all (stato 0), or a failure a caller met after a successful
// answer (stato 0 too: a body that could not be read, bad XML, a missing
// element).
struct ErroreR2 {
  std::string codice;     // the service's error code ("" when none)
  std::string messaggio;  // the service's message, or the HTTP client's text
  uint16_t stato = 0;     // the HTTP status; 0 when no answer came

  // "R2 {stato} {codice}: {messaggio}", or "rete: {messaggio}" for stato 0.
  std::string descrivi() const;
  // The same text, taking the error over.
  std::string in_testo() &&;
};

// A failure without an answer (stato 0, no code).
ErroreR2 errore_rete(std::string messaggio);

// The error of an answer whose status is not 2xx: codice and messaggio from
// the first "Code" and "Message" elements of the body (read as UTF-8, bad
// sequences replaced), each cut as testo::citazione cuts a quotation, the
// message falling back to the body's first 200 characters.
ErroreR2 errore_da_risposta(uint16_t stato, std::string_view corpo);

// The text between the first "<nome>" and the next "</nome>" after it, with
// &quot; &amp; &lt; &gt; decoded in one left-to-right pass (so "&amp;lt;"
// gives "&lt;"; any other "&..." stays as it is). A plain text search, not
// an XML parse: nothing when either mark is missing.
std::optional<std::string> testo_tag_xml(std::string_view testo, std::string_view nome);

}  // namespace motore::r2
