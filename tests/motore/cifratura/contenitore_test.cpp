/*
 * Checks the sealed container, a 16-byte header followed by the ciphertext and a 16-byte tag, from
 * fixed byte vectors up to failing streams. The streaming writer, cifra_buffer and the plain EVP
 * helpers must agree on its bytes. Opening goes either through apri_contenitore, in memory, or
 * through apri_flusso, which hands plain data to a destination while it reads and learns only at
 * the end whether the tag matches. apri_entrambi runs both and demands the same outcome; the tests
 * that call the openers separately cover where they differ, such as early output, flushing and the
 * limit on plain bytes.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <optional>
#include <random>

#include "motore/cifratura/aiuti.hpp"
#include "motore/cifratura/cifratura.hpp"
#include "motore/cifratura/gzip.hpp"

namespace motore::cifratura {
namespace {

using namespace prove_cifratura;
using Tipo = ErroreContenitore::Tipo;

// Expected bytes computed once outside this program (Python's cryptography
// and an independent AES/GHASH written from the definitions agreed) for key
// 00..1f and nonce a0..ab.
constexpr std::string_view MESSAGGIO = "Tarvo: una prova di cifratura a blocchi.\n";
// One literal per part: the header (three magic bytes, flag 00, twelve nonce bytes), 41 bytes of
// ciphertext, as many as the message has, and the tag.
constexpr std::string_view ATTESO_MESSAGGIO =
    "54563100a0a1a2a3a4a5a6a7a8a9aaab"
    "b2790e5b2af122ca0c04a7a37515b6bf50c83030f1de241efd7a53f41e8b1421b01a289ccc4a3a1355"
    "6443f13f3d3d1e4f7bf3f95e291fc364";
// With no payload the tag follows the header directly; these 32 bytes are the shortest complete
// container.
constexpr std::string_view ATTESO_VUOTO = "54563100a0a1a2a3a4a5a6a7a8a9aaabae0efbf717fea9d0f2f2f34ef0a0451f";
// cifra_buffer of no data: the empty gzip member 1f8b08000000000000ff 0300
// 00000000 00000000 sealed with flag byte 1.
constexpr std::string_view ATTESO_BUFFER_VUOTO =
    "54563101a0a1a2a3a4a5a6a7a8a9aaab"
    "f993742d45cb02bf629a84d3077ac0de70ac5910"
    "2098bf3402122d87c70f405603cf73be";

// Seals payload through the streaming writer, cutting it at the given sizes
// (cycled; 0 means an empty piece).
std::string sigilla_a_pezzi(const Chiave& k, const Intestazione& h, std::string payload,
                            const std::vector<std::size_t>& tagli) {
  // The nonce is read back from bytes 4-15 of the header, so the writer cannot use another one
  // than the container states.
  Nonce n{};
  std::copy(h.begin() + 4, h.end(), n.begin());
  CifratoreFlusso c = CifratoreFlusso::nuovo(k, n, h);
  std::string fuori = come_testo(h);
  std::size_t pos = 0, i = 0;
  // The test on i gives an empty payload one round, so that zero-length calls are made too. At
  // least one size in tagli must be non-zero, or pos would never advance.
  while (pos < payload.size() || i == 0) {
    std::size_t m = std::min(tagli[i++ % tagli.size()], payload.size() - pos);
    std::span<char> pezzo(payload.data() + pos, m);
    // applica_flusso encrypts in place and aggiorna feeds the tag, which GCM computes over
    // ciphertext. When sealing, encryption therefore comes first.
    EXPECT_TRUE(c.applica_flusso(pezzo));
    c.aggiorna(std::string_view(pezzo.data(), pezzo.size()));
    fuori.append(pezzo.data(), pezzo.size());
    pos += m;
    if (payload.empty()) break;
  }
  // The tag covers everything passed to aggiorna so far, so c is closed only after the last piece
  // and is not used again.
  Tag t = std::move(c).chiudi();
  fuori.append(reinterpret_cast<const char*>(t.data()), t.size());
  return fuori;
}

// Opens through the streaming reader with the given piece sizes.
bool apri_a_pezzi(const Chiave& k, std::string_view contenitore, const std::vector<std::size_t>& tagli,
                  std::string& chiaro) {
  Intestazione h{};
  std::copy_n(contenitore.data(), 16, reinterpret_cast<char*>(h.data()));
  Nonce n{};
  std::copy(h.begin() + 4, h.end(), n.begin());
  CifratoreFlusso c = CifratoreFlusso::nuovo(k, n, h);
  // The container must hold at least 32 bytes; with fewer the unsigned subtraction would wrap.
  std::string corpo(contenitore.substr(16, contenitore.size() - 32));
  std::size_t pos = 0, i = 0;
  while (pos < corpo.size()) {
    std::size_t m = std::min(tagli[i++ % tagli.size()], corpo.size() - pos);
    // The reverse of sealing: the tag needs the ciphertext, so the piece is authenticated before
    // it is decrypted in place.
    c.aggiorna(std::string_view(corpo.data() + pos, m));
    EXPECT_TRUE(c.applica_flusso(std::span<char>(corpo.data() + pos, m)));
    pos += m;
  }
  // The plain text is handed over whether or not the tag matches; only the returned value says if
  // it may be used.
  chiaro = corpo;
  Tag t{};
  std::copy_n(contenitore.data() + contenitore.size() - 16, 16, reinterpret_cast<char*>(t.data()));
  return std::move(c).chiudi_e_verifica(t);
}

std::string gunzip(std::string_view g) {
  z_stream z{};
  // 31 is the largest window, 15, plus 16, which makes zlib accept the gzip wrapper only and check
  // its trailer.
  inflateInit2(&z, 31);
  // Holds up to 1 MiB of plain data; a longer member would not reach Z_STREAM_END in the single
  // call below.
  std::string fuori(1 << 20, '\0');
  z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(g.data()));
  z.avail_in = static_cast<uInt>(g.size());
  z.next_out = reinterpret_cast<unsigned char*>(fuori.data());
  z.avail_out = static_cast<uInt>(fuori.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  fuori.resize(z.total_out);
  inflateEnd(&z);
  return fuori;
}

TEST(Contenitore, RisposteNoteSenzaCompressione) {
  Chiave k = chiave_fissa();
  Intestazione h = intestazione(false, nonce_fisso());
  EXPECT_EQ(esadecimale(come_testo(h)), "54563100a0a1a2a3a4a5a6a7a8a9aaab");
  EXPECT_EQ(esadecimale(sigilla_a_pezzi(k, h, std::string(MESSAGGIO), {1000})), ATTESO_MESSAGGIO);
  // The EVP helper must match the fixed vector too, since later tests use its output as the
  // reference.
  EXPECT_EQ(esadecimale(gcm_intero(k, h, MESSAGGIO)), ATTESO_MESSAGGIO);
  std::string vuoto = sigilla_a_pezzi(k, h, "", {1});
  EXPECT_EQ(vuoto.size(), 32u);
  EXPECT_EQ(esadecimale(vuoto), ATTESO_VUOTO);

  auto aperto = apri_contenitore(k, da_esadecimale(ATTESO_MESSAGGIO));
  ASSERT_TRUE(aperto) << aperto.errore().descrivi();
  EXPECT_EQ(*aperto, MESSAGGIO);
  auto aperto_vuoto = apri_contenitore(k, da_esadecimale(ATTESO_VUOTO));
  ASSERT_TRUE(aperto_vuoto);
  EXPECT_EQ(*aperto_vuoto, "");
}

TEST(Contenitore, CifraBufferComprimeSempreConLIntestazioneGzipFissa) {
  Chiave k = chiave_fissa();
  // Fixing the nonce makes the whole output repeatable; cifra_buffer draws its own, so its result
  // can only be checked in parts.
  EXPECT_EQ(esadecimale(dettaglio::cifra_buffer_con_nonce(k, "", nonce_fisso())), ATTESO_BUFFER_VUOTO);
  auto vuoto = apri_contenitore(k, da_esadecimale(ATTESO_BUFFER_VUOTO));
  ASSERT_TRUE(vuoto);
  EXPECT_EQ(*vuoto, "");

  std::string dati = dati_prova(200000);
  std::string c = cifra_buffer(k, dati);
  EXPECT_EQ(c.substr(0, 4), std::string("TV1\x01", 4));
  std::string payload;
  ASSERT_TRUE(gcm_apri(k, c, payload));  // plain GCM accepts it
  // The header holds no name and a zero time, so it does not depend on when or where the data was
  // compressed.
  EXPECT_EQ(esadecimale(payload.substr(0, 10)), "1f8b08000000000000ff");
  EXPECT_EQ(gunzip(payload), dati);
  EXPECT_LT(c.size(), dati.size());
  auto aperto = apri_contenitore(k, c);
  ASSERT_TRUE(aperto);
  EXPECT_EQ(*aperto, dati);
}

TEST(Contenitore, CreaContenitoreDaUnNonceNuovoOgniVolta) {
  Chiave k = chiave_fissa();
  ContenitoreNuovo a = crea_contenitore(k, true);
  ContenitoreNuovo b = crea_contenitore(k, false);
  EXPECT_EQ(come_testo(a.intestazione).substr(0, 4), std::string("TV1\x01", 4));
  // The length is given explicitly because the zero flag byte would otherwise end the literal
  // after "TV1".
  EXPECT_EQ(come_testo(b.intestazione).substr(0, 4), std::string("TV1\x00", 4));
  EXPECT_NE(come_testo(a.intestazione).substr(4), come_testo(b.intestazione).substr(4));
  // Same key and same data, yet bytes 4-15 must differ: in GCM a nonce repeated under one key
  // repeats the keystream.
  EXPECT_NE(cifra_buffer(k, "x").substr(4, 12), cifra_buffer(k, "x").substr(4, 12));

  // A writer sealing a file piece by piece, as the upload does.
  std::string dati = dati_prova(300000, 7);
  CompressoreGzip gz;
  std::string fuori = come_testo(a.intestazione);
  for (std::size_t pos = 0; pos < dati.size(); pos += 65536) {
    std::string compresso;
    // Deflate may hold data back, so compresso can be empty after a call; sealing an empty piece
    // must then do no harm.
    ASSERT_TRUE(gz.scrivi(std::string_view(dati).substr(pos, 65536), compresso));
    ASSERT_TRUE(a.cifratore.applica_flusso(compresso));
    a.cifratore.aggiorna(compresso);
    fuori += compresso;
  }
  std::string coda;
  // The rest of the deflate data and the gzip trailer come out only here, and they must be sealed
  // before the tag is taken.
  ASSERT_TRUE(gz.finisci(coda));
  ASSERT_TRUE(a.cifratore.applica_flusso(coda));
  a.cifratore.aggiorna(coda);
  fuori += coda;
  Tag t = std::move(a.cifratore).chiudi();
  fuori.append(reinterpret_cast<const char*>(t.data()), t.size());
  auto aperto = apri_contenitore(k, fuori);
  ASSERT_TRUE(aperto) << aperto.errore().descrivi();
  EXPECT_EQ(*aperto, dati);
}

TEST(Contenitore, QualunquePezzaturaDaLoStessoContenitore) {
  Chiave k = chiave_fissa();
  Intestazione h = intestazione(false, nonce_fisso());
  std::string payload = dati_prova(5000, 3);
  std::string intero = gcm_intero(k, h, payload);
  // The sizes fall around the 16-byte cipher block: 15 and 17 split blocks, zeros add empty pieces
  // among full ones, 4999 leaves a single byte for the second round and 5000 takes all at once.
  const std::vector<std::vector<std::size_t>> tagli = {
      {1}, {15}, {16}, {17}, {0, 1, 0, 15, 17, 0, 33, 4096}, {4999}, {5000}, {7, 0, 0, 31},
  };
  for (const auto& t : tagli) {
    EXPECT_EQ(sigilla_a_pezzi(k, h, payload, t), intero) << "tagli " << t[0];
    std::string chiaro;
    EXPECT_TRUE(apri_a_pezzi(k, intero, t, chiaro)) << "tagli " << t[0];
    EXPECT_EQ(chiaro, payload);
  }

  // applica_flusso over several pieces, then one aggiorna over them all.
  Nonce n = nonce_fisso();
  // Encryption and authentication keep separate positions: one is cut at byte 100, the other at
  // byte 3. What counts is that a byte is encrypted before it is authenticated and that both run
  // in order.
  CifratoreFlusso c = CifratoreFlusso::nuovo(k, n, h);
  std::string copia = payload;
  ASSERT_TRUE(c.applica_flusso(std::span<char>(copia.data(), 100)));
  ASSERT_TRUE(c.applica_flusso(std::span<char>(copia.data() + 100, copia.size() - 100)));
  c.aggiorna(std::string_view(copia).substr(0, 3));
  c.aggiorna(std::string_view(copia).substr(3));
  Tag tag = std::move(c).chiudi();
  EXPECT_EQ(come_testo(h) + copia + std::string(reinterpret_cast<const char*>(tag.data()), 16), intero);
}

TEST(Contenitore, LimiteDelKeystreamControllatoPrimaDiCambiareIDati) {
  Chiave k = chiave_fissa();
  Nonce n = nonce_fisso();
  CifratoreFlusso c = CifratoreFlusso::nuovo(k, n, intestazione(false, n));
  EXPECT_EQ(MASSIMO_CARICO, 68719476704u);  // (2^32 - 2) blocks of 16 bytes
  // Moves the count forward without encrypting some 64 GiB, leaving room for exactly ten more
  // bytes.
  dettaglio_conta_keystream(c, MASSIMO_CARICO - 10);
  std::string dati(11, 'x');
  auto r = c.applica_flusso(dati);
  // Eleven bytes are asked for and ten are left. The call is refused as a whole instead of
  // encrypting the part that fits.
  ASSERT_FALSE(r);
  EXPECT_NE(r.errore().find("68719476704"), std::string::npos);
  EXPECT_EQ(dati, std::string(11, 'x'));
  // Succeeds only if the refused call used up nothing of the remaining ten bytes.
  EXPECT_TRUE(c.applica_flusso(std::span<char>(dati.data(), 10)));
  EXPECT_NE(dati.substr(0, 10), std::string(10, 'x'));
  EXPECT_FALSE(c.applica_flusso(std::span<char>(dati.data() + 10, 1)));
  // An empty piece needs no keystream and is accepted even at the limit.
  EXPECT_TRUE(c.applica_flusso(std::span<char>(dati.data(), 0)));
}

// ---- opening errors, through both openers --------------------------------

// Opens with apri_contenitore and with apri_flusso (fed in uneven reads);
// both must agree, and the result is the first.
Esito<std::string, ErroreContenitore> apri_entrambi(const Chiave& k, std::string_view c) {
  // Usable only where both openers are expected to end alike. A container with two faults can be
  // reported differently, because the streaming opener meets them in reading order.
  auto intero = apri_contenitore(k, c);
  FonteScritta f{std::string(c)};
  // The first reads return 5, 1 and at most 10 bytes, so the 16-byte header arrives in pieces and
  // must be gathered.
  f.passi = {5, 1, 16, 100000, 3};
  DestinazioneScritta d;
  auto flusso = apri_flusso(k, f, d);
  EXPECT_EQ(intero.ok(), flusso.ok());
  if (!intero.ok() && !flusso.ok()) {
    // Comparing the texts covers the kind of error and, for input and output errors, the message
    // as well.
    EXPECT_EQ(intero.errore().descrivi(), flusso.errore().descrivi());
  }
  if (intero.ok() && flusso.ok()) {
    EXPECT_EQ(*intero, d.ricevuti);
  }
  return intero;
}

Tipo tipo_di(const Esito<std::string, ErroreContenitore>& r) {
  EXPECT_FALSE(r.ok());
  // On an unexpected success the line above has already recorded the failure; Io only supplies a
  // value to return.
  return r.ok() ? Tipo::Io : r.errore().tipo;
}

// A container whose payload is exactly `payload` under flag byte `flag`, with
// a valid tag.
std::string con_payload(uint8_t flag, std::string_view payload) {
  Intestazione h = intestazione(false, nonce_fisso());
  // The flag is changed before sealing, so the tag covers it and any later error comes from the
  // payload, not from the tag.
  h[3] = flag;
  return gcm_intero(chiave_fissa(), h, payload);
}

std::string gzip_di(std::string_view dati) {
  std::string g;
  comprimi_gzip(dati, g);
  return g;
}

TEST(AperturaContenitore, TroncatoENonContenitore) {
  Chiave k = chiave_fissa();
  std::string buono = da_esadecimale(ATTESO_VUOTO);
  // Below 16 bytes the length decides alone: even a run of "z", which could never be a container,
  // counts as truncated.
  for (std::size_t n = 0; n < 16; ++n) {
    EXPECT_EQ(tipo_di(apri_entrambi(k, buono.substr(0, n))), Tipo::Troncato) << n;
    EXPECT_EQ(tipo_di(apri_entrambi(k, std::string(n, 'z'))), Tipo::Troncato) << n;
  }
  for (std::size_t n = 16; n < 32; ++n) {
    EXPECT_EQ(tipo_di(apri_entrambi(k, buono.substr(0, n))), Tipo::Troncato) << n;
  }
  // From 16 bytes on the magic is judged before the missing tag: the same length gives Troncato
  // above with the right magic and NonContenitore here.
  EXPECT_EQ(tipo_di(apri_entrambi(k, std::string(16, 'z'))), Tipo::NonContenitore);
  EXPECT_EQ(tipo_di(apri_entrambi(k, "TV2" + buono.substr(3))), Tipo::NonContenitore);
  EXPECT_EQ(tipo_di(apri_entrambi(k, "tV1" + buono.substr(3))), Tipo::NonContenitore);
}

TEST(AperturaContenitore, OgniByteCambiatoDopoLaMagiaFallisceLaVerifica) {
  Chiave k = chiave_fissa();
  for (const std::string& c : {da_esadecimale(ATTESO_MESSAGGIO), cifra_buffer(k, "contenuto di prova")}) {
    ASSERT_TRUE(apri_entrambi(k, c));
    for (std::size_t i = 0; i < c.size(); ++i) {
      for (int bit : {0, 1, 7}) {
        std::string alterato = c;
        alterato[i] = static_cast<char>(alterato[i] ^ (1 << bit));
        // Bytes 0-2 are the magic. The flag byte and the nonce after it belong to the
        // authenticated header, so a changed bit there fails like one in the ciphertext or the
        // tag.
        Tipo atteso = i < 3 ? Tipo::NonContenitore : Tipo::VerificaFallita;
        EXPECT_EQ(tipo_di(apri_entrambi(k, alterato)), atteso) << "byte " << i << " bit " << bit;
      }
    }
    for (std::size_t tolti = 1; tolti <= c.size(); ++tolti) {
      // The message container has 73 bytes. Without the last 41 there are still 32, whose final 16
      // are taken for a tag that does not match; without 42 there is no room for header and tag.
      Tipo atteso = c.size() - tolti >= 32 ? Tipo::VerificaFallita : Tipo::Troncato;
      EXPECT_EQ(tipo_di(apri_entrambi(k, c.substr(0, c.size() - tolti))), atteso) << tolti;
    }
    Chiave altra = k;
    altra[31] ^= 1;
    EXPECT_EQ(tipo_di(apri_entrambi(altra, c)), Tipo::VerificaFallita);
  }
}

TEST(AperturaContenitore, IlMembroGzipSottoUnTagValido) {
  Chiave k = chiave_fissa();
  // Flag bit 0 clear: 32 bytes open as nothing; set: the member is missing.
  auto vuoto = apri_entrambi(k, con_payload(0, ""));
  ASSERT_TRUE(vuoto);
  EXPECT_EQ(*vuoto, "");
  EXPECT_EQ(tipo_di(apri_entrambi(k, con_payload(1, ""))), Tipo::VerificaFallita);
  // Bits 1-7 of the flag byte are not interpreted.
  auto altri_bit = apri_entrambi(k, con_payload(0xFE, "abc"));
  ASSERT_TRUE(altri_bit);
  EXPECT_EQ(*altri_bit, "abc");
  auto altri_bit_gzip = apri_entrambi(k, con_payload(0xFF, gzip_di("abc")));
  ASSERT_TRUE(altri_bit_gzip);
  EXPECT_EQ(*altri_bit_gzip, "abc");

  std::string g = gzip_di(dati_prova(3000));
  std::string crc_errato = g;
  // A gzip member ends with four bytes of CRC-32 and four of length. This changes the first CRC
  // byte, the next case the last length byte.
  crc_errato[g.size() - 8] ^= 1;
  std::string lunghezza_errata = g;
  lunghezza_errata[g.size() - 1] ^= 1;
  std::string deflate_corrotto = g;
  // Offset 10 is the first deflate byte after the fixed header. Its low three bits, all set, mean
  // a last block of type 3.
  deflate_corrotto[10] = static_cast<char>(0xFF);  // reserved block type
  std::string magia_errata = g;
  magia_errata[1] = 0;
  // The last three cases lack one trailer byte, end inside the header, and have no gzip magic.
  // con_payload seals each with a matching tag, so the member alone causes the refusal.
  const std::string casi[] = {crc_errato,
                              lunghezza_errata,
                              deflate_corrotto,
                              magia_errata,
                              g.substr(0, g.size() - 1),
                              g.substr(0, 5),
                              std::string("not gzip at all")};
  for (const std::string& payload : casi) {
    EXPECT_EQ(tipo_di(apri_entrambi(k, con_payload(1, payload))), Tipo::VerificaFallita);
  }

  // Bytes after an authentic member end it as an output error.
  auto oltre = apri_entrambi(k, con_payload(1, g + "x"));
  ASSERT_EQ(tipo_di(oltre), Tipo::Io);
  EXPECT_EQ(oltre.errore().descrivi(), "failed to write whole buffer");
  // Even when the trailer is wrong: the extra byte reaches the decoder first.
  EXPECT_EQ(apri_entrambi(k, con_payload(1, crc_errato + "x")).errore().descrivi(), "failed to write whole buffer");
}

// The streaming opener passes plain data on as it reads (its caller keeps
// it only on success); the whole opener inflates nothing before the tag
// matched, so a bad tag wins over anything the member holds.
TEST(AperturaContenitore, IlTagPrimaDelMembroGzipInMemoria) {
  Chiave k = chiave_fissa();
  std::string g = gzip_di(dati_prova(3000));
  std::string oltre_tag_errato = con_payload(1, g + "x");
  // Now the container has two faults, a byte after the member and a wrong tag, and each opener
  // reports the one it meets first.
  oltre_tag_errato.back() ^= 1;
  auto intero = apri_contenitore(k, oltre_tag_errato);
  ASSERT_FALSE(intero);
  EXPECT_EQ(intero.errore().tipo, Tipo::VerificaFallita);
  FonteScritta f(oltre_tag_errato);
  DestinazioneScritta d;
  auto flusso = apri_flusso(k, f, d);
  ASSERT_FALSE(flusso);
  // The extra byte reaches the decoder before the tag can be compared, so the output error comes
  // first.
  EXPECT_EQ(flusso.errore().descrivi(), "failed to write whole buffer");
}

TEST(AperturaContenitore, CampiFacoltativiDellIntestazioneGzip) {
  Chiave k = chiave_fissa();
  std::string membro = gzip_di("ciao mondo");
  // Drops the ten fixed header bytes, leaving the deflate data and trailer to put behind another
  // header.
  std::string corpo = membro.substr(10);
  // FEXTRA, FNAME, FCOMMENT and FHCRC all set; the header CRC is not checked.
  std::string intestazione_piena("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03", 10);
  // The optional fields must stand in this order. The extra field starts with its length in
  // little-endian, 3, followed by that many bytes.
  intestazione_piena += std::string("\x03\x00xyz", 5);
  // Name and comment end with a zero byte, which the explicit lengths include: 8 + 1 here and 11 +
  // 1 below.
  intestazione_piena += std::string("nome.txt\0", 9);
  intestazione_piena += std::string("un commento\0", 12);
  intestazione_piena += std::string("\x12\x34", 2);
  auto aperto = apri_entrambi(k, con_payload(1, intestazione_piena + corpo));
  ASSERT_TRUE(aperto) << aperto.errore().descrivi();
  EXPECT_EQ(*aperto, "ciao mondo");
  std::string riservato = membro;
  // 0x20 is one of the reserved flag bits; a decoder that ignored it could misread where the data
  // begins.
  riservato[3] = 0x20;
  EXPECT_EQ(tipo_di(apri_entrambi(k, con_payload(1, riservato))), Tipo::VerificaFallita);
}

TEST(AperturaContenitore, TestiDegliErrori) {
  EXPECT_EQ(ErroreContenitore::di(Tipo::NonContenitore).descrivi(), "non è un file Tarvo (intestazione errata)");
  EXPECT_EQ(ErroreContenitore::di(Tipo::Troncato).descrivi(), "file cifrato troncato");
  EXPECT_EQ(ErroreContenitore::di(Tipo::VerificaFallita).descrivi(),
            "verifica fallita: chiave sbagliata o file alterato");
  // An input or output error shows the text it was given, while the other kinds have fixed texts.
  EXPECT_EQ(ErroreContenitore::di_io("Broken pipe (os error 32)").descrivi(), "Broken pipe (os error 32)");
}

// ---- the streaming opener ------------------------------------------------

TEST(AperturaFlusso, LeggeAlPiuUnMiBETrattieneIlTag) {
  Chiave k = chiave_fissa();
  // Not a whole number of MiB, so full reads are followed by a short one.
  std::string dati = dati_prova(3 * 1024 * 1024 + 123, 11);
  std::string c = gcm_intero(k, intestazione(false, nonce_fisso()), dati);
  FonteScritta f(c);
  DestinazioneScritta d;
  d.massimo = 70000;  // short writes are repeated
  auto r = apri_flusso(k, f, d);
  ASSERT_TRUE(r) << r.errore().descrivi();
  EXPECT_EQ(d.ricevuti, dati);
  EXPECT_LE(f.richiesta_massima, PEZZO_LETTURA);
  EXPECT_EQ(d.svuotamenti, 1);

  // The plain data goes out before the tag is known: a bad tag is found only
  // after the destination got all of it.
  std::string alterato = c;
  alterato.back() ^= 1;
  FonteScritta f2(alterato);
  DestinazioneScritta d2;
  auto r2 = apri_flusso(k, f2, d2);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.errore().tipo, Tipo::VerificaFallita);
  EXPECT_EQ(d2.ricevuti, dati);
  // The flush belongs to a successful end. After a wrong tag the destination holds all the data,
  // but it is never flushed.
  EXPECT_EQ(d2.svuotamenti, 0);

  // Compressed: no flush at the end; the caller flushes its own writer.
  FonteScritta f3(cifra_buffer(k, dati));
  DestinazioneScritta d3;
  ASSERT_TRUE(apri_flusso(k, f3, d3));
  EXPECT_EQ(d3.ricevuti, dati);
  EXPECT_EQ(d3.svuotamenti, 0);
}

TEST(AperturaFlusso, ErroriDellaFonteEDellaDestinazione) {
  Chiave k = chiave_fissa();
  std::string dati = dati_prova(100000, 5);
  std::string semplice = gcm_intero(k, intestazione(false, nonce_fisso()), dati);
  std::string compresso = cifra_buffer(k, dati);

  // A read failure within the header: truncated; in the body: its text.
  for (std::size_t a : {std::size_t{0}, std::size_t{9}}) {
    FonteScritta f(semplice);
    f.guasto_a = a;
    DestinazioneScritta d;
    EXPECT_EQ(apri_flusso(k, f, d).errore().tipo, Tipo::Troncato);
  }
  {
    FonteScritta f(semplice);
    f.guasto_a = 5000;
    DestinazioneScritta d;
    auto r = apri_flusso(k, f, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().descrivi(), "Connection reset by peer (os error 104)");
  }
  // Not a container: nothing after the header is read.
  {
    FonteScritta f("XV1" + semplice.substr(3));
    DestinazioneScritta d;
    EXPECT_EQ(apri_flusso(k, f, d).errore().tipo, Tipo::NonContenitore);
    EXPECT_EQ(f.letti, 16u);
  }
  // Destination failures, direct and through the decoder, are output errors.
  for (const std::string* c : {&semplice, &compresso}) {
    FonteScritta f(*c);
    DestinazioneScritta d;
    d.guasto_a = 1000;
    auto r = apri_flusso(k, f, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().tipo, Tipo::Io);
    EXPECT_EQ(r.errore().descrivi(), "No space left on device (os error 28)");

    FonteScritta f2(*c);
    DestinazioneScritta d2;
    d2.guasto_a = 1000;
    // A write that takes nothing ends the opening with an error; repeating it like a short write
    // would loop forever.
    d2.guasto_con_zero = true;
    auto r2 = apri_flusso(k, f2, d2);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.errore().descrivi(), "failed to write whole buffer");
  }
  {
    FonteScritta f(semplice);
    DestinazioneScritta d;
    // Needs the plain container, as only that one is flushed. Even with a matching tag a failed
    // flush makes the opening fail.
    d.svuota_fallisce = true;
    auto r = apri_flusso(k, f, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().descrivi(), "Input/output error (os error 5)");
  }
}

// What someone with write access to the bucket makes of one stored file
// whose plain data they know (sealed without gzip): its ciphertext XOR the
// known bytes is the keystream, which seals any payload as long; with the
// gzip bit set the tag no longer matches, but the member is a bomb.
std::string bomba(const Chiave& k, std::size_t gonfiati) {
  std::string membro = gzip_di(std::string(gonfiati, '\0'));
  // One known byte is needed for each byte of the member. The 100 extra ones are cut away again
  // below.
  std::string noto = dati_prova(membro.size() + 100, 9);
  std::string memorizzato = gcm_intero(k, intestazione(false, nonce_fisso()), noto);
  // Keeps the header, as much ciphertext as the member is long, and the old tag, which does not
  // fit the new content.
  std::string falso = memorizzato.substr(0, 16 + membro.size()) + memorizzato.substr(memorizzato.size() - 16);
  falso[3] = static_cast<char>(falso[3] | FLAG_GZIP);
  for (std::size_t i = 0; i < membro.size(); ++i) {
    // Ciphertext XOR known byte gives the keystream byte; XOR with the member byte then gives what
    // decrypts to the member.
    falso[16 + i] = static_cast<char>(falso[16 + i] ^ noto[i] ^ membro[i]);
  }
  return falso;
}

TEST(AperturaFlusso, IlMassimoInChiaroFermaUnMembroGonfiato) {
  Chiave k = chiave_fissa();
  constexpr std::size_t GONFIATI = 16 * 1024 * 1024;
  std::string falso = bomba(k, GONFIATI);
  // Zeros shrink by roughly a thousand to one, so 16 MiB must come from fewer than 33554 bytes;
  // otherwise the test would show little.
  ASSERT_LT(falso.size(), GONFIATI / 500);
  // The whole opener compares the tag before inflating, so it refuses this input without producing
  // the 16 MiB.
  EXPECT_EQ(tipo_di(apri_contenitore(k, falso)), Tipo::VerificaFallita);

  // Without a limit, the whole inflated member goes out before the tag
  // refuses it: the caller's temporary file takes it all.
  {
    FonteScritta f(falso);
    DestinazioneScritta d;
    auto r = apri_flusso(k, f, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.errore().tipo, Tipo::VerificaFallita);
    EXPECT_EQ(d.ricevuti.size(), GONFIATI);
  }
  // With the recorded size, the opening stops as soon as the output would
  // pass it.
  FonteScritta f(falso);
  DestinazioneScritta d;
  auto r = apri_flusso(k, f, d, 100000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.errore().descrivi(), "verifica fallita: chiave sbagliata o file alterato");
  // A bound and not an exact size: the opening may stop short of the limit but must not pass it.
  EXPECT_LE(d.ricevuti.size(), 100000u);
  EXPECT_EQ(d.svuotamenti, 0);
}

TEST(AperturaFlusso, IlMassimoInChiaroSuContenitoriAutentici) {
  Chiave k = chiave_fissa();
  std::string dati = dati_prova(200000, 4);
  struct Caso {
    bool gzip;
    std::size_t lunghezza;
    // Counts plain bytes, not container bytes; without a value there is no limit.
    std::optional<uint64_t> massimo;
    std::size_t scrittura;  // the destination's largest write
    bool apre;
  };
  // The limit is inclusive: 200000 bytes open under 200000 and are refused under 199999. Zero is a
  // real limit that lets only empty data through, with or without gzip.
  const Caso casi[] = {
      {false, 200000, std::nullopt, SIZE_MAX, true},
      {false, 200000, 200000, SIZE_MAX, true},
      {false, 200000, 1u << 30, SIZE_MAX, true},
      {false, 200000, 199999, SIZE_MAX, false},
      {false, 200000, 199999, 7000, false},
      {false, 200000, 0, SIZE_MAX, false},
      {false, 0, 0, SIZE_MAX, true},
      {true, 200000, 200000, SIZE_MAX, true},
      {true, 200000, 200000, 7000, true},
      {true, 200000, 199999, SIZE_MAX, false},
      {true, 200000, 1000, 7000, false},
      {true, 0, 0, SIZE_MAX, true},
      {true, 1, 0, SIZE_MAX, false},
  };
  for (const Caso& c : casi) {
    std::string chiaro = dati.substr(0, c.lunghezza);
    std::string contenitore =
        c.gzip ? cifra_buffer(k, chiaro) : gcm_intero(k, intestazione(false, nonce_fisso()), chiaro);
    FonteScritta f(contenitore);
    // Large and tiny reads alternate, so the limit is also checked on pieces of three bytes.
    f.passi = {70000, 3};
    DestinazioneScritta d;
    d.massimo = c.scrittura;
    auto r = apri_flusso(k, f, d, c.massimo);
    std::string nome = (c.gzip ? "gzip " : "senza gzip ") + std::to_string(c.lunghezza) + " massimo " +
                       (c.massimo ? std::to_string(*c.massimo) : "nessuno");
    EXPECT_EQ(r.ok(), c.apre) << nome;
    if (c.apre) {
      EXPECT_EQ(d.ricevuti, chiaro) << nome;
    } else {
      EXPECT_EQ(r.errore().tipo, Tipo::VerificaFallita) << nome;
      // Every refused case sets a limit, so the optional holds a value here.
      EXPECT_LE(d.ricevuti.size(), *c.massimo) << nome;
      // Whatever went out before the refusal must be a true beginning of the data.
      EXPECT_EQ(d.ricevuti, chiaro.substr(0, d.ricevuti.size())) << nome;
    }
  }

  // A large object stops at its first piece past the limit, unread beyond.
  std::string grande = gcm_intero(k, intestazione(false, nonce_fisso()), dati_prova(3 * PEZZO_LETTURA, 2));
  FonteScritta f(grande);
  DestinazioneScritta d;
  EXPECT_EQ(apri_flusso(k, f, d, 1000).errore().tipo, Tipo::VerificaFallita);
  // At most the header, one full piece and the 16 bytes held back as a possible tag.
  EXPECT_LE(f.letti, 16 + PEZZO_LETTURA + 16);
  // The first piece is already longer than 1000 bytes and is refused as a whole; its first 1000
  // bytes are not written.
  EXPECT_EQ(d.ricevuti, "");
}

TEST(AperturaFlusso, LettureCasualiDannoLoStessoRisultato) {
  Chiave k = chiave_fissa();
  // The fixed seed gives the same sizes on every run, so the round named in a failure can be
  // repeated.
  std::mt19937 gen(42);
  for (int giro = 0; giro < 20; ++giro) {
    std::string dati = dati_prova(gen() % 70000, static_cast<uint32_t>(giro));
    bool gz = giro % 2 == 0;
    std::string c = gz ? cifra_buffer(k, dati) : gcm_intero(k, intestazione(false, nonce_fisso()), dati);
    FonteScritta f(c);
    // At most 40 bytes per read, so the 16-byte tag is often split between reads. The 1 keeps a
    // size from being zero, which would look like the end of the source.
    for (int i = 0; i < 7; ++i) f.passi.push_back(1 + gen() % 40);
    DestinazioneScritta d;
    // Starts at 1 because a write that takes nothing counts as a failure.
    d.massimo = 1 + gen() % 5000;
    ASSERT_TRUE(apri_flusso(k, f, d)) << giro;
    EXPECT_EQ(d.ricevuti, dati) << giro;
  }
}

}  // namespace
}  // namespace motore::cifratura
