/*
 * Checks setting, clearing and testing of single bits and bit lists on 64-bit masks, including
 * positions above 31.
 */
#include "base/qv_LogicTools.h"

#include <gtest/gtest.h>

using vesk::base::Tqv_LogicTools;

TEST(LogicTools, SingleBits) {
  const uint64_t top = uint64_t{1} << 63;
  EXPECT_TRUE(Tqv_LogicTools::BitTest(top, 63));
  EXPECT_FALSE(Tqv_LogicTools::BitTest(top, 31));
  // 8195 is 8192 + 2 + 1, so clearing bit 13 leaves 3.
  EXPECT_EQ(Tqv_LogicTools::BitDelete(8195, 13), 3u);
  EXPECT_EQ(Tqv_LogicTools::BitDelete((uint64_t{5} << 40) | 8192, 13), uint64_t{5} << 40);
  EXPECT_EQ(Tqv_LogicTools::BitSet(0, 40), uint64_t{1} << 40);
}

TEST(LogicTools, BitLists) {
  using L = Tqv_LogicTools;
  EXPECT_FALSE(L::BitTest(~uint64_t{0}, {}, L::btoOr));
  // An empty list gives false here too, although no listed bit is missing.
  EXPECT_FALSE(L::BitTest(~uint64_t{0}, {}, L::btoAnd));
  EXPECT_TRUE(L::BitTest(8193, {13, 0}, L::btoAnd));
  EXPECT_FALSE(L::BitTest(8192, {13, 0}, L::btoAnd));
  EXPECT_TRUE(L::BitTest(8192, {0, 13}, L::btoOr));
  EXPECT_FALSE(L::BitTest(8192, {0, 1, 63}, L::btoOr));
  EXPECT_EQ(L::BitSet(0, {0, 63, 0}), (uint64_t{1} << 63) | 1);
  EXPECT_EQ(L::BitDelete(0xFF, {0, 7, 7}), 0x7Eu);
}
