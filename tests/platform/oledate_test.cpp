/*
 * Checks conversions between day counts held as doubles, calendar parts, time points, formatted
 * text and packed DOS times. Day 0 is 30 December 1899, and for negative values the whole part
 * counts days backwards while the fraction still runs forward from midnight. The local-time checks
 * set the process's time zone to Berlin first, because their expected hours depend on it.
 */
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace vesk::platform;
using namespace std::chrono;

TEST(OleDate, EncodesAndDecodesAsDelphiDoes) {
  struct Case {
    TDateTime value;
    DateTimeParts parts;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 0}},
      {2.0, {1900, 1, 1, 0, 0, 0, 0}},
      {0.5, {1899, 12, 30, 12, 0, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}}, // before day 0 the fraction still counts from midnight
      {-693593.0, {1, 1, 1, 0, 0, 0, 0}},
      {36526.0, {2000, 1, 1, 0, 0, 0, 0}},
      {36585.0, {2000, 2, 29, 0, 0, 0, 0}},
      {46009.0 + (13 * 3600 + 14 * 60 + 15.5) / 86400.0, {2025, 12, 18, 13, 14, 15, 500}},
      {2958465.0, {9999, 12, 31, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(DecodeDateTime(c.value), c.parts) << c.value;
    // A tolerance of 1e-9 day is about 0.09 ms, finer than the one-millisecond resolution of the
    // parts.
    EXPECT_NEAR(EncodeDateTime(c.parts), c.value, 1e-9) << c.value;
  }
  // With a whole part of zero the sign has no day to act on, so both values mean noon on day 0.
  EXPECT_EQ(DecodeDateTime(-0.5), DecodeDateTime(0.5));
  // 23:59:59.9996 rounds to the next day, not to a 24th hour
  EXPECT_EQ(DecodeDateTime(1.0 - 0.0004 / 86400.0), (DateTimeParts{1899, 12, 31, 0, 0, 0, 0}));
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_EQ(DayOfWeek(0.0), 7);     // Saturday
  EXPECT_EQ(DayOfWeek(-1.25), 6);   // Friday
  EXPECT_EQ(DayOfWeek(46009.0), 5); // 18 December 2025, a Thursday
}

TEST(OleDate, TimePointsConvertThroughLocalTime) {
  const auto tp = sys_days(year(2025) / 12 / 18) + hours(13) + minutes(14) + seconds(15) + milliseconds(500);
  EXPECT_NEAR(ToOleDateUtc(tp), 46009.0 + (13 * 3600 + 14 * 60 + 15.5) / 86400.0, 1e-9);
  // 13:14:15.5 is no exact binary fraction of a day, so exact equality here needs the way back to
  // absorb the error of the double.
  EXPECT_EQ(FromOleDateUtc(ToOleDateUtc(tp)), tp);
  // On a straight time line this moment is -0.75 days from day 0. In this format it is -1.25: one
  // day back, then a quarter of a day forward from midnight.
  const auto early = sys_days(year(1899) / 12 / 29) + hours(6);
  EXPECT_NEAR(ToOleDateUtc(early), -1.25, 1e-12);
  EXPECT_EQ(FromOleDateUtc(-1.25), early);

  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  EXPECT_EQ(DecodeDateTime(ToOleDate(tp)), (DateTimeParts{2025, 12, 18, 14, 14, 15, 500})); // CET
  // The December time moved by one hour and this one moves by two, so the offset has to be the one
  // valid on the date converted, not the one valid now.
  const auto summer = sys_days(year(2025) / 7 / 1) + hours(10);
  EXPECT_EQ(DecodeDateTime(ToOleDate(summer)), (DateTimeParts{2025, 7, 1, 12, 0, 0, 0})); // CEST
  EXPECT_EQ(FromOleDate(ToOleDate(summer)), summer);
  EXPECT_EQ(FromOleDate(ToOleDate(tp)), tp);
  const TDateTime today = Today(), now = Now();
  EXPECT_EQ(today, static_cast<double>(static_cast<int64_t>(today)));
  // Now() is read after Today(), so midnight may pass between the two; the extra 0.0001 day allows
  // about 8.6 seconds for that.
  EXPECT_TRUE(now >= today && now < today + 1.0001) << now << " " << today;
}

TEST(OleDate, FormatsWithGermanSeparators) {
  // Nearly all fields are below ten, so a missing or surplus leading zero shows up: 42 ms is 042
  // with zzz and 42 with z.
  const TDateTime t = EncodeDateTime({2025, 3, 7, 8, 5, 9, 42});
  struct Case {
    const char *format, *text;
  } cases[] = {
      {"dd.mm.yyyy hh:nn", "07.03.2025 08:05"},
      {"dd.mm.yyyy hh:mm", "07.03.2025 08:05"}, // mm right after an hour means minutes
      {"dd.mm.yyyy hh:nn:ss", "07.03.2025 08:05:09"},
      {"yyyymmdd_hhnnss", "20250307_080509"},
      {"yyyymmdd_hhnnsszzz", "20250307_080509042"},
      {"yyyy-mm-dd hh:nn:ss", "2025-03-07 08:05:09"},
      {"yyyy'-'mm'-'dd'T'hh':'nn':'ss'.'zzz", "2025-03-07T08:05:09.042"},
      {"\"Datensicherung vom: \"yyyy-mm-dd hh:mm:ss", "Datensicherung vom: 2025-03-07 08:05:09"},
      {"d/m/yy h:n:s z", "7.3.25 8:5:9 42"},
      {"ddd, d. mmmm yyyy", "Fr, 7. März 2025"},
      {"hh:nn:ss", "08:05:09"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatDateTime(c.format, t), c.text) << c.format;
  FormatSettings slash;
  // A slash in the format stands for the DateSeparator and is not copied as it is, which is why
  // d/m/yy above gives 7.3.25 under the default settings.
  slash.DateSeparator = '/';
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd", t, slash), "2025/03/07");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", -1.25), "29.12.1899 06:00");
}

// File times as the folder listing packs them: local time, seconds halved, and the first DOS date
// for anything before 1980.
TEST(OleDate, DosDateTimePacksLocalTime) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 19;
  tm.tm_hour = 7;
  tm.tm_min = 42;
  tm.tm_sec = 59;
  // Lets mktime find out whether daylight saving applies, so the hour stays 7 in whatever zone the
  // test runs.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const uint32_t packed = static_cast<uint32_t>(DosDateTime(t));
  // From the top: 7 bits of years since 1980 (2026 gives 46), 4 of month, 5 of day, 5 of hour, 6
  // of minute and 5 of half seconds, where 59 becomes 29.
  EXPECT_EQ(packed >> 25, 46u);
  EXPECT_EQ((packed >> 21) & 0xF, 12u);
  EXPECT_EQ((packed >> 16) & 0x1F, 19u);
  EXPECT_EQ((packed >> 11) & 0x1F, 7u);
  EXPECT_EQ((packed >> 5) & 0x3F, 42u);
  EXPECT_EQ(packed & 0x1F, 29u);
  // Month 1 and day 1 with a year field of zero, which is 1 January 1980 at midnight.
  EXPECT_EQ(DosDateTime(0), (1 << 21) | (1 << 16));
}
