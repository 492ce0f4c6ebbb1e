#include "base/Format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vesk::base {

namespace {

std::string groupThousands(const std::string &digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    if ((n - i - 1) % 3 == 0 && i + 1 < n) out += '.';
  }
  return out;
}

std::string formatNumber(double v, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", precision, std::fabs(v));
  std::string s(buf);
  const size_t dot = s.find('.');
  std::string whole = s.substr(0, dot);
  std::string out =
      (v < 0 && std::fabs(v) >= 0.5 * std::pow(10.0, -precision) ? "-" : "") + groupThousands(whole);
  if (dot != std::string::npos) out += "," + s.substr(dot + 1);
  return out;
}

} // namespace

std::string Format(const std::string &format, const TFormatArgs &args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i >= format.size()) throw std::invalid_argument("Format \"" + format + "\" invalid");
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    // [index:][-][width][.precision]type
    size_t start = i;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
      ++i;
    if (i < format.size() && format[i] == ':') {
      next = std::stoul(format.substr(start, i - start));
      ++i;
      start = i;
    } else {
      i = start;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    size_t width = 0;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
      width = width * 10 + (format[i++] - '0');
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
        precision = precision * 10 + (format[i++] - '0');
    }
    if (i >= format.size()) throw std::invalid_argument("Format \"" + format + "\" invalid");
    if (next >= args.size()) throw std::invalid_argument("Format \"" + format + "\": argument missing");
    const auto &arg = args[next++];
    std::string text;
    switch (std::tolower(static_cast<unsigned char>(format[i]))) {
    case 's':
      text = arg.AsString();
      if (precision >= 0 && text.size() > size_t(precision)) text.resize(precision);
      break;
    case 'd': {
      text = std::to_string(arg.AsInt64());
      if (precision > 0) {
        const bool negative = !text.empty() && text[0] == '-';
        std::string digits = negative ? text.substr(1) : text;
        while (digits.size() < size_t(precision))
          digits.insert(0, "0");
        text = (negative ? "-" : "") + digits;
      }
      break;
    }
    case 'n':
      text = formatNumber(arg.AsFloat(), precision < 0 ? 2 : precision);
      break;
    default:
      throw std::invalid_argument("Format \"" + format + "\" invalid");
    }
    if (text.size() < width)
      text =
          left ? text + std::string(width - text.size(), ' ') : std::string(width - text.size(), ' ') + text;
    out += text;
  }
  return out;
}

} // namespace vesk::base
