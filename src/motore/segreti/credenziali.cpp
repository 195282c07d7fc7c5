/*
 * Turns form fields or a token text file into credentials and tries them on a bucket by writing
 * and deleting a small object. Both sources end in an https endpoint without a closing slash; the
 * form also takes a bare account id and falls back on the stored secret when its own field is
 * empty. The parsing helpers pass views of the text around, so that text has to outlive them.
 * prova_credenziali runs the whole sequence and stops at the first step that fails.
 */
#include "motore/segreti/credenziali.hpp"

#include <openssl/rand.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "motore/r2/client.hpp"
#include "motore/segreto.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::segreti {

namespace pf = piattaforma;

namespace {

constexpr std::string_view MANCA_ACCESS_KEY = "manca l'Access Key ID";
constexpr std::string_view MANCA_SECRET = "manca il Secret Access Key";
constexpr std::string_view FILE_INCOMPLETO = "nel file non trovo Access Key ID, Secret Access Key ed endpoint R2";
constexpr std::string_view BUCKET_NON_VALIDO =
    "nome del bucket non valido: solo minuscole, numeri e trattini, da 3 a 63 caratteri";
constexpr std::string_view ACCESSO_NEGATO =
    "accesso negato: controlla Access Key, Secret e che il token abbia il permesso Object Read & Write su questo "
    "bucket";
constexpr std::string_view BUCKET_NON_TROVATO = "bucket non trovato: controlla il nome e l'endpoint";

constexpr std::string_view SCHEMA = "https://";
constexpr std::size_t CIFRE_ACCOUNT = 32;
constexpr std::string_view CORPO_PROVA = "tarvo";
// Six bytes give 2^48 possible probe keys, so two runs practically never share one.
constexpr std::size_t BYTE_PROVA = 6;
// A token file is a few hundred bytes.
constexpr uint64_t MASSIMO_TOKEN = uint64_t{1} << 20;

// The token file, read whole into contenuto without waiting on it: a FIFO
// gives what it holds now, a device or a huge file stops at MASSIMO_TOKEN.
pf::Esito<void> leggi_token(const std::string& percorso, TestoSegreto& contenuto) {
  pf::OpzioniLettura opzioni;
  opzioni.massimo = MASSIMO_TOKEN;
  auto file = pf::sistema().apri_in_lettura(percorso, opzioni);
  if (!file) return fallimento(std::move(file).errore());
  // Room for the whole file at once: a secret is never left behind in a
  // buffer that grew.
  contenuto.reserve(MASSIMO_TOKEN + 1);
  // The secret passes through this stack buffer too, so both ways out of the loop wipe it; a read
  // that fails late may follow chunks that already held secret bytes.
  char pezzo[4096];
  for (;;) {
    auto n = file.valore()->leggi(pezzo, sizeof pezzo);
    if (!n) {
      cancella_memoria(pezzo, sizeof pezzo);
      return fallimento(std::move(n).errore());
    }
    // Zero bytes read means the end of the file; a short read just goes round again.
    if (*n == 0) break;
    contenuto.append(pezzo, *n);
  }
  cancella_memoria(pezzo, sizeof pezzo);
  return {};
}

std::string endpoint_non_valido() {
  return "endpoint non valido: inserisci l'ID account o l'indirizzo https://<id>." + std::string(HOST_R2);
}

// Plain range tests, unlike isxdigit, depend on no locale and accept a negative char as an
// argument.
bool cifra_minuscola(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool cifra_qualsiasi(char c) { return cifra_minuscola(c) || (c >= 'A' && c <= 'F'); }
bool minuscola(char c) { return c >= 'a' && c <= 'z'; }

// True for an empty text, so the callers check the length themselves wherever an empty text must
// be refused.
template <class Pred>
bool tutti(std::string_view s, Pred p) {
  for (char c : s) {
    if (!p(c)) return false;
  }
  return true;
}

// An account id: exactly 32 hexadecimal digits in any case.
bool e_account(std::string_view s) { return s.size() == CIFRE_ACCOUNT && tutti(s, cifra_qualsiasi); }

// "https://", 32 lower-case hex digits, then what follows them, or nothing
// when s does not start so.
std::optional<std::string_view> dopo_account(std::string_view s) {
  if (!s.starts_with(SCHEMA)) return std::nullopt;
  s.remove_prefix(SCHEMA.size());
  // The length is tested first, so substr really yields 32 digits. Upper-case digits fail here,
  // although e_account takes them for a bare id.
  if (s.size() < CIFRE_ACCOUNT || !tutti(s.substr(0, CIFRE_ACCOUNT), cifra_minuscola)) return std::nullopt;
  // The rest may be empty or start with anything, even a 33rd digit; judging it is left to the
  // caller.
  return s.substr(CIFRE_ACCOUNT);
}

// The form's URL: "https://{id}[.{a-z}+].{HOST_R2}", case significant.
bool e_url_form(std::string_view s) {
  auto resto = dopo_account(s);
  std::string coda = "." + std::string(HOST_R2);
  if (!resto || !resto->ends_with(coda)) return false;
  std::string_view giurisdizione = resto->substr(0, resto->size() - coda.size());
  if (giurisdizione.empty()) return true;
  // The size test refuses a lone "." left by a doubled dot, and the leading dot refuses extra
  // characters stuck to the id. A second label such as ".eu.x" fails because a dot is not a
  // lower-case letter.
  return giurisdizione.size() >= 2 && giurisdizione[0] == '.' && tutti(giurisdizione.substr(1), minuscola);
}

// A token file's endpoint line: "https://{id}.{HOST_R2}" and at most one "/".
bool e_riga_endpoint(std::string_view s) {
  auto resto = dopo_account(s);
  if (!resto) return false;
  std::string coda = "." + std::string(HOST_R2);
  // Whole-text comparison leaves no room for a jurisdiction label, which e_url_form would accept.
  return *resto == coda || *resto == coda + "/";
}

std::string_view senza_barre_finali(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

bool uguale_senza_maiuscole_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Only A-Z is folded, as in 'A' (65) to 'a' (97); bytes of non-ASCII characters must match
    // exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The views point into testo, which must stay alive and unchanged while they are used. Empty lines
// are kept: "a\r\n\nb\n" gives "a", "", "b" and "", and an empty text gives one empty line.
std::vector<std::string_view> righe_pulite(std::string_view testo) {
  std::vector<std::string_view> righe;
  for (;;) {
    std::size_t a_capo = testo.find('\n');
    std::string_view riga = testo.substr(0, a_capo);
    if (riga.ends_with('\r')) riga.remove_suffix(1);
    righe.push_back(testo::senza_spazi(riga));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (a_capo == std::string_view::npos) break;
    testo.remove_prefix(a_capo + 1);
  }
  return righe;
}

// The first non-empty line after the first line equal to the label.
std::optional<std::string_view> valore_dopo(const std::vector<std::string_view>& righe, std::string_view etichetta) {
  for (std::size_t i = 0; i < righe.size(); ++i) {
    if (!uguale_senza_maiuscole_ascii(righe[i], etichetta)) continue;
    for (std::size_t j = i + 1; j < righe.size(); ++j) {
      if (!righe[j].empty()) return righe[j];
    }
    // Each line after the label was empty, so no second label can follow and searching on is
    // pointless.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Esito<Credenziali> valida(std::string_view endpoint, std::string_view access_key, std::string_view secret,
                          std::string_view file_token) {
  if (!file_token.empty()) return da_file(std::string(file_token));

  Credenziali c;
  std::string_view e = senza_barre_finali(testo::senza_spazi(endpoint));
  if (e_account(e)) {
    c.endpoint = std::string(SCHEMA) + testo::minuscolo(e) + "." + std::string(HOST_R2);
  } else if (e_url_form(e)) {
    c.endpoint = std::string(e);
  } else {
    return fallimento(endpoint_non_valido());
  }

  c.accessKeyId = std::string(testo::senza_spazi(access_key));
  if (c.accessKeyId.empty()) return fallimento(std::string(MANCA_ACCESS_KEY));

  if (!secret.empty()) {
    c.secretAccessKey = std::string(testo::senza_spazi(secret));
  } else {
    auto salvati = carica();
    // A secrets file that fails to load and one without a secret give the same text, since either
    // way the user has to type the secret.
    if (!salvati || salvati->secretAccessKey.empty()) return fallimento(std::string(MANCA_SECRET));
    c.secretAccessKey = salvati->secretAccessKey;
  }
  return c;
}

Esito<Credenziali> da_file(const std::string& percorso) {
  // A NUL would cut the path short and name another file.
  if (percorso.find('\0') != std::string::npos) return fallimento(percorso + ": " + pf::testo_errore(EINVAL));
  // The file holds the secret: it does not outlive this call.
  TestoSegreto contenuto;
  if (auto letto = leggi_token(percorso, contenuto); !letto) {
    return fallimento(percorso + ": " + std::move(letto).errore().testo);
  }
  if (!testo::utf8_valido(contenuto)) return fallimento(percorso + ": " + pf::testo_errore(EILSEQ));

  // These lines are views into contenuto, and so are the three values picked below; they become
  // strings of their own before contenuto goes away.
  auto righe = righe_pulite(contenuto);
  std::optional<std::string_view> endpoint;
  for (std::string_view r : righe) {
    if (e_riga_endpoint(r)) {
      // Drops the one slash e_riga_endpoint allows, so the endpoint has the same form as one from
      // valida.
      endpoint = senza_barre_finali(r);
      break;
    }
  }
  auto access_key = valore_dopo(righe, "access key id");
  auto secret = valore_dopo(righe, "secret access key");
  if (!endpoint || !access_key || !secret) return fallimento(std::string(FILE_INCOMPLETO));
  // The values go in by position and are all strings, so the compiler would not notice two of them
  // swapped.
  return Credenziali{std::string(*access_key), std::string(*secret), std::string(*endpoint)};
}

Esito<void> valida_nome_bucket(std::string_view nome) {
  auto interno = [](char c) { return minuscola(c) || (c >= '0' && c <= '9') || c == '-'; };
  // The length test also guards front and back, which are undefined on an empty name. "a-1"
  // passes, "-ab" and "ab" do not.
  bool ok = nome.size() >= 3 && nome.size() <= 63 && tutti(nome, interno) && nome.front() != '-' && nome.back() != '-';
  if (!ok) return fallimento(std::string(BUCKET_NON_VALIDO));
  return {};
}

// The length of sei_byte is not checked. Six bytes give 13 + 12 = 25 characters.
std::string chiave_prova(std::string_view sei_byte) { return std::string(INIZIO_PROVA) + testo::esadecimale(sei_byte); }

Esito<void> prova_accesso(std::string_view bucket, const Credenziali& credenziali) {
  auto client = r2::ClientR2::nuovo(credenziali.endpoint, credenziali.accessKeyId, credenziali.secretAccessKey, bucket);
  std::string casuali(BYTE_PROVA, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(casuali.data()), static_cast<int>(casuali.size())) != 1) {
    programma_rotto("segreti: generatore casuale non disponibile");
  }
  // A fresh random key keeps the probe from overwriting, and then deleting, an object already in
  // the bucket.
  std::string chiave = chiave_prova(casuali);
  // A failed write returns before the deletion, so the text shown is that of the write.
  if (auto r = client.metti_oggetto(chiave, CORPO_PROVA, {}); !r) return fallimento(messaggio_errore(r.errore()));
  if (auto r = client.cancella_oggetto(chiave); !r) return fallimento(messaggio_errore(r.errore()));
  return {};
}

Esito<Credenziali> prova_credenziali(std::string_view bucket, const std::function<Esito<Credenziali>()>& credenziali) {
  if (auto r = valida_nome_bucket(bucket); !r) return fallimento(std::move(r).errore());
  // Called only once the name has passed, so a bad bucket name costs no reading of the token or
  // secrets file.
  auto c = credenziali();
  if (!c) return c;
  if (auto r = prova_accesso(bucket, *c); !r) return fallimento(std::move(r).errore());
  return c;
}

std::string messaggio_errore(const r2::ErroreR2& errore) {
  if (errore.stato == 401 || errore.stato == 403) return std::string(ACCESSO_NEGATO);
  if (errore.stato == 404) return std::string(BUCKET_NON_TROVATO);
  return errore.descrivi();
}

}  // namespace motore::segreti
