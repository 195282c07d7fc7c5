/*
 * Checks the text forms of an instant and the two readers that turn text back into one. The full
 * form keeps nanoseconds, the log form milliseconds, and the compact form whole seconds with
 * dashes in place of colons. Fixed instants make the expected texts exact, and the fake clock does
 * the same for the functions that use the current time.
 */
#include "motore/stato/tempo.hpp"

#include <gtest/gtest.h>

#include "supporto/supporto.hpp"

namespace motore::stato {
namespace {

using prove::istante;

TEST(TempoTesti, TestoDelRecordConOgniFrazione) {
  struct Caso {
    int64_t nanosecondi;
    const char* atteso;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest group that loses nothing: 120'500'000 ns
  // needs six (.120500), and a single nanosecond needs nine.
  const Caso casi[] = {
      {0, "2026-03-05T14:30:05+00:00"},
      {120'000'000, "2026-03-05T14:30:05.120+00:00"},
      {1'000'000, "2026-03-05T14:30:05.001+00:00"},
      {120'500'000, "2026-03-05T14:30:05.120500+00:00"},
      {1'000, "2026-03-05T14:30:05.000001+00:00"},
      {123'456'700, "2026-03-05T14:30:05.123456700+00:00"},
      {1, "2026-03-05T14:30:05.000000001+00:00"},
  };
  for (const Caso& c : casi) EXPECT_EQ(testo_rfc3339(istante(2026, 3, 5, 14, 30, 5, c.nanosecondi)), c.atteso);
}

TEST(TempoTesti, LogECompatto) {
  EXPECT_EQ(testo_log(istante(2026, 3, 5, 23, 59, 59, 999'999'999)), "2026-03-05T23:59:59.999Z");
  EXPECT_EQ(testo_log(istante(2026, 3, 5, 0, 0, 0, 120'000'000)), "2026-03-05T00:00:00.120Z");
  EXPECT_EQ(testo_log(istante(2026, 3, 5, 1, 2, 3)), "2026-03-05T01:02:03.000Z");
  EXPECT_EQ(testo_data(istante(2026, 3, 5, 23, 59, 59, 999'999'999)), "2026-03-05");
  EXPECT_EQ(testo_compatto(istante(2026, 1, 5, 14, 30, 5, 999'000'000)), "2026-01-05T14-30-05Z");
  // Before 1970 the time since the epoch is negative. Dropping the 500 ns by rounding towards zero
  // would give 1970-01-01T00-00-00Z, so the seconds must be rounded down.
  EXPECT_EQ(testo_compatto(istante(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23-59-59Z");
  EXPECT_EQ(testo_rfc3339(istante(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500+00:00");
}

// The compact stamp has no fraction, so on its own it cannot tell two moments of one second apart.
TEST(TempoTesti, DueTimbriNelloStessoSecondoSonoUguali) {
  prove::PiattaformaFinta finta;
  piattaforma::Sostituto s(finta);
  finta.ora = istante(2026, 7, 1, 8, 0, 0, 10);
  std::string primo = ora_compatta();
  finta.ora = istante(2026, 7, 1, 8, 0, 0, 999'999'999);
  EXPECT_EQ(ora_compatta(), primo);
  EXPECT_EQ(ora_rfc3339(), "2026-07-01T08:00:00.999999999+00:00");
}

TEST(TempoTesti, LetturaRfc3339) {
  struct Caso {
    const char* testo;
    std::optional<piattaforma::Istante> atteso;
  };
  // A lowercase t or z and a space as separator are accepted, and digits after the ninth are
  // dropped. The offset is subtracted to reach UTC: 16:30:05+02:00 is 14:30:05, and 00:30:05-01:30
  // is 02:00:05. A missing zone, an offset without its colon, a point with no digits and a date
  // not in the calendar are refused.
  const Caso casi[] = {
      {"2026-03-05T14:30:05+00:00", istante(2026, 3, 5, 14, 30, 5)},
      {"2026-03-05T14:30:05Z", istante(2026, 3, 5, 14, 30, 5)},
      {"2026-03-05t14:30:05z", istante(2026, 3, 5, 14, 30, 5)},
      {"2026-03-05 14:30:05.5Z", istante(2026, 3, 5, 14, 30, 5, 500'000'000)},
      {"2026-03-05T14:30:05.1234567891Z", istante(2026, 3, 5, 14, 30, 5, 123'456'789)},
      {"2026-03-05T16:30:05+02:00", istante(2026, 3, 5, 14, 30, 5)},
      {"2026-03-05T00:30:05-01:30", istante(2026, 3, 5, 2, 0, 5)},
      {"2024-02-29T00:00:00Z", istante(2024, 2, 29)},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-03-05T24:00:00Z", std::nullopt},
      {"2026-03-05T14:30:05", std::nullopt},
      {"2026-03-05T14:30:05.Z", std::nullopt},
      {"2026-03-05T14:30:05+0200", std::nullopt},
      {"2026-03-05T14:30:05Z ", std::nullopt},
      {"26-03-05T14:30:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casi) EXPECT_EQ(leggi_rfc3339(c.testo), c.atteso) << c.testo;
  auto ora = istante(2026, 12, 21, 1, 2, 3, 456'789'000);
  EXPECT_EQ(leggi_rfc3339(testo_rfc3339(ora)), ora);
}

TEST(TempoTesti, LetturaCompatta) {
  EXPECT_EQ(leggi_compatto("2026-01-05T14-30-05Z"), prove::istante(2026, 1, 5, 14, 30, 5));
  EXPECT_EQ(leggi_compatto("2024-02-29T00-00-00Z"), prove::istante(2024, 2, 29));
  // The round trip is exact only because this instant has no fraction.
  Istante t = prove::istante(2031, 12, 31, 23, 59, 59);
  EXPECT_EQ(leggi_compatto(testo_compatto(t)), t);
  // This reader takes just the one form the writer produces: uppercase T and Z, fixed widths,
  // nothing before or after. A real calendar date in the year 1600 is refused as well.
  for (const char* no : {"", "2026-01-05T14-30-05", "2026-01-05T14:30:05Z", "2026-01-05 14-30-05Z",
                         "2026-01-05T14-30-05z", "2026-01-05T14-30-05Z ", " 2026-01-05T14-30-05Z",
                         "2026-01-05T14-30-05.5Z", "2026-1-05T14-30-05Z", "2025-02-29T00-00-00Z",
                         "2026-13-01T00-00-00Z", "2026-01-05T24-00-00Z", "2026-01-05T14-60-00Z",
                         "+2026-01-05T14-30-05Z", "2026-01-05T14-30-05Z-x", "1600-01-01T00-00-00Z"}) {
    EXPECT_FALSE(leggi_compatto(no)) << no;
  }
}

}  // namespace
}  // namespace motore::stato
