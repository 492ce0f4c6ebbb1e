#pragma once
// Value types of the Firebird access layer.
//  TVariant: a field or parameter value (null, integer, float, UTF-8 text, binary bytes, Boolean,
//    date-time). Date-times are Delphi TDateTime values: days since 30 December 1899, time as the
//    fraction. Conversions raise EIBClientError when a value cannot be read as the asked type.
//  TParamList: name=value lines of connection and service parameters (the database components'
//    parameter lists); names are compared without regard to case.
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::fb {

enum class TVarType { Null, Integer, Float, String, Bytes, Boolean, DateTime };

struct TDateTimeValue {
  double Value = 0;
  bool operator==(const TDateTimeValue &) const = default;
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
  int32_t AsInteger() const;    // AsInt64 within 32 bits, else EIBClientError
  double AsFloat() const;       // null 0
  bool AsBoolean() const;       // null false; numbers: not 0; text "true"/"false"/numbers
  double AsDateTime() const;    // null 0; numbers as TDateTime; text "dd.mm.yyyy[ hh:nn[:ss]]"
  std::string AsString() const; // null ""; floats with ',' as decimal separator; dates dd.mm.yyyy hh:nn:ss

  bool operator==(const TVariant &other) const { return v_ == other.v_ && bytes_ == other.bytes_; }

private:
  std::variant<std::monostate, int64_t, double, std::string, bool, TDateTimeValue> v_;
  bool bytes_ = false; // the string holds binary bytes
};

class TParamList {
public:
  TParamList() = default;
  TParamList(std::initializer_list<std::string> lines) : lines_(lines) {}

  void Add(const std::string &line) { lines_.push_back(line); }
  void Clear() { lines_.clear(); }
  size_t Count() const { return lines_.size(); }
  const std::string &operator[](size_t i) const { return lines_.at(i); }
  const std::vector<std::string> &Lines() const { return lines_; }
  void Assign(const TParamList &other) { lines_ = other.lines_; }
  // Replaces the lines by the lines of the text (separated by CR LF or LF).
  void SetText(const std::string &text);
  std::string Text() const; // lines joined with line feeds

  // The value of the first line "name=value" (name compared without case), or "".
  std::string Values(const std::string &name) const;
  // Sets the value of the first line with that name, or adds a line; an empty value removes it.
  void SetValue(const std::string &name, const std::string &value);
  int IndexOfName(const std::string &name) const;
  bool operator==(const TParamList &) const = default;

private:
  std::vector<std::string> lines_;
};

// TDateTime <-> calendar parts.
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int msec = 0);
void DecodeDateTime(double dt, int &year, int &month, int &day, int &hour, int &minute, int &second,
                    int &msec);

} // namespace vesk::fb
