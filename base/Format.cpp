/*
 * Walks the format text once, copying plain characters and replacing each specifier with an
 * argument turned into text. The variable next carries the argument position from one specifier to
 * the following one. Precision is applied while the argument becomes text and width afterwards, so
 * padding counts the finished text, in bytes.
 */
#include "base/Format.h"

#include "platform/NumberFormat.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vesk::base {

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
      // The index also moves the position for later specifiers: "%1:s %s" takes arguments 1 and 2,
      // counted from 0.
      next = std::stoul(format.substr(start, i - start));
      ++i;
      start = i;
    } else {
      // Digits without a colon were a width, as in "%8d", so go back and read them again below.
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
    // -1 stands for no precision given, while a bare "." means 0.
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      precision = 0;
      ++i;
      if (i < format.size() && format[i] == '*') {
        // "%.*n": the precision is the next argument
        ++i;
        if (next >= args.size()) throw std::invalid_argument("Format \"" + format + "\": argument missing");
        const int64_t given = args[next++].AsInt64();
        // A large argument is capped at 99 before the narrowing to int.
        precision = given < 0 ? -1 : static_cast<int>(std::min<int64_t>(given, 99));
      } else {
        while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])))
          precision = precision * 10 + (format[i++] - '0');
      }
    }
    if (i >= format.size()) throw std::invalid_argument("Format \"" + format + "\" invalid");
    if (next >= args.size()) throw std::invalid_argument("Format \"" + format + "\": argument missing");
    const auto &arg = args[next++];
    std::string text;
    switch (std::tolower(static_cast<unsigned char>(format[i]))) {
    case 's':
      text = arg.AsString();
      // Precision shortens a string, counted in bytes.
      if (precision >= 0 && text.size() > size_t(precision)) text.resize(precision);
      break;
    case 'd': {
      text = std::to_string(arg.AsInt64());
      if (precision > 0) {
        // The sign is set aside so that the zeros go behind it: -5 with precision 3 becomes -005.
        const bool negative = !text.empty() && text[0] == '-';
        std::string digits = negative ? text.substr(1) : text;
        while (digits.size() < size_t(precision))
          digits.insert(0, "0");
        text = (negative ? "-" : "") + digits;
      }
      break;
    }
    case 'n':
      text = platform::FormatNumber(arg.AsFloat(), precision < 0 ? 2 : precision);
      break;
    default:
      throw std::invalid_argument("Format \"" + format + "\" invalid");
    }
    // Width is a minimum; longer text is never cut.
    if (text.size() < width)
      text =
          left ? text + std::string(width - text.size(), ' ') : std::string(width - text.size(), ' ') + text;
    out += text;
  }
  return out;
}

} // namespace vesk::base
