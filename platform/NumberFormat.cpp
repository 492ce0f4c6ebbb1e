#include "platform/NumberFormat.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vesk::platform {

int64_t Round(double value) {
  // nearbyint follows the rounding mode; the default (to nearest, ties to even) is Delphi's Round.
  const int previous = std::fegetround();
  if (previous != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(value);
  if (previous != FE_TONEAREST) std::fesetround(previous);
  return static_cast<int64_t>(r);
}

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  const uint64_t p = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t d = denominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(denominator))
                                     : static_cast<uint64_t>(denominator);
  const uint64_t q = (p + d / 2) / d; // half away from zero on the magnitude
  if (q > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1 : 0)) return -1;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

namespace {

// The decimal digits of |value| rounded half away from zero to the given decimals: 17 significant
// digits keep what the binary value holds without inventing ties that it does not have.
std::string roundedDigits(double value, int decimals, int &intDigits) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.16e", std::fabs(value));
  // buffer: d.dddddddddddddddde[+-]XX
  std::string digits;
  const char *p = buffer;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  const int exponent = std::atoi(p + 1);
  intDigits = exponent + 1; // digits before the decimal point (may be <= 0)
  const int keep = intDigits + decimals;
  if (keep < 0) {
    intDigits = 1;
    return std::string(static_cast<size_t>(1 + decimals), '0');
  }
  if (keep < static_cast<int>(digits.size())) {
    const bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (up) {
      int i = keep - 1;
      for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i)
        digits[static_cast<size_t>(i)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        digits.insert(digits.begin(), '1');
        ++intDigits;
      }
    }
  } else {
    digits.append(static_cast<size_t>(keep) - digits.size(), '0');
  }
  if (intDigits <= 0) { // 0.00ddd: pad the integer part and the leading fraction zeros
    digits.insert(0, static_cast<size_t>(1 - intDigits), '0');
    intDigits = 1;
  }
  return digits;
}

} // namespace

std::string FormatNumber(double value, int decimals, const FormatSettings &settings) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  int intDigits = 0;
  const std::string digits = roundedDigits(value, decimals, intDigits);
  std::string out;
  for (int i = 0; i < intDigits; ++i) {
    if (i > 0 && (intDigits - i) % 3 == 0 && settings.ThousandSeparator != '\0')
      out += settings.ThousandSeparator;
    out += digits[static_cast<size_t>(i)];
  }
  if (decimals > 0) {
    out += settings.DecimalSeparator;
    out.append(digits, static_cast<size_t>(intDigits), static_cast<size_t>(decimals));
  }
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  return (value < 0 && !zero) ? "-" + out : out;
}

std::string FloatToStr(double value, const FormatSettings &settings) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.15g", value);
  std::string out;
  for (const char *p = buffer; *p != '\0'; ++p) {
    if (*p == '.') {
      out += settings.DecimalSeparator;
    } else if (*p == 'e') {
      out += 'E';
      ++p;
      if (*p == '-') out += '-';
      if (*p == '-' || *p == '+') ++p;
      while (*p == '0' && p[1] != '\0')
        ++p; // no leading zeros in the exponent
      out += p;
      break;
    } else {
      out += *p;
    }
  }
  if (out == "-0") out.erase(0, 1);
  return out;
}

} // namespace vesk::platform
