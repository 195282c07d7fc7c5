// Readings of processor load and power on Linux, as pure functions of what
// the kernel wrote (internal to linux/*.cpp; the tests use them directly).

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma/piattaforma.hpp"

namespace piattaforma::linux_interno {

// The machine's processor times from the text of /proc/stat: its first line,
// "cpu user nice system idle [iowait irq softirq steal ...]", in ticks of
// tick_al_secondo per second. Idle is idle plus iowait; the kernel time is
// system, irq, softirq and steal plus the idle time (as on Windows); the
// user time is user plus nice (guest time is already inside them). Nothing
// when the line is missing, has fewer than four numbers, or tick_al_secondo
// is not positive.
std::optional<TempiProcessore> tempi_da_proc_stat(std::string_view testo, long tick_al_secondo);

// One entry of /sys/class/power_supply, its files read as they are (the
// final line break removed); a file that cannot be read is empty.
struct Alimentatore {
  std::string tipo;    // "Mains", "Battery", "USB", ...
  std::string ambito;  // "scope": "Device" for a peripheral's own battery
  std::string online;  // "1" while a line supply delivers power
  std::string stato;   // "status" of a battery: "Discharging", "Charging", ...
};

// The power source from the supplies: those of a peripheral (scope "Device")
// do not count. Rete when a line supply is online or a battery charges;
// Batteria when a battery discharges, or when line supplies are all offline
// and a battery exists; otherwise (no supply, or nothing that tells)
// Sconosciuta.
Alimentazione alimentazione_da(const std::vector<Alimentatore>& alimentatori);

// The supplies listed under the folder radice (/sys/class/power_supply),
// read through p. A folder that cannot be listed gives none.
std::vector<Alimentatore> leggi_alimentatori(Piattaforma& p, const std::string& radice);

}  // namespace piattaforma::linux_interno
