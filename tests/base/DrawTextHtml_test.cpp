// The markup layout over a canvas with fixed character widths: preparation, tokens, wraps, soft
// hyphens, alignment, line breaks and font attributes, without a display.
#include "base/ui/xprocs.DrawText.Html.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk::base;
using namespace vesk::base::html_markup;

namespace {

// Every character is as wide as the font's size in points (bold: 2 more), every line twice as high.
struct FixedCanvas : THtmlCanvas {
  // One TextOut call, with the font copied at that moment, so font changes later in the markup do
  // not alter the record.
  struct Out {
    int x, y;
    std::string text;
    THtmlFont font;
  };
  // Calls are appended in drawing order and nothing empties the list, so comparing whole lists
  // needs a fresh canvas for each text.
  std::vector<Out> drawn;
  FixedCanvas() {
    Font.Name = QStringLiteral("Fixed");
    Font.Size = 10;
  }
  int CharWidth() const { return int(std::lround(Font.Size)) + (Font.Bold ? 2 : 0); }
  // The height ignores both the text and the bold style. A soft hyphen counts as one character
  // like any other, so "Ver" followed by one measures 40.
  QSize TextExtent(const QString &text) override {
    return {int(text.size()) * CharWidth(), 2 * int(std::lround(Font.Size))};
  }
  void TextOut(int x, int y, const QString &text) override {
    drawn.push_back({x, y, text.toStdString(), Font});
  }
};

QString Q(const char *utf8) {
  return QString::fromUtf8(utf8);
}

struct Placed {
  int x, y;
  std::string text;
  bool operator==(const Placed &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Placed &p) {
  return os << "(" << p.x << "," << p.y << " \"" << p.text << "\")";
}

// Returns position and text of each drawn piece. Fonts are left out of the comparison; a test that
// needs them reads canvas.drawn.
std::vector<Placed> Draw(FixedCanvas &canvas, const QString &text, int width,
                         TAlignment alignment = TAlignment::taLeftJustify, QPoint offset = {}) {
  QRect rect(offset, QSize(width, 500));
  DrawTextHtml(canvas, text, alignment, rect, false);
  std::vector<Placed> out;
  for (const auto &d : canvas.drawn)
    out.push_back({d.x, d.y, d.text});
  return out;
}

} // namespace

// A run of ampersands collapses to one. Known tags go to upper case while their attributes keep
// their case; "fonts" and "p" are not known and stay as written. The entities shy and nbsp become
// characters, amp passes through unchanged.
TEST(DrawTextHtml, PreparesEntitiesBreaksAndTagCase) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a&&b", "a&b"},
      {"a&&&&b", "a&b"},
      {"a & b", "a & b"},
      {"x\r\ny", "x<BR>y"},
      {"x\ny", "xy"},
      {"x<br>y<Br>", "x<BR>y<BR>"},
      {"Tren&SHY;nung&nbsp;x", "Tren\u00ADnung\u00A0x"},
      {"&amp;", "&amp;"},
      {"<b>x</b><i><u><s></s></u></i>", "<B>x</B><I><U><S></S></U></I>"},
      {"<font color=1></font>", "<FONT color=1></FONT>"},
      {"<fonts><p>", "<fonts><p>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(PrepareText(Q(c.in)).toStdString(), std::string(c.out)) << c.in;
}

// Mode 1 marks a tag, mode 0 text. A piece ends after a blank, a hyphen-minus or a soft hyphen and
// keeps that character; a no-break space ends nothing, and the blank inside a tag does not split
// it.
TEST(DrawTextHtml, TokensKeepTheirSeparatorsAndTagsStayWhole) {
  auto items = Tokenise(PrepareText(Q("ab cd-ef<B>g h</B>x&shy;y&nbsp;z <p a>")));
  std::vector<std::pair<std::string, int>> got;
  for (auto &i : items)
    got.emplace_back(i->fText.toStdString(), i->fMode);
  const std::vector<std::pair<std::string, int>> want = {
      {"ab ", 0}, {"cd-", 0},  {"ef", 0},      {"<B>", 1},       {"g ", 0},
      {"h", 0},   {"</B>", 1}, {"x\u00AD", 0}, {"y\u00A0z ", 0}, {"<p a>", 1}};
  EXPECT_EQ(got, want);
}

// TColor keeps red in the lowest byte, so RRGGBB from the markup comes out reversed: FF0000 gives
// 0x0000FF. Each pair is read by itself: in FFxx00 the xx is unreadable, so green keeps its 22 and
// the result is 0x0022FF.
TEST(DrawTextHtml, FontAttributes) {
  const TColor start = 0x112233; // blue 11, green 22, red 33
  struct Case {
    const char *tag;
    TColor color;
    double size;
    const char *face;
  } cases[] = {
      {"<FONT COLOR=FF0000>", 0x0000FF, 10, "Fixed"},
      {"<FONT COLOR=#00FF00>", 0x00FF00, 10, "Fixed"},
      {"<FONT color=\"#0000ff\">", 0xFF0000, 10, "Fixed"},
      // A colour name: only the single letter D of "RED" reads as hexadecimal, as green 13.
      {"<FONT COLOR=red>", 0x110D33, 10, "Fixed"},
      {"<FONT COLOR=FFxx00>", 0x0022FF, 10, "Fixed"},
      {"<FONT COLOR=00FF00,SIZE=20>", 0x00FF00, 20, "Fixed"},
      // A blank after the comma hides the next attribute.
      {"<FONT COLOR=00FF00, SIZE=20>", 0x00FF00, 10, "Fixed"},
      {"<FONT SIZE=14;FACE=Courier New>", start, 14, "Courier New"},
      {"<FONT   SIZE=abc  >", start, 10, "Fixed"},
      {"<FONT face=\"DejaVu Sans\" >", start, 10, "DejaVu Sans"},
      {"<FONT WEIGHT=7>", start, 10, "Fixed"},
  };
  for (const auto &c : cases) {
    // A new font for each tag, so an unknown attribute or an unreadable value must leave exactly
    // these starting values.
    THtmlFont font;
    font.Name = QStringLiteral("Fixed");
    font.Size = 10;
    font.Color = start;
    ApplyFontAttributes(Q(c.tag), font);
    EXPECT_EQ(font.Color, c.color) << c.tag;
    EXPECT_EQ(font.Size, c.size) << c.tag;
    EXPECT_EQ(font.Name.toStdString(), std::string(c.face)) << c.tag;
  }
}

// At width 50, "aaa " takes 40 and "bbb" would reach 70, so it wraps; right-aligned, the trimmed
// 30 starts at x 20. With a tag before the break the blank is not trimmed: the line stays 40 wide
// and starts at 10, and the bold "bb" of 24 starts at 26.
TEST(DrawTextHtml, LayoutTable) {
  using A = TAlignment;
  // A word of 80 in a width of 50 wraps before it is placed, even on the first line, hence y 20.
  // Centring 50 in 101 leaves 51, halved to 25.
  struct Case {
    const char *name, *text;
    int width;
    A align;
    std::vector<Placed> want;
  } cases[] = {
      {"one line", "aa bb", 100, A::taLeftJustify, {{0, 0, "aa"}, {30, 0, "bb"}}},
      {"wraps at the word that does not fit",
       "aaa bbb ccc",
       50,
       A::taLeftJustify,
       {{0, 0, "aaa"}, {0, 20, "bbb"}, {0, 40, "ccc"}}},
      {"a trailing blank does not count for the fit",
       "aaa bb",
       60,
       A::taLeftJustify,
       {{0, 0, "aaa"}, {40, 0, "bb"}}},
      {"hyphen-minus separates and stays", "ab-cd", 30, A::taLeftJustify, {{0, 0, "ab-"}, {0, 20, "cd"}}},
      {"right: each line ends at the right edge",
       "aaa bbb",
       50,
       A::taRightJustify,
       {{20, 0, "aaa"}, {20, 20, "bbb"}}},
      {"right: a tag before the break is the trimmed item, the word keeps its blank",
       "aaa <B>bb",
       50,
       A::taRightJustify,
       {{10, 0, "aaa"}, {26, 20, "bb"}}},
      {"centre: half the gap, integer division", "aa bb", 101, A::taCenter, {{25, 0, "aa"}, {55, 0, "bb"}}},
      {"line break by tag, advanced by the height of 09gh",
       "ab<BR>cd",
       100,
       A::taLeftJustify,
       {{0, 0, "ab"}, {0, 20, "cd"}}},
      {"carriage return and line feed are one break",
       "ab\r\ncd",
       100,
       A::taLeftJustify,
       {{0, 0, "ab"}, {0, 20, "cd"}}},
      {"a line feed alone is dropped", "ab\ncd", 100, A::taLeftJustify, {{0, 0, "abcd"}}},
      {"soft hyphen hidden inside a line",
       "Ver&shy;sion",
       100,
       A::taLeftJustify,
       {{0, 0, "Ver"}, {30, 0, "sion"}}},
      {"soft hyphen kept at a break",
       "Ver&shy;sion",
       50,
       A::taLeftJustify,
       {{0, 0, "Ver\u00AD"}, {0, 20, "sion"}}},
      {"no-break space joins the words",
       "x aa&nbsp;bb",
       45,
       A::taLeftJustify,
       {{0, 0, "x"}, {0, 20, "aa\u00A0bb"}}},
      {"an over-wide first word leaves an empty line",
       "abcdefgh",
       50,
       A::taLeftJustify,
       {{0, 20, "abcdefgh"}}},
      {"unknown tags are drawn literally", "<P>x", 100, A::taLeftJustify, {{0, 0, "<P>"}, {30, 0, "x"}}},
      {"ampersands", "a&&&&b", 100, A::taLeftJustify, {{0, 0, "a&b"}}},
  };
  for (const auto &c : cases) {
    FixedCanvas canvas;
    EXPECT_EQ(Draw(canvas, Q(c.text), c.width, c.align), c.want) << c.name;
  }
}

TEST(DrawTextHtml, OffsetsByTheRectangleAndMeasures) {
  FixedCanvas canvas;
  EXPECT_EQ(Draw(canvas, Q("aa bb"), 100, TAlignment::taLeftJustify, {7, 5}),
            (std::vector<Placed>{{7, 5, "aa"}, {37, 5, "bb"}}));

  struct Case {
    const char *name, *text;
    int width, top, bottom;
  } cases[] = {
      {"one line: top plus its tallest piece", "a <FONT SIZE=20>b</FONT> c", 100, 5, 45},
      {"three lines", "aaa bbb ccc", 50, 0, 60},
      {"over-wide first word", "abcdefgh", 50, 3, 43},
      {"only a break counts nothing below the last text", "ab<BR>", 100, 0, 20},
  };
  for (const auto &c : cases) {
    FixedCanvas measure;
    // The height of 1000 is only a starting value; measuring replaces it with the height of the
    // text.
    QRect rect(0, c.top, c.width, 1000);
    DrawTextHtml(measure, Q(c.text), TAlignment::taLeftJustify, rect, true);
    EXPECT_EQ(rect.top(), c.top) << c.name;
    // QRect::bottom() is one less than top plus height, so the sum is compared instead.
    EXPECT_EQ(rect.top() + rect.height(), c.bottom) << c.name;
    EXPECT_EQ(rect.width(), c.width) << c.name;
    EXPECT_TRUE(measure.drawn.empty()) << c.name << ": measuring draws nothing";
  }
}

TEST(DrawTextHtml, StylesAndFontsInTheDrawPass) {
  FixedCanvas canvas;
  canvas.Font.Color = 0x112233;
  const THtmlFont entry = canvas.Font;
  // Width 1000 keeps all pieces on one line, which the comparison of y below needs. The i, u, s
  // and last FONT tags stay open, so the final check covers restoring the font after them.
  Draw(canvas, Q("<b>a <B>b</B> c <font color=red, size=12>d</FONT> e <i><u><s>f <FONT SIZE=20>g"), 1000);
  // Finds a piece by its trimmed text and returns a copy of the first match; each letter occurs
  // once in the drawn text.
  auto drawn = [&](const char *text) {
    for (const auto &d : canvas.drawn)
      if (d.text == text) return d;
    ADD_FAILURE() << text << " not drawn";
    return FixedCanvas::Out{};
  };
  EXPECT_TRUE(drawn("a").font.Bold);
  EXPECT_FALSE(drawn("c").font.Bold) << "one </B> ends bold, however many <B> came before";
  EXPECT_EQ(drawn("d").font.Color, TColor(0x110D33)) << "red: green 13";
  EXPECT_EQ(drawn("d").font.Size, 10) << "a blank after the comma hides SIZE";
  EXPECT_EQ(drawn("e").font.Color, TColor(0x112233)) << "</FONT> pops the font";
  const auto f = drawn("f");
  EXPECT_TRUE(f.font.Italic && f.font.Underline && f.font.StrikeOut);
  EXPECT_EQ(drawn("g").font.Size, 20);
  EXPECT_EQ(drawn("g").y, f.y);
  EXPECT_EQ(canvas.Font, entry) << "the entry font comes back, also after unclosed tags";
}

// The refusal applies to measuring too, so a caller whose text may be empty has to test for that
// before the call.
TEST(DrawTextHtml, EmptyTextIsRefused) {
  FixedCanvas canvas;
  QRect rect(0, 0, 100, 100);
  EXPECT_THROW(DrawTextHtml(canvas, QString(), TAlignment::taLeftJustify, rect, true), std::out_of_range);
}
