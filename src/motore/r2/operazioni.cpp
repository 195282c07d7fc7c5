#include "motore/r2/operazioni.hpp"

#include <fmt/format.h>

#include "motore/aritmetica.hpp"
#include "motore/r2/client.hpp"
#include "motore/testo.hpp"

namespace motore::r2 {

namespace {

constexpr uint64_t SECONDI_COPIA = 600;
constexpr uint64_t SECONDI_BREVI = 60;
constexpr uint64_t SECONDI_COMPLETAMENTO = 300;
// The small XML answers of success are read for their start only (an
// <Error> document, an UploadId).
constexpr std::size_t RISPOSTA_BREVE_MASSIMA = 64 * 1024;

Coppie intestazioni_caricamento(const Coppie& metadati) {
  Coppie h;
  h.reserve(metadati.size() + 1);
  h.emplace_back("content-type", "application/octet-stream");
  for (const auto& [nome, valore] : metadati) h.emplace_back("x-amz-meta-" + nome, valore);
  return h;
}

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

// A 200 answer can still carry an <Error> document (the store failed after
// it began answering): read the start of the body and turn such a document
// into the error it describes. A body that cannot be read is not an answer
// of success either.
Esito<void, ErroreR2> controlla_corpo_200(Risposta& r) {
  auto corpo = testo_breve(r);
  if (!corpo) return fallimento(std::move(corpo).errore());
  if (e_documento_errore(corpo.valore())) return fallimento(errore_da_risposta(r.stato(), corpo.valore()));
  return {};
}

}  // namespace

uint64_t secondi_per_corpo(uint64_t byte) { return 180 + 60 * (byte / DIMENSIONE_PARTE); }

uint64_t secondi_per_scaricamento(uint64_t byte, TempoScaricamento tempo) {
  return aritmetica::somma(tempo.secondi_base, byte / tempo.byte_al_secondo);
}

bool parti_conformi(std::span<const uint64_t> dimensioni) {
  if (dimensioni.empty()) return false;
  for (std::size_t i = 0; i + 1 < dimensioni.size(); ++i) {
    if (dimensioni[i] != DIMENSIONE_PARTE) return false;
  }
  uint64_t ultima = dimensioni.back();
  return ultima <= DIMENSIONE_PARTE && (ultima > 0 || dimensioni.size() == 1);
}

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

Esito<void, ErroreR2> ClientR2::copia_oggetto(std::string_view sorgente, std::string_view destinazione) const {
  Coppie h{{"x-amz-copy-source", bucket() + "/" + codifica_chiave(sorgente)}};
  // A large copy keeps the store busy before it answers.
  auto r = invia_firmata("PUT", destinazione, {}, h, std::nullopt, SECONDI_COPIA, true);
  if (!r) return fallimento(std::move(r).errore());
  return controlla_corpo_200(r.valore());
}

Esito<std::string, ErroreR2> ClientR2::scarica_oggetto(std::string_view chiave) const {
  return scarica_oggetto(chiave, SCARICAMENTO_MASSIMO);
}

Esito<std::string, ErroreR2> ClientR2::scarica_oggetto(std::string_view chiave, uint64_t massimo_byte) const {
  auto r = apri_oggetto(chiave);
  if (!r) return fallimento(std::move(r).errore());
  auto corpo = r.valore().leggi_tutto(massimo_byte);
  if (!corpo && corpo.errore().codice == CODICE_DIMENSIONE) {
    corpo.errore().messaggio = fmt::format("oggetto {} più grande di {} byte: non scaricato", chiave, massimo_byte);
  }
  return corpo;
}

Esito<Risposta, ErroreR2> ClientR2::apri_oggetto(std::string_view chiave) const {
  return apri_oggetto(chiave, TempoScaricamento{}.secondi_base);
}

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
  auto r = richiesta_firmata("POST", chiave, {{"uploads", ""}}, intestazioni_caricamento(metadati), std::nullopt,
                             SECONDI_BREVI);
  if (!r) return fallimento(std::move(r).errore());
  auto corpo = testo_breve(r.valore());
  if (!corpo) return fallimento(std::move(corpo).errore());
  auto id = testo_tag_xml(corpo.valore(), "UploadId");
  if (!id) return fallimento(ErroreR2{"UploadId", "risposta senza UploadId", 0});
  return std::move(*id);
}

Esito<std::string, ErroreR2> ClientR2::carica_parte(std::string_view chiave, std::string_view upload_id,
                                                    uint32_t numero, std::string_view corpo) const {
  Coppie query{{"partNumber", std::to_string(numero)}, {"uploadId", std::string(upload_id)}};
  auto r = richiesta_firmata("PUT", chiave, query, {}, corpo, secondi_per_corpo(corpo.size()));
  if (!r) return fallimento(std::move(r).errore());
  auto etag = r.valore().intestazione("etag");
  if (!etag || !etag_leggibile(*etag)) return std::string();
  return std::string(*etag);
}

Esito<void, ErroreR2> ClientR2::completa_multipart(std::string_view chiave, std::string_view upload_id,
                                                   const std::vector<std::string>& etag) const {
  std::string corpo = corpo_completamento(etag);
  // Joining many parts keeps the store busy before it answers.
  auto r = invia_firmata("POST", chiave, {{"uploadId", std::string(upload_id)}}, {{"content-type", "application/xml"}},
                         corpo, SECONDI_COMPLETAMENTO, true);
  if (!r) return fallimento(std::move(r).errore());
  return controlla_corpo_200(r.valore());
}

Esito<void, ErroreR2> ClientR2::annulla_multipart(std::string_view chiave, std::string_view upload_id) const {
  auto r = richiesta_firmata("DELETE", chiave, {{"uploadId", std::string(upload_id)}}, {}, std::nullopt,
                             SECONDI_BREVI);
  if (!r) return fallimento(std::move(r).errore());
  return {};
}

}  // namespace motore::r2
