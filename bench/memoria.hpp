// The process's resident memory for the benchmarks that report it: fields of
// /proc/self/status, and the reset of their peak.

#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// A /proc/self/status field in KiB (campo with its ":", e.g. "VmHWM:"); -1
// when the file has no such field.
inline long stato_kib(const char* campo) {
  std::ifstream in("/proc/self/status");
  for (std::string riga; std::getline(in, riga);) {
    if (riga.starts_with(campo)) return std::strtol(riga.c_str() + std::strlen(campo), nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size (VmHWM) to the current size.
inline void azzera_picco() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
