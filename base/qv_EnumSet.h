#pragma once
// TEnumSet: a set of the values of an enumeration in 32 bits, bit n standing for the value of
// ordinal n (as a Delphi set of a small enumeration is stored). Requires: ordinals below 32.

#include <cstdint>
#include <initializer_list>

namespace vesk::base {

template <class E> class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> values) {
    for (auto v : values)
      Include(v);
  }
  static constexpr TEnumSet FromSetValue(uint32_t value) {
    TEnumSet s;
    s.bits_ = value;
    return s;
  }
  constexpr uint32_t SetValue() const { return bits_; }
  constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
  constexpr void Include(E v) { bits_ |= 1u << static_cast<unsigned>(v); }
  constexpr void Exclude(E v) { bits_ &= ~(1u << static_cast<unsigned>(v)); }
  constexpr bool operator==(const TEnumSet &) const = default;

private:
  uint32_t bits_ = 0;
};

} // namespace vesk::base
