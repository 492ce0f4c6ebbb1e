#include "base/Format.h"

#include <gtest/gtest.h>

using vesk::base::Format;

namespace {

// %n rounds halves away from zero on the shown decimals, as the product's texts always had it
// ("%.0n" of 2.5 is "3", not the "2" of round-half-even), and never shows a minus on a zero.
TEST(Format, NumberRoundsHalvesAwayFromZero) {
  struct Case {
    const char *format;
    double value;
    const char *text;
  } cases[] = {
      {"%.0n", 2.5, "3"},       {"%.0n", 3.5, "4"},     {"%.0n", -2.5, "-3"},
      {"%.1n", 0.25, "0,3"},    {"%.0n", -0.4, "0"},    {"%n", 1234567.125, "1.234.567,13"},
      {"%.0n", 999.5, "1.000"}, {"%n", -0.004, "0,00"}, {"%.3n", 12.0, "12,000"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Format(c.format, {c.value}), c.text) << c.format << " " << c.value;
}

// "%.*n": the precision is the argument before the value; without it the format raises.
TEST(Format, StarPrecisionTakesTheNextArgument) {
  EXPECT_EQ(Format("%.*n%% abgeschlossen", {0, 47.5}), "48% abgeschlossen");
  EXPECT_EQ(Format("%.*n%% abgeschlossen", {2, 1234.567}), "1.234,57% abgeschlossen");
  EXPECT_EQ(Format("%.*n %s je %s", {0, 3600.0, "Dinger", "Std."}), "3.600 Dinger je Std.");
  EXPECT_EQ(Format("%.*n", {-1, 1.5}), "1,50"); // negative: the default of two decimals
  EXPECT_THROW(Format("%.*n", {}), std::invalid_argument);
  EXPECT_THROW(Format("%.*n", {2}), std::invalid_argument);
}

} // namespace
