#pragma once
// Date-times as the product stores and exchanges them (OLE dates, Delphi's TDateTime): a double whose
// integral part counts days since 30 December 1899 and whose fraction is the time of day. Before that
// day the integral part is negative and the fraction still counts forward from midnight of that day
// (-1.25 is 29 December 1899, 06:00), so -0.5 and 0.5 are the same moment. Time points convert through
// local time, as the product's "Now" did; the ...Utc variants do not.
//
// FormatDateTime knows the format letters the product uses: y, yy, yyyy; m, mm (minutes right after
// an hour token), mmm, mmmm; d, dd, ddd, dddd; h, hh; n, nn; s, ss; z, zzz; '/' and ':' are the date
// and time separators of the settings; text in '...' or "..." is copied; every other character too.
// Names of months and days are German, separators German unless the caller passes others.
//
// Pure functions apart from Now/Today and the local-time conversions (which read the zone); any
// thread. Invalid calendar fields raise EConvertError.

#include "platform/NumberFormat.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::platform {

using TDateTime = double;

class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct DateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool operator==(const DateTimeParts &) const = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The day number of a proleptic Gregorian date (days since 30 December 1899), unchecked: a day
// beyond its month counts on into the next (31 February is 2 or 3 March).
int64_t OleDayNumber(int64_t year, unsigned month, unsigned day);
// The date and the time of day as one value: before day 0 the time counts forward from midnight of
// the (negative) day.
TDateTime CombineDateAndTime(TDateTime date, TDateTime timeOfDay);

// Years 1 to 9999.
bool TryEncodeDate(int year, int month, int day, TDateTime &result);
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime &result);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const DateTimeParts &parts);
// Rounds to the nearest millisecond first, as Delphi does.
DateTimeParts DecodeDateTime(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

TDateTime ToOleDate(std::chrono::system_clock::time_point tp);      // in local time
std::chrono::system_clock::time_point FromOleDate(TDateTime value); // read as local time
TDateTime ToOleDateUtc(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point FromOleDateUtc(TDateTime value);
TDateTime Now();   // local
TDateTime Today(); // local, midnight
// The packed DOS date and time of a file time, in local time (seconds halved); times before 1980
// give the first DOS date, 1980-01-01 00:00.
int32_t DosDateTime(std::time_t t);

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const FormatSettings &settings = GermanFormatSettings());

} // namespace vesk::platform
