// Fills, shadows, text boxes and image helpers read back pixel by pixel on offscreen images
// (DejaVu Sans, antialiasing off where a colour is compared), the graphic cache under several
// threads, and a gallery picture of what the windows draw with.
#include "base/ui/XGraphic.Bitmap.h"
#include "base/ui/XGraphic.Icon.h"
#include "base/ui/XGraphic.ImageList.h"
#include "base/ui/XGraphic.Png.h"
#include "base/ui/XGraphic.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace vesk::base;

namespace {

// RGB32 has no alpha channel, so pixels read back with alpha 255. That is why the tests can
// compare them directly with qRgb() values and with 0xFFFFFFFF. A new QImage holds undefined
// pixels, so the fill has to come before any drawing.
QImage canvasImage(int w, int h, QColor fill = Qt::white) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(fill);
  return img;
}

// Reads the red channel as the grey level. This is meaningful where red, green and blue are equal,
// or where red alone tells the two candidate colours apart.
int grey(const QImage &img, int x, int y) {
  return qRed(img.pixel(x, y));
}

// The size is in pixels, not points, so the screen resolution does not change the text extents.
// Without antialiasing the glyph pixels have exactly the pen colour, which inkOf() needs for its
// exact match.
QFont plainFont(int pixels) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(pixels);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

// --- fills

TEST(GradientFillRect, BandFillOver600PixelsUses256Bands) {
  QImage img = canvasImage(600, 3);
  {
    // The inner block ends the painter before the image is read back. The other tests do the same
    // with a block or with p.end().
    QPainter p(&img);
    GradientFillRect(p, QRect(0, 0, 600, 3), clBlack, clWhite, 1);
  }
  // The values fit bands that start at floor(i * 600 / 256). Band 1 starts at 2.34, so x 2 already
  // shows 1, and band 128 starts exactly at 300, so 299 still shows 127.
  const struct { int x, value; } cases[] = {{0, 0}, {1, 0}, {2, 1}, {299, 127}, {300, 128}, {599, 255}};
  for (auto c : cases)
    EXPECT_EQ(grey(img, c.x, 1), c.value) << "x " << c.x;
  // Counts distinct colours, so a skipped or merged band shows up even where the sampled columns
  // above happen to be right.
  std::set<QRgb> bands;
  for (int x = 0; x < 600; ++x)
    bands.insert(img.pixel(x, 0));
  EXPECT_EQ(bands.size(), 256u);
  for (int x = 0; x < 600; ++x)
    ASSERT_EQ(img.pixel(x, 0), img.pixel(x, 2)) << x;
}

TEST(GradientFillRect, VerticalFewerPixelsThanBandsAndOffsetRectangle) {
  // The red canvas makes a pixel outside the rectangle recognisable, because the gradient itself
  // holds nothing but greys.
  QImage img = canvasImage(20, 30, Qt::red);
  {
    QPainter p(&img);
    GradientFillRect(p, QRect(5, 10, 4, 10), clBlack, clWhite, false); // the Boolean false is vertical
  }
  // With 10 rows for 256 levels, row i gets 255 * i / 9 rounded to nearest, written in integers.
  // Row 1 is (510 + 9) / 18 = 28 and row 2 is (1020 + 9) / 18 = 57, so the last row reaches full
  // white.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(grey(img, 6, 10 + i), (255 * i * 2 + 9) / 18) << "row " << i;
  // The rectangle covers columns 5 to 8 and rows 10 to 19. These four pixels lie directly outside
  // its top, bottom, left and right edges.
  EXPECT_EQ(img.pixel(6, 9), QColor(Qt::red).rgb());
  EXPECT_EQ(img.pixel(6, 20), QColor(Qt::red).rgb());
  EXPECT_EQ(img.pixel(4, 15), QColor(Qt::red).rgb());
  EXPECT_EQ(img.pixel(9, 15), QColor(Qt::red).rgb());
}

TEST(GradientFillRect, EqualColoursFillSolidAndEmptyDrawsNothing) {
  QImage img = canvasImage(50, 5, Qt::red);
  {
    QPainter p(&img);
    // The two arguments are different values for one colour, a system colour and its resolved RGB.
    // The fill has to be solid once both are resolved.
    GradientFillRect(p, QRect(0, 0, 50, 5), clBtnFace, ColorToRGB(clBtnFace), 1);
    // Zero width must draw nothing. The loop below would find black or white in place of the
    // button colour if it did.
    GradientFillRect(p, QRect(0, 0, 0, 5), clBlack, clWhite, 1);
  }
  for (int x = 0; x < 50; ++x)
    ASSERT_EQ(FromQColor(img.pixel(x, 2)), ColorToRGB(clBtnFace)) << x;
}

TEST(FillRectBlended, ShadesTheUpperHalfFromOneCachedColumn) {
  QImage img = canvasImage(4, 10);
  // The cache list is shared by the whole process and may already hold entries from other tests,
  // so the count is compared with its earlier value and not with a fixed number. The key checked
  // below must not be in the cache at this point.
  const int before = GraphicCacheList().Count();
  {
    QPainter p(&img);
    p.setBrush(Qt::white);
    FillRectBlended(p, QRect(0, 0, 4, 8), clBlack, 1);
    // FillRectBlended takes its base colour from the painter's brush and leaves the brush with
    // style NoBrush but the same colour. A caller that wants to fill again has to set the brush
    // anew.
    EXPECT_EQ(p.brush().style(), Qt::NoBrush);
    EXPECT_EQ(p.brush().color(), QColor(Qt::white));
  }
  // The shade is symmetric about row 2, where black is strongest (64), and ends after row 4. From
  // row 5 on the plain white of the brush remains.
  const int rows[8] = {120, 78, 64, 78, 120, 255, 255, 255};
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(grey(img, 2, y), rows[y]) << "row " << y;
  std::shared_ptr<TBitmap> first, second;
  ASSERT_TRUE(GraphicCacheList().TryGetBitmap("16777215;0;8Rx2", first));
  EXPECT_EQ(GraphicCacheList().Count(), before + 1);
  {
    QPainter p(&img);
    // A new painter starts without a brush, so the white must be set again. It is also the first
    // number of the cache key, and another colour would miss the cached column.
    p.setBrush(Qt::white);
    FillRectBlended(p, QRect(0, 0, 4, 8), clBlack, 1);
  }
  ASSERT_TRUE(GraphicCacheList().TryGetBitmap("16777215;0;8Rx2", second));
  // Compares the pointers, not the pixels: the second call must have reused the very same bitmap.
  // The unchanged count below confirms that no further entry was added.
  EXPECT_EQ(first, second);
  EXPECT_EQ(GraphicCacheList().Count(), before + 1);
}

TEST(FillRectBlended, WhiteTargetAndTallRectanglesUseTheShortKeyAndAtMost128Rows) {
  QImage img = canvasImage(2, 300, Qt::black);
  {
    QPainter p(&img);
    // TColor keeps blue in the high byte, so QColor(0, 0, 128) appears as 0x800000 in the key
    // looked up below.
    p.setBrush(QColor(0, 0, 128));
    FillRectBlended(p, QRect(0, 0, 2, 256), clWhite, 1);
  }
  std::shared_ptr<TBitmap> column;
  ASSERT_TRUE(GraphicCacheList().TryGetBitmap(std::to_string(0x800000) + ";128", column));
  // The column is one pixel wide and is stretched across the rectangle. Its 128 rows serve 256
  // screen rows, hence the pairs of equal rows.
  EXPECT_EQ(column->Height(), 128);
  EXPECT_EQ(column->Width(), 1);
  // Row 0 of the column stretched twice: 2 screen rows each.
  EXPECT_EQ(img.pixel(0, 0), img.pixel(0, 1));
  // The brush has no red at all, so a red value above 100 can come from nothing but the white
  // target colour.
  EXPECT_GT(qRed(img.pixel(0, 0)), 100);
  EXPECT_EQ(img.pixel(0, 255), QColor(0, 0, 128).rgb());
  // The rectangle ends at row 255, so the first row below it keeps the black of the canvas.
  EXPECT_EQ(img.pixel(0, 256), QColor(Qt::black).rgb());
}

// --- drop shadow

TEST(DropShadow, PartsFollowTheTwoCurves) {
  TDropShadow shadow;
  shadow.SetRadius(4);
  shadow.SetGlobalAlpha(128);
  QImage img = canvasImage(40, 40);
  QPainter p(&img);
  // The setters do not build the parts; drawing does. Parts() must therefore be read after a
  // DropShadow call.
  shadow.DropShadow(p, QRect(10, 10, 10, 10), false);
  // This reference points into a part that SetCosinusFull() below drops, so it must not be used
  // after that call.
  const TPngImage &lowerRight = *shadow.Parts()[2];
  ASSERT_EQ(lowerRight.Width(), 4);
  // Column 0 is next to the rectangle and the alpha falls outwards. A global alpha of 128 gives
  // 127 there, not 128.
  const int plain[4] = {127, 79, 38, 11};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(lowerRight.Alpha(x, 0), plain[x]) << x;
  EXPECT_EQ(lowerRight.Pixel(1, 0), clBlack);
  shadow.SetCosinusFull(true);
  // Changing the curve empties the slots, and they stay null until the next drawing call fills
  // them again.
  EXPECT_EQ(shadow.Parts()[0], nullptr);
  shadow.DropShadow(p, QRect(10, 10, 10, 10), false);
  // Both curves start at 127, but this one stays high for longer: 108 against 79 one pixel out,
  // and 19 against 11 at the far end.
  const int full[4] = {127, 108, 63, 19};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(shadow.Parts()[2]->Alpha(x, 0), full[x]) << x;
  // Sizes of the eight parts in their order.
  const QSize sizes[8] = {{4, 4}, {1, 4}, {4, 4}, {4, 1}, {4, 4}, {1, 4}, {4, 4}, {4, 1}};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(QSize(shadow.Parts()[i]->Width(), shadow.Parts()[i]->Height()), sizes[i]);
}

TEST(DropShadow, SameValueKeepsThePartsNewValueRemakesThem) {
  TDropShadow shadow;
  QImage img = canvasImage(80, 80);
  QPainter p(&img);
  shadow.DropShadow(p, QRect(25, 25, 20, 20), true);
  // A raw pointer kept purely for comparison. It must not be dereferenced once SetRadius(10) has
  // dropped the parts.
  const TPngImage *made = shadow.Parts()[2].get();
  ASSERT_NE(made, nullptr);
  // These four values must equal those a new TDropShadow starts with. If a default changes, change
  // it here as well, or the setter will rightly drop the parts and the pointer check will fail.
  shadow.SetRadius(20);
  shadow.SetGlobalAlpha(128);
  shadow.SetColor(clBlack);
  shadow.SetCosinusFull(false);
  EXPECT_EQ(shadow.Parts()[2].get(), made);
  shadow.SetRadius(10);
  EXPECT_EQ(shadow.Parts()[2], nullptr);
  shadow.DropShadow(p, QRect(25, 25, 20, 20), true);
  EXPECT_EQ(shadow.Parts()[2]->Width(), 10);
}

TEST(DropShadow, OnlyRightBottomLeavesAboveAndLeftButTheLowerLeftCorner) {
  TDropShadow shadow;
  shadow.SetRadius(6);
  QImage img = canvasImage(60, 60);
  const QRect dest(20, 20, 20, 20);
  {
    QPainter p(&img);
    shadow.DropShadow(p, dest, true);
  }
  // The corner lies directly below and to the left of the rectangle: columns 14 to 19, rows 40 to
  // 45, as the radius is 6. It is the one area left of the rectangle that may be drawn.
  const QRect lowerLeft(14, 40, 6, 6);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      // Above the rectangle just the columns before 40 count, because the upper-right corner from
      // column 40 on belongs to the right side and is drawn.
      const bool aboveOrLeft = y < 20 ? x < 40 : x < 20;
      if (aboveOrLeft && !lowerLeft.contains(x, y)) {
        ASSERT_EQ(img.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
      }
      // The shadow surrounds the rectangle but does not fill it; the inside has to keep the canvas
      // colour.
      if (dest.contains(x, y)) {
        ASSERT_EQ(img.pixel(x, y), 0xFFFFFFFFu) << "inside " << x << "," << y;
      }
    }
  EXPECT_LT(grey(img, 19, 40), 255); // the lower-left corner is drawn
  EXPECT_LT(grey(img, 30, 40), 255); // bottom edge
  EXPECT_LT(grey(img, 40, 30), 255); // right edge
  EXPECT_LT(grey(img, 40, 19), 255); // upper-right corner
  EXPECT_EQ(grey(img, 40, 40), 128); // the centre of the lower-right corner: alpha 127 of black
}

TEST(DropShadow, BackgroundColourDrawsOpaquePartsAndTakesThemOutOfTheRegion) {
  TDropShadow shadow;
  shadow.SetRadius(5);
  // Blue has no red component, so a red value read from a shadow pixel shows whether it was mixed
  // with the white background colour or with the canvas.
  QImage img = canvasImage(50, 50, Qt::blue);
  const QRect dest(15, 15, 20, 20);
  QRegion region(0, 0, 50, 50);
  {
    QPainter p(&img);
    shadow.DropShadow(p, dest, false, clWhite, &region);
  }
  // Every shadow area is out of the region; the rest of the region and the inside stay.
  EXPECT_FALSE(region.contains(QPoint(10, 10)));
  EXPECT_FALSE(region.contains(QPoint(36, 36)));
  EXPECT_FALSE(region.contains(QPoint(25, 12)));
  EXPECT_TRUE(region.contains(QPoint(25, 25)));
  EXPECT_TRUE(region.contains(QPoint(2, 2)));
  // With radius 5 the shadow's outer bounds are 10 to 39 both ways. Exactly this frame without the
  // rectangle leaves the region, so later drawing clipped to the region can still reach the
  // inside.
  EXPECT_EQ(region, QRegion(0, 0, 50, 50).subtracted(QRegion(10, 10, 30, 30).subtracted(QRegion(dest))));
  // Opaque on white: the far end of the shadow is white (alpha 1 of the plain curve), not the blue behind.
  EXPECT_EQ(img.pixel(39, 39), qRgb(254, 254, 254));
  // Alpha 127 of black on white gives 128. Mixed with the blue canvas, the red channel would read
  // 0.
  EXPECT_EQ(grey(img, 35, 35), 128);
  for (int y = dest.top(); y <= dest.bottom(); ++y)
    for (int x = dest.left(); x <= dest.right(); ++x)
      ASSERT_EQ(img.pixel(x, y), QColor(Qt::blue).rgb());
  EXPECT_EQ(img.pixel(5, 5), QColor(Qt::blue).rgb());
}

// --- text boxes

struct Ink {
  QRect box;
  int count = 0;
};

// Collects the bounding box and the number of pixels that match the colour exactly; the alpha byte
// is forced to 255 on both sides and so ignored. Without a match the box stays null and its
// right() is -1, so an upper bound alone does not prove that text was drawn.
Ink inkOf(const QImage &img, QRgb colour) {
  Ink ink;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) | 0xFF000000u) == (colour | 0xFF000000u)) {
        ink.box |= QRect(x, y, 1, 1);
        ++ink.count;
      }
  return ink;
}

TEST(DrawTextBox, HaloSurroundsTheStemByOnePixel) {
  // clNone stands for no halo. That pass checks that no red appears and then skips the geometry
  // checks.
  for (TColor halo : {clRed, clNone}) {
    QImage img = canvasImage(60, 40);
    QPainter p(&img);
    p.setFont(plainFont(24));
    p.setPen(Qt::black);
    const int h = DrawTextBox(p, QRect(0, 0, 60, 40), false, QStringLiteral("l"), txaCenter, false, false, 0,
                              0, 0, 0, true, false, halo);
    p.end();
    EXPECT_GT(h, 20);
    const Ink black = inkOf(img, qRgb(0, 0, 0)), red = inkOf(img, qRgb(255, 0, 0));
    ASSERT_GT(black.count, 10);
    if (halo == clNone) {
      EXPECT_EQ(red.count, 0);
      continue;
    }
    // The halo box is one pixel larger on each of the four sides. The single pixels below check
    // the same at the middle of the stem, where two pixels out is white again.
    EXPECT_EQ(red.box, black.box.adjusted(-1, -1, 1, 1));
    const int midY = black.box.center().y();
    EXPECT_EQ(img.pixel(black.box.left() - 1, midY), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(black.box.right() + 1, midY), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(black.box.left() - 2, midY), qRgb(255, 255, 255));
  }
}

TEST(DrawTextBox, MarginsAlignmentPrefixAndEllipsis) {
  QImage img = canvasImage(200, 60);
  QPainter p(&img);
  p.setFont(plainFont(16));
  p.setPen(Qt::black);
  p.setBrush(QColor(Qt::yellow));
  // The four numbers after the two flags are the top, bottom, left and right margins, as the
  // checks below show: 60 - 10 makes row 49 the last usable one, and 200 - 20 makes column 179 the
  // last usable one.
  DrawTextBox(p, QRect(0, 0, 200, 60), true, QStringLiteral("AB"), txaBottomRight, false, false, 0, 10, 0, 20,
              true, false, clNone);
  p.end();
  EXPECT_EQ(img.pixel(0, 0), QColor(Qt::yellow).rgb()); // filled with the brush
  const Ink ink = inkOf(img, qRgb(0, 0, 0));
  EXPECT_LE(ink.box.right(), 179);
  // The lower bounds leave room for the blank space around the glyphs, and they also fail when no
  // text was drawn at all.
  EXPECT_GE(ink.box.right(), 170);
  EXPECT_LE(ink.box.bottom(), 49);
  EXPECT_GE(ink.box.top(), 30);

  // "&&" shows one "&", a single "&" is hidden unless no prefix is set.
  auto width = [](const QString &text, bool noPrefix) {
    QImage i = canvasImage(300, 40);
    QPainter q(&i);
    q.setFont(plainFont(16));
    q.setPen(Qt::black);
    DrawTextBox(q, QRect(0, 0, 300, 40), false, text, txaTopLeft, false, false, 0, 0, 0, 0, noPrefix, false,
                clNone);
    q.end();
    return inkOf(i, qRgb(0, 0, 0)).box.width();
  };
  EXPECT_EQ(width(QStringLiteral("A&&B"), false), width(QStringLiteral("A&B"), true));
  EXPECT_LT(width(QStringLiteral("A&B"), false), width(QStringLiteral("A&B"), true));

  // End ellipsis keeps a long single line inside the box.
  QImage e = canvasImage(300, 30);
  QPainter q(&e);
  q.setFont(plainFont(16));
  q.setPen(Qt::black);
  DrawTextBox(q, QRect(0, 0, 80, 30), false, QStringLiteral("Sicherung der Datenbank läuft"), txaTopLeft,
              false, true, 0, 0, 0, 0, true, false, clNone);
  q.end();
  EXPECT_LT(inkOf(e, qRgb(0, 0, 0)).box.right(), 80);

  // Wrapped with end ellipsis: the lines that fit the box, no line cut in half at its bottom.
  auto wrapped = [](bool ellipsis) {
    QImage i = canvasImage(120, 200);
    QPainter q(&i);
    q.setFont(plainFont(16));
    q.setPen(Qt::black);
    DrawTextBox(
        q, QRect(0, 0, 120, 45), false,
        QStringLiteral("Die Sicherung der Datenbank & ihrer Dateien läuft noch einige Minuten weiter"),
        txaTopLeft, true, ellipsis, 0, 0, 0, 0, false, false, clNone);
    q.end();
    return inkOf(i, qRgb(0, 0, 0)).box;
  };
  // Row 44 is the last row of the box, so ink there means that a line was clipped in the middle.
  EXPECT_EQ(wrapped(false).bottom(), 44); // a third line cut by the box
  EXPECT_LE(wrapped(true).bottom(), 40);
  EXPECT_GT(wrapped(true).bottom(), 25); // two lines
}

TEST(DrawShadowedTextBox, ReadsDownwardsOrUpwardsAsTheOrientationSays) {
  for (int orientation : {0, 1}) {
    QImage img = canvasImage(40, 200);
    QPainter p(&img);
    p.setFont(plainFont(20));
    p.setPen(Qt::black);
    // A tall stem first, then low dots: the stem marks where the text begins.
    DrawShadowedTextBox(p, QRect(0, 0, 40, 200), false, QStringLiteral("l....."), txaCenterLeft, false, false,
                        0, 0, 4, 0, true, false, orientation, clNone);
    p.end();
    const Ink ink = inkOf(img, qRgb(0, 0, 0));
    ASSERT_GT(ink.count, 10);
    // Rotated text is taller than wide. Upright text of the same content would fail here.
    EXPECT_EQ(ink.box.height() > ink.box.width(), true);
    // The stem: the longest run of ink across the text's direction.
    int stemRow = -1, best = 0;
    for (int y = 0; y < img.height(); ++y) {
      int run = 0;
      for (int x = 0; x < img.width(); ++x)
        run += img.pixel(x, y) == qRgb(0, 0, 0);
      if (run > best) best = run, stemRow = y;
    }
    if (orientation == 0)
      EXPECT_LT(stemRow, 20) << "reads downwards: the text begins at the top";
    else
      EXPECT_GT(stemRow, 180) << "reads upwards: the text begins at the bottom";
    // The background colour is transparent: only ink and white.
    EXPECT_EQ(inkOf(img, qRgb(255, 255, 255)).count + ink.count, 40 * 200);
  }
}

// --- bitmaps

TEST(RotateBitmap, TurnsWithTheCornersWhereTheyBelong) {
  // Three marked corners on a bitmap that is not square tell a rotation from a mirroring and show
  // whether width and height were swapped.
  TBitmap source(40, 10);
  source.SetPixel(0, 0, clRed);
  source.SetPixel(39, 0, clLime);
  source.SetPixel(0, 9, clBlue);
  struct Case {
    int kind;
    QSize size;
    QPoint red, lime, blue;
  } cases[] = {{1, {10, 40}, {9, 0}, {9, 39}, {0, 0}},
               {2, {40, 10}, {39, 9}, {0, 9}, {39, 0}},
               {3, {10, 40}, {0, 39}, {0, 0}, {9, 39}},
               {0, {40, 10}, {0, 0}, {39, 0}, {0, 9}}};
  for (const Case &c : cases) {
    TBitmap turned;
    ASSERT_TRUE(RotateBitmap(source, turned, c.kind));
    ASSERT_EQ(QSize(turned.Width(), turned.Height()), c.size) << c.kind;
    EXPECT_EQ(turned.Pixel(c.red.x(), c.red.y()), clRed) << c.kind;
    EXPECT_EQ(turned.Pixel(c.lime.x(), c.lime.y()), clLime) << c.kind;
    EXPECT_EQ(turned.Pixel(c.blue.x(), c.blue.y()), clBlue) << c.kind;
  }
  // Kinds that add up to 7 give the same picture, so 4, 5 and 6 are further numbers for the three
  // turns.
  for (auto [a, b] : {std::pair{1, 6}, {2, 5}, {3, 4}}) {
    TBitmap x, y;
    RotateBitmap(source, x, a);
    RotateBitmap(source, y, b);
    EXPECT_EQ(x.Image(), y.Image()) << a << " and " << b;
  }
  TBitmap same = source;
  // Source and target may be the same object. The turn by kind 1 then has to replace the 40 x 10
  // bitmap by one that is 10 wide while still reading the old pixels.
  EXPECT_TRUE(RotateBitmap(same, same, 0));
  EXPECT_EQ(same.Image(), source.Image());
  EXPECT_TRUE(RotateBitmap(same, same, 1));
  EXPECT_EQ(same.Width(), 10);
}

// One white pixel in the centre of a black square; size should be odd, as size / 2 is the exact
// centre only then (7 gives 3).
TBitmap dotBitmap(int size) {
  TBitmap bmp(size, size, TPixelFormat::pf24bit, clBlack);
  bmp.SetPixel(size / 2, size / 2, clWhite);
  return bmp;
}

TEST(BlurBitmap, TriangleWeightsOfTheRadius) {
  // The values fit a weight of radius + 1 - distance, applied across and down. Radius 1 weighs 1,
  // 2, 1 out of 4, so the centre is 255 * 0.5 * 0.5 = 63.75, or 64. Radius 0.5 weighs 0.5, 1.5,
  // 0.5 out of 2.5, so the centre is 255 * 0.36 = 91.8, or 92.
  const struct {
    float radius;
    int centre, edge, corner;
  } cases[] = {{1, 64, 32, 16}, {0.5f, 92, 31, 10}};
  for (auto c : cases) {
    TBitmap bmp = dotBitmap(7);
    BlurBitmap(&bmp, c.radius);
    EXPECT_EQ(GetRValue(bmp.Pixel(3, 3)), c.centre) << c.radius;
    EXPECT_EQ(GetRValue(bmp.Pixel(4, 3)), c.edge) << c.radius;
    EXPECT_EQ(GetRValue(bmp.Pixel(4, 4)), c.corner) << c.radius;
    // Two pixels away the weight has run out for both radii, so nothing of the dot may arrive
    // here.
    EXPECT_EQ(GetRValue(bmp.Pixel(5, 3)), 0) << c.radius;
  }
  TBitmap big = dotBitmap(9), capped = dotBitmap(9);
  // A second dot in the corner makes the picture asymmetric, and both bitmaps get it so that the
  // radius stays the sole difference.
  big.SetPixel(0, 0, clWhite);
  capped.SetPixel(0, 0, clWhite);
  BlurBitmap(&big, 150);
  BlurBitmap(&capped, 99);
  // A radius above 99 is treated as 99, so 150 must give the same picture.
  EXPECT_EQ(big.Image(), capped.Image());
  TBitmap wide(3, 1, TPixelFormat::pf32bit, clRed), none = wide;
  // A radius of zero or less returns early: pixels and pixel format stay as they were. A real blur
  // converts the bitmap to 24 bits, as the last check shows.
  BlurBitmap(&none, 0);
  BlurBitmap(&none, -2);
  EXPECT_EQ(none.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(none.Image(), wide.Image());
  BlurBitmap(&wide, 1);
  EXPECT_EQ(wide.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(SharpenBitmap, UniformStaysCornerUsesItself) {
  TBitmap flat(5, 5, TPixelFormat::pf24bit, 0x336699);
  const QImage before = flat.Image();
  // The kernel weighs the pixel with 192 + 4 * amount and its four diagonal neighbours with
  // -amount, then divides by 192. With 40 that is 352 - 160 = 192, so a uniform area keeps its
  // colour.
  Sharpen(flat, 40);
  EXPECT_EQ(flat.Image(), before);
  TBitmap bmp(3, 3, TPixelFormat::pf24bit, clBlack);
  bmp.SetPixel(0, 0, RGB(100, 100, 100));
  const QImage original = bmp.Image();
  Sharpen(bmp, 0);
  EXPECT_EQ(bmp.Image(), original);
  Sharpen(bmp, 10);
  // Corner (0,0): five outside neighbours read as itself; three of them are kernel corners (-10 each),
  // the inner corner (1,1) is black: (100 * (232 - 30) - 0) / 192 = 105.
  EXPECT_EQ(GetRValue(bmp.Pixel(0, 0)), 105);
  // (1,1) has (0,0) as a kernel corner: (-10 * 100) / 192 = -5 -> 0.
  EXPECT_EQ(GetRValue(bmp.Pixel(1, 1)), 0);
}

// --- PNG images

TPngImage alphaRow(std::initializer_list<int> alphas) {
  TPngImage png(int(alphas.size()), 1, true);
  int x = 0;
  for (int a : alphas) {
    png.SetPixel(x, 0, 0x204060);
    png.SetAlpha(x++, 0, uint8_t(a));
  }
  return png;
}

TEST(SetOpacity, MultipliesTheAlphaPlane) {
  TPngImage png = alphaRow({255, 1, 0, 200});
  SetOpacity(png, 0.5f);
  // The results fit rounding halves to the even number: 255 * 0.5 = 127.5 becomes 128, while 1 *
  // 0.5 = 0.5 becomes 0.
  const int want[4] = {128, 0, 0, 100};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(png.Alpha(x, 0), want[x]) << x;
  TPngImage plain(3, 3, false);
  EXPECT_FALSE(plain.HasAlpha());
  // An image without alpha is given an alpha plane first. The factor is limited to 1, so 1.5
  // leaves it fully opaque.
  SetOpacity(plain, 1.5f);
  ASSERT_TRUE(plain.HasAlpha());
  EXPECT_EQ(plain.Alpha(1, 1), 255);
  SetOpacity(plain, 0);
  EXPECT_EQ(plain.Alpha(1, 1), 0);
}

TEST(PngToAlphaMask, ThresholdSmoothAndGain) {
  TPngImage png = alphaRow({127, 128, 255, 0, 64});
  auto mask = PngToAlphaMask(&png, 0.5f, false, 1);
  // Alphas above the threshold are spread over the full range again: 128 gives (128 / 255 - 0.5) /
  // 0.5 * 255 = 1 and 255 stays 255. Those below it, such as 127, become 0.
  const int want[5] = {0, 1, 255, 0, 0};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(GetRValue(mask->Pixel(x, 0)), want[x]) << x;
  auto plain = PngToAlphaMask(&png, 0, false, 1);
  EXPECT_EQ(GetBValue(plain->Pixel(4, 0)), 64);
  auto gained = PngToAlphaMask(&png, 0, false, 2);
  EXPECT_EQ(GetBValue(gained->Pixel(4, 0)), 128);
  auto smooth = PngToAlphaMask(&png, 0, true, 1);
  EXPECT_EQ(GetBValue(smooth->Pixel(4, 0)), 20); // (1 - cos(64/255 * pi/2)) * 255 = 19.6
  EXPECT_EQ(PngToAlphaMask(nullptr, 0, false, 1), nullptr);
  TPngImage opaque(2, 2, false);
  // An image without an alpha plane counts as opaque and gives a white mask.
  EXPECT_EQ(PngToAlphaMask(&opaque, 0, false, 1)->Pixel(1, 1), clWhite);
}

TEST(PngToBitmap, RawColoursOrBlendedOnTheBackground) {
  TPngImage png = alphaRow({0, 255});
  // A fully transparent pixel still stores a colour. The raw conversion with clNone brings that
  // red out, while a background colour covers it completely.
  png.SetPixel(0, 0, clRed);
  auto raw = PngToBitmap(&png, clNone);
  EXPECT_EQ(raw->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(raw->Pixel(0, 0), clRed);
  auto onLime = PngToBitmap(&png, clLime);
  EXPECT_EQ(onLime->Pixel(0, 0), clLime);
  EXPECT_EQ(onLime->Pixel(1, 0), 0x204060);
  EXPECT_EQ(PngToBitmap(nullptr, clWhite), nullptr);
}

TEST(ApplyAlphaMask, PlacedMaskKeepMaximumAndTint) {
  TPngImage png = alphaRow({10, 10, 10, 200});
  // The mask value is read from the blue channel; red and green are 0 here, so reading another
  // channel would give 0 in place of 100.
  TBitmap mask(2, 1, TPixelFormat::pf24bit, RGB(0, 0, 100));
  // The two-pixel mask is placed at x 1 and covers columns 1 and 2. Pixels beside it keep their
  // alpha.
  ApplyAlphaMask(&png, &mask, 1, 0, false, clNone);
  EXPECT_EQ(png.Alpha(0, 0), 10);
  EXPECT_EQ(png.Alpha(1, 0), 100);
  EXPECT_EQ(png.Alpha(2, 0), 100);
  EXPECT_EQ(png.Alpha(3, 0), 200);
  TBitmap low(4, 1, TPixelFormat::pf24bit, RGB(0, 0, 50));
  // The flag true keeps the larger alpha: 10 against 50 becomes 50, 200 against 50 stays 200. The
  // tint then moves the colour towards white by the resulting alpha, here 200 / 255.
  ApplyAlphaMask(&png, &low, 0, 0, true, clWhite);
  EXPECT_EQ(png.Alpha(0, 0), 50);
  EXPECT_EQ(png.Alpha(3, 0), 200);
  EXPECT_EQ(png.Pixel(3, 0), BlendColors(0x204060, clWhite, 200 / 255.0));
}

TEST(ResizePng, KeepsTheAspectAndTheAlpha) {
  for (bool gdiPlus : {true, false}) {
    TPngImage png(64, 48, true);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        png.SetPixel(x, y, x < 32 ? clRed : clBlue);
        png.SetAlpha(x, y, y < 24 ? 255 : 0);
      }
    // A height of 0 is derived from the aspect ratio: 48 * 32 / 64 = 24. The same works for a
    // width of 0 in the second call.
    ResizePng(&png, 32, 0, gdiPlus);
    ASSERT_EQ(QSize(png.Width(), png.Height()), QSize(32, 24)) << gdiPlus;
    ASSERT_TRUE(png.HasAlpha());
    // The samples lie well away from the edges at row 12 and column 16 of the smaller image, where
    // the two scalers may mix neighbouring pixels differently.
    EXPECT_EQ(png.Alpha(5, 3), 255) << gdiPlus;
    EXPECT_EQ(png.Alpha(5, 20), 0) << gdiPlus;
    EXPECT_EQ(GetRValue(png.Pixel(3, 3)), 255) << gdiPlus;
    EXPECT_GE(GetBValue(png.Pixel(28, 3)), 250) << gdiPlus;
    ResizePng(&png, 0, 48, gdiPlus);
    EXPECT_EQ(QSize(png.Width(), png.Height()), QSize(64, 48));
  }
  TPngImage keep(10, 10, true);
  // With both sizes 0 there is nothing to derive from, and the image stays as it is. The null
  // image below must simply be ignored.
  ResizePng(&keep, 0, 0, true);
  EXPECT_EQ(keep.Width(), 10);
  ResizePng(nullptr, 5, 5, true);
}

TEST(SharpenPng, SharpensColoursAndKeepsTheAlpha) {
  TPngImage png(3, 3, true);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      png.SetPixel(x, y, RGB(100, 100, 100));
      png.SetAlpha(x, y, 255);
    }
  png.SetPixel(1, 1, RGB(200, 200, 200));
  png.SetAlpha(1, 1, 128);
  // Transparency does not exclude a pixel: the colour of this corner is sharpened like the rest,
  // and its alpha stays 0.
  png.SetAlpha(0, 0, 0);
  Sharpen(png, 48);
  // Centre: (384 * 200 - 4 * 48 * 100) / 192 = 300, limited to 255; corner (0,0) reads itself for
  // its three outside kernel corners: (384 * 100 - 48 * (3 * 100 + 200)) / 192 = 75.
  EXPECT_EQ(png.Pixel(1, 1), RGB(255, 255, 255));
  EXPECT_EQ(png.Pixel(0, 0), RGB(75, 75, 75));
  EXPECT_EQ(png.Alpha(1, 1), 128);
  EXPECT_EQ(png.Alpha(0, 0), 0);
  EXPECT_EQ(png.Alpha(2, 2), 255);
}

TEST(PngToIconHandle, KeepsTheAlphaUnpremultipliedAndTheHotSpot) {
  TPngImage png = alphaRow({128, 255});
  png.SetPixel(0, 0, RGB(200, 100, 50));
  HICON icon = PngToIconHandle(png, false, 0, 0);
  // The icon keeps straight colours. Premultiplied with alpha 128, the red of 200 would have
  // become about 100.
  EXPECT_EQ(icon->Color.pixel(0, 0), qRgba(200, 100, 50, 128));
  EXPECT_FALSE(icon->Cursor);
  TPngImage plain(4, 4, false);
  auto cursor = ToIcon(plain, true, 2, 3);
  // ToIcon changes its source: an image without alpha has an alpha plane afterwards.
  EXPECT_TRUE(plain.HasAlpha());
  EXPECT_TRUE(cursor->Handle()->Cursor);
  EXPECT_EQ(cursor->Handle()->HotSpot, QPoint(2, 3));
  // A fully transparent image stays transparent on screen, where the mask stands in for the alpha.
  TPngImage clear(2, 2, true);
  EXPECT_EQ(qAlpha(TIcon(PngToIconHandle(clear, false, 0, 0)).ToImage().pixel(1, 1)), 0);
  // And back to PNG: the alpha comes through.
  auto back = ToPng(TIcon(PngToIconHandle(png, false, 0, 0)));
  EXPECT_EQ(back->Alpha(0, 0), 128);
  EXPECT_EQ(back->Pixel(0, 0), RGB(200, 100, 50));
}

TEST(IconToPng, MaskOfIconsWithoutAlphaAndBitmapTransparency) {
  auto handle = std::make_unique<TIconHandle>();
  handle->Color = QImage(2, 2, QImage::Format_RGB32);
  handle->Color.fill(qRgb(10, 20, 30));
  // In the mask black means opaque and white means transparent. The RGB32 colour image carries no
  // alpha of its own, so the mask has to supply it.
  handle->Mask = QImage(2, 2, QImage::Format_RGB32);
  handle->Mask.fill(Qt::black);
  handle->Mask.setPixel(1, 1, qRgb(255, 255, 255));
  handle->BitsPerPixel = 24;
  TPngImage png;
  IconToPng(TIcon(std::move(handle)), png);
  ASSERT_TRUE(png.HasAlpha());
  EXPECT_EQ(png.Alpha(0, 0), 255);
  EXPECT_EQ(png.Alpha(1, 1), 0);

  TBitmap bmp(3, 3, TPixelFormat::pf24bit, clLime);
  bmp.SetPixel(1, 1, clRed);
  bmp.Transparent = true; // automatic: the bottom-left pixel's colour
  IconToPng(bmp, png);
  EXPECT_EQ(png.Alpha(0, 0), 0);
  EXPECT_EQ(png.Alpha(1, 1), 255);
  // The fixed mode turns the result round: red is now the transparent colour and the lime
  // background becomes opaque.
  bmp.TransparentMode = TTransparentMode::tmFixed;
  bmp.TransparentColor = clRed;
  IconToPng(bmp, png);
  EXPECT_EQ(png.Alpha(0, 0), 255);
  EXPECT_EQ(png.Alpha(1, 1), 0);
  bmp.Transparent = false;
  IconToPng(bmp, png);
  // The same png object serves all the calls, so the alpha plane of the previous one must be
  // removed when the bitmap is not transparent.
  EXPECT_FALSE(png.HasAlpha());
}

// --- image lists

TImageList glyphList() {
  TImageList list(16, 16, TColorDepth::cd32bit);
  QImage opaque(16, 16, QImage::Format_ARGB32);
  opaque.fill(qRgba(0, 128, 255, 255));
  list.Add(opaque);
  QImage ring(16, 16, QImage::Format_ARGB32);
  ring.fill(0);
  QPainter p(&ring);
  p.setPen(QPen(QColor(200, 0, 0), 3));
  p.drawEllipse(2, 2, 11, 11);
  p.end();
  list.Add(ring);
  return list;
}

TEST(ImageListToPng, BlankEntriesAndThe254Pixel) {
  TImageList list = glyphList();
  // An index of -1 gives a transparent image of the list's size. Without a list the image is 16
  // pixels wide.
  auto blank = ImageListToPng(&list, -1);
  EXPECT_EQ(QSize(blank->Width(), blank->Height()), QSize(16, 16));
  EXPECT_TRUE(blank->HasAlpha());
  EXPECT_EQ(blank->Alpha(8, 8), 0);
  EXPECT_EQ(ImageListToPng(nullptr, 0)->Width(), 16);
  auto opaque = ImageListToPng(&list, 0);
  int not255 = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      not255 += opaque->Alpha(x, y) != 255;
  // Exactly one pixel of a fully opaque entry gets alpha 254, the bottom-left one. In the ring
  // that pixel is transparent and stays 0, so it is not simply overwritten.
  EXPECT_EQ(not255, 1);
  EXPECT_EQ(opaque->Alpha(0, 15), 254);
  EXPECT_EQ(opaque->Pixel(5, 5), RGB(0, 128, 255));
  auto ring = ImageListToPng(&list, 1);
  EXPECT_EQ(ring->Alpha(8, 8), 0);
  EXPECT_EQ(ring->Alpha(0, 15), 0);

  TImageList masked(4, 4, TColorDepth::cd24bit, true);
  QImage colour(4, 4, QImage::Format_RGB32), mask(4, 4, QImage::Format_RGB32);
  colour.fill(qRgb(0, 255, 0));
  mask.fill(Qt::black);
  mask.setPixel(0, 0, qRgb(255, 255, 255));
  masked.Add(colour, mask);
  auto fromIcon = GetPng(masked, 0);
  EXPECT_EQ(fromIcon->Alpha(0, 0), 0);
  EXPECT_EQ(fromIcon->Alpha(2, 2), 255);
  EXPECT_EQ(fromIcon->Pixel(2, 2), clLime);
}

TEST(DrawImageListGlyph, NormalDisabledAndHot) {
  TImageList list = glyphList();
  auto draw = [&](bool centred, int mode, double opacity) {
    QImage img = canvasImage(48, 32);
    QPainter p(&img);
    DrawImageListGlyph(p, &list, 0, QRect(0, 0, 48, 32), centred, mode, opacity);
    return img;
  };
  // Normal: at its size in the middle.
  QImage normal = draw(true, 0, 1);
  // (48 - 16) / 2 = 16 and (32 - 16) / 2 = 8, so the glyph covers columns 16 to 31 and rows 8 to
  // 23.
  EXPECT_EQ(normal.pixel(16, 8), qRgb(0, 128, 255));
  EXPECT_EQ(normal.pixel(31, 23), qRgb(0, 128, 255));
  EXPECT_EQ(normal.pixel(15, 8), qRgb(255, 255, 255));
  EXPECT_EQ(normal.pixel(32, 8), qRgb(255, 255, 255));
  // Disabled look: half opacity over white.
  QImage half = draw(true, 0, 0.5);
  // Half of the glyph and half of the white canvas: red 0 becomes 127, green 128 becomes 191.
  EXPECT_EQ(half.pixel(20, 12), qRgb(127, 191, 255));
  EXPECT_EQ(draw(true, 0, 0.004), canvasImage(48, 32));
  EXPECT_EQ(draw(false, 0, 0.004), canvasImage(48, 32));
  // Hot and scaled: the centred square of 32 pixels in each mode.
  for (int mode : {0, 1, 2}) {
    QImage img = draw(false, mode, 1);
    // The largest square in 48 x 32 has sides of 32 and starts at (48 - 32) / 2 = 8, so columns 7
    // and 40 stay white. The centre is compared with a tolerance of 2 because scaling may round.
    EXPECT_EQ(img.pixel(7, 16), qRgb(255, 255, 255)) << mode;
    EXPECT_NE(img.pixel(8, 16), qRgb(255, 255, 255)) << mode;
    EXPECT_EQ(img.pixel(40, 16), qRgb(255, 255, 255)) << mode;
    const QRgb inside = img.pixel(24, 16);
    EXPECT_LE(std::abs(qBlue(inside) - 255), 2) << mode;
    EXPECT_LE(std::abs(qGreen(inside) - 128), 2) << mode;
    EXPECT_LE(qRed(inside), 2) << mode;
  }
  QImage none = canvasImage(48, 32);
  QPainter p(&none);
  DrawImageListGlyph(p, nullptr, 0, QRect(0, 0, 48, 32), true, 0, 1);
  p.end();
  EXPECT_EQ(none, canvasImage(48, 32));
}

// --- the cache under several threads

struct CountedGraphic : TGraphic {
  static inline std::atomic<int> alive{0}, freed{0};
  CountedGraphic() { ++alive; }
  ~CountedGraphic() override {
    --alive;
    ++freed;
  }
  int Width() const override { return 1; }
  int Height() const override { return 1; }
};

TEST(GraphicCache, WorkersAndTheGuiThreadAtOnce) {
  TGraphicCacheList cache;
  constexpr int kWorkers = 6, kKeys = 300;
  std::atomic<int> missing{0}, made{0};
  // The workers spin on this flag so that they start on the cache together and not one after
  // another as they are created.
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      while (!go)
        std::this_thread::yield();
      for (int i = 0; i < kKeys; ++i) {
        const std::string own = "w" + std::to_string(w) + "/" + std::to_string(i);
        // Add() throws on a key that exists, so the worker number is part of the key. The 17
        // shared keys are written by several workers and need AddOrSetValue() instead.
        cache.Add(own, std::make_shared<CountedGraphic>());
        ++made;
        const std::string shared = "shared/" + std::to_string(i % 17);
        cache.AddOrSetValue(shared, std::make_shared<CountedGraphic>());
        ++made;
        TGraphicCacheList::GraphicPtr g;
        if (!cache.TryGetValue(own, g) || !g) ++missing;
        if (!cache.TryGetValue(shared, g) || !g) ++missing;
        if (i % 3 == 0 && !cache.Remove(own)) ++missing;
      }
    });
  // The GUI thread reads and replaces the shared keys meanwhile.
  go = true;
  for (int i = 0; i < 2000; ++i) {
    TGraphicCacheList::GraphicPtr g;
    // The key may not exist yet, as no worker need have reached it, so a null result is acceptable
    // here. If there is a graphic, it must remain usable while a worker replaces the entry.
    cache.TryGetValue("shared/" + std::to_string(i % 17), g);
    if (g) {
      EXPECT_EQ(g->Width(), 1);
    }
    cache.GetOrAdd("gui/" + std::to_string(i % 50), [&] {
      ++made;
      return std::make_shared<CountedGraphic>();
    });
  }
  for (auto &t : workers)
    t.join();
  EXPECT_EQ(missing, 0);
  for (int w = 0; w < kWorkers; ++w)
    for (int i = 0; i < kKeys; ++i) {
      TGraphicCacheList::GraphicPtr g;
      // Entries whose number is divisible by three were removed by their worker; the others must
      // still be there.
      EXPECT_EQ(cache.TryGetValue("w" + std::to_string(w) + "/" + std::to_string(i), g), i % 3 != 0);
    }
  // 6 * (300 - 100) + 17 + 50 = 1267. kKeys should stay a multiple of three: the removed entries
  // include number 0, so for other values kKeys / 3 would be one too few.
  EXPECT_EQ(cache.Count(), kWorkers * (kKeys - kKeys / 3) + 17 + 50);
  EXPECT_THROW(cache.Add("gui/1", std::make_shared<CountedGraphic>()), EGraphicCacheError);
  // The rejected graphic was constructed before Add() threw, so it counts as made and later as
  // freed.
  ++made;
  cache.Clear();
  // The pointers taken from the cache were local to their loops and are gone by now, so after
  // Clear() nothing may keep a graphic alive. Made and freed must then agree, which rules out a
  // leak.
  EXPECT_EQ(CountedGraphic::alive, 0);
  EXPECT_EQ(CountedGraphic::freed, made);
}

// --- gallery

TEST(Gallery, FillsShadowsTextsAndGlyphs) {
  QImage img = canvasImage(640, 360, QColor(0xF0, 0xF0, 0xF0));
  QPainter p(&img);
  p.setFont(plainFont(15));
  GradientFillRect(p, QRect(10, 10, 300, 40), 0xD77800, clWhite, 1);
  GradientFillRect(p, QRect(330, 10, 300, 40), LightenColor(0xD77800, 0.6), DarkenColor(0xD77800, 0.3), 0);
  // The brush has the grey of the canvas, so the unshaded lower part of the box merges with the
  // background.
  p.setBrush(QColor(0xF0, 0xF0, 0xF0));
  FillRectBlended(p, QRect(10, 60, 300, 60), 0xD77800, 0.8);
  p.setPen(Qt::black);
  DrawTextBox(p, QRect(10, 60, 300, 60), false, QStringLiteral("Gefüllt (FillRectBlended)"), txaCenter, false,
              false, 0, 0, 0, 0, true, false, clWhite);

  TDropShadow shadow;
  shadow.SetRadius(10);
  p.fillRect(QRect(350, 70, 120, 50), Qt::white);
  shadow.DropShadow(p, QRect(350, 70, 120, 50), false);
  TDropShadow soft;
  soft.SetRadius(12);
  soft.SetCosinusFull(true);
  soft.SetColor(0x800000);
  p.fillRect(QRect(500, 70, 110, 50), Qt::white);
  soft.DropShadow(p, QRect(500, 70, 110, 50), true);

  p.setPen(Qt::black);
  DrawTextBox(p, QRect(10, 140, 300, 40), false, QStringLiteral("&Datei mit Halo"), txaCenterLeft, false,
              false, 0, 0, 8, 0, false, false, clYellow);
  p.setPen(ToQColor(clNavy));
  DrawTextBox(p, QRect(10, 185, 300, 60), false,
              QStringLiteral("Ein langer Text, der in der Box umbrochen wird und am Ende abgeschnitten."),
              txaTopLeft, true, false, 0, 0, 8, 8, true, false, clNone);
  p.setPen(Qt::black);
  DrawShadowedTextBox(p, QRect(330, 140, 30, 200), false, QStringLiteral("Liest nach unten"), txaCenter,
                      false, false, 0, 0, 0, 0, true, false, 0, clAqua);
  DrawShadowedTextBox(p, QRect(370, 140, 30, 200), false, QStringLiteral("Liest nach oben"), txaCenter, false,
                      false, 0, 0, 0, 0, true, false, 1, clNone);

  TImageList list = glyphList();
  int x = 420;
  // The three modes of the ring are scaled to 48 pixels side by side with a gap of 12. Below them
  // the same ring is drawn at its own size, once in full and once at opacity 0.4.
  for (int mode : {0, 1, 2}) {
    DrawImageListGlyph(p, &list, 1, QRect(x, 150, 48, 48), false, mode, 1);
    x += 60;
  }
  DrawImageListGlyph(p, &list, 1, QRect(420, 220, 48, 48), true, 0, 1);
  DrawImageListGlyph(p, &list, 1, QRect(480, 220, 48, 48), true, 0, 0.4);
  p.end();

  QLabel label;
  // The painter has ended by now, so the pixmap takes a finished picture, and the label is sized
  // to show it without cropping.
  label.setPixmap(QPixmap::fromImage(img));
  label.resize(img.size());
  const QString file = vesk::test::saveScreenshot(&label, "foundations", "xgraphic-gallery");
  // Checks just that the screenshot was written and can be loaded again. How the gallery looks is
  // left to whoever opens the picture.
  EXPECT_FALSE(QImage(file).isNull());
}

} // namespace

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
