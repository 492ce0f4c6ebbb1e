/*
 * Turns failed value conversions into the layer's own error, converts between date numbers and
 * calendar parts, and keeps an ordered list of name=value lines. The conversions run the base
 * class's version inside one shared wrapper. In the list, reading and writing by name go through
 * the same search, so they agree on which line a name means.
 */
#include "platform/fb/FbTypes.h"

#include "platform/OleDate.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"

namespace vesk::fb {

namespace {

// Catches only EVariantError and keeps its text; other exceptions pass through unchanged.
template <typename Conversion> auto asClientError(Conversion conversion) {
  try {
    return conversion();
  } catch (const platform::EVariantError &e) {
    throw EIBClientError(e.what());
  }
}

} // namespace

// The base class is named explicitly, because an unqualified AsInt64 would call this method again
// without end.
int64_t TVariant::AsInt64() const {
  return asClientError([this] { return platform::TVariant::AsInt64(); });
}
int32_t TVariant::AsInteger() const {
  return asClientError([this] { return platform::TVariant::AsInteger(); });
}
double TVariant::AsFloat() const {
  return asClientError([this] { return platform::TVariant::AsFloat(); });
}
bool TVariant::AsBoolean() const {
  return asClientError([this] { return platform::TVariant::AsBoolean(); });
}
double TVariant::AsDateTime() const {
  return asClientError([this] { return platform::TVariant::AsDateTime(); });
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  const double days = double(platform::OleDayNumber(year, unsigned(month), unsigned(day)));
  // The time as a part of a day: 18:00 is 64800000 / 86400000 = 0.75.
  const double fraction = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
  return platform::CombineDateAndTime(days, fraction);
}

void DecodeDateTime(double dt, int &year, int &month, int &day, int &hour, int &minute, int &second,
                    int &msec) {
  const platform::DateTimeParts p = platform::DecodeDateTime(dt);
  year = p.Year;
  month = p.Month;
  day = p.Day;
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.Millisecond;
}

void TParamList::SetText(const std::string &text) {
  lines_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Without this, the CR of a CR LF ending would become part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    // Stepping past a final line feed ends the loop, so "a\nb\n" gives two lines, while an empty
    // line in the middle is kept.
    start = end + 1;
  }
}

std::string TParamList::Text() const {
  std::string out;
  for (const auto &l : lines_)
    out += l + "\n";
  return out;
}

// The text before the first "=" is compared untrimmed; lines without "=" are passed over.
int TParamList::IndexOfName(const std::string &name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const size_t eq = lines_[i].find('=');
    if (eq != std::string::npos && platform::SameTextAscii(lines_[i].substr(0, eq), name)) return int(i);
  }
  return -1;
}

std::string TParamList::Values(const std::string &name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : lines_[i].substr(lines_[i].find('=') + 1);
}

void TParamList::SetValue(const std::string &name, const std::string &value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) lines_.erase(lines_.begin() + i);
  } else if (i >= 0) {
    lines_[i] = name + "=" + value;
  } else {
    lines_.push_back(name + "=" + value);
  }
}

} // namespace vesk::fb
