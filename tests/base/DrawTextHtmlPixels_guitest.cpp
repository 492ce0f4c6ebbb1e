// The markup text drawn by Qt, read back pixel by pixel (DejaVu Sans, antialiasing off): colours of
// FONT tags and the soft hyphen that shows only where the line breaks.
#include "base/ui/xprocs.DrawText.Html.h"

#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <set>

using namespace vesk::base;

namespace {

QFont TestFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(14);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

QImage Render(const QString &text, int width, TAlignment alignment = TAlignment::taLeftJustify) {
  QImage image(240, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  TQtHtmlCanvas canvas(&painter, TestFont(), Qt::black);
  QRect rect(4, 4, width, 70);
  DrawTextHtml(canvas, text, alignment, rect, false);
  return image;
}

std::set<QRgb> Colours(const QImage &image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      colours.insert(image.pixel(x, y) & 0xFFFFFF);
  return colours;
}

} // namespace

TEST(DrawTextHtmlPixels, FontColours) {
  struct Case {
    const char *text;
    QRgb colour; // RRGGBB as Qt reads it
  } cases[] = {
      {"<FONT COLOR=FF0000>Rot</FONT>", 0xFF0000},
      {"<font color=\"#0000FF\">Blau", 0x0000FF},
      {"<FONT COLOR=red>Rot", 0x000D00}, // a colour name: green 13, red and blue stay black's
      {"Schwarz", 0x000000},
  };
  for (const auto &c : cases) {
    const auto colours = Colours(Render(QString::fromUtf8(c.text), 220));
    EXPECT_EQ(colours, (std::set<QRgb>{0xFFFFFF, c.colour})) << c.text;
  }
}

TEST(DrawTextHtmlPixels, SoftHyphenShowsOnlyAtABreak) {
  const QString text = QStringLiteral("Trenn&shy;wort");
  // The same two pieces without the soft hyphen between them.
  EXPECT_EQ(Render(text, 220), Render(QStringLiteral("Trenn<B></B>wort"), 220))
      << "inside a line it is invisible";
  EXPECT_EQ(Render(text, 60), Render(QStringLiteral("Trenn-<BR>wort"), 220)) << "at a break it is a hyphen";
}

TEST(DrawTextHtmlPixels, MeasuresWhatItDraws) {
  QImage image(10, 10, QImage::Format_RGB32);
  QPainter painter(&image);
  TQtHtmlCanvas canvas(&painter, TestFont(), Qt::black);
  QRect one(0, 10, 220, 500);
  DrawTextHtml(canvas, QStringLiteral("Eine Zeile"), TAlignment::taLeftJustify, one, true);
  const int line = canvas.TextExtent(QStringLiteral("09gh")).height();
  EXPECT_EQ(one.height(), line);
  QRect two(0, 10, 220, 500);
  DrawTextHtml(canvas, QStringLiteral("Eine<br>Zeile"), TAlignment::taLeftJustify, two, true);
  EXPECT_EQ(two.height(), 2 * line);
  // Measuring without a painter gives the same.
  TQtHtmlCanvas measure(nullptr, TestFont(), Qt::black);
  QRect three(0, 10, 220, 500);
  DrawTextHtml(measure, QStringLiteral("Eine<br>Zeile"), TAlignment::taLeftJustify, three, true);
  EXPECT_EQ(three.height(), two.height());
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
