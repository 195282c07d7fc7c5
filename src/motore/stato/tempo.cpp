/*
 * Turns instants into UTC texts and texts back into instants. The writers split an instant with
 * scomponi and format the parts. The readers move a Cursore over the text, collect the numbers in
 * a Campi and hand them to istante_di, which checks that they name a real time within range. Each
 * reader also demands that the cursor ends at the end of the text, so trailing characters make it
 * fail.
 */
#include "motore/stato/tempo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

namespace motore::stato {

namespace {

using namespace std::chrono;

struct Scomposto {
  int anno;
  unsigned mese, giorno, ore, minuti, secondi;
  uint32_t nanosecondi;
};

Scomposto scomponi(Istante t) {
  // Rounding down, not toward zero, keeps the rest of the day non-negative before 1970 too: one
  // nanosecond before the epoch gives 1969-12-31 and 23:59:59.999999999.
  auto giorno = floor<days>(t);
  year_month_day ymd{giorno};
  auto nel_giorno = t - giorno;  // non-negative
  auto s = duration_cast<seconds>(nel_giorno);
  return Scomposto{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(s.count() / 3600),
                   static_cast<unsigned>(s.count() / 60 % 60),
                   static_cast<unsigned>(s.count() % 60),
                   static_cast<uint32_t>((nel_giorno - s).count())};
}

std::string data(const Scomposto& s) { return fmt::format("{:04}-{:02}-{:02}", s.anno, s.mese, s.giorno); }

}  // namespace

std::string testo_log(Istante t) {
  Scomposto s = scomponi(t);
  return fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", data(s), s.ore, s.minuti, s.secondi, s.nanosecondi / 1'000'000);
}

std::string testo_data(Istante t) { return data(scomponi(t)); }

std::string testo_compatto(Istante t) {
  Scomposto s = scomponi(t);
  return fmt::format("{}T{:02}-{:02}-{:02}Z", data(s), s.ore, s.minuti, s.secondi);
}

std::string ora_compatta() { return testo_compatto(piattaforma::sistema().adesso()); }

std::string testo_rfc3339(Istante t) {
  Scomposto s = scomponi(t);
  std::string frazione;
  // The shortest group of three digits that loses nothing is chosen: 120'000'000 ns gives ".120",
  // 120'500'000 gives ".120500" and 1 gives ".000000001". Zero passes the first test as well and
  // leaves the fraction empty.
  if (s.nanosecondi % 1'000'000 == 0) {
    if (s.nanosecondi != 0) frazione = fmt::format(".{:03}", s.nanosecondi / 1'000'000);
  } else if (s.nanosecondi % 1'000 == 0) {
    frazione = fmt::format(".{:06}", s.nanosecondi / 1'000);
  } else {
    frazione = fmt::format(".{:09}", s.nanosecondi);
  }
  return fmt::format("{}T{:02}:{:02}:{:02}{}+00:00", data(s), s.ore, s.minuti, s.secondi, frazione);
}

std::string ora_rfc3339() { return testo_rfc3339(piattaforma::sistema().adesso()); }

namespace {

// Reads a time text from left to right.
struct Cursore {
  std::string_view t;
  std::size_t i = 0;

  // Takes exactly n ASCII digits, with no sign or blank. The position moves only on success, but
  // valore may already be changed on failure, so callers give up on the whole text then.
  bool cifre(std::size_t n, int& valore) {
    if (i + n > t.size()) return false;
    valore = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = t[i + k];
      if (c < '0' || c > '9') return false;
      valore = valore * 10 + (c - '0');
    }
    i += n;
    return true;
  }
  // A mismatch leaves the position where it was, which lets leggi_ora_locale use this as a test
  // for an optional part.
  bool segno(char c) {
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
  }
  bool alla_fine() const { return i == t.size(); }
};

struct Campi {
  int anno = 0, mese = 0, giorno = 0, ore = 0, minuti = 0, secondi = 0;
};

// The date "YYYY-MM-DD".
bool leggi_data(Cursore& c, Campi& f) {
  return c.cifre(4, f.anno) && c.segno('-') && c.cifre(2, f.mese) && c.segno('-') && c.cifre(2, f.giorno);
}

// The time of day, its three fields separated by sep.
bool leggi_ora(Cursore& c, Campi& f, char sep) {
  return c.cifre(2, f.ore) && c.segno(sep) && c.cifre(2, f.minuti) && c.segno(sep) && c.cifre(2, f.secondi);
}

// The instant of the fields, minus the offset; nothing for a date that does
// not exist or a year outside the nanosecond range.
std::optional<Istante> istante_di(const Campi& f, int64_t nanosecondi, int scarto_minuti) {
  year_month_day ymd{year{f.anno}, month{static_cast<unsigned>(f.mese)}, day{static_cast<unsigned>(f.giorno)}};
  // Second 60 is let through for leap seconds and simply runs over in the sum: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || f.ore > 23 || f.minuti > 59 || f.secondi > 60) return std::nullopt;
  // A signed 64-bit count of nanoseconds from 1970 reaches from September 1677 to April 2262.
  // Keeping to the whole years between leaves room for an offset of up to 23:59, and the test must
  // come before the sum, which could overflow otherwise.
  if (f.anno < 1678 || f.anno > 2261) return std::nullopt;
  auto giorni = sys_days{ymd};
  // The offset is how far the local clock is ahead of UTC, so it is taken away: 12:00 at +02:00 is
  // 10:00 UTC.
  return Istante{giorni.time_since_epoch() + hours{f.ore} + minutes{f.minuti} + seconds{f.secondi} -
                 minutes{scarto_minuti} + nanoseconds{nanosecondi}};
}

}  // namespace

std::optional<Istante> leggi_rfc3339(std::string_view t) {
  Cursore c{t};
  Campi f;
  if (!leggi_data(c, f)) return std::nullopt;
  if (c.i >= t.size() || (t[c.i] != 'T' && t[c.i] != 't' && t[c.i] != ' ')) return std::nullopt;
  ++c.i;
  if (!leggi_ora(c, f, ':')) return std::nullopt;
  int64_t nanosecondi = 0;
  if (c.i < t.size() && t[c.i] == '.') {
    ++c.i;
    std::size_t inizio = c.i;
    // The worth of the next fraction digit in nanoseconds: ".25" adds 200'000'000 and then
    // 50'000'000. After nine digits it has been divided down to 0, so further digits are consumed
    // but add nothing.
    int64_t scala = 100'000'000;
    while (c.i < t.size() && t[c.i] >= '0' && t[c.i] <= '9') {
      nanosecondi += (t[c.i] - '0') * scala;
      scala /= 10;
      ++c.i;
    }
    // A point with no digit after it is refused.
    if (c.i == inizio) return std::nullopt;
  }
  int scarto_minuti = 0;
  if (c.i < t.size() && (t[c.i] == 'Z' || t[c.i] == 'z')) {
    ++c.i;
  } else if (c.i < t.size() && (t[c.i] == '+' || t[c.i] == '-')) {
    bool meno = t[c.i] == '-';
    ++c.i;
    int oo, mm;
    if (!c.cifre(2, oo) || !c.segno(':') || !c.cifre(2, mm) || oo > 23 || mm > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-05:30" gives -330.
    scarto_minuti = (meno ? -1 : 1) * (oo * 60 + mm);
  } else {
    return std::nullopt;
  }
  if (!c.alla_fine()) return std::nullopt;
  return istante_di(f, nanosecondi, scarto_minuti);
}

std::optional<Istante> leggi_compatto(std::string_view t) {
  Cursore c{t};
  Campi f;
  if (!leggi_data(c, f) || !c.segno('T') || !leggi_ora(c, f, '-') || !c.segno('Z') || !c.alla_fine()) {
    return std::nullopt;
  }
  return istante_di(f, 0, 0);
}

std::optional<piattaforma::OraLocale> leggi_ora_locale(std::string_view t, seconds ora_della_sola_data) {
  Cursore c{t};
  Campi f;
  if (!leggi_data(c, f)) return std::nullopt;
  // A bare date takes its time from the argument: 34'200 seconds gives 09:30:00.
  if (c.alla_fine()) {
    auto s = ora_della_sola_data.count();
    f.ore = static_cast<int>(s / 3600);
    f.minuti = static_cast<int>(s / 60 % 60);
    f.secondi = static_cast<int>(s % 60);
  } else {
    if (!c.segno('T') || !c.cifre(2, f.ore) || !c.segno(':') || !c.cifre(2, f.minuti)) return std::nullopt;
    // Seconds may be left out and then stay 0, but once the colon is there two digits must follow.
    if (c.segno(':') && !c.cifre(2, f.secondi)) return std::nullopt;
    // istante_di accepts second 60, so the stricter limit for clock times is kept here.
    if (!c.alla_fine() || f.secondi > 59) return std::nullopt;
  }
  // Called only for its checks of date, time and year. The instant itself is dropped, because it
  // treats the fields as UTC while they are local.
  if (!istante_di(f, 0, 0)) return std::nullopt;
  return piattaforma::OraLocale{f.anno,
                                static_cast<unsigned>(f.mese),
                                static_cast<unsigned>(f.giorno),
                                static_cast<unsigned>(f.ore),
                                static_cast<unsigned>(f.minuti),
                                static_cast<unsigned>(f.secondi)};
}

}  // namespace motore::stato
