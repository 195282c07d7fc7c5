#include "tarvo_lib/comandi_bucket.hpp"

#include "motore/config.hpp"
#include "motore/json/record.hpp"
#include "motore/segreti/chiave.hpp"
#include "motore/segreti/credenziali.hpp"
#include "motore/segreti/file.hpp"
#include "tarvo_lib/vassoio.hpp"

namespace tarvo_lib {

namespace json = motore::json;
namespace segreti = motore::segreti;
using motore::Esito;
using motore::fallimento;

namespace {

Esito<segreti::Credenziali> prova(const ModuloBucket& m) {
  return segreti::prova_credenziali(m.bucket,
                                    [&] { return segreti::valida(m.endpoint, m.accessKey, m.secret, m.fileToken); });
}

}  // namespace

std::string r2_leggi() {
  auto config = motore::config::carica();
  auto salvati = segreti::carica();
  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("bucket");
  w.testo(config ? config->bucket : std::string());
  w.chiave("endpoint");
  w.testo(salvati ? salvati->endpoint : std::string());
  w.chiave("accessKeyId");
  w.testo(salvati ? salvati->accessKeyId : std::string());
  w.chiave("secretSalvato");
  w.booleano(salvati && !salvati->secretAccessKey.empty());
  w.fine_oggetto();
  return fuori;
}

Esito<std::string> r2_da_file(const std::string& file_token) {
  auto c = segreti::da_file(file_token);
  if (!c) return fallimento(std::move(c).errore());
  std::string fuori;
  json::Scrittore w(fuori);
  w.inizio_oggetto();
  w.chiave("accessKeyId");
  w.testo(c->accessKeyId);
  w.chiave("endpoint");
  w.testo(c->endpoint);
  w.fine_oggetto();
  return fuori;
}

Esito<std::string> r2_prova(const ModuloBucket& modulo) {
  if (auto c = prova(modulo); !c) return fallimento(std::move(c).errore());
  return std::string("null");
}

Esito<std::string> r2_salva(const ModuloBucket& modulo) {
  auto c = prova(modulo);
  if (!c) return fallimento(std::move(c).errore());
  auto config = motore::config::carica();
  if (!config) return fallimento(std::move(config).errore());
  config->bucket = modulo.bucket;
  bool esisteva = true;
  if (!modulo.frase.empty()) {
    auto r = segreti::prepara_chiave_bucket(*config, *c, modulo.frase);
    if (!r) return fallimento(std::move(r).errore());
    esisteva = *r;
  } else if (auto r = segreti::salva_credenziali(*config, *c); !r) {
    return fallimento(std::move(r).errore());
  }
  if (auto r = motore::config::salva(*config); !r) return fallimento(std::move(r).errore());
  return std::string(esisteva ? "true" : "false");
}

void dopo_r2_salva(const ManigliaApp& m) {
  std::shared_ptr<App> a = app();
  a->ultimo_errore.scrivi(std::nullopt);
  a->manifest_in_memoria.scrivi(nullptr);
  aggiorna_stato_vassoio(m);
}

}  // namespace tarvo_lib
