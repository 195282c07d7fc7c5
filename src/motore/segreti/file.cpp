#include "motore/segreti/file.hpp"

#include <openssl/crypto.h>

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

// Plain texts of secrets do not outlive their use.
struct Cancella {
  std::string& s;
  ~Cancella() { OPENSSL_cleanse(s.data(), s.size()); }
};

}  // namespace

std::string nome_chiave_bucket(const config::Config& c) { return c.bucket + "/" + c.prefisso; }

std::string percorso_file() { return stato::percorso_stato(NOME_FILE); }

bool presenti() { return pf::sistema().esiste(percorso_file()); }

Esito<Segreti> carica() {
  auto& s = pf::sistema();
  auto blob = s.leggi_file(percorso_file());
  if (!blob) return fallimento(std::string(NON_CONFIGURATO));
  auto testo = s.sblocca(*blob);
  if (!testo) return fallimento("segreti illeggibili: " + testo.errore().testo);
  Cancella c{*testo};
  // The texts of the file are secrets: an error names their kind only.
  auto r = json::leggi_testo<Segreti>(*testo, json::OpzioniLettura{.citazioni = false});
  if (!r) return fallimento("segreti non validi: " + r.errore());
  return r;
}

Esito<void> salva(const Segreti& segreti) {
  auto& s = pf::sistema();
  std::string percorso = percorso_file();
  if (auto r = s.crea_cartelle(stato::cartella_stato()); !r) return fallimento(std::move(r).errore().testo);
  std::string testo = json::scrivi_testo(segreti, json::Stile::Compatto);
  Cancella c{testo};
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
  auto byte = base64::decodifica(it->second);
  if (!byte || byte->size() != cifratura::Chiave{}.size()) return std::nullopt;
  cifratura::Chiave k{};
  std::copy(byte->begin(), byte->end(), reinterpret_cast<char*>(k.data()));
  OPENSSL_cleanse(byte->data(), byte->size());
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
