// Time texts of the system: the log line's time, the compact stamp that names
// versions and set-aside files, and the RFC 3339 text stored in records.
// All in UTC. Pure functions of their instant, safe from any thread.

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "piattaforma/piattaforma.hpp"

namespace motore::stato {

using piattaforma::Istante;

// "%Y-%m-%dT%H:%M:%S%.3fZ": milliseconds cut, not rounded (24 characters).
std::string testo_log(Istante t);

// "%Y-%m-%d", the name of the day's log file without its extension.
std::string testo_data(Istante t);

// "%Y-%m-%dT%H-%M-%SZ": no fraction; text order is time order.
std::string testo_compatto(Istante t);
// The compact stamp of the current time.
std::string ora_compatta();
// Reads a compact stamp: exactly "YYYY-MM-DDTHH-MM-SSZ", a date that exists,
// UTC. Nothing for any other text or a year outside 1678 to 2261.
std::optional<Istante> leggi_compatto(std::string_view testo);

// RFC 3339 in UTC with the offset "+00:00": no fraction when it is zero,
// else 3, 6 or 9 digits, the fewest that keep every non-zero digit.
std::string testo_rfc3339(Istante t);
// The record time text of the current time.
std::string ora_rfc3339();

// Reads an RFC 3339 time with any offset ("Z" or "+hh:mm"/"-hh:mm"; "T", "t"
// or a blank between date and time; any number of fraction digits, those
// beyond nanoseconds dropped). Nothing when the text is not one, or lies
// outside the years 1678 to 2261.
std::optional<Istante> leggi_rfc3339(std::string_view testo);

// Reads a date and time as a clock shows it, with no zone:
// "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DDTHH:MM" (0 seconds) or "YYYY-MM-DD",
// which stands for the time ora_della_sola_data after its midnight
// (REQUIRES: less than a day). Nothing for any other text, a date or time
// that does not exist (seconds above 59 included), or a year outside 1678
// to 2261.
std::optional<piattaforma::OraLocale> leggi_ora_locale(std::string_view testo,
                                                       std::chrono::seconds ora_della_sola_data);

}  // namespace motore::stato
