#include "motore/segreti/file.hpp"

#include <algorithm>

#include "motore/base64.hpp"
#include "motore/stato/stato.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::segreti {

namespace pf = piattaforma;

namespace {

constexpr std::string_view NON_CONFIGURATO = "Tarvo non è ancora configurato (mancano token e chiave)";
constexpr std::string_view BUCKET_DIVERSO = "per un bucket diverso serve la chiave di cifratura";
constexpr uint32_t SOLO_PROPRIETARIO = 0600;

// Room for the compact JSON of s whatever it holds (every byte escaped as
// \u00XX at worst), so that writing it never leaves a smaller copy behind
// in memory freed by a reallocation.
std::size_t spazio_json(const Segreti& s) {
  std::size_t n = 128 + 6 * (s.accessKeyId.size() + s.secretAccessKey.size() + s.endpoint.size());
  for (const auto& [nome, chiave] : s.chiavi) n += 8 + 6 * (nome.size() + chiave.size());
  return n;
}

}  // namespace

std::string nome_chiave_bucket(const config::Config& c) { return c.bucket + "/" + c.prefisso; }

std::string percorso_file() { return stato::percorso_stato(NOME_FILE); }

bool presenti() { return pf::sistema().esiste(percorso_file()); }

Esito<Segreti> carica() {
  auto& s = pf::sistema();
  auto blob = s.leggi_file(percorso_file());
  if (!blob) return fallimento(std::string(NON_CONFIGURATO));
  auto sbloccato = s.sblocca(*blob);
  if (!sbloccato) return fallimento("segreti illeggibili: " + sbloccato.errore().testo);
  TestoSegreto testo(std::move(*sbloccato));
  // The texts of the file are secrets: an error names their kind only.
  auto r = json::leggi_testo<Segreti>(testo, json::OpzioniLettura{.citazioni = false});
  if (!r) return fallimento("segreti non validi: " + r.errore());
  return r;
}

Esito<void> salva(const Segreti& segreti) {
  auto& s = pf::sistema();
  std::string percorso = percorso_file();
  if (auto r = s.crea_cartelle(stato::cartella_stato()); !r) return fallimento(std::move(r).errore().testo);
  TestoSegreto testo;
  testo.reserve(spazio_json(segreti));
  json::Scrittore w(testo);
  json::scrivi(w, segreti);
  auto blob = s.proteggi(testo);
  if (!blob) return fallimento(std::move(blob).errore().testo);
  // A torn write in place would lose every key: replace the file whole.
  std::string temporaneo = pf::con_estensione(percorso, "dat.nuovo");
  if (auto r = s.sostituisci_file(percorso, temporaneo, *blob, pf::OpzioniFile{SOLO_PROPRIETARIO}); !r) {
    return fallimento(std::move(r).errore().testo);
  }
  return {};
}

std::optional<cifratura::Chiave> chiave_bucket(const Segreti& s, const config::Config& c) {
  auto it = s.chiavi.find(nome_chiave_bucket(c));
  if (it == s.chiavi.end()) return std::nullopt;
  auto decodificati = base64::decodifica(it->second);
  if (!decodificati) return std::nullopt;
  TestoSegreto byte(std::move(*decodificati));
  if (byte.size() != cifratura::Chiave{}.size()) return std::nullopt;
  cifratura::Chiave k{};
  std::copy(byte.begin(), byte.end(), reinterpret_cast<char*>(k.data()));
  return k;
}

Esito<void> salva_credenziali(const config::Config& c, const Credenziali& nuove) {
  auto s = carica();
  if (!s) return fallimento(std::move(s).errore());
  if (!s->chiavi.contains(nome_chiave_bucket(c)) || s->endpoint != nuove.endpoint) {
    return fallimento(std::string(BUCKET_DIVERSO));
  }
  s->accessKeyId = nuove.accessKeyId;
  s->secretAccessKey = nuove.secretAccessKey;
  return salva(*s);
}

}  // namespace motore::segreti
