#pragma once
// Value types of the Firebird access layer.
//  TVariant: a field or parameter value, platform::TVariant (platform/Variant.h) whose conversions
//    raise EIBClientError when a value cannot be read as the asked type.
//  TParamList: name=value lines of connection and service parameters (the database components'
//    parameter lists); names are compared without regard to case.
// Plain values; any thread.

#include "platform/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::fb {

using platform::TDateTimeValue;
using platform::TVarType;

// The database layer's value: platform::TVariant whose conversions raise EIBClientError (with the
// conversion's text), so that a caller that handles the layer's errors handles a value of the wrong
// kind too. Converts to and from platform::TVariant (a format argument) without loss.
class TVariant : public platform::TVariant {
public:
  using platform::TVariant::TVariant;
  TVariant() = default;
  TVariant(const platform::TVariant &v) : platform::TVariant(v) {}
  static TVariant FromBytes(std::string bytes) { return platform::TVariant::FromBytes(std::move(bytes)); }
  static TVariant FromDateTime(double dt) { return platform::TVariant::FromDateTime(dt); }

  int64_t AsInt64() const;
  int32_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  double AsDateTime() const;
  std::string AsString() const { return platform::TVariant::AsString(); } // never raises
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
