/*
 * Turns a refused or failed exchange with the store into an ErroreR2, and an ErroreR2 into one
 * line of text. errore_da_risposta first repairs the body as UTF-8, then runs testo_tag_xml twice
 * on that one copy, so code, message and fallback all come from the same valid text. When
 * printing, stato alone picks the form.
 */
#include "motore/r2/errore.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "motore/testo.hpp"

namespace motore::r2 {

std::string ErroreR2::descrivi() const {
  if (stato == 0) return fmt::format("rete: {}", messaggio);
  return fmt::format("R2 {} {}: {}", stato, codice, messaggio);
}

std::string ErroreR2::in_testo() && { return descrivi(); }

ErroreR2 errore_rete(std::string messaggio) { return ErroreR2{"", std::move(messaggio), 0}; }

ErroreR2 errore_da_risposta(uint16_t stato, std::string_view corpo) {
  std::string testo = testo::utf8_con_sostituzione(corpo);
  ErroreR2 e;
  e.stato = stato;
  // The server's texts are quoted, never copied whole into ours.
  e.codice = testo::citazione(testo_tag_xml(testo, "Code").value_or(""));
  auto messaggio = testo_tag_xml(testo, "Message");
  // The fallback serves only when an element mark is missing; an empty Message element still
  // counts as found.
  e.messaggio = messaggio ? testo::citazione(*messaggio) : std::string(testo::primi_caratteri(testo, 200));
  return e;
}

std::optional<std::string> testo_tag_xml(std::string_view testo, std::string_view nome) {
  std::string apertura = fmt::format("<{}>", nome);
  std::string chiusura = fmt::format("</{}>", nome);
  std::size_t inizio = testo.find(apertura);
  if (inizio == std::string_view::npos) return std::nullopt;
  inizio += apertura.size();
  // Searching from the end of the opening mark keeps fine >= inizio, so an earlier stray closing
  // mark cannot make the length below wrap.
  std::size_t fine = testo.find(chiusura, inizio);
  if (fine == std::string_view::npos) return std::nullopt;

  static constexpr std::array<std::pair<std::string_view, char>, 4> RIFERIMENTI{
      {{"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}}};
  std::string_view dentro = testo.substr(inizio, fine - inizio);
  std::string fuori;
  fuori.reserve(dentro.size());
  for (std::size_t i = 0; i < dentro.size();) {
    bool sostituito = false;
    if (dentro[i] == '&') {
      for (const auto& [rif, carattere] : RIFERIMENTI) {
        // substr stops at the end of the text, so a cut reference such as a final "&am" just
        // compares unequal and is copied as it is.
        if (dentro.substr(i, rif.size()) == rif) {
          fuori.push_back(carattere);
          i += rif.size();
          sostituito = true;
          break;
        }
      }
    }
    if (!sostituito) fuori.push_back(dentro[i++]);
  }
  return fuori;
}

}  // namespace motore::r2
