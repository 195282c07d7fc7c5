#include "motore/r2/elenco.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>

#include <set>

#include "motore/r2/client.hpp"

#include "motore/testo.hpp"

namespace motore::r2 {

namespace {

constexpr uint64_t SECONDI_PAGINA = 120;
// A page of the service's 1000 keys of up to 1024 bytes each, every byte
// written as a reference, stays well below this.
constexpr uint64_t PAGINA_MASSIMA = uint64_t{16} << 20;

// The page state of the reading, as an event reader would keep it: the
// element whose start tag came last (cleared by every end tag), the key
// waiting for its </Contents>, the last size read.
struct Lettura {
  std::string_view sorgente;
  std::string corrente;
  std::optional<std::string> chiave;  // its raw text: decoded once the page tells how it was encoded
  uint64_t dimensione = 0;
  PaginaElenco pagina;  // its keys still raw until the page has been read
  bool codificata = false;  // EncodingType "url"
  bool senza_chiave = false;  // a Contents ended with no Key before it
};

// Whether the element was written as an empty-element tag ("<a/>"), which
// an event reader reports apart and the reading skips. pugixml gives both
// forms as a childless node, so the source text decides.
bool tag_vuoto(const Lettura& l, pugi::xml_node n) {
  if (n.first_child()) return false;
  std::ptrdiff_t posizione = n.offset_debug();
  if (posizione < 0) return false;
  char virgolette = 0;
  for (std::size_t i = static_cast<std::size_t>(posizione); i < l.sorgente.size(); ++i) {
    char c = l.sorgente[i];
    if (virgolette != 0) {
      if (c == virgolette) virgolette = 0;
    } else if (c == '"' || c == '\'') {
      virgolette = c;
    } else if (c == '>') {
      return i > 0 && l.sorgente[i - 1] == '/';
    }
  }
  return false;
}

void testo(Lettura& l, std::string_view grezzo) {
  if (l.corrente.empty()) return;
  auto decodificato = [&] { return decodifica_testo_xml(grezzo).value_or(""); };
  if (l.corrente == "Key") {
    l.chiave = std::string(grezzo);
  } else if (l.corrente == "EncodingType") {
    l.codificata = decodificato() == "url";
  } else if (l.corrente == "Size") {
    l.dimensione = leggi_dimensione(decodificato());
  } else if (l.corrente == "IsTruncated") {
    l.pagina.troncata = decodificato() == "true";
  } else if (l.corrente == "NextContinuationToken") {
    l.pagina.prossimo = decodificato();
  }
}

// The end tag of an element that was walked into.
void fine_elemento(Lettura& l, pugi::xml_node elemento) {
  if (std::string_view(elemento.name()) == "Contents") {
    if (l.chiave) {
      l.pagina.oggetti.emplace_back(std::move(*l.chiave), l.dimensione);
      l.chiave.reset();
    } else {
      l.senza_chiave = true;
    }
  }
  l.corrente.clear();
}

// The events of the document in order, walked without recursion (a page
// may nest as deep as its server likes): down into every element that has
// a start and an end tag, along its children, back up through the parent
// links.
void visita(Lettura& l, pugi::xml_node radice) {
  pugi::xml_node n = radice.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata) {
      testo(l, n.value());
    } else if (n.type() == pugi::node_element && !tag_vuoto(l, n)) {
      l.corrente = n.name();
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      fine_elemento(l, n);
    }
    // Onward: the next sibling, or up past every element that has none left.
    while (!n.next_sibling() && n.parent() != radice) {
      n = n.parent();
      fine_elemento(l, n);
    }
    n = n.next_sibling();
  }
}

// XML 1.1's Char production: what a character reference may name.
bool carattere_xml(uint32_t c) {
  return (c >= 0x1 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A key as the caller gets it: XML references decoded, then the URL
// encoding when the page has one; a valid, non-empty UTF-8 text.
Esito<std::string, ErroreR2> chiave_leggibile(std::string_view grezza, bool codificata) {
  std::optional<std::string> chiave = decodifica_testo_xml(grezza);
  if (chiave && codificata) chiave = decodifica_url(*chiave);
  if (!chiave || chiave->empty() || !testo::utf8_valido(*chiave)) {
    return fallimento(ErroreR2{"Key", "chiave illeggibile nell'elenco: " + testo::citazione(grezza), 0});
  }
  return std::move(*chiave);
}

std::optional<uint32_t> riferimento_numerico(std::string_view corpo) {
  // corpo: what lies between "&#" and ";".
  int base = 10;
  if (!corpo.empty() && corpo.front() == 'x') {
    base = 16;
    corpo.remove_prefix(1);
  }
  if (corpo.empty()) return std::nullopt;
  uint32_t valore = 0;
  for (char c : corpo) {
    int cifra = testo::cifra_esadecimale(c);
    if (cifra < 0 || cifra >= base) return std::nullopt;
    valore = valore * static_cast<uint32_t>(base) + static_cast<uint32_t>(cifra);
    if (valore > 0x10FFFF) return std::nullopt;
  }
  if (!carattere_xml(valore)) return std::nullopt;
  return valore;
}

}  // namespace

std::optional<std::string> decodifica_testo_xml(std::string_view grezzo) {
  std::string fuori;
  fuori.reserve(grezzo.size());
  std::size_t i = 0;
  while (i < grezzo.size()) {
    std::size_t e = grezzo.find('&', i);
    if (e == grezzo.npos) {
      fuori.append(grezzo.substr(i));
      break;
    }
    fuori.append(grezzo.substr(i, e - i));
    std::size_t fine = grezzo.find(';', e + 1);
    if (fine == grezzo.npos) return std::nullopt;
    std::string_view nome = grezzo.substr(e + 1, fine - e - 1);
    if (nome == "lt") {
      fuori.push_back('<');
    } else if (nome == "gt") {
      fuori.push_back('>');
    } else if (nome == "amp") {
      fuori.push_back('&');
    } else if (nome == "apos") {
      fuori.push_back('\'');
    } else if (nome == "quot") {
      fuori.push_back('"');
    } else if (!nome.empty() && nome.front() == '#') {
      auto c = riferimento_numerico(nome.substr(1));
      if (!c) return std::nullopt;
      testo::aggiungi_utf8(fuori, *c);
    } else {
      return std::nullopt;
    }
    i = fine + 1;
  }
  return fuori;
}

std::optional<std::string> decodifica_url(std::string_view codificato) {
  return testo::decodifica_percento(codificato, true);
}

uint64_t leggi_dimensione(std::string_view testo) {
  if (!testo.empty() && testo.front() == '+') testo.remove_prefix(1);
  if (testo.empty()) return 0;
  uint64_t valore = 0;
  for (char c : testo) {
    if (c < '0' || c > '9') return 0;
    auto cifra = static_cast<uint64_t>(c - '0');
    if (valore > (UINT64_MAX - cifra) / 10) return 0;
    valore = valore * 10 + cifra;
  }
  return valore;
}

Esito<PaginaElenco, ErroreR2> leggi_pagina_elenco(std::string_view xml) {
  pugi::xml_document documento;
  // Raw texts (references decoded here, line ends untouched), blank texts
  // kept, text outside any element allowed; comments, CDATA, declarations,
  // processing instructions and document types are skipped.
  unsigned opzioni = pugi::parse_ws_pcdata | pugi::parse_fragment;
  pugi::xml_parse_result esito = documento.load_buffer(xml.data(), xml.size(), opzioni, pugi::encoding_utf8);
  if (!esito) {
    return fallimento(ErroreR2{"xml", fmt::format("{} at offset {}", esito.description(), esito.offset), 0});
  }
  Lettura l;
  l.sorgente = xml;
  visita(l, documento);
  if (l.senza_chiave) return fallimento(ErroreR2{"Key", "oggetto senza chiave nell'elenco", 0});
  for (auto& [chiave, dimensione] : l.pagina.oggetti) {
    auto letta = chiave_leggibile(chiave, l.codificata);
    if (!letta) return fallimento(std::move(letta).errore());
    chiave = std::move(letta).valore();
  }
  return std::move(l.pagina);
}

Esito<std::vector<std::pair<std::string, uint64_t>>, ErroreR2> ClientR2::elenca_oggetti(
    std::string_view prefisso) const {
  std::vector<std::pair<std::string, uint64_t>> tutti;
  std::optional<std::string> gettone;
  std::set<std::string> gettoni_visti;
  while (true) {
    // URL-encoded keys: XML 1.0 cannot carry every character a key may
    // hold (U+0001, ESC), and a key that came back empty would be a file
    // left out of a restore without a word.
    Coppie query{{"list-type", "2"}, {"prefix", std::string(prefisso)}, {"encoding-type", "url"}};
    if (gettone) query.emplace_back("continuation-token", *gettone);
    auto r = richiesta_firmata("GET", std::nullopt, query, {}, std::nullopt, SECONDI_PAGINA);
    if (!r) return fallimento(std::move(r).errore());
    auto corpo = r.valore().leggi_testo(PAGINA_MASSIMA);
    if (!corpo) return fallimento(std::move(corpo).errore());
    auto pagina = leggi_pagina_elenco(corpo.valore());
    if (!pagina) return fallimento(std::move(pagina).errore());
    for (auto& o : pagina.valore().oggetti) tutti.push_back(std::move(o));
    if (!pagina.valore().troncata) return tutti;
    // A truncated page without a token cannot be followed: ending there
    // would pass a partial listing off as the whole one.
    if (!pagina.valore().prossimo) {
      return fallimento(ErroreR2{"NextContinuationToken", "elenco interrotto: token di continuazione mancante", 0});
    }
    gettone = std::move(pagina.valore().prossimo);
    // Asking again from an empty or an earlier token would never end.
    if (gettone->empty()) {
      return fallimento(ErroreR2{"NextContinuationToken", "elenco interrotto: token di continuazione vuoto", 0});
    }
    if (!gettoni_visti.insert(*gettone).second) {
      return fallimento(
          ErroreR2{"NextContinuationToken", "elenco interrotto: token di continuazione già ricevuto", 0});
    }
  }
}

}  // namespace motore::r2
