/*
 * Holds a value of one of seven kinds and converts it to the type a caller asks for. A conversion
 * asks Type() for the kind, which follows from the active alternative of v_ and the bytes_ flag,
 * then reads that alternative or hands text to the parsing helpers. Numbers are written with a
 * decimal comma and dates as dd.mm.yyyy, and both forms are read back. Null converts to 0, false
 * or empty text; unreadable text raises EVariantError through conversionError, which quotes it as
 * given.
 */
#include "platform/Variant.h"

#include "platform/OleDate.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vesk::platform {

namespace {

[[noreturn]] void conversionError(const std::string &text, const char *type) {
  throw EVariantError("\"" + text + "\" is not a valid " + type + " value");
}

// Comma and point both serve as decimal separator: "1,5" gives 1.5, but "1.234,5" becomes
// "1.234.5", where strtod stops at the second point and the text is refused.
double parseFloat(const std::string &text) {
  std::string t = Trim(text);
  std::replace(t.begin(), t.end(), ',', '.');
  // Must precede strtod, which would stop at the terminator of an empty text and yield 0.
  if (t.empty()) conversionError(text, "floating point");
  char *end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (*end) conversionError(text, "floating point");
  return v;
}

std::string formatFloat(double v) {
  char buf[64];
  // Takes the fewest digits from 15 to 17 that read back as the same double: 0.1 stays "0,1",
  // while 0.1 + 0.2 needs 17 and gives "0,30000000000000004".
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof(buf), "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  std::string s(buf);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%02d", v);
  return buf;
}

std::string formatDateTime(double dt) {
  const DateTimeParts p = DecodeDateTime(dt);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%02d.%02d.%04d", p.Day, p.Month, p.Year);
  std::string out(buf);
  // Midnight shows as the date alone; 1.5 gives "31.12.1899 12:00:00".
  if (p.Hour || p.Minute || p.Second || p.Millisecond)
    out += " " + two(p.Hour) + ":" + two(p.Minute) + ":" + two(p.Second);
  return out;
}

double parseDateTime(const std::string &text) {
  const std::string t = Trim(text);
  int d = 0, mo = 0, y = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // The count tells the form: 3 is a date, 5 adds hours and minutes, 6 adds seconds. An hour alone
  // gives 4 and a character after the seconds gives 7; both are refused.
  const int n = std::sscanf(t.c_str(), "%d.%d.%d %d:%d:%d%c", &d, &mo, &y, &h, &mi, &s, &tail);
  if ((n != 3 && n != 5 && n != 6) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    conversionError(text, "date and time");
  const double days = double(OleDayNumber(y, unsigned(mo), unsigned(d)));
  return CombineDateAndTime(days, (h * 3600000.0 + mi * 60000.0 + s * 1000.0) / 86400000.0);
}

} // namespace

TVariant TVariant::FromBytes(std::string bytes) {
  TVariant v(std::move(bytes));
  v.bytes_ = true;
  return v;
}

TVariant TVariant::FromDateTime(double dt) {
  TVariant v;
  v.v_ = TDateTimeValue{dt};
  return v;
}

// The case numbers are the positions of the alternatives in the declaration of v_, so reordering
// them there means changing this switch too.
TVarType TVariant::Type() const {
  switch (v_.index()) {
  case 0:
    return TVarType::Null;
  case 1:
    return TVarType::Integer;
  case 2:
    return TVarType::Float;
  case 3:
    return bytes_ ? TVarType::Bytes : TVarType::String;
  case 4:
    return TVarType::Boolean;
  default:
    return TVarType::DateTime;
  }
}

int64_t TVariant::AsInt64() const {
  switch (Type()) {
  case TVarType::Null:
    return 0;
  case TVarType::Integer:
    return std::get<int64_t>(v_);
  case TVarType::Boolean:
    return std::get<bool>(v_) ? -1 : 0;
  case TVarType::String:
  case TVarType::Bytes: {
    const std::string t = Trim(std::get<std::string>(v_));
    int64_t result = 0;
    // The whole trimmed text must be an integer: "12" passes, while "12,5" and "+12" raise,
    // although the float 12.5 would be rounded.
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), result);
    if (ec == std::errc() && p == t.data() + t.size() && !t.empty()) return result;
    conversionError(std::get<std::string>(v_), "integer");
  }
  default: {
    const double d = Type() == TVarType::Float ? std::get<double>(v_) : std::get<TDateTimeValue>(v_).Value;
    // Written as a negated comparison so that NaN is refused too; the limit lies just below 2^63,
    // which keeps the cast below defined.
    if (!(std::fabs(d) < 9.2e18)) throw EVariantError("Integer overflow");
    return int64_t(std::nearbyint(d)); // the default rounding mode rounds halves to even
  }
  }
}

int32_t TVariant::AsInteger() const {
  const int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EVariantError("Integer overflow");
  return int32_t(v);
}

double TVariant::AsFloat() const {
  switch (Type()) {
  case TVarType::Null:
    return 0;
  case TVarType::Integer:
    return double(std::get<int64_t>(v_));
  case TVarType::Float:
    return std::get<double>(v_);
  case TVarType::Boolean:
    return std::get<bool>(v_) ? -1 : 0;
  case TVarType::DateTime:
    return std::get<TDateTimeValue>(v_).Value;
  default:
    return parseFloat(std::get<std::string>(v_));
  }
}

bool TVariant::AsBoolean() const {
  switch (Type()) {
  case TVarType::Null:
    return false;
  case TVarType::Boolean:
    return std::get<bool>(v_);
  case TVarType::String:
  case TVarType::Bytes: {
    const std::string t = AsciiUpper(Trim(std::get<std::string>(v_)));
    if (t == "TRUE") return true;
    if (t == "FALSE") return false;
    return parseFloat(std::get<std::string>(v_)) != 0; // the error quotes the text as given
  }
  default:
    return AsFloat() != 0;
  }
}

double TVariant::AsDateTime() const {
  switch (Type()) {
  case TVarType::String:
  case TVarType::Bytes:
    return parseDateTime(std::get<std::string>(v_));
  case TVarType::Boolean:
    // Raises instead of reading true as day -1, which AsFloat would give.
    conversionError(AsString(), "date and time");
  default:
    return AsFloat();
  }
}

std::string TVariant::AsString() const {
  switch (Type()) {
  case TVarType::Null:
    return {};
  case TVarType::Integer:
    return std::to_string(std::get<int64_t>(v_));
  case TVarType::Float:
    return formatFloat(std::get<double>(v_));
  case TVarType::Boolean:
    return std::get<bool>(v_) ? "True" : "False";
  case TVarType::DateTime:
    return formatDateTime(std::get<TDateTimeValue>(v_).Value);
  default:
    return std::get<std::string>(v_);
  }
}

} // namespace vesk::platform
