// Colour arithmetic without a display: blends, HSL lightness, greys, brightness and contrast.
#include "base/ui/XGraphic.h"

#include <gtest/gtest.h>

using namespace vesk::base;

namespace {

// Checks colour arithmetic that needs no window: most cases sit in one table of a computed and an
// expected colour, the rest in small tests of their own. Colours hold red in the lowest byte and
// blue in the third, so 0x0000FF is red. Results that went through HSL carry 0x02 in the top byte,
// and blending drops it again. The grey functions depend on the global switch WeightedGrey, which
// a test has to put back after changing it.
struct ColorCase {
  const char *name;
  TColor got, want;
};

// gtest finds this by argument type, so it has to stay in the namespace of ColorCase. Without it a
// failing case would be printed as raw bytes instead of its name.
void PrintTo(const ColorCase &c, std::ostream *os) {
  *os << c.name;
}

class ColorTable : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorTable, GivesTheExactValue) {
  EXPECT_EQ(GetParam().got, GetParam().want)
      << std::hex << "got 0x" << GetParam().got << " want 0x" << GetParam().want;
}

// The colours are computed when gtest registers the cases, before any test body changes
// WeightedGrey. Channels are rounded: a tenth off grey 128 is 115.2, so 0x73, and a tenth off
// white is 229.5, so 0xE6. Blending limits the resulting channel, not the factor: 3 * 128 - 2 *
// 255 is -126 and becomes 0, whereas a factor cut to 1 would have given 0x808080.
INSTANTIATE_TEST_SUITE_P(
    Colours, ColorTable,
    ::testing::Values(
        ColorCase{"blend red blue half rounds 127.5 to 128", BlendColors(clRed, clBlue, 0.5), 0x800080},
        ColorCase{"blend factor 1 is the first", BlendColors(0x123456, 0xABCDEF, 1), 0x123456},
        ColorCase{"blend factor 0 is the second", BlendColors(0x123456, 0xABCDEF, 0), 0xABCDEF},
        ColorCase{"blend drops the HSL byte", BlendColors(0x02FFFFFF, 0x02FFFFFF, 0.3), 0xFFFFFF},
        ColorCase{"blend clamps a factor beyond 1", BlendColors(0x808080, clWhite, 3), 0x000000},
        ColorCase{"lighten black fully", LightenColor(clBlack, 1), 0x02FFFFFF},
        ColorCase{"lighten red half", LightenColor(clRed, 0.5), 0x028080FF},
        ColorCase{"lighten black a tenth", LightenColor(clBlack, 0.1), 0x021A1A1A},
        ColorCase{"darken grey a tenth", DarkenColor(0x808080, 0.1), 0x02737373},
        ColorCase{"darken white a tenth", DarkenColor(clWhite, 0.1), 0x02E6E6E6},
        ColorCase{"darken fully", DarkenColor(0x3399CC, 1), 0x02000000},
        ColorCase{"darken factor 0 is plain RGB", DarkenColor(0x3399CC, 0), 0x3399CC},
        ColorCase{"lighten factor 0 drops nothing of RGB", LightenColor(0x02112233, 0), 0x02112233},
        ColorCase{"change lightness 3 acts as 1", ChangeLightness(0x3399CC, 3), ChangeLightness(0x3399CC, 1)},
        ColorCase{"change lightness -3 acts as -1", ChangeLightness(0x3399CC, -3), 0x02000000},
        ColorCase{"grey weighted", GreyColor(clRed), 0x4C4C4C},
        ColorCase{"desaturate fully is the grey", DesaturateColor(clRed, 1), 0x4C4C4C},
        ColorCase{"desaturate 0 is the colour", DesaturateColor(clRed, 0), clRed},
        ColorCase{"contrast of black is white", ContrastBlendColor(clBlack, 1, 0.5), clWhite},
        ColorCase{"contrast of white is black", ContrastBlendColor(clWhite, 1, 0.5), clBlack},
        ColorCase{"contrast blends by the factor", ContrastBlendColor(clBlack, 0.66, 0.5), 0xA8A8A8},
        ColorCase{"system colour converted before arithmetic", BlendColors(clWindow, clWindow, 0.5),
                  ColorToRGB(clWindow)}));

TEST(ColorToHSL, HuesOfTheSextants) {
  // Hue runs over 240 steps instead of 360 degrees, so a sextant of 60 degrees is 40 steps: yellow
  // is 40, lime 80.
  struct {
    TColor color;
    int hue;
  } cases[] = {{clRed, 0}, {clYellow, 40}, {clLime, 80}, {clBlue, 160}, {clFuchsia, 200}, {clAqua, 120}};
  for (auto c : cases)
    EXPECT_EQ(ColorToHSL(c.color).Hue, c.hue) << std::hex << c.color;
  const THSLTriple red = ColorToHSL(clRed);
  EXPECT_EQ(red.Saturation, 240);
  // Full saturation is 240 on this scale, and a pure colour lies at half lightness, 120.
  EXPECT_EQ(red.Lightness, 120);
  // A hue below 0 wraps around: rose red (255, 0, 128) sits at 240 - 20.
  EXPECT_EQ(ColorToHSL(RGB(255, 0, 128)).Hue, 220);
}

TEST(ColorToHSL, RoundTripsCloselyAndCarriesTheHslByte) {
  for (TColor c : {0x000000, 0xFFFFFF, 0x3399CC, 0x808080, 0x102030, 0xFF00FF}) {
    const TColor back = HSLToColor(ColorToHSL(c));
    EXPECT_EQ(back >> 24, 0x02);
    // HSL holds whole numbers on a scale of 240, coarser than the 256 levels of a channel, so the
    // way back may miss by a few levels.
    EXPECT_LE(std::abs(GetRValue(back) - GetRValue(c)), 3) << std::hex << c;
    EXPECT_LE(std::abs(GetGValue(back) - GetGValue(c)), 3) << std::hex << c;
    EXPECT_LE(std::abs(GetBValue(back) - GetBValue(c)), 3) << std::hex << c;
  }
}

TEST(GreyColor, PlainAverageWhenTheSwitchIsOff) {
  // Off, red gives 255 / 3 = 85, or 0x55; weighted it gives 76, or 0x4C. The switch is global, so
  // it is turned on again for the tests that follow.
  WeightedGrey = false;
  EXPECT_EQ(GreyColor(clRed), 0x555555);
  WeightedGrey = true;
  EXPECT_EQ(GreyColor(clRed), 0x4C4C4C);
}

TEST(Brightness, MeanOfTheChannelsAndItsDifference) {
  EXPECT_DOUBLE_EQ(ColorBrightness(clWhite), 1.0);
  EXPECT_DOUBLE_EQ(ColorBrightness(clRed), 1.0 / 3);
  // The difference has no sign: black against white gives 1, not -1.
  EXPECT_DOUBLE_EQ(ColorBrightnessDifference(clBlack, clWhite), 1.0);
  EXPECT_DOUBLE_EQ(ColorBrightnessDifference(clWhite, clRed), 2.0 / 3);
}

TEST(SystemColours, TableGivesExplicitColoursAndKeepsOthers) {
  // Without an application the classic values of the table stand.
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
  // An index beyond the table gives black, while clNone and explicit colours come back unchanged,
  // including their top byte.
  EXPECT_EQ(ColorToRGB(clSystemColor | 99), 0);
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  EXPECT_EQ(ColorToRGB(0x02123456), 0x02123456);
  // The top byte is ignored and the order turns round: the lowest byte, 0x56, is red.
  EXPECT_EQ(ToQColor(0x02123456), QColor(0x56, 0x34, 0x12));
}

} // namespace
