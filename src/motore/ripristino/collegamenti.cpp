// The links of a restored source, and the Windows form of a junction.

#include <unicode/unistr.h>

#include <fmt/format.h>

#include "motore/ripristino/interno.hpp"
#include "motore/ripristino/ripristino.hpp"

namespace motore::ripristino {

namespace pf = piattaforma;

namespace {

constexpr uint32_t TAG_PUNTO_DI_MONTAGGIO = 0xA0000003;
constexpr std::size_t BUFFER_RIPARSE = 16384;
// The buffer less the 8 bytes of the reparse header, the 8 of the names'
// offsets and lengths, and the last terminator.
constexpr std::size_t MASSIMO_NOMI = BUFFER_RIPARSE - 18;

void aggiungi_16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

void aggiungi_32(std::string& b, uint32_t v) {
  aggiungi_16(b, static_cast<uint16_t>(v & 0xFFFF));
  aggiungi_16(b, static_cast<uint16_t>(v >> 16));
}

void aggiungi_utf16(std::string& b, const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length(); ++i) aggiungi_16(b, s.charAt(i));
}

}  // namespace

Esito<std::string> dati_punto_di_montaggio(std::string_view bersaglio) {
  icu::UnicodeString stampa = icu::UnicodeString::fromUTF8(icu::StringPiece(bersaglio.data(),
                                                                             static_cast<int32_t>(bersaglio.size())));
  icu::UnicodeString sostituto = icu::UnicodeString(u"\\??\\") + stampa;
  std::size_t s = static_cast<std::size_t>(sostituto.length()) * 2;
  std::size_t p = static_cast<std::size_t>(stampa.length()) * 2;
  if (s + 2 + p > MASSIMO_NOMI) return fallimento("`target` is too long");
  std::string b;
  b.reserve(s + p + 20);
  aggiungi_32(b, TAG_PUNTO_DI_MONTAGGIO);
  aggiungi_16(b, static_cast<uint16_t>(s + p + 12));
  aggiungi_16(b, 0);
  aggiungi_16(b, 0);
  aggiungi_16(b, static_cast<uint16_t>(s));
  aggiungi_16(b, static_cast<uint16_t>(s + 2));
  aggiungi_16(b, static_cast<uint16_t>(p));
  aggiungi_utf16(b, sostituto);
  aggiungi_16(b, 0);
  aggiungi_utf16(b, stampa);
  aggiungi_16(b, 0);
  return b;
}

namespace interno {

void ricrea_collegamenti(std::string_view sorgente, const Radice& radice,
                         const std::vector<stato::Collegamento>& collegamenti, EsitoRipristino& esito) {
  auto& s = pf::sistema();
  auto errore = [&](const stato::Collegamento& c, std::string_view testo) {
    esito.errori.push_back(fmt::format("collegamento {}/{}: {}", sorgente, c.rel, testo));
  };
  for (const stato::Collegamento& c : collegamenti) {
    if (!percorso_relativo_sicuro(c.rel)) {
      errore(c, PERCORSO_RIFIUTATO);
      continue;
    }
    // The target as it was recorded: a relative one stays relative. Anything
    // already there, a broken link too, is left as it is.
    if (auto r = s.crea_collegamento_sotto(radice.cartella, radice.relativo(c.rel), c.destinazione); !r) {
      if (!pf::esiste_gia(r.errore())) errore(c, r.errore().testo);
      continue;
    }
    ++esito.collegamenti;
  }
}

}  // namespace interno

}  // namespace motore::ripristino
