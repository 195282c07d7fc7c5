#include "motore/segreto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "motore/cifratura/cifratura.hpp"
#include "motore/segreti/file.hpp"

namespace motore {
namespace {

// Watches every wipe on this thread while it lives: the bytes are looked at
// right after the wipe, before the buffer is released, so nothing is read
// from freed memory.
class Osservatore {
 public:
  struct Cancellazione {
    uintptr_t inizio;
    std::size_t n;
    bool azzerata;
  };

  Osservatore() {
    visti().clear();
    dettaglio::osserva_cancellazioni(&registra);
  }
  ~Osservatore() { dettaglio::osserva_cancellazioni(nullptr); }
  Osservatore(const Osservatore&) = delete;
  Osservatore& operator=(const Osservatore&) = delete;

  // Whether the n bytes that were at p were wiped, all of them, to zero.
  static bool cancellati(uintptr_t p, std::size_t n) {
    return std::any_of(visti().begin(), visti().end(), [&](const Cancellazione& c) {
      return c.azzerata && c.inizio <= p && p + n <= c.inizio + c.n;
    });
  }

 private:
  static std::vector<Cancellazione>& visti() {
    static thread_local std::vector<Cancellazione> v;
    return v;
  }
  static void registra(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bool zero = std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
    visti().push_back({reinterpret_cast<uintptr_t>(p), n, zero});
  }
};

uintptr_t indirizzo(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(Segreto, CancellatoQuandoEliminato) {
  struct Caso {
    const char* nome;
    std::string testo;
  };
  const Caso casi[] = {
      {"corto, nel proprio spazio", "sk-12345"},
      {"lungo, sul heap", std::string(64, 'S')},
      {"vuoto", ""},
  };
  for (const Caso& c : casi) {
    Osservatore o;
    uintptr_t dove;
    std::size_t quanti;
    {
      TestoSegreto s(c.testo);
      dove = indirizzo(s.data());
      quanti = s.capacity();
    }
    EXPECT_TRUE(Osservatore::cancellati(dove, quanti)) << c.nome;
  }

  Osservatore o;
  uintptr_t dove;
  {
    cifratura::Chiave k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i + 1);
    dove = indirizzo(k.data());
  }
  EXPECT_TRUE(Osservatore::cancellati(dove, 32));
}

TEST(Segreto, SpostatoOSovrascrittoNonLasciaCopie) {
  Osservatore o;
  TestoSegreto lungo(std::string(100, 'L'));
  uintptr_t vecchio = indirizzo(lungo.data());
  std::size_t capacita = lungo.capacity();
  lungo = TestoSegreto("corto");  // the long buffer goes
  EXPECT_TRUE(Osservatore::cancellati(vecchio, capacita));
  EXPECT_EQ(lungo, "corto");

  // A short text moved lives in the source's own bytes: they are wiped.
  TestoSegreto sorgente("breve");
  uintptr_t interno = indirizzo(sorgente.data());
  TestoSegreto destinazione(std::move(sorgente));
  EXPECT_EQ(destinazione, "breve");
  EXPECT_TRUE(sorgente.empty());
  EXPECT_TRUE(Osservatore::cancellati(interno, 5));

  // A plain string handed over is wiped in its own place too.
  std::string chiaro = "anche questo";
  uintptr_t dentro = indirizzo(chiaro.data());
  TestoSegreto preso(std::move(chiaro));
  EXPECT_EQ(preso, "anche questo");
  EXPECT_TRUE(Osservatore::cancellati(dentro, 12));

  cifratura::Chiave a{};
  a.fill(7);
  cifratura::Chiave b(std::move(a));
  EXPECT_EQ(b[31], 7);
  EXPECT_EQ(a, cifratura::Chiave{});
  cifratura::Chiave c{};
  c = b;
  EXPECT_EQ(c, b);
  b.cancella();
  EXPECT_EQ(b, cifratura::Chiave{});
}

// The records that hold secrets wipe them when dropped.
TEST(Segreto, IRecordDeiSegretiSiCancellano) {
  Osservatore o;
  uintptr_t secret, chiave, credenziale;
  {
    segreti::Segreti s;
    s.accessKeyId = "AK";
    s.secretAccessKey = std::string(64, 's');
    s.chiavi["bucket/"] = std::string(44, 'k');
    secret = indirizzo(s.secretAccessKey.data());
    chiave = indirizzo(s.chiavi["bucket/"].data());
    segreti::Credenziali c{"AK", std::string(40, 'c'), "https://e"};
    credenziale = indirizzo(c.secretAccessKey.data());
  }
  EXPECT_TRUE(Osservatore::cancellati(secret, 64));
  EXPECT_TRUE(Osservatore::cancellati(chiave, 44));
  EXPECT_TRUE(Osservatore::cancellati(credenziale, 40));

  // Still read and written as plain strings by the JSON binder.
  segreti::Segreti s;
  s.accessKeyId = "AK";
  s.secretAccessKey = "SK";
  s.endpoint = "https://e";
  s.chiavi["b/"] = "QUJD";
  std::string testo = json::scrivi_testo(s);
  EXPECT_EQ(testo, R"({"accessKeyId":"AK","secretAccessKey":"SK","endpoint":"https://e","chiavi":{"b/":"QUJD"}})");
  auto letto = json::leggi_testo<segreti::Segreti>(testo);
  ASSERT_TRUE(letto);
  EXPECT_EQ(letto->secretAccessKey, "SK");
  EXPECT_EQ(letto->chiavi.at("b/"), "QUJD");
}

}  // namespace
}  // namespace motore
