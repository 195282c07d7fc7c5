/*
 * Checks gzip compression and decompression through round trips and exact bytes. A payload is
 * compressed in one call, or by a CompressoreGzip fed in slices and closed with finisci, then read
 * back through a DecompressoreGzip into a collecting sink. Slice lengths vary so that call
 * boundaries fall at different points of a member. Damaged members must end in an error of the
 * expected kind.
 */
#include "motore/cifratura/gzip.hpp"

#include <gtest/gtest.h>

#include "motore/cifratura/aiuti.hpp"

namespace motore::cifratura {
namespace {

using namespace prove_cifratura;

// Stops at the first failed scrivi, so finisci runs only after all slices were accepted. errore
// receives the last result, success included; an empty membro goes straight to finisci. passo must
// be above zero, or pos never advances.
std::string decodifica(std::string_view membro, std::size_t passo, Esito<void, ErroreGzip>* errore = nullptr) {
  DecompressoreGzip g;
  DestinazioneScritta d;
  for (std::size_t pos = 0; pos < membro.size(); pos += passo) {
    auto r = g.scrivi(membro.substr(pos, passo), d);
    if (!r) {
      if (errore != nullptr) *errore = std::move(r);
      return d.ricevuti;
    }
  }
  auto r = g.finisci();
  if (errore != nullptr) *errore = std::move(r);
  return d.ricevuti;
}

TEST(Gzip, IntestazioneFissaEStessoRisultatoAPezzi) {
  std::string dati = dati_prova(500000, 9);
  std::string intero;
  comprimi_gzip(dati, intero);
  EXPECT_EQ(esadecimale(intero.substr(0, 10)), "1f8b08000000000000ff");

  CompressoreGzip c;
  std::string a_pezzi;
  for (std::size_t pos = 0; pos < dati.size(); pos += 777)
    ASSERT_TRUE(c.scrivi(std::string_view(dati).substr(pos, 777), a_pezzi));
  // An empty write before finisci must succeed and leave the output unchanged.
  ASSERT_TRUE(c.scrivi("", a_pezzi));
  ASSERT_TRUE(c.finisci(a_pezzi));
  EXPECT_EQ(a_pezzi, intero);

  std::string vuoto;
  comprimi_gzip("", vuoto);
  // Twenty bytes: the 10-byte header, an empty deflate block (0300), then CRC and length, both
  // zero.
  EXPECT_EQ(esadecimale(vuoto), "1f8b08000000000000ff03000000000000000000");

  for (std::size_t passo : {std::size_t{1}, std::size_t{9}, std::size_t{100000}, intero.size()}) {
    Esito<void, ErroreGzip> r;
    EXPECT_EQ(decodifica(intero, passo, &r), dati) << passo;
    EXPECT_TRUE(r) << passo;
  }
}

TEST(Gzip, GrandiIngressiCompressiAPezziInParallelo) {
  // Text that repeats across the 1 MiB cuts, so that pieces reach back
  // into the one before, then random bytes; sizes around the 8 MiB step.
  std::string base;
  for (int i = 0; base.size() < 12 * 1024 * 1024; ++i) base += "riga " + std::to_string(i % 5000) + " del manifest\n";
  base += dati_prova(2 * 1024 * 1024, 3);
  // The first three sizes stay inside the 12 MiB of text; only the last takes in the random tail.
  for (std::size_t n : {std::size_t{8} << 20, (std::size_t{8} << 20) + 1, (std::size_t{9} << 20) - 1, base.size()}) {
    std::string_view dati(base.data(), n);
    std::string g;
    comprimi_gzip(dati, g);
    EXPECT_EQ(esadecimale(g.substr(0, 10)), "1f8b08000000000000ff") << n;
    Esito<void, ErroreGzip> r;
    EXPECT_EQ(decodifica(g, 100003, &r), dati) << n;
    EXPECT_TRUE(r) << n;
    // Close to what one stream makes.
    CompressoreGzip c;
    std::string uno;
    ASSERT_TRUE(c.scrivi(dati, uno));
    ASSERT_TRUE(c.finisci(uno));
    // The margin is one percent plus 64 bytes: 100000 bytes from one stream allow at most 101063
    // here.
    EXPECT_LT(g.size(), uno.size() + uno.size() / 100 + 64) << n;
  }
}

TEST(Gzip, UscitaMoltoPiuGrandeDellIngresso) {
  // A small member that expands far beyond one output block.
  std::string dati(5 * 1024 * 1024, 'a');
  std::string g;
  comprimi_gzip(dati, g);
  EXPECT_LT(g.size(), 20000u);
  Esito<void, ErroreGzip> r;
  EXPECT_EQ(decodifica(g, g.size(), &r), dati);
  EXPECT_TRUE(r);
}

TEST(Gzip, ErroriDelDecoder) {
  std::string g;
  comprimi_gzip("qualcosa da comprimere", g);
  struct Caso {
    std::string membro;
    ErroreGzip::Tipo tipo;
  };
  std::string crc = g;
  // The trailer is 4 CRC bytes, then 4 length bytes, so size - 5 is the last CRC byte.
  crc[g.size() - 5] ^= 1;
  std::string metodo = g;
  metodo[2] = 9;
  const Caso casi[] = {
      {g.substr(0, g.size() - 3), ErroreGzip::Tipo::DatiNonValidi},  // no whole trailer
      {g.substr(0, 4), ErroreGzip::Tipo::DatiNonValidi},
      {"", ErroreGzip::Tipo::DatiNonValidi},
      {crc, ErroreGzip::Tipo::DatiNonValidi},
      {metodo, ErroreGzip::Tipo::DatiNonValidi},
      {g + g, ErroreGzip::Tipo::Io},  // a second member is bytes after the end
  };
  for (const Caso& c : casi) {
    // One byte per call, then the whole member at once, as each case is shorter than 1000 bytes.
    for (std::size_t passo : {std::size_t{1}, std::size_t{1000}}) {
      Esito<void, ErroreGzip> r;
      decodifica(c.membro, passo, &r);
      ASSERT_FALSE(r) << esadecimale(c.membro) << " " << passo;
      EXPECT_EQ(r.errore().tipo, c.tipo) << esadecimale(c.membro);
    }
  }
}

}  // namespace
}  // namespace motore::cifratura
