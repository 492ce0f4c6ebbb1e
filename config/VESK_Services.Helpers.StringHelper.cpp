/*
 * Strips enclosing quotes, and counts UTF-16 units straight from the UTF-8 bytes without
 * converting the text.
 */
#include "config/VESK_Services.Helpers.StringHelper.h"

namespace vesk::config {

std::string TVESK_Services_StringHelper::DeQuotedString(char QuoteChar) const {
  if (fValue.size() < 2 || fValue.front() != QuoteChar || fValue.back() != QuoteChar) return fValue;
  std::string result;
  // Inside the quotes, a""b gives a"b: the first quote is dropped, the second is kept and clears
  // the flag, so four in a row give two.
  bool previousDropped = false;
  for (size_t i = 1; i + 1 < fValue.size(); ++i) {
    const char c = fValue[i];
    if (c == QuoteChar && !previousDropped) {
      previousDropped = true;
      continue;
    }
    result += c;
    previousDropped = false;
  }
  return result;
}

int TVESK_Services_StringHelper::Length() const {
  int units = 0;
  for (size_t i = 0; i < fValue.size(); ++i) {
    const auto c = static_cast<unsigned char>(fValue[i]);
    if ((c & 0xC0) == 0x80) continue; // continuation byte
    units += (c >= 0xF0) ? 2 : 1;     // four-byte sequences are surrogate pairs
  }
  return units;
}

} // namespace vesk::config
