#include "motore/segreti/chiave.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

#include "motore/base64.hpp"
#include "motore/r2/client.hpp"
#include "motore/stato/indice.hpp"
#include "motore/stato/tempo.hpp"
#include "motore/testo.hpp"
#include "piattaforma/piattaforma.hpp"

namespace motore::segreti {

namespace pf = piattaforma;

namespace {

constexpr std::string_view TROPPO_CORTA = "chiave troppo corta (almeno 12 caratteri)";
constexpr std::string_view NON_UTF8 = "chiave non valida: non è testo UTF-8";
constexpr std::string_view ILLEGGIBILE = "non riesco a leggere il bucket: ";
constexpr std::string_view CHIAVE_DIVERSA = "la chiave non corrisponde a quella usata per questo tarvo";

// The check value seals these bytes; only whether it opens matters.
constexpr std::string_view TESTO_VERIFICA = "tarvo:ok";
static_assert(TESTO_VERIFICA.size() == 8);

constexpr uint64_t SCRYPT_N = 32768;
constexpr uint32_t SCRYPT_R = 8;
constexpr uint32_t SCRYPT_P = 1;
// scrypt needs 128 * r * N bytes (32 MiB) plus a little; OpenSSL's default
// limit is exactly 32 MiB and refuses it.
constexpr uint64_t SCRYPT_MEMORIA = 64 * 1024 * 1024;
// The key metadata object is a few hundred bytes of JSON; anything far
// larger is not one and is not read.
constexpr uint64_t META_MASSIMO = 64 * 1024;

// ICU's own buffer of a passphrase, wiped like a Segreto's.
void cancella(icu::UnicodeString& u) {
  char16_t* b = u.getBuffer(-1);
  if (b != nullptr) OPENSSL_cleanse(b, static_cast<std::size_t>(u.getCapacity()) * sizeof(char16_t));
  u.releaseBuffer(0);
}

// The passphrase in NFC as UTF-8; the bytes as they are when it is not
// valid UTF-8 (or too long for ICU).
TestoSegreto in_nfc(std::string_view frase) {
  if (!testo::utf8_valido(frase) || frase.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    return TestoSegreto(frase);
  }
  UErrorCode stato = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(stato);
  if (U_FAILURE(stato)) programma_rotto("segreti: normalizzazione NFC non disponibile");
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(frase.data(), static_cast<int32_t>(frase.size())));
  icu::UnicodeString normale = nfc->normalize(u, stato);
  if (U_FAILURE(stato)) programma_rotto("segreti: normalizzazione NFC fallita");
  TestoSegreto fuori;
  // Room for the whole text at once: no smaller copy is left behind.
  fuori.reserve(static_cast<std::size_t>(normale.length()) * 3);
  normale.toUTF8String(fuori);
  cancella(u);
  cancella(normale);
  return fuori;
}

std::size_t valori_scalari(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string byte_casuali(std::size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1) {
    programma_rotto("segreti: generatore casuale non disponibile");
  }
  return b;
}

std::string_view come_testo(const cifratura::Chiave& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// The key of an existing metadata object, proved by its check value.
Esito<cifratura::Chiave> chiave_da_meta(std::string_view corpo, std::string_view frase) {
  auto meta = interpreta_meta(corpo);
  if (!meta) return fallimento("tarvo-meta.json non valido: " + meta.errore());
  auto sale = base64::decodifica_spiegata(meta->sale);
  if (!sale) return fallimento(std::move(sale).errore());
  cifratura::Chiave chiave = deriva_chiave(frase, *sale);
  auto verifica = base64::decodifica_spiegata(meta->verifica);
  if (!verifica) return fallimento(std::move(verifica).errore());
  auto aperto = cifratura::apri_contenitore(chiave, *verifica);
  if (!aperto) return fallimento(errore_chiave_diversa(std::move(aperto).errore()));
  return chiave;
}

// A new salt and key, and their metadata object stored in the bucket.
Esito<cifratura::Chiave> chiave_nuova(const r2::ClientR2& client, const std::string& oggetto, std::string_view frase) {
  std::string sale = byte_casuali(LUNGHEZZA_SALE);
  cifratura::Chiave chiave = deriva_chiave(frase, sale);
  Meta m;
  m.programma = PROGRAMMA_META;
  m.versione = VERSIONE_META;
  m.creato = stato::ora_rfc3339();
  m.kdf = KDF_META;
  m.sale = base64::codifica(sale);
  m.verifica = base64::codifica(cifratura::cifra_buffer(chiave, TESTO_VERIFICA));
  if (auto r = client.metti_oggetto(oggetto, scrivi_meta(m), {}); !r) {
    return fallimento(std::move(r).errore().in_testo());
  }
  return chiave;
}

// Moves the local index of the prefix aside, when there is one: same folder,
// its extension replaced by the compact time stamp and ".vecchio".
Esito<void> metti_da_parte_indice(std::string_view prefisso) {
  auto& s = pf::sistema();
  std::string indice = stato::percorso_indice(prefisso);
  if (!s.esiste(indice)) return {};
  std::string vecchio = pf::con_estensione(indice, stato::ora_compatta() + ".vecchio");
  if (auto r = s.rinomina(indice, vecchio); !r) {
    return fallimento("non riesco a mettere da parte l'indice locale: " + std::move(r).errore().testo);
  }
  return {};
}

}  // namespace

std::string chiave_meta(std::string_view prefisso) { return std::string(prefisso) + std::string(NOME_META); }

Esito<Meta> interpreta_meta(std::string_view corpo) { return json::leggi_testo<Meta>(corpo); }

std::string scrivi_meta(const Meta& m) { return json::scrivi_testo(m, json::Stile::Indentato); }

cifratura::Chiave deriva_chiave(std::string_view frase, std::string_view sale) {
  TestoSegreto parola = in_nfc(frase);
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr), EVP_KDF_free);
  if (!kdf) programma_rotto("segreti: scrypt non disponibile");
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  if (!ctx) programma_rotto("segreti: scrypt non disponibile");
  uint64_t n = SCRYPT_N;
  uint32_t r = SCRYPT_R;
  uint32_t p = SCRYPT_P;
  uint64_t memoria = SCRYPT_MEMORIA;
  // OpenSSL copies both octet strings; empty ones are accepted as such.
  OSSL_PARAM parametri[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, parola.data(), parola.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(sale.data()), sale.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &memoria),
      OSSL_PARAM_construct_end(),
  };
  cifratura::Chiave chiave{};
  if (EVP_KDF_derive(ctx.get(), chiave.data(), chiave.size(), parametri) != 1) {
    programma_rotto("segreti: derivazione scrypt fallita");
  }
  return chiave;
}

std::string errore_chiave_diversa(cifratura::ErroreContenitore) { return std::string(CHIAVE_DIVERSA); }

Esito<bool> meta_presente(const config::Config& config, const Credenziali& credenziali) {
  auto client =
      r2::ClientR2::nuovo(credenziali.endpoint, credenziali.accessKeyId, credenziali.secretAccessKey, config.bucket);
  auto testa = client.intestazioni_oggetto(chiave_meta(config.prefisso));
  if (testa) return true;
  if (testa.errore().stato == 404) return false;
  return fallimento(std::string(ILLEGGIBILE) + std::move(testa).errore().in_testo());
}

Esito<bool> prepara_chiave_bucket(const config::Config& config, const Credenziali& credenziali,
                                  std::string_view frase) {
  if (valori_scalari(frase) < MINIMO_FRASE) return fallimento(std::string(TROPPO_CORTA));
  // NFC is defined on Unicode text only; a text that is not could not be
  // typed again the same way on another PC.
  if (!testo::utf8_valido(frase)) return fallimento(std::string(NON_UTF8));

  auto client =
      r2::ClientR2::nuovo(credenziali.endpoint, credenziali.accessKeyId, credenziali.secretAccessKey, config.bucket);
  std::string oggetto = chiave_meta(config.prefisso);
  bool esisteva = false;
  cifratura::Chiave chiave{};
  auto corpo = client.scarica_oggetto(oggetto, META_MASSIMO);
  if (corpo) {
    auto k = chiave_da_meta(*corpo, frase);
    if (!k) return fallimento(std::move(k).errore());
    chiave = *k;
    esisteva = true;
  } else if (corpo.errore().stato == 404) {
    auto k = chiave_nuova(client, oggetto, frase);
    if (!k) return fallimento(std::move(k).errore());
    chiave = *k;
  } else {
    return fallimento(std::string(ILLEGGIBILE) + std::move(corpo).errore().in_testo());
  }
  TestoSegreto chiave_b64(base64::codifica(come_testo(chiave)));
  chiave.cancella();

  // A secrets file that cannot be had for any reason is started afresh.
  auto caricati = carica();
  Segreti segreti = caricati ? std::move(caricati).valore() : Segreti{};
  std::string nome = nome_chiave_bucket(config);
  auto trovata = segreti.chiavi.find(nome);
  bool tenute =
      trovata != segreti.chiavi.end() && (segreti.endpoint.empty() || segreti.endpoint == credenziali.endpoint);
  // Files the index calls stored are sealed under the key it was kept with:
  // whenever that key goes, the index goes with it, so the next run stores
  // them again under the new one.
  bool cambia = !tenute || trovata->second != chiave_b64;
  if (!tenute) segreti.chiavi.clear();
  if (cambia) {
    if (auto r = metti_da_parte_indice(config.prefisso); !r) return fallimento(std::move(r).errore());
  }
  segreti.accessKeyId = credenziali.accessKeyId;
  segreti.secretAccessKey = credenziali.secretAccessKey;
  segreti.endpoint = credenziali.endpoint;
  segreti.chiavi[nome] = chiave_b64;
  if (auto r = salva(segreti); !r) return fallimento(std::move(r).errore());
  return esisteva;
}

}  // namespace motore::segreti
