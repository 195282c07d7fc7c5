/*
 * Checks three functions that read the engine's settings as text: one turns a remote debugging
 * value into a loopback address or refuses it, one strips the remote debugging switches from a
 * flag string, and one tells whether the flags turn the GPU off. Each test runs a table of inputs
 * through one function and prints the input of a failing case. The tests share no state.
 */
#include "ospite_qt/debug_remoto.hpp"
#include "ospite_qt/switch_motore.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DebugRemoto, SoloLoopback) {
  // Ports run from 1 to 65535: "localhost:1" and "65535" pass, "0" and "65536" do not. A bare port
  // and localhost both come out as 127.0.0.1.
  const struct {
    const char* valore;
    const char* atteso;  // nullptr: refused
  } casi[] = {
      {"9222", "127.0.0.1:9222"},
      {"127.0.0.1:9222", "127.0.0.1:9222"},
      {"localhost:1", "127.0.0.1:1"},
      {"65535", "127.0.0.1:65535"},
      {"0.0.0.0:9222", nullptr},
      {"192.168.1.2:9222", nullptr},
      {"[::]:9222", nullptr},
      {"::1:9222", nullptr},
      {"127.0.0.1:", nullptr},
      {"", nullptr},
      {"0", nullptr},
      {"65536", nullptr},
      {"99999", nullptr},
      {"+9222", nullptr},
      {"9222 ", nullptr},
      {"127.0.0.1:9222:1", nullptr},
      {"127.0.0.2:9222", nullptr},
  };
  for (const auto& c : casi) {
    const auto r = ospite_qt::indirizzo_debug_remoto(c.valore);
    if (c.atteso == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.valore;
    } else {
      // Ends the test on failure, because the next line dereferences the optional.
      ASSERT_TRUE(r.has_value()) << c.valore;
      EXPECT_EQ(*r, c.atteso);
    }
  }
}

TEST(DebugRemoto, FlagSenzaPorta) {
  // A kept word stays as written, quotes included, while the blanks around removed words go with
  // them. A word without a leading dash is no switch and stays.
  const struct {
    const char* flag;
    const char* atteso;
  } casi[] = {
      {"--disable-gpu", "--disable-gpu"},
      {"--disable-gpu --remote-debugging-port=9222", "--disable-gpu"},
      {"  --remote-debugging-address=0.0.0.0\t--remote-debugging-port=1 --no-sandbox ", "--no-sandbox"},
      {"--remote-debugging-pipe", ""},
      // The engine reads a switch after one dash too, and drops the double
      // quotes in a word.
      {"--disable-gpu -remote-debugging-port=9222", "--disable-gpu"},
      {"\"--remote-debugging-port=9222\" --disable-gpu", "--disable-gpu"},
      {"--\"remote-debugging-port\"=9222", ""},
      {"-\"-remote-debugging-port=9222", ""},
      {"---remote-debugging-port=9222", ""},
      {"--disable-gpu \"--no-sandbox\" remote-debugging-port", "--disable-gpu \"--no-sandbox\" remote-debugging-port"},
      {"", ""},
  };
  for (const auto& c : casi) EXPECT_EQ(ospite_qt::senza_debug_remoto(c.flag), c.atteso) << c.flag;
}

// The host draws the window without OpenGL only when the engine itself
// uses no GPU: the flags are read as the engine splits them.
TEST(SwitchMotore, GpuSpenta) {
  // The whole switch name has to match: --disable-gpu=1 counts, --disable-gpu-sandbox does not.
  const struct {
    const char* flag;
    bool spenta;
  } casi[] = {
      {"--disable-gpu", true},
      {"-disable-gpu", true},
      {"--disable-gpu=1", true},
      {"--no-sandbox  --disable-gpu ", true},
      {"\"--disable-gpu\"", true},
      {"--disable-\"gpu\"", true},
      {"", false},
      {"--no-sandbox", false},
      {"disable-gpu", false},
      {"--disable-gpu-compositing", false},
      {"--disable-gpu-sandbox --disable-gpu-rasterization", false},
      // Quoted spaces stay inside one argument.
      {"\"--disable-gpu --no-sandbox\"", false},
      {"--js-flags=\"--max-lazy --disable-gpu\"", false},
      {"--js-flags=--disable-gpu", false},
  };
  for (const auto& c : casi) EXPECT_EQ(ospite_qt::gpu_spenta(c.flag), c.spenta) << c.flag;
}

}  // namespace
