#pragma once
// A field, parameter or format argument value: null, integer, float, UTF-8 text, binary bytes,
// Boolean or date-time. Date-times are TDateTime values (platform/OleDate.h): days since 30 December
// 1899, time as the fraction. Conversions raise EVariantError when a value cannot be read as the
// asked type; the database layer's own value type (platform/fb/FbTypes.h) raises its client error
// with the same text instead.
// Plain values; any thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace vesk::platform {

enum class TVarType { Null, Integer, Float, String, Bytes, Boolean, DateTime };

struct TDateTimeValue {
  double Value = 0;
  bool operator==(const TDateTimeValue &) const = default;
};

class EVariantError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TVariant {
public:
  TVariant() = default;
  TVariant(std::nullptr_t) {}
  TVariant(int v) : v_(int64_t(v)) {}
  TVariant(int64_t v) : v_(v) {}
  TVariant(double v) : v_(v) {}
  TVariant(bool v) : v_(v) {}
  TVariant(const char *s) : v_(std::string(s)) {}
  TVariant(std::string s) : v_(std::move(s)) {}
  static TVariant FromBytes(std::string bytes);
  static TVariant FromDateTime(double dt);

  TVarType Type() const;
  bool IsNull() const { return Type() == TVarType::Null; }

  int64_t AsInt64() const;      // null 0; floats rounded half to even; text parsed
  int32_t AsInteger() const;    // AsInt64 within 32 bits, else EVariantError
  double AsFloat() const;       // null 0
  bool AsBoolean() const;       // null false; numbers: not 0; text "true"/"false"/numbers
  double AsDateTime() const;    // null 0; numbers as TDateTime; text "dd.mm.yyyy[ hh:nn[:ss]]"
  std::string AsString() const; // null ""; floats with ',' as decimal separator; dates dd.mm.yyyy hh:nn:ss

  bool operator==(const TVariant &other) const { return v_ == other.v_ && bytes_ == other.bytes_; }

private:
  std::variant<std::monostate, int64_t, double, std::string, bool, TDateTimeValue> v_;
  bool bytes_ = false; // the string holds binary bytes
};

} // namespace vesk::platform
