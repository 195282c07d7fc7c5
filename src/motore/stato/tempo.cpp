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

std::optional<Istante> leggi_rfc3339(std::string_view t) {
  std::size_t i = 0;
  auto cifre = [&](std::size_t n, int& valore) {
    if (i + n > t.size()) return false;
    valore = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = t[i + k];
      if (c < '0' || c > '9') return false;
      valore = valore * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto segno = [&](char c) {
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
  };
  int anno, mese, giorno, ore, minuti, secondi;
  if (!cifre(4, anno) || !segno('-') || !cifre(2, mese) || !segno('-') || !cifre(2, giorno)) return std::nullopt;
  if (i >= t.size() || (t[i] != 'T' && t[i] != 't' && t[i] != ' ')) return std::nullopt;
  ++i;
  if (!cifre(2, ore) || !segno(':') || !cifre(2, minuti) || !segno(':') || !cifre(2, secondi)) return std::nullopt;
  int64_t nanosecondi = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t inizio = i;
    int64_t scala = 100'000'000;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      nanosecondi += (t[i] - '0') * scala;
      scala /= 10;
      ++i;
    }
    if (i == inizio) return std::nullopt;
  }
  int scarto_minuti = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    bool meno = t[i] == '-';
    ++i;
    int oo, mm;
    if (!cifre(2, oo) || !segno(':') || !cifre(2, mm) || oo > 23 || mm > 59) return std::nullopt;
    scarto_minuti = (meno ? -1 : 1) * (oo * 60 + mm);
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  year_month_day ymd{year{anno}, month{static_cast<unsigned>(mese)}, day{static_cast<unsigned>(giorno)}};
  if (!ymd.ok() || ore > 23 || minuti > 59 || secondi > 60) return std::nullopt;
  if (anno < 1678 || anno > 2261) return std::nullopt;
  auto giorni = sys_days{ymd};
  return Istante{giorni.time_since_epoch() + hours{ore} + minutes{minuti} + seconds{secondi} - minutes{scarto_minuti} +
                 nanoseconds{nanosecondi}};
}

}  // namespace motore::stato
