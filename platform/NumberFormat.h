#pragma once
// Number semantics and texts as the product's Delphi code had them: Round rounds half to even,
// MulDiv half away from zero, and number texts use German separators whatever the process locale
// (decimal ',' and thousands '.'). Pure functions; any thread.

#include <cstdint>
#include <string>

namespace vesk::platform {

struct FormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  char DateSeparator = '.';
  char TimeSeparator = ':';
};

// The separators of a German system, used unless a caller passes others.
inline const FormatSettings &GermanFormatSettings() {
  static const FormatSettings settings;
  return settings;
}

// Nearest integer, halves to the even neighbour (Round(2.5) = 2, Round(3.5) = 4, Round(-2.5) = -2).
// Requires: the result fits into int64_t.
int64_t Round(double value);

// number * numerator / denominator with a 64-bit intermediate, rounded half away from zero;
// -1 when denominator is 0 or the result does not fit into 32 bits (as the Windows function does).
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// Format("%.*n"): fixed decimals, thousands separators, halves rounded away from zero on the
// decimal digits ("1.234.567,89").
std::string FormatNumber(double value, int decimals, const FormatSettings &settings = GermanFormatSettings());

// FloatToStr: up to 15 significant digits without trailing zeros, no thousands separators; an
// exponent form ("1,5E20", "1E-5") for very large or small values.
std::string FloatToStr(double value, const FormatSettings &settings = GermanFormatSettings());

} // namespace vesk::platform
