/*
 * Carries out the object store operations as signed requests: upload, copy, download, header
 * lookup, delete and multipart upload. Small pure functions work out time limits, byte ranges and
 * XML bodies, and the ClientR2 methods combine them with the request calls and hand failures back
 * as ErroreR2. A copy takes one request when the size allows it. Otherwise it becomes a multipart
 * upload that must run in order: start, one request for each range, completion with the collected
 * tags, and cancellation if a step after the start fails.
 */
#include "motore/r2/operazioni.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "motore/aritmetica.hpp"
#include "motore/r2/client.hpp"
#include "motore/testo.hpp"

namespace motore::r2 {

namespace {

// Seconds allowed to one request, not to an operation: a copy in parts gets 600 anew for each
// part.
constexpr uint64_t SECONDI_COPIA = 600;
constexpr uint64_t SECONDI_BREVI = 60;
constexpr uint64_t SECONDI_COMPLETAMENTO = 300;
// The small XML answers of success are read for their start only (an
// <Error> document, an UploadId).
constexpr std::size_t RISPOSTA_BREVE_MASSIMA = 64 * 1024;
// The store's limits on the parts of one multipart upload.
constexpr uint64_t PARTI_MASSIME = 10000;
// 5 GiB, or 5,368,709,120 bytes. The shift needs the 64-bit operand, since the result does not fit
// in 32 bits.
constexpr uint64_t PARTE_COPIA_MASSIMA = uint64_t{5} << 30;
constexpr std::string_view PREFISSO_METADATI = "x-amz-meta-";

// Metadata names arrive without the store's prefix and get it here, so a caller that already holds
// prefixed names must strip them first, as copia_oggetto does.
Coppie intestazioni_caricamento(const Coppie& metadati) {
  Coppie h;
  h.reserve(metadati.size() + 1);
  h.emplace_back("content-type", "application/octet-stream");
  for (const auto& [nome, valore] : metadati) h.emplace_back("x-amz-meta-" + nome, valore);
  return h;
}

// Accepts tabs and printable ASCII. An empty value passes too.
bool etag_leggibile(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The start of a small answer as UTF-8 text.
Esito<std::string, ErroreR2> testo_breve(Risposta& r) {
  auto corpo = r.leggi_inizio(RISPOSTA_BREVE_MASSIMA);
  if (!corpo) return corpo;
  return testo::utf8_con_sostituzione(corpo.valore());
}

// The value of a header among the pairs (names in lower case), or nothing.
std::optional<std::string_view> valore_di(const Coppie& intestazioni, std::string_view nome) {
  // Names are compared exactly and the first match wins. The view points into the pairs, which
  // must outlive it.
  for (const auto& [n, v] : intestazioni) {
    if (n == nome) return std::string_view(v);
  }
  return std::nullopt;
}

// A decimal number with nothing else around it.
std::optional<uint64_t> numero(std::string_view testo) {
  uint64_t n = 0;
  auto [fine, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), n);
  // Parsing stops at the first non-digit, so "12 " fails because the end was not reached. Signs,
  // empty text and values above 64 bits give nothing as well.
  if (testo.empty() || errore != std::errc() || fine != testo.data() + testo.size()) return std::nullopt;
  return n;
}

// A 200 answer can still carry an <Error> document (the store failed after
// it began answering): read the start of the body and turn such a document
// into the error it describes. A body that cannot be read is not an answer
// of success either.
Esito<void, ErroreR2> controlla_corpo_200(Risposta& r) {
  auto corpo = testo_breve(r);
  if (!corpo) return fallimento(std::move(corpo).errore());
  // Only an error document counts against the answer: an empty body or other XML is a success.
  if (e_documento_errore(corpo.valore())) return fallimento(errore_da_risposta(r.stato(), corpo.valore()));
  return {};
}

}  // namespace

// The division rounds down, so only full parts add time: a body one byte short of DIMENSIONE_PARTE
// gets 180 s, an exact part 240 s, two and a half parts 300 s.
uint64_t secondi_per_corpo(uint64_t byte) { return 180 + 60 * (byte / DIMENSIONE_PARTE); }

// The rate must not be zero. The quotient rounds down: 2,500 bytes at 1,000 a second add 2 s to
// the base.
uint64_t secondi_per_scaricamento(uint64_t byte, TempoScaricamento tempo) {
  return aritmetica::somma(tempo.secondi_base, byte / tempo.byte_al_secondo);
}

bool parti_conformi(std::span<const uint64_t> dimensioni) {
  if (dimensioni.empty()) return false;
  // Stops before the last part, the one that may be shorter.
  for (std::size_t i = 0; i + 1 < dimensioni.size(); ++i) {
    if (dimensioni[i] != DIMENSIONE_PARTE) return false;
  }
  uint64_t ultima = dimensioni.back();
  // A last part of zero bytes is accepted only when it stands alone, which is how an empty object
  // looks.
  return ultima <= DIMENSIONE_PARTE && (ultima > 0 || dimensioni.size() == 1);
}

// Ranges are inclusive at both ends, as the range header wants them: 10 bytes in parts of 4 give
// 0-3, 4-7 and 8-9. Size zero gives no ranges.
std::vector<std::pair<uint64_t, uint64_t>> intervalli_copia(uint64_t dimensione, uint64_t parte) {
  // Raises the part to the size divided by 10,000, rounded up, to hold the count within the limit:
  // 25,000 bytes with a part of 1 become parts of 3, so 8,334 ranges. For a non-zero size this is
  // at least 1, so the loop below advances even if the part asked for is 0.
  parte = std::max(parte, dimensione / PARTI_MASSIME + (dimensione % PARTI_MASSIME != 0 ? 1 : 0));
  parte = std::min(parte, PARTE_COPIA_MASSIMA);
  std::vector<std::pair<uint64_t, uint64_t>> intervalli;
  // The last step is cut to what remains, so the start lands exactly on the size and the sum
  // cannot wrap around.
  for (uint64_t inizio = 0; inizio < dimensione; inizio += std::min(parte, dimensione - inizio)) {
    intervalli.emplace_back(inizio, inizio + std::min(parte, dimensione - inizio) - 1);
  }
  return intervalli;
}

// Part numbers come from the position, starting at 1, so the tag at index 0 must belong to part 1
// and no part may be left out.
std::string corpo_completamento(const std::vector<std::string>& etag) {
  std::string corpo = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < etag.size(); ++i) {
    corpo += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1, etag[i]);
  }
  corpo += "</CompleteMultipartUpload>";
  return corpo;
}

bool e_documento_errore(std::string_view corpo) {
  // Skip the declaration, comments and blanks before the first element.
  std::size_t i = 0;
  // Each turn moves past one blank, declaration or comment. With a 21-byte declaration and a
  // newline in front, the element is looked for at index 22. A declaration or comment that never
  // closes means no element was found.
  while (i < corpo.size()) {
    if (corpo[i] == ' ' || corpo[i] == '\t' || corpo[i] == '\r' || corpo[i] == '\n') {
      ++i;
    } else if (corpo.substr(i, 2) == "<?") {
      std::size_t fine = corpo.find("?>", i);
      if (fine == corpo.npos) return false;
      i = fine + 2;
    } else if (corpo.substr(i, 4) == "<!--") {
      std::size_t fine = corpo.find("-->", i);
      if (fine == corpo.npos) return false;
      i = fine + 3;
    } else {
      break;
    }
  }
  std::string_view resto = corpo.substr(i);
  if (resto.substr(0, 6) != "<Error") return false;
  // The character after the name must end it, so "<Errors>" does not match, nor does text cut off
  // right after "<Error".
  return resto.size() > 6 && (resto[6] == '>' || resto[6] == ' ' || resto[6] == '\t' || resto[6] == '\r' ||
                              resto[6] == '\n' || resto[6] == '/');
}

Esito<void, ErroreR2> ClientR2::metti_oggetto(std::string_view chiave, std::string_view corpo,
                                              const Coppie& metadati) const {
  auto r = richiesta_firmata("PUT", chiave, {}, intestazioni_caricamento(metadati), corpo,
                             secondi_per_corpo(corpo.size()));
  if (!r) return fallimento(std::move(r).errore());
  return {};
}

Esito<void, ErroreR2> ClientR2::copia_oggetto(std::string_view sorgente, std::string_view destinazione,
                                              std::optional<uint64_t> dimensione) const {
  const uint64_t massima = regole_copia().intera_massima;
  // A container is a little larger than the content it holds, at most a
  // small fraction.
  if (dimensione && *dimensione <= massima - massima / 64) return copia_intera(sorgente, destinazione);
  auto testa = intestazioni_oggetto(sorgente);
  if (!testa) return fallimento(std::move(testa).errore());
  auto lunghezza = valore_di(testa.valore(), "content-length");
  std::optional<uint64_t> byte = lunghezza ? numero(*lunghezza) : std::nullopt;
  // A size the store does not tell leaves the one request that may do.
  if (!byte || *byte <= massima) return copia_intera(sorgente, destinazione);
  // Parts of a multipart upload do not bring the source's metadata along.
  Coppie metadati;
  // The prefix is removed because avvia_multipart adds it again through intestazioni_caricamento.
  for (const auto& [nome, valore] : testa.valore()) {
    if (nome.starts_with(PREFISSO_METADATI)) metadati.emplace_back(nome.substr(PREFISSO_METADATI.size()), valore);
  }
  return copia_a_parti(sorgente, destinazione, *byte, metadati);
}

Esito<void, ErroreR2> ClientR2::copia_intera(std::string_view sorgente, std::string_view destinazione) const {
  // The source key is encoded as in a URL path, slashes kept: "a b/c" in bucket "foto" becomes
  // "foto/a%20b/c".
  Coppie h{{"x-amz-copy-source", bucket() + "/" + codifica_chiave(sorgente)}};
  // A large copy keeps the store busy before it answers.
  auto r = invia_firmata("PUT", destinazione, {}, h, std::nullopt, SECONDI_COPIA, true);
  if (!r) return fallimento(std::move(r).errore());
  return controlla_corpo_200(r.valore());
}

Esito<void, ErroreR2> ClientR2::copia_a_parti(std::string_view sorgente, std::string_view destinazione,
                                              uint64_t dimensione, const Coppie& metadati) const {
  // A failure here returns directly because there is no upload to cancel yet. Every later failure
  // goes through esito to the cancellation at the end.
  auto id = avvia_multipart(destinazione, metadati);
  if (!id) return fallimento(std::move(id).errore());
  const std::string fonte = bucket() + "/" + codifica_chiave(sorgente);
  std::vector<std::string> etag;
  auto parti = intervalli_copia(dimensione, regole_copia().parte);
  Esito<void, ErroreR2> esito;
  for (const auto& [primo, ultimo] : parti) {
    // The number follows from the tags collected so far, which keeps it in step with the positions
    // corpo_completamento uses.
    Coppie query{{"partNumber", std::to_string(etag.size() + 1)}, {"uploadId", id.valore()}};
    Coppie h{{"x-amz-copy-source", fonte}, {"x-amz-copy-source-range", fmt::format("bytes={}-{}", primo, ultimo)}};
    auto r = invia_firmata("PUT", destinazione, query, h, std::nullopt, SECONDI_COPIA, true);
    if (!r) {
      esito = fallimento(std::move(r).errore());
      break;
    }
    // The part's ETag comes in the body, which may also be an <Error>
    // document.
    auto corpo = testo_breve(r.valore());
    if (!corpo) {
      esito = fallimento(std::move(corpo).errore());
      break;
    }
    if (e_documento_errore(corpo.valore())) {
      esito = fallimento(errore_da_risposta(r.valore().stato(), corpo.valore()));
      break;
    }
    auto tag = testo_tag_xml(corpo.valore(), "ETag");
    if (!tag) {
      esito = fallimento(ErroreR2{"ETag", "risposta senza ETag", 0});
      break;
    }
    etag.push_back(std::move(*tag));
  }
  if (esito) esito = completa_multipart(destinazione, id.valore(), etag);
  // Also runs when the completion fails. Its own outcome is dropped so that the caller gets the
  // first error.
  if (!esito) (void)annulla_multipart(destinazione, id.valore());
  return esito;
}

Esito<std::string, ErroreR2> ClientR2::scarica_oggetto(std::string_view chiave) const {
  return scarica_oggetto(chiave, SCARICAMENTO_MASSIMO);
}

Esito<std::string, ErroreR2> ClientR2::scarica_oggetto(std::string_view chiave, uint64_t massimo_byte) const {
  auto r = apri_oggetto(chiave);
  if (!r) return fallimento(std::move(r).errore());
  auto corpo = r.valore().leggi_tutto(massimo_byte);
  // Only the size error is reworded, to name the object and the limit. Other errors pass
  // unchanged.
  if (!corpo && corpo.errore().codice == CODICE_DIMENSIONE) {
    corpo.errore().messaggio = fmt::format("oggetto {} più grande di {} byte: non scaricato", chiave, massimo_byte);
  }
  return corpo;
}

Esito<Risposta, ErroreR2> ClientR2::apri_oggetto(std::string_view chiave) const {
  return apri_oggetto(chiave, TempoScaricamento{}.secondi_base);
}

// Returns with the body still unread. The time limit covers that reading too, so the caller must
// finish within it.
Esito<Risposta, ErroreR2> ClientR2::apri_oggetto(std::string_view chiave, uint64_t secondi) const {
  return richiesta_firmata("GET", chiave, {}, {}, std::nullopt, secondi);
}

Esito<Coppie, ErroreR2> ClientR2::intestazioni_oggetto(std::string_view chiave) const {
  auto r = richiesta_firmata("HEAD", chiave, {}, {}, std::nullopt, SECONDI_BREVI);
  if (!r) return fallimento(std::move(r).errore());
  return r.valore().intestazioni();
}

Esito<void, ErroreR2> ClientR2::cancella_oggetto(std::string_view chiave) const {
  auto r = richiesta_firmata("DELETE", chiave, {}, {}, std::nullopt, SECONDI_BREVI);
  if (!r) return fallimento(std::move(r).errore());
  return {};
}

Esito<std::string, ErroreR2> ClientR2::avvia_multipart(std::string_view chiave, const Coppie& metadati) const {
  // The empty value is sent as "uploads=". Metadata has to be given at this point, since the part
  // requests carry none.
  auto r = richiesta_firmata("POST", chiave, {{"uploads", ""}}, intestazioni_caricamento(metadati), std::nullopt,
                             SECONDI_BREVI);
  if (!r) return fallimento(std::move(r).errore());
  auto corpo = testo_breve(r.valore());
  if (!corpo) return fallimento(std::move(corpo).errore());
  auto id = testo_tag_xml(corpo.valore(), "UploadId");
  if (!id) return fallimento(ErroreR2{"UploadId", "risposta senza UploadId", 0});
  return std::move(*id);
}

// Numbers start at 1, to agree with corpo_completamento. The parameter hides the helper function
// numero in this body.
Esito<std::string, ErroreR2> ClientR2::carica_parte(std::string_view chiave, std::string_view upload_id,
                                                    uint32_t numero, std::string_view corpo) const {
  Coppie query{{"partNumber", std::to_string(numero)}, {"uploadId", std::string(upload_id)}};
  auto r = richiesta_firmata("PUT", chiave, query, {}, corpo, secondi_per_corpo(corpo.size()));
  if (!r) return fallimento(std::move(r).errore());
  auto etag = r.valore().intestazione("etag");
  // An empty string is a success without a usable tag, not a failure, so callers have to tell the
  // two apart before completing.
  if (!etag || !etag_leggibile(*etag)) return std::string();
  return std::string(*etag);
}

Esito<void, ErroreR2> ClientR2::completa_multipart(std::string_view chiave, std::string_view upload_id,
                                                   const std::vector<std::string>& etag) const {
  // The HTTP client borrows the body until the response is dropped, so this string is declared
  // before r and outlives it.
  std::string corpo = corpo_completamento(etag);
  // Joining many parts keeps the store busy before it answers.
  auto r = invia_firmata("POST", chiave, {{"uploadId", std::string(upload_id)}}, {{"content-type", "application/xml"}},
                         corpo, SECONDI_COMPLETAMENTO, true);
  if (!r) return fallimento(std::move(r).errore());
  return controlla_corpo_200(r.valore());
}

// Ends an upload that will not be completed. Until then the store keeps the parts already
// received.
Esito<void, ErroreR2> ClientR2::annulla_multipart(std::string_view chiave, std::string_view upload_id) const {
  auto r = richiesta_firmata("DELETE", chiave, {{"uploadId", std::string(upload_id)}}, {}, std::nullopt,
                             SECONDI_BREVI);
  if (!r) return fallimento(std::move(r).errore());
  return {};
}

}  // namespace motore::r2
