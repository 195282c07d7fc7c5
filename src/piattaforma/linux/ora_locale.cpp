// The local time zone on Linux: the C library's zone (TZ, else
// /etc/localtime), read through localtime_r.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "piattaforma/piattaforma.hpp"

namespace piattaforma {

namespace {

// The seconds of the wall-clock time as if it were UTC; nothing for a date
// that does not exist or lies outside the years Istante holds.
std::optional<int64_t> secondi_come_utc(const OraLocale& o) {
  using namespace std::chrono;
  year_month_day ymd{year{o.anno}, month{o.mese}, day{o.giorno}};
  if (!ymd.ok() || o.ore > 23 || o.minuti > 59 || o.secondi > 59) return std::nullopt;
  if (o.anno < 1678 || o.anno > 2261) return std::nullopt;
  return sys_days{ymd}.time_since_epoch().count() * int64_t{86400} + o.ore * 3600 + o.minuti * 60 + o.secondi;
}

}  // namespace

std::vector<Istante> Piattaforma::istanti_locali(const OraLocale& ora) {
  std::optional<int64_t> muro = secondi_come_utc(ora);
  if (!muro) return {};
  // localtime_r need not look at TZ again by itself.
  ::tzset();
  // Every offset the zone uses within two days either side is a candidate;
  // a candidate instant counts when the clock really shows the asked time
  // there. No zone changes its offset twice within two days.
  std::vector<int64_t> trovati;
  for (int64_t giorni = -2; giorni <= 2; ++giorni) {
    time_t sonda = static_cast<time_t>(*muro + giorni * 86400);
    struct tm t {};
    if (::localtime_r(&sonda, &t) == nullptr) continue;
    time_t candidato = static_cast<time_t>(*muro - t.tm_gmtoff);
    struct tm c {};
    if (::localtime_r(&candidato, &c) == nullptr) continue;
    if (candidato + c.tm_gmtoff != *muro) continue;
    if (std::find(trovati.begin(), trovati.end(), candidato) == trovati.end()) trovati.push_back(candidato);
  }
  std::sort(trovati.begin(), trovati.end());
  std::vector<Istante> istanti;
  for (int64_t s : trovati) istanti.push_back(Istante{std::chrono::seconds{s}});
  // The year limit keeps every instant inside Istante's range.
  return istanti;
}

std::optional<OraLocale> Piattaforma::ora_locale(Istante t) {
  using namespace std::chrono;
  // Whole seconds toward the past, so that 08:07:59.9 still shows 08:07.
  time_t secondi = static_cast<time_t>(floor<seconds>(t).time_since_epoch().count());
  ::tzset();
  struct tm l {};
  if (::localtime_r(&secondi, &l) == nullptr) return std::nullopt;
  OraLocale o;
  o.anno = l.tm_year + 1900;
  o.mese = static_cast<unsigned>(l.tm_mon + 1);
  o.giorno = static_cast<unsigned>(l.tm_mday);
  o.ore = static_cast<unsigned>(l.tm_hour);
  o.minuti = static_cast<unsigned>(l.tm_min);
  o.secondi = static_cast<unsigned>(l.tm_sec);
  return o;
}

}  // namespace piattaforma
