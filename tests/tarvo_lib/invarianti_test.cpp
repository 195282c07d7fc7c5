#include "tarvo_lib/invarianti.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace tarvo_lib {
namespace {

using namespace std::chrono_literals;

// Whatever its size, the value a store replaces is freed once the mutex is
// free again: a reader on another thread is not kept waiting by it.
TEST(Custodito, IlValoreSostituitoSiLiberaFuoriDalMutex) {
  struct Sonda {
    std::function<void()> alla_fine;
    ~Sonda() { alla_fine(); }
  };
  Custodito<std::shared_ptr<Sonda>> campo("campo", nullptr);
  bool libero = false;
  std::future<void> lettura;  // joined here, once the store has returned
  auto vecchio = std::make_shared<Sonda>();
  vecchio->alla_fine = [&] {
    lettura = std::async(std::launch::async, [&] { (void)campo.leggi(); });
    libero = lettura.wait_for(2s) == std::future_status::ready;
  };
  campo.scrivi(std::move(vecchio));
  campo.scrivi(nullptr);
  lettura.wait();
  EXPECT_TRUE(libero);
}

}  // namespace
}  // namespace tarvo_lib
