/*
 * Extends the header's single-bit operations to lists of bits by applying them one after another.
 */
#include "base/qv_LogicTools.h"

namespace vesk::base {

bool Tqv_LogicTools::BitTest(uint64_t aValue, const std::vector<TBits> &aBits,
                             TBitTestOption aBitTestOption) {
  // Without this check an empty list would skip the loop and answer true for btoAnd.
  if (aBits.empty()) return false;
  for (TBits bit : aBits) {
    const bool set = BitTest(aValue, bit);
    if (aBitTestOption == btoOr && set) return true;
    if (aBitTestOption == btoAnd && !set) return false;
  }
  // Getting here means btoAnd met no clear bit and btoOr no set one.
  return aBitTestOption == btoAnd;
}

uint64_t Tqv_LogicTools::BitSet(uint64_t aValue, const std::vector<TBits> &aBits) {
  for (TBits bit : aBits)
    aValue = BitSet(aValue, bit);
  return aValue;
}

uint64_t Tqv_LogicTools::BitDelete(uint64_t aValue, const std::vector<TBits> &aBits) {
  for (TBits bit : aBits)
    aValue = BitDelete(aValue, bit);
  return aValue;
}

} // namespace vesk::base
