#pragma once
// String operations of the service helpers, applied to a string held by value (the string type's
// helper). Pure; any thread.

#include <string>

namespace vesk::config {

class TVESK_Services_StringHelper {
public:
  explicit TVESK_Services_StringHelper(std::string value) : fValue(std::move(value)) {}

  // Without one pair of enclosing QuoteChar: inside, each QuoteChar is dropped unless the character
  // before it was a dropped one (a doubled quote becomes one). Unchanged when the string is shorter
  // than two characters or does not both begin and end with QuoteChar.
  std::string DeQuotedString(char QuoteChar) const;
  // Length in UTF-16 code units, as the product's string type counts.
  int Length() const;
  bool IsEmpty() const { return fValue.empty(); }

private:
  std::string fValue;
};

} // namespace vesk::config
