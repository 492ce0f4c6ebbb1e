/*
 * Runs tables of inputs through the rounding, scaling and number-to-text functions and compares
 * each result exactly. The functions differ in how they treat a tie: Round goes to the even
 * neighbour, while MulDiv and FormatNumber go away from zero. Text is checked with the default
 * separators and once with a FormatSettings passed in.
 */
#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>

using namespace vesk::platform;

TEST(NumberFormat, RoundHalvesToEvenAndMulDivAwayFromZero) {
  struct RoundCase {
    double value;
    int64_t rounded;
  } rounds[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},    {3.5, 4},    {-0.5, 0},
                {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {1e15 + 0.5, 1000000000000000}};
  for (const auto &c : rounds)
    EXPECT_EQ(Round(c.value), c.rounded) << c.value;

  // A zero divisor and a quotient beyond 32 bits, such as INT_MAX * 2 / 1, both give -1. The row
  // with INT_MAX three times needs an intermediate product wider than 32 bits.
  struct MulDivCase {
    int32_t a, b, c, result;
  } muldivs[] = {
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {5, -1, 2, -3},
      {-5, -1, -2, -3},
      {7, 1, 2, 4},
      {3, 1, 2, 2},
      {96, 120, 96, 120},
      {100, 144, 96, 150},
      {1, 1, 0, -1},
      {INT_MAX, 2, 1, -1},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, 1, 1, INT_MIN},
      {4, 1, 3, 1},
      {5, 1, 3, 2},
  };
  for (const auto &c : muldivs)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(NumberFormat, NumberTextsUseGermanSeparatorsWhateverTheLocale) {
  std::setlocale(LC_ALL, "C");
  // 0.125 is an exact tie and goes up to 0,13, but the double nearest to 1.005 lies just below the
  // tie and gives 1,00. -0.0004 rounds to zero and loses its sign.
  struct Case {
    double value;
    int decimals;
    const char *text;
  } cases[] = {
      {1234567.891, 2, "1.234.567,89"},
      {0, 0, "0"},
      {999.5, 0, "1.000"},
      {2.5, 0, "3"},
      {0.125, 2, "0,13"},
      {1.005, 2, "1,00"},
      {-1234.5, 1, "-1.234,5"},
      {-0.0004, 2, "0,00"},
      {0.005, 2, "0,01"},
      {123, 3, "123,000"},
      {12, 0, "12"},
      {100000, 0, "100.000"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatNumber(c.value, c.decimals), c.text) << c.value;

  // Fifteen significant digits at most; 0.0001 is still written out, 0.00001 takes an exponent.
  struct FloatCase {
    double value;
    const char *text;
  } floats[] = {
      {1.5, "1,5"},      {1536.0 / 1024, "1,5"}, {100, "100"},           {0.0001, "0,0001"},
      {0.00001, "1E-5"}, {1e20, "1E20"},         {-2.25e-7, "-2,25E-7"}, {1.0 / 3, "0,333333333333333"},
      {-0.0, "0"}};
  for (const auto &c : floats)
    EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  FormatSettings point;
  point.DecimalSeparator = '.';
  point.ThousandSeparator = ',';
  EXPECT_EQ(FormatNumber(1234.5, 1, point), "1,234.5");
}
