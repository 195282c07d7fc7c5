// The shared flush of a file system: who runs each flush, who waits for
// which one, and what a failed flush gives its callers.

#include "motore/ripristino/sincronia.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace motore::ripristino {
namespace {

namespace pf = piattaforma;

// A flush that ends only when the test lets it, with a scripted result.
class DiscoComandato : public pf::SincroniaDisco {
 public:
  explicit DiscoComandato(std::map<int, int> errori) : errori_(std::move(errori)) {}

  pf::Esito<void> sincronizza() override {
    std::unique_lock<std::mutex> l(guardia_);
    int n = ++iniziate_;
    cambiato_.notify_all();
    cambiato_.wait(l, [&] { return liberate_ >= n; });
    if (auto e = errori_.find(n); e != errori_.end()) return motore::fallimento(pf::errore_sistema(e->second));
    return {};
  }

  void attendi_iniziate(int n) {
    std::unique_lock<std::mutex> l(guardia_);
    cambiato_.wait(l, [&] { return iniziate_ >= n; });
  }
  void libera_fino_a(int n) {
    std::lock_guard<std::mutex> g(guardia_);
    liberate_ = n;
    cambiato_.notify_all();
  }
  int iniziate() {
    std::lock_guard<std::mutex> g(guardia_);
    return iniziate_;
  }

 private:
  const std::map<int, int> errori_;  // flush number (from 1) -> errno
  std::mutex guardia_;
  std::condition_variable cambiato_;
  int iniziate_ = 0;
  int liberate_ = 0;
};

struct Chiamata {
  std::atomic<bool> finita{false};
  pf::Esito<void> esito;
  std::thread filo;
  void avvia(SincroniaDiGruppo& g) {
    filo = std::thread([this, &g] {
      esito = g.attendi();
      finita = true;
    });
  }
};

void aspetta_in_attesa(const SincroniaDiGruppo& g, std::size_t n) {
  while (g.in_attesa() < n) std::this_thread::yield();
}

TEST(SincroniaDiGruppo, ChiArrivaDuranteUnaSincroniaAspettaLaProssimaEsatta) {
  constexpr int EIO_ = 5;
  auto posseduto = std::make_unique<DiscoComandato>(std::map<int, int>{{2, EIO_}});
  DiscoComandato& disco = *posseduto;
  SincroniaDiGruppo gruppo(std::move(posseduto));

  // A finds the disk free and runs flush 1 itself.
  Chiamata a, b, c;
  a.avvia(gruppo);
  disco.attendi_iniziate(1);
  // B and C arrive while flush 1 runs: it may have passed their files.
  b.avvia(gruppo);
  c.avvia(gruppo);
  aspetta_in_attesa(gruppo, 2);
  disco.libera_fino_a(1);
  a.filo.join();
  EXPECT_TRUE(a.esito.ok());

  // One flush for both, which fails: both fail with the system's text.
  disco.attendi_iniziate(2);
  EXPECT_FALSE(b.finita);
  EXPECT_FALSE(c.finita);
  disco.libera_fino_a(2);
  b.filo.join();
  c.filo.join();
  EXPECT_EQ(disco.iniziate(), 2);
  for (Chiamata* x : {&b, &c}) {
    ASSERT_FALSE(x->esito.ok());
    EXPECT_EQ(x->esito.errore().testo, pf::testo_errore(EIO_));
  }

  // A failure is its flush's alone: the next caller gets a flush of its own.
  disco.libera_fino_a(3);
  EXPECT_TRUE(gruppo.attendi().ok());
  EXPECT_EQ(disco.iniziate(), 3);
  EXPECT_EQ(gruppo.in_attesa(), 0u);
}

TEST(SincroniaDiGruppo, UnaSincroniaFallitaNonPassaAQuellaDopo) {
  // Flush 1 fails; a caller that arrived during it waits for flush 2, which
  // succeeds: it gets flush 2's success, and A flush 1's failure, whichever
  // takes its result first.
  constexpr int ENOSPC_ = 28;
  auto posseduto = std::make_unique<DiscoComandato>(std::map<int, int>{{1, ENOSPC_}});
  DiscoComandato& disco = *posseduto;
  SincroniaDiGruppo gruppo(std::move(posseduto));
  Chiamata a, b;
  a.avvia(gruppo);
  disco.attendi_iniziate(1);
  b.avvia(gruppo);
  aspetta_in_attesa(gruppo, 1);
  disco.libera_fino_a(2);
  a.filo.join();
  b.filo.join();
  ASSERT_FALSE(a.esito.ok());
  EXPECT_EQ(a.esito.errore().testo, pf::testo_errore(ENOSPC_));
  EXPECT_TRUE(b.esito.ok());
  EXPECT_EQ(disco.iniziate(), 2);
}

}  // namespace
}  // namespace motore::ripristino
