#pragma once
// Tests, sets and clears single bits or groups of bits of unsigned 64-bit values. Pure functions,
// any thread. Requires: every bit number is 0 to 63.

#include <cstdint>
#include <vector>

namespace vesk::base {

class Tqv_LogicTools {
public:
  using TBits = uint8_t;
  enum TBitTestOption { btoOr, btoAnd };

  static bool BitTest(uint64_t aValue, TBits aBit) { return (aValue >> aBit) & 1u; }
  // btoOr: any listed bit set; btoAnd: all listed bits set. False for an empty list either way.
  static bool BitTest(uint64_t aValue, const std::vector<TBits> &aBits, TBitTestOption aBitTestOption);
  static uint64_t BitSet(uint64_t aValue, TBits aBit) { return aValue | (uint64_t{1} << aBit); }
  static uint64_t BitSet(uint64_t aValue, const std::vector<TBits> &aBits);
  static uint64_t BitDelete(uint64_t aValue, TBits aBit) { return aValue & ~(uint64_t{1} << aBit); }
  static uint64_t BitDelete(uint64_t aValue, const std::vector<TBits> &aBits);
};

} // namespace vesk::base
