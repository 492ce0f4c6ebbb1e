// The two ways in to the civil-date arithmetic: the OLE date unit and the date-times of the Firebird
// values. One table of values (before and after 30 December 1899, near midnight, with milliseconds
// that round either way, far years) decoded by both and encoded back.
#include "platform/OleDate.h"
#include "platform/fb/FbTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using namespace vesk;
using platform::DateTimeParts;

namespace vesk::platform {
void PrintTo(const DateTimeParts &p, std::ostream *os) {
  *os << p.Year << "-" << p.Month << "-" << p.Day << " " << p.Hour << ":" << p.Minute << ":" << p.Second
      << "." << p.Millisecond;
}
} // namespace vesk::platform

namespace {

struct CivilCase {
  const char *name;
  double value;
  DateTimeParts parts;
  bool roundTrips; // encoding the parts gives the value back (to the millisecond)
};

void PrintTo(const CivilCase &c, std::ostream *os) {
  *os << c.name;
}

constexpr double kMs = 1.0 / 86400000.0;

const CivilCase kCases[] = {
    {"Day0", 0.0, {1899, 12, 30, 0, 0, 0, 0}, true},
    {"Noon", 0.5, {1899, 12, 30, 12, 0, 0, 0}, true},
    {"NegativeHalfIsTheSameTimeOfDay", -0.5, {1899, 12, 30, 12, 0, 0, 0}, false},
    {"NegativeDayWithTime", -1.25, {1899, 12, 29, 6, 0, 0, 0}, true},
    {"FarBack", -693593.0, {1, 1, 1, 0, 0, 0, 0}, true},
    {"LeapDay", 36950.0, {2001, 2, 28, 0, 0, 0, 0}, true},
    {"LeapDay2000", 36585.75, {2000, 2, 29, 18, 0, 0, 0}, true},
    {"LastDay", 2958465.0, {9999, 12, 31, 0, 0, 0, 0}, true},
    {"Milliseconds", 45000.0 + 45296789 * kMs, {2023, 3, 15, 12, 34, 56, 789}, true},
    {"JustBeforeMidnightRoundsUp", 45000.0 + 86399999.6 * kMs, {2023, 3, 16, 0, 0, 0, 0}, false},
    {"JustAfterMidnightRoundsDown", 45000.0 + 0.4 * kMs, {2023, 3, 15, 0, 0, 0, 0}, false},
    {"NegativeJustBeforeMidnightRoundsToTheWholeValue",
     -2.0 - 86399999.6 * kMs,
     {1899, 12, 27, 0, 0, 0, 0},
     false},
    {"NegativeLastMillisecond", -2.0 - 86399999 * kMs, {1899, 12, 28, 23, 59, 59, 999}, true},
    {"NegativeZeroFraction", -0.0, {1899, 12, 30, 0, 0, 0, 0}, false},
    // Exactly half a millisecond (3/2048 of a day is 126562.5 ms): to the even neighbour.
    {"HalfMillisecondToEven", 3.0 / 2048, {1899, 12, 30, 0, 2, 6, 562}, false},
    {"HalfMillisecondToEvenUp", 1.0 / 2048, {1899, 12, 30, 0, 0, 42, 188}, false},
    {"NegativeHalfMillisecondToEven", -1.0 - 3.0 / 2048, {1899, 12, 29, 0, 2, 6, 562}, false},
};

class CivilDate : public ::testing::TestWithParam<CivilCase> {};

TEST_P(CivilDate, BothDecodeAlikeAndEncodeBack) {
  const CivilCase &c = GetParam();
  EXPECT_EQ(platform::DecodeDateTime(c.value), c.parts);
  DateTimeParts fb;
  fb::DecodeDateTime(c.value, fb.Year, fb.Month, fb.Day, fb.Hour, fb.Minute, fb.Second, fb.Millisecond);
  EXPECT_EQ(fb, c.parts);
  const DateTimeParts &p = c.parts;
  const double viaOle = platform::EncodeDateTime(p);
  const double viaFb = fb::EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
  EXPECT_DOUBLE_EQ(viaOle, viaFb);
  if (c.roundTrips) {
    EXPECT_NEAR(viaOle, c.value, kMs / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CivilDate, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
