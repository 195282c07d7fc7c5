/*
 * Sets up access to the bucket in a fixed order: the configuration, the credentials tried on the
 * bucket, the lookup of the key metadata, the passphrase, the key. Each step returns its error
 * text at once, so a later step can rely on the ones before it. The metadata lookup decides
 * whether the passphrase is asked twice. Secret texts sit in a holder that wipes them when
 * dropped, or are wiped by hand where they lie in a plain record.
 */
#include "tarvo_cli/configura.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "motore/config.hpp"
#include "motore/segreti/chiave.hpp"
#include "motore/segreti/credenziali.hpp"
#include "motore/segreti/file.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace tarvo_cli {

namespace pf = piattaforma;
namespace segreti = motore::segreti;
using motore::Esito;
using motore::fallimento;

namespace {

constexpr std::string_view VARIABILE_FRASE = "TARVO_FRASE";
constexpr std::string_view TROPPO_LUNGA = "chiave troppo lunga (al massimo 4096 byte)";
constexpr std::string_view DIVERSE = "le due chiavi inserite non coincidono";

// A text holding a secret, wiped when dropped.
struct Segreto {
  std::string testo;
  Segreto() = default;
  explicit Segreto(std::string s) : testo(std::move(s)) {}
  // OPENSSL_cleanse is used because an ordinary memset just before the memory is released may be
  // optimized away. Copying is deleted below, so the holder never duplicates its text; a caller
  // that needs the text takes a plain string copy.
  ~Segreto() { OPENSSL_cleanse(testo.data(), testo.size()); }
  Segreto(const Segreto&) = delete;
  Segreto& operator=(const Segreto&) = delete;
};

// One typed passphrase line, its line end removed.
Esito<std::string> leggi_riga_frase(std::string_view domanda) {
  // Room for the carriage return of a line ended by CR LF.
  pf::RigaLetta riga = pf::sistema().chiedi_riga(domanda, MASSIMO_FRASE + 1, true);
  Segreto letta(std::move(riga.testo));
  std::string& t = letta.testo;
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  // The length is tested after the line end is gone: 4096 bytes followed by a carriage return
  // pass, 4097 bytes of text do not.
  if (riga.troppo_lunga || t.size() > MASSIMO_FRASE) return fallimento(std::string(TROPPO_LUNGA));
  if (!motore::testo::utf8_valido(t)) return std::string();
  return std::string(t);
}

Esito<segreti::Credenziali> credenziali(const Argomenti& a) {
  // A token file takes precedence, and the saved secrets are then not loaded at all.
  if (const std::string* token = a.opzione("token")) return segreti::da_file(*token);
  auto salvati = segreti::carica();
  if (!salvati) return fallimento(std::move(salvati).errore());
  // These are copies, so wiping the loaded record below leaves c intact.
  segreti::Credenziali c{salvati->accessKeyId, salvati->secretAccessKey, salvati->endpoint};
  // The stored keys are not needed here.
  for (auto& [nome, chiave] : salvati->chiavi) OPENSSL_cleanse(chiave.data(), chiave.size());
  OPENSSL_cleanse(salvati->secretAccessKey.data(), salvati->secretAccessKey.size());
  return c;
}

}  // namespace

Esito<std::string> chiedi_frase(bool conferma) {
  auto& sistema = pf::sistema();
  std::optional<std::string> da_ambiente = sistema.variabile(VARIABILE_FRASE);
  // Removed before either way out, so that a process started later does not inherit the
  // passphrase.
  sistema.togli_variabile(VARIABILE_FRASE);
  if (da_ambiente) return std::move(*da_ambiente);

  bool interattivo = sistema.ingresso_da_terminale();
  auto prima = leggi_riga_frase(DOMANDA_FRASE);
  // Input from a pipe or a file is read once even when conferma is set, so a script supplies a
  // single line.
  if (!prima || !conferma || !interattivo) return prima;
  Segreto frase(std::move(prima).valore());
  auto seconda = leggi_riga_frase(DOMANDA_CONFERMA);
  if (!seconda) return seconda;
  Segreto ripetuta(std::move(seconda).valore());
  if (ripetuta.testo != frase.testo) return fallimento(std::string(DIVERSE));
  return std::string(frase.testo);
}

Risultato configura(const Argomenti& a) {
  auto config = motore::config::carica();
  if (!config) return fallimento(std::move(config).errore());
  if (config->bucket.empty()) {
    return fallimento(
        fmt::format("manca il bucket R2: scrivilo nel campo \"bucket\" di {}", motore::config::percorso_file()));
  }
  // The credentials go in as a callback, so they are loaded when the access test asks for them,
  // not before the call.
  auto c = segreti::prova_credenziali(config->bucket, [&] { return credenziali(a); });
  if (!c) return fallimento(std::move(c).errore());
  auto esiste = segreti::meta_presente(*config, *c);
  if (!esiste) return fallimento(std::move(esiste).errore());

  // No metadata means a new key, hence conferma is the negation: *esiste false asks twice, true
  // asks once.
  auto frase = chiedi_frase(!*esiste);
  if (!frase) return fallimento(std::move(frase).errore());
  Segreto f(std::move(frase).valore());
  auto esisteva = segreti::prepara_chiave_bucket(*config, *c, f.testo);
  // Wiped before the result is looked at, so that success and failure both leave it cleared.
  OPENSSL_cleanse(c->secretAccessKey.data(), c->secretAccessKey.size());
  if (!esisteva) return fallimento(std::move(esisteva).errore());

  stampa(*esisteva ? "Chiave verificata sullo tarvo esistente." : "Tarvo nuovo inizializzato nel bucket.");
  stampa(fmt::format("Segreti salvati ({}) in {}", pf::descrizione_protezione(),
                     motore::testo::utf8_con_sostituzione(segreti::percorso_file())));
  return 0;
}

}  // namespace tarvo_cli
