/*
 * Converts between day-number dates (whole days since 30 December 1899 plus a fraction for the
 * time), calendar fields, system clock times, German texts and packed DOS times. Decoding goes
 * through split, which rounds to milliseconds, and then civilFromDays; encoding goes through
 * daysFromCivil and CombineDateAndTime. Both directions share one rule for negative values: the
 * fraction is a magnitude, so -1.25 is 29 December 1899, 06:00. The Utc conversions work on the
 * clock value alone, while ToOleDate, FromOleDate and DosDateTime depend on the process's time
 * zone.
 */
#include "platform/OleDate.h"

#include <cmath>
#include <ctime>

namespace vesk::platform {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int kUnixEpochOle = 25569; // 1 January 1970 as an OLE day number

const char *const kShortMonths[] = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                    "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
const char *const kLongMonths[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                   "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char *const kShortDays[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
const char *const kLongDays[] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                 "Donnerstag", "Freitag", "Samstag"};

// Days since 1 January 1970 of a civil date (proleptic Gregorian), and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day is the last day of a year and shifts no later
  // month.
  y -= m <= 2;
  // Floor division, as plain division truncates toward zero: year -1 belongs to era -1, which
  // keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The term (153 * n + 2) / 5 gives the days before month n counted from March: 0 for March, 31
  // for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. That January date gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int &year, int &month, int &day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the month formula above: day 60 gives month 1 (April) and day 60 - 31 + 1 = 30.
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// The value as whole days and the milliseconds of the day, Delphi's way: round the whole value to
// milliseconds, the days are truncated toward zero, the time of day is the magnitude of the rest.
void split(TDateTime value, int64_t &days, int64_t &msOfDay) {
  // Rounding comes before the split, so a value just below midnight moves to the next day as a
  // whole: 1.9999999999 becomes day 2, 00:00, not day 1 with a full 24 hours.
  const auto ms = static_cast<int64_t>(std::nearbyint(value * static_cast<double>(kMsPerDay)));
  days = ms / kMsPerDay;
  msOfDay = (ms < 0 ? -ms : ms) % kMsPerDay;
}

void pad(std::string &out, int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

} // namespace

// Takes the fields unchecked; the range checks are in TryEncodeDate.
int64_t OleDayNumber(int64_t year, unsigned month, unsigned day) {
  return daysFromCivil(year, month, day) + kUnixEpochOle;
}

TDateTime CombineDateAndTime(TDateTime date, TDateTime timeOfDay) {
  // Before day 0 the time is subtracted, to match split: day -1 at 06:00 is -1.25. Adding would
  // give -0.75, which reads back as day 0, 18:00.
  return date < 0 ? date - timeOfDay : date + timeOfDay;
}

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime &result) {
  // The month is tested before DaysInMonth is called, and result stays untouched on failure.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  result = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kUnixEpochOle);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result))
    throw EConvertError("Ungültiges Argument zum Codieren des Datums");
  return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime &result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  result = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / kMsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, millisecond, result))
    throw EConvertError("Ungültiges Argument zum Codieren der Uhrzeit");
  return result;
}

TDateTime EncodeDateTime(const DateTimeParts &p) {
  return CombineDateAndTime(EncodeDate(p.Year, p.Month, p.Day),
                            EncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond));
}

DateTimeParts DecodeDateTime(TDateTime value) {
  int64_t days = 0, ms = 0;
  split(value, days, ms);
  DateTimeParts p;
  civilFromDays(days - kUnixEpochOle, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(ms % 1000);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  // Needs no modulo, since split keeps ms below one day: 45296789 gives 12:34:56.789.
  p.Hour = static_cast<int>(ms / 3600000);
  return p;
}

// Returns 1 for Sunday to 7 for Saturday. The added 7 keeps the sum positive for negative days:
// day -1 gives (-1 + 7 + 6) % 7 + 1 = 6, a Friday.
int DayOfWeek(TDateTime value) {
  int64_t days = 0, ms = 0;
  split(value, days, ms);
  // 30 December 1899 was a Saturday (7)
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime ToOleDateUtc(std::chrono::system_clock::time_point tp) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(tp).time_since_epoch().count();
  // Rounds down so that rest is never negative: 1 ms before 1970 gives day -1 and rest 86399999.
  const int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
  const int64_t rest = ms - days * kMsPerDay;
  return CombineDateAndTime(static_cast<double>(days + kUnixEpochOle), static_cast<double>(rest) / kMsPerDay);
}

std::chrono::system_clock::time_point FromOleDateUtc(TDateTime value) {
  int64_t days = 0, ms = 0;
  split(value, days, ms);
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds((days - kUnixEpochOle) * kMsPerDay + ms));
}

TDateTime ToOleDate(std::chrono::system_clock::time_point tp) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(tp).time_since_epoch().count();
  // Rounds down as well, which keeps the millisecond part within 0 to 999 before 1970; EncodeTime
  // raises for a negative one.
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm tm{};
  if (::localtime_r(&secs, &tm) == nullptr) throw EConvertError("Zeitpunkt außerhalb des Bereichs");
  DateTimeParts p{tm.tm_year + 1900,
                  tm.tm_mon + 1,
                  tm.tm_mday,
                  tm.tm_hour,
                  tm.tm_min,
                  tm.tm_sec > 59 ? 59 : tm.tm_sec,
                  static_cast<int>(ms - static_cast<int64_t>(secs) * 1000)};
  return EncodeDateTime(p);
}

std::chrono::system_clock::time_point FromOleDate(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  tm.tm_isdst = -1; // let the zone decide, as local wall-clock times carry no offset
  const std::time_t secs = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(p.Millisecond);
}

TDateTime Now() {
  return ToOleDate(std::chrono::system_clock::now());
}

TDateTime Today() {
  return std::trunc(Now());
}

std::string FormatDateTime(std::string_view format, TDateTime value, const FormatSettings &settings) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  char lastToken = ' ';
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '"' || c == '\'') {
      const size_t end = format.find(c, i + 1);
      // An unclosed quote runs to the end of the format.
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = stop + 1;
      continue;
    }
    if (c == '/') {
      out += settings.DateSeparator;
      ++i;
      continue;
    }
    if (c == ':') {
      out += settings.TimeSeparator;
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < format.size() && format[i + count] == c)
      ++count;
    char token = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // Blanks, dots, digits and the bytes of UTF-8 letters are copied and leave lastToken alone, so
    // the rule for minutes below still works across them.
    if (token < 'A' || token > 'Z') {
      out.append(count, c);
      i += count;
      continue;
    }
    // One or two M right after an hour mean minutes: in "dd.mm.yyyy hh:mm" the first pair is the
    // month, the second the minute. An unquoted letter in between, as in "hhTmm", breaks the link
    // and gives the month.
    if (token == 'M' && lastToken == 'H' && count <= 2) token = 'N';
    lastToken = token;
    switch (token) {
    case 'Y':
      if (count <= 2) {
        pad(out, p.Year % 100, 2);
      } else {
        pad(out, p.Year, 4);
      }
      break;
    case 'M':
      if (count <= 2) {
        pad(out, p.Month, static_cast<int>(count));
      } else {
        out += count == 3 ? kShortMonths[p.Month - 1] : kLongMonths[p.Month - 1];
      }
      break;
    case 'D':
      if (count <= 2) {
        pad(out, p.Day, static_cast<int>(count));
      } else {
        const int dow = DayOfWeek(value) - 1;
        out += count == 3 ? kShortDays[dow] : kLongDays[dow];
      }
      break;
    case 'H':
      pad(out, p.Hour, count >= 2 ? 2 : 1);
      break;
    case 'N':
      pad(out, p.Minute, count >= 2 ? 2 : 1);
      break;
    case 'S':
      pad(out, p.Second, count >= 2 ? 2 : 1);
      break;
    case 'Z':
      // 7 ms gives "7" for "z" and "zz", and "007" for "zzz".
      pad(out, p.Millisecond, count >= 3 ? 3 : 1);
      break;
    default:
      out.append(count, c); // letters without meaning are copied
      break;
    }
    i += count;
  }
  return out;
}

int32_t DosDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The format starts in 1980; earlier times become 1 January 1980, 00:00.
  if (tm.tm_year < 80) return (1 << 21) | (1 << 16);
  // Seconds are halved to fit 5 bits, so odd ones lose one: 31 is stored as 15. From 2044 on the
  // year reaches the top bit and the result is negative, hence the unsigned shifts.
  return static_cast<int32_t>(
      static_cast<uint32_t>(tm.tm_year - 80) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
      static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
      static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2));
}

} // namespace vesk::platform
