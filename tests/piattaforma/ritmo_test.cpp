/*
 * Checks processor times, power source, thread priority, the process's own processor time and a
 * monotonic clock with its sleep. Parsing and deciding are tested on fixed input, where results
 * are exact: tempi_da_proc_stat on the text of /proc/stat, alimentazione_da on supplies such as
 * leggi_alimentatori reads from a folder. The running system gives values that differ from machine
 * to machine, so there the tests mostly check bounds and order.
 */
#include "piattaforma/linux/ritmo.hpp"

#include <gtest/gtest.h>
#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "supporto/supporto.hpp"

namespace piattaforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using linux_interno::Alimentatore;

TEST(RitmoLinux, TempiDaProcStat) {
  struct Caso {
    const char* testo;
    // Ticks in one second; the results are in units of 100 ns. At 100, a tick is 100'000 units, so
    // in the first case 400 + 5 idle ticks give 40'500'000. kernel includes the idle time: 30 + 6
    // + 7 + 8 + 405 = 456 ticks, or 45'600'000. guest and guest_nice are left out, and a rate of 0
    // gives no result.
    long tick;
    // Empty where the first line is not the cpu total, holds fewer than four numbers or has one
    // that does not parse. A number too large to scale stops at the maximum instead of wrapping:
    // the fourth case ends at UINT64_MAX / 100.
    std::optional<TempiProcessore> atteso;
  };
  // user nice system idle iowait irq softirq steal guest guest_nice
  const Caso casi[] = {
      {"cpu  100 2 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4\n", 100,
       TempiProcessore{(400 + 5) * 100'000, (30 + 6 + 7 + 8 + 400 + 5) * 100'000, (100 + 2) * 100'000}},
      {"cpu 1 2 3 4\n", 1000, TempiProcessore{4 * 10'000, 7 * 10'000, 3 * 10'000}},       // old kernels: four numbers
      {"cpu  1 2 3 4 5 6 7 8 9 10 11 12", 10'000'000, TempiProcessore{9, 33, 3}},         // extra numbers ignored
      {"cpu  18446744073709551615 0 0 0", 100, TempiProcessore{0, 0, UINT64_MAX / 100}},  // saturated
      {"cpu 1 2 3\n", 100, std::nullopt},
      {"cpu0 1 2 3 4\n", 100, std::nullopt},
      {"intr 1 2 3 4\ncpu 1 2 3 4\n", 100, std::nullopt},
      {"cpu 1 2 x 4\n", 100, std::nullopt},
      {"", 100, std::nullopt},
      {"cpu 1 2 3 4\n", 0, std::nullopt},
  };
  for (const Caso& c : casi) {
    auto t = linux_interno::tempi_da_proc_stat(c.testo, c.tick);
    ASSERT_EQ(t.has_value(), c.atteso.has_value()) << c.testo;
    if (!t) continue;
    EXPECT_EQ(t->inattivo, c.atteso->inattivo) << c.testo;
    EXPECT_EQ(t->kernel, c.atteso->kernel) << c.testo;
    EXPECT_EQ(t->utente, c.atteso->utente) << c.testo;
  }
}

TEST(RitmoLinux, TempiDelSistemaCrescono) {
  auto prima = sistema().tempi_processore();
  ASSERT_TRUE(prima) << prima.errore().testo;
  EXPECT_GE(prima->kernel, prima->inattivo);
  auto dopo = sistema().tempi_processore();
  ASSERT_TRUE(dopo);
  // The sum is compared, as it covers idle time too; equal is allowed, since both readings can
  // fall in the same tick.
  EXPECT_GE(dopo->kernel + dopo->utente, prima->kernel + prima->utente);
}

TEST(RitmoLinux, AlimentazioneDaiDispositivi) {
  struct Caso {
    const char* cosa;
    std::vector<Alimentatore> alimentatori;
    Alimentazione attesa;
  };
  // The fields are type, scope, online and status. A supply with online 1 decides for Rete even
  // beside a discharging battery; with it at 0 a full battery means Batteria, but a full battery
  // alone settles nothing.
  const Caso casi[] = {
      {"nessuno", {}, Alimentazione::Sconosciuta},
      {"rete accesa", {{"Mains", "", "1", ""}, {"Battery", "", "", "Discharging"}}, Alimentazione::Rete},
      {"usb accesa", {{"USB", "", "1", ""}}, Alimentazione::Rete},
      {"rete spenta, batteria", {{"Mains", "", "0", ""}, {"Battery", "", "", "Full"}}, Alimentazione::Batteria},
      {"solo batteria che si scarica", {{"Battery", "", "", "Discharging"}}, Alimentazione::Batteria},
      {"batteria in carica", {{"Battery", "", "", "Charging"}}, Alimentazione::Rete},
      {"batteria piena senza rete", {{"Battery", "", "", "Full"}}, Alimentazione::Sconosciuta},
      {"rete spenta senza batteria", {{"Mains", "", "0", ""}}, Alimentazione::Sconosciuta},
      // A wireless mouse's battery says nothing of the PC.
      {"batteria di un dispositivo", {{"Battery", "Device", "", "Discharging"}}, Alimentazione::Sconosciuta},
      {"dispositivo e rete spenta",
       {{"Mains", "", "0", ""}, {"Battery", "Device", "", "Full"}},
       Alimentazione::Sconosciuta},
      {"illeggibili", {{"", "", "", ""}}, Alimentazione::Sconosciuta},
  };
  for (const Caso& c : casi) EXPECT_EQ(linux_interno::alimentazione_da(c.alimentatori), c.attesa) << c.cosa;
}

TEST(RitmoLinux, LeggeLaCartellaDegliAlimentatori) {
  prove::CartellaTemporanea t;
  // As in sysfs: each entry is a link to the device's folder.
  fs::create_directories(t / "dispositivi/AC");
  fs::create_directories(t / "dispositivi/BAT0");
  prove::scrivi(t / "dispositivi/AC/type", "Mains\n");
  prove::scrivi(t / "dispositivi/AC/online", "0\n");
  prove::scrivi(t / "dispositivi/BAT0/type", "Battery\n");
  prove::scrivi(t / "dispositivi/BAT0/status", "Discharging\n");
  prove::scrivi(t / "dispositivi/BAT0/scope", "System\n");
  fs::create_directories(t / "power_supply");
  fs::create_directory_symlink(t / "dispositivi/AC", t / "power_supply/AC");
  fs::create_directory_symlink(t / "dispositivi/BAT0", t / "power_supply/BAT0");

  auto trovati = linux_interno::leggi_alimentatori(sistema(), t / "power_supply");
  ASSERT_EQ(trovati.size(), 2u);
  // A folder is listed in no fixed order, so the entries are sorted before being checked by
  // position.
  std::sort(trovati.begin(), trovati.end(), [](auto& a, auto& b) { return a.tipo < b.tipo; });
  EXPECT_EQ(trovati[0].tipo, "Battery");
  EXPECT_EQ(trovati[0].stato, "Discharging");
  EXPECT_EQ(trovati[0].ambito, "System");
  // BAT0 has no online file; that leaves an empty string and does not drop the entry.
  EXPECT_EQ(trovati[0].online, "");
  EXPECT_EQ(trovati[1].tipo, "Mains");
  EXPECT_EQ(trovati[1].online, "0");
  EXPECT_EQ(linux_interno::alimentazione_da(trovati), Alimentazione::Batteria);

  EXPECT_TRUE(linux_interno::leggi_alimentatori(sistema(), t / "manca").empty());
  // The machine's own reading never fails, whatever it finds.
  Alimentazione a = sistema().alimentazione();
  EXPECT_TRUE(a == Alimentazione::Rete || a == Alimentazione::Batteria || a == Alimentazione::Sconosciuta);
}

TEST(RitmoLinux, PrioritaDiSfondoDelSoloThread) {
  // On Linux the nice value belongs to the thread, so gettid names the one to ask about.
  int prima = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  int nice = 0;
  long io = 0;
  // A thread of its own takes the change, since raising the priority again can need privileges;
  // after join, nice and io can be read without a lock.
  std::thread([&] {
    sistema().priorita_di_sfondo();
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    io = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, ::gettid());
  }).join();
  EXPECT_EQ(nice, 19);
  ASSERT_GE(io, 0);
  EXPECT_EQ(IOPRIO_PRIO_CLASS(io), IOPRIO_CLASS_IDLE);
  // The calling thread of the test keeps its own.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), prima);
}

TEST(RitmoLinux, TempoDelProcessoEProcessori) {
  auto prima = sistema().tempo_cpu_processo();
  ASSERT_TRUE(prima);
  // Spin until the process's time moves on (bounded, in case it never does).
  volatile uint64_t x = 0;
  uint64_t dopo = *prima;
  for (uint64_t i = 0; i < 4'000'000'000ull && dopo == *prima; ++i) {
    x = x + i;
    if (i % 1'000'000 == 0) dopo = *sistema().tempo_cpu_processo();
  }
  EXPECT_GT(dopo, *prima);
  EXPECT_GE(sistema().numero_processori(), 1u);
}

TEST(RitmoLinux, OrologioMonotonoESonno) {
  auto& s = sistema();
  auto a = s.adesso_monotono();
  s.dormi(-1s);  // returns at once
  s.dormi(0s);
  s.dormi(2ms);
  // Two milliseconds is a lower bound; a sleep may last longer, so no upper one is set.
  EXPECT_GE(s.adesso_monotono() - a, 2ms);
}

}  // namespace
}  // namespace piattaforma
