// Bands, title panels and auto-size labels read back pixel by pixel (antialiasing off where a colour
// is compared), their client areas, the title panels' focus notification, and a gallery of every
// control of base/ui.
#include "base/ui/AutoSizeLabel.h"
#include "base/ui/CollapsePanel.h"
#include "base/ui/QIR_SpinEdit.h"
#include "base/ui/TitlePanel.h"
#include "base/ui/XGraphic.h"
#include "base/ui/qv_Band.h"
#include "tests/support/GuiTestSupport.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <type_traits>

using namespace vesk::base;

namespace {

// Renders the widget and its children afresh on each call, so the colour shows the state at that
// moment, whether or not the window has repainted. The coordinates are the widget's own.
QColor Pixel(QWidget *w, int x, int y) {
  return w->grab().toImage().pixelColor(x, y);
}
QColor Rgb(int r, int g, int b) {
  return QColor(r, g, b);
}

// A parent of a given colour with one child of `T` filling it through a layout, the child holding
// one label through a layout of its own.
template <class T> struct Placed {
  // Held by value and the root of the widget tree: `control` and `inner` are plain pointers to its
  // descendants and go when it goes, so neither may be deleted or used after the Placed object.
  QWidget parent;
  T *control;
  // Stays null when T is TAutoSizeLabel or derives from it. For the other controls its geometry
  // shows the client area, because it fills the control without margins.
  QLabel *inner = nullptr;
  // The default of 120 x 60 is built into the tests: 119 and 59 are the last column and row, and
  // the expected client rectangles are counted from it.
  explicit Placed(TColor colour, QSize size = {120, 60}) {
    // Panels and bands get a layout and a label of their own. An auto-size label paints its own
    // text and gets none.
    constexpr bool container = !std::is_base_of_v<TAutoSizeLabel, T>;
    QPalette palette = parent.palette();
    // The controls take their colour from the parent, so this palette entry is what the colour
    // checks expect to read back.
    palette.setColor(QPalette::Window, ToQColor(colour));
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(&parent);
    // Without this the style's default margins would shift the control, and neither the probed
    // pixels nor the expected rectangles would fit.
    outer->setContentsMargins(0, 0, 0, 0);
    control = new T(&parent);
    outer->addWidget(control);
    if (container) {
      auto *layout = new QVBoxLayout(control);
      layout->setContentsMargins(0, 0, 0, 0);
      inner = new QLabel(control);
      layout->addWidget(inner);
    } else {
      // The stretch takes the height left over, so the label keeps the height it asks for and
      // tests can read that height back.
      outer->addStretch();
    }
    parent.resize(size);
    parent.show();
    // A constructor cannot use the fatal ASSERT form, which returns. A window that never appears
    // is recorded as a failure and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
  }
};

} // namespace

// --- bands ------------------------------------------------------------------------------------------

TEST(Band, FramedBandFrameIsAShadeOffItsParentsColourAndChildrenStayInside) {
  // The frame lies a tenth of the full range away from the fill: on black 0 + 25.5 reads as 26, on
  // white 255 - 25.5 reads as 230. A light parent gets a darker frame and a dark parent a lighter
  // one.
  struct Case {
    TColor parent;
    QColor frame, fill;
  } cases[] = {{clWhite, Rgb(230, 230, 230), Rgb(255, 255, 255)}, {clBlack, Rgb(26, 26, 26), Rgb(0, 0, 0)}};
  for (const auto &c : cases) {
    Placed<Tqv_FramedBand> p(c.parent);
    EXPECT_EQ(p.control->Color(), c.parent);
    // Two opposite corners and points along the top, left and right edges, so a side that is not
    // drawn shows up.
    for (QPoint at : {QPoint(0, 0), QPoint(60, 0), QPoint(0, 30), QPoint(119, 59), QPoint(119, 30)})
      EXPECT_EQ(Pixel(p.control, at.x(), at.y()), c.frame) << at.x() << "," << at.y();
    // The first pixel inside the corner already has the fill, which pins the frame to a width of
    // one pixel. That pixel on each side leaves 118 x 58 for the child.
    EXPECT_EQ(Pixel(p.control, 1, 1), c.fill);
    EXPECT_EQ(p.inner->geometry(), QRect(1, 1, 118, 58)) << "children are inset by the frame";
    vesk::test::saveScreenshot(&p.parent, "controls",
                               c.parent == clWhite ? "framed-band-white" : "framed-band-black");
  }
}

TEST(Band, TakesItsParentsColour) {
  Placed<Tqv_Band> p(clBtnFace);
  // By default the band follows its parent and this call must change nothing. The third case below
  // shows what it takes to give a band its own colour.
  p.control->SetColor(clWhite);
  EXPECT_EQ(p.control->Color(), ColorToRGB(clBtnFace)) << "a colour set on the band has no effect";
  EXPECT_EQ(Pixel(p.control, 5, 5), ToQColor(clBtnFace));
  EXPECT_EQ(p.inner->geometry(), QRect(0, 0, 120, 60));

  // Never shown and without a parent, so there is no colour to take over and the fallback is read.
  Tqv_Band alone;
  EXPECT_EQ(alone.Color(), clWhite) << "a band without parent reads as white";

  Placed<Tqv_Band> own(clBtnFace);
  // Both switches are set before the colour: the band's own handling is turned on and following
  // the parent is turned off.
  own.control->UseDefaultColorHandling = true;
  own.control->SetParentColor(false);
  // The expected pixel goes through ToQColor as well, so the test does not depend on the byte
  // order of a TColor.
  own.control->SetColor(0x336699);
  EXPECT_EQ(own.control->Color(), 0x336699);
  EXPECT_EQ(Pixel(own.control, 5, 5), ToQColor(0x336699));

  // Nested bands follow the outer band's colour; margins and border widths shrink the client area.
  Placed<Tqv_Band> outer(clBlack);
  // Its parent is the outer band, not the window, so black has to pass through two levels.
  auto *nested = new Tqv_FramedBand(outer.control);
  outer.control->layout()->addWidget(nested);
  EXPECT_EQ(nested->Color(), clBlack);
  // Border width and margins add up on each side: 2 + 4 = 6 left, 2 + 5 = 7 top, 2 + 6 = 8 right
  // and 2 + 7 = 9 bottom.
  outer.control->SetBorderWidth(2);
  outer.control->SetMargins(QMargins(4, 5, 6, 7));
  outer.control->SetUseMargins(true);
  EXPECT_EQ(outer.control->contentsMargins(), QMargins(6, 7, 8, 9));
}

TEST(Band, ReAutoSizeWithoutAutoSizeDoesNothing) {
  // The parent has no layout and is never shown, so nothing but the band itself can change the
  // geometry set below.
  QWidget parent;
  auto *band = new Tqv_Band(&parent);
  band->setGeometry(0, 0, 150, 80);
  auto *layout = new QVBoxLayout(band);
  layout->addWidget(new QLabel(QStringLiteral("kurz"), band));
  band->ReAutoSize(false);
  EXPECT_EQ(band->size(), QSize(150, 80));
  band->ReAutoSize(true);
  EXPECT_EQ(band->size(), QSize(150, 80)) << "recursive, but the band itself does not size itself";
  // Turning auto-size on resizes at once: no events are processed before the size is compared with
  // the hint.
  band->SetAutoSize(true);
  EXPECT_EQ(band->size(), band->sizeHint());
}

// --- title panels -------------------------------------------------------------------------------

TEST(TitlePanel, ThreeFramesOfWidthThreeAndChildrenInsetSix) {
  Placed<TTitlePanel> p(clWhite);
  // A title of height 0 takes no room, so only the frames are left and the inset is the same on
  // all four sides.
  p.control->Title().SetHeight(0);
  p.control->SetFrameWidth(3);
  // Runs the pending events, so that a queued layout is done before geometry and pixels are read.
  QTest::qWait(0);
  const QColor title = ToQColor(p.control->TitleColor());
  EXPECT_EQ(p.control->TitleColor(), clHighlight);
  // With a frame width of 3 the outer frame covers columns 0 to 2 on the left, 119 down to 117 on
  // the right and rows 59 down to 57 at the bottom.
  for (int ring = 0; ring < 3; ++ring) {
    EXPECT_EQ(Pixel(p.control, ring, 30), title) << "ring " << ring << " left";
    EXPECT_EQ(Pixel(p.control, 119 - ring, 30), title) << "ring " << ring << " right";
    EXPECT_EQ(Pixel(p.control, 60, 59 - ring), title) << "ring " << ring << " bottom";
  }
  // Column 3 is the first one past the outer frame, yet the child begins only at 6. The inset is
  // twice the frame width, which leaves 120 - 12 = 108 by 60 - 12 = 48.
  EXPECT_EQ(Pixel(p.control, 3, 30), Rgb(255, 255, 255)) << "inside the frames the parent's colour";
  EXPECT_EQ(p.inner->geometry(), QRect(6, 6, 108, 48));
  vesk::test::saveScreenshot(&p.parent, "controls", "title-panel-frame-only");
}

TEST(TitlePanel, TitleGradientAndClientAreaPerPosition) {
  struct Case {
    TTitlePanelTitlePosition position;
    QRect client; // of a 120 x 60 panel with FrameWidth 1 and title height 20
  } cases[] = {{tpTop, QRect(2, 22, 116, 36)},
               {tpBottom, QRect(2, 2, 116, 36)},
               {tpLeft, QRect(22, 2, 96, 56)},
               {tpRight, QRect(2, 2, 96, 56)}};
  for (const auto &c : cases) {
    Placed<TTitlePanel> p(clWhite);
    p.control->Title().SetPosition(c.position);
    p.control->Title().SetHeight(20);
    QTest::qWait(0);
    // The frames take 2 pixels on each side and the title 20 more on its own side. For tpTop the
    // client starts at 2 + 20 = 22 and is 60 - 22 - 2 = 36 high; for tpLeft the same sum applies
    // to x, giving 120 - 22 - 2 = 96.
    EXPECT_EQ(p.inner->geometry(), c.client) << c.position;
    const QRect title = p.control->GetTitleRect();
    const TColor colour = p.control->TitleColor();
    // The light end is the title colour mixed with white by the same helper the controls' library
    // offers, so no fixed colour has to be kept in step with clHighlight.
    const QColor light = ToQColor(BlendColors(colour, clWhite, 0.2));
    const QColor dark = ToQColor(colour);
    const QImage image = p.control->grab().toImage();
    // In all four positions the light end lies at the panel's outer edge and the dark end next to
    // the client area, so the gradient turns round between top and bottom and between left and
    // right.
    switch (c.position) {
    case tpTop:
      // Sampled one pixel in from the corner. QRect's bottom() and right() are the last row and
      // column inside the rectangle, so they need no correction.
      EXPECT_EQ(image.pixelColor(title.left() + 1, title.top()), light);
      EXPECT_EQ(image.pixelColor(title.left() + 1, title.bottom()), dark);
      break;
    case tpBottom:
      EXPECT_EQ(image.pixelColor(title.left() + 1, title.top()), dark);
      EXPECT_EQ(image.pixelColor(title.left() + 1, title.bottom()), light);
      break;
    case tpLeft:
      EXPECT_EQ(image.pixelColor(title.left(), title.top() + 1), light);
      EXPECT_EQ(image.pixelColor(title.right(), title.top() + 1), dark);
      break;
    case tpRight:
      EXPECT_EQ(image.pixelColor(title.left(), title.top() + 1), dark);
      EXPECT_EQ(image.pixelColor(title.right(), title.top() + 1), light);
      break;
    }
  }
}

namespace {

// Counts the paints of the whole panel (a child's repaint also paints the parent below it).
template <bool Track> struct CountingTitlePanel : TTitlePanel {
  using TTitlePanel::TTitlePanel;
  int fullPaints = 0;
  // The choice is a template argument, so it is fixed for the whole life of a panel and both
  // variants run through the same test code.
  bool TrackFocus() const override { return Track; }
  void paintEvent(QPaintEvent *event) override {
    // A child's own repaint reaches the panel with only the child's part as its rectangle.
    // Comparing with the full rectangle leaves those out, so a blinking text cursor does not
    // count.
    if (event->rect() == rect()) ++fullPaints;
    TTitlePanel::paintEvent(event);
  }
};

// Moves the focus from an edit outside the panel to one inside it and back. The paints on the way
// in are checked here; those on the way out are returned for the caller to judge.
template <bool Track> int PaintsOnFocusInAndOut() {
  QWidget window;
  auto *layout = new QVBoxLayout(&window);
  auto *outside = new QLineEdit(&window);
  auto *panel = new CountingTitlePanel<Track>(&window);
  auto *inside = new QLineEdit(panel);
  (new QVBoxLayout(panel))->addWidget(inside);
  layout->addWidget(outside);
  layout->addWidget(panel);
  window.show();
  window.activateWindow();
  // Widgets get focus events only in the active window. Without this wait both variants could
  // count nothing.
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  // The focus has to start outside the panel, or the later move to `inside` would be no change and
  // send no event.
  outside->setFocus();
  QTest::qWait(20);
  // Drops the paints caused by showing the window and by the first focus change.
  panel->fullPaints = 0;
  inside->setFocus();
  QTest::qWait(20);
  // Kept apart so the two directions can be told from each other: with 1 paint by now and 2 at the
  // end, the way out caused 2 - 1 = 1.
  const int in = panel->fullPaints;
  outside->setFocus();
  QTest::qWait(20);
  // One expression for both variants: with Track at least one full paint is needed, without it
  // there must be none.
  EXPECT_EQ(Track ? in > 0 : in == 0, true) << "focus into the panel";
  return panel->fullPaints - in;
}

} // namespace

TEST(TitlePanel, FocusMovingInAndOutRepaintsOnlyWithTrackFocus) {
  EXPECT_GT(PaintsOnFocusInAndOut<true>(), 0) << "focus out of the panel";
  // An exact zero: a panel that does not track the focus must not repaint itself when the focus
  // leaves either.
  EXPECT_EQ(PaintsOnFocusInAndOut<false>(), 0);
}

TEST(TitlePanel, AsPanelPaintsAndPlacesLikeAPlainPanel) {
  Placed<TTitlePanel> p(clWhite);
  p.control->Title().SetPosition(tpTop);
  // As a plain panel it gives up title and frames: the child fills all 120 x 60 pixels and even
  // the corner shows the parent's colour. No events run in between, so the layout has to follow
  // within this call.
  p.control->SetAsPanel(true);
  EXPECT_EQ(p.inner->geometry(), QRect(0, 0, 120, 60));
  EXPECT_EQ(Pixel(p.control, 0, 0), Rgb(255, 255, 255));
}

// --- auto-size labels -----------------------------------------------------------------------------

namespace {

// The scaler is shared by all labels, so a test that changes it must put it back even when it
// returns early. The destructor sets 100, not the earlier value, so two of these cannot be nested.
struct LabelScale {
  explicit LabelScale(int percent) { TAutoSizeLabel::Scaler().SetScalePercent(percent); }
  ~LabelScale() { TAutoSizeLabel::Scaler().SetScalePercent(100); }
};

// Counts each paint event whatever its rectangle, since a label has no children here whose
// repaints would have to be left out.
struct CountingLabel : TAutoSizeLabel {
  using TAutoSizeLabel::TAutoSizeLabel;
  int paints = 0;
  void paintEvent(QPaintEvent *event) override {
    ++paints;
    TAutoSizeLabel::paintEvent(event);
  }
};

// A size in pixels keeps the text independent of the screen's resolution, and without antialiasing
// two renderings can be compared pixel by pixel.
QFont LabelFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  font.setBold(true);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

} // namespace

TEST(AutoSizeLabel, EmptyGivesHeightZeroAndTheTextItsHeight) {
  Placed<TAutoSizeLabel> p(clWhite, {200, 100});
  p.control->setFont(LabelFont());
  p.control->AdjustHeight();
  // With neither caption nor description the label takes no room at all.
  EXPECT_EQ(p.control->height(), 0);
  // The setter alone has to adjust the height; AdjustHeight is not called again.
  p.control->SetCaption(QStringLiteral("Ein Hinweis"));
  EXPECT_GT(p.control->height(), 0);
  EXPECT_EQ(p.control->height(), p.control->heightForWidth(p.control->width()));
  // A label gives its own height, so filling the client area is turned into alTop.
  p.control->SetAlign(alClient);
  EXPECT_EQ(p.control->Align(), alTop);
}

TEST(AutoSizeLabel, TheDescriptionGapScalesInHeightAndPaint) {
  for (int percent : {100, 150}) {
    // Lives for one pass of the loop, so the scale is back at 100 before the next percentage is
    // set.
    LabelScale scale(percent);
    Tqv_Scaler &scaler = TAutoSizeLabel::Scaler();
    // Builds a label 240 wide in a parent without layout, so the height that comes back is the
    // label's own choice. The starting height of 10 is only a placeholder that the setters
    // replace.
    auto labelHeight = [](const QString &caption, const QString &description, int space) {
      QWidget parent;
      auto *label = new TAutoSizeLabel(&parent);
      label->setFont(LabelFont());
      label->setGeometry(0, 0, 240, 10);
      label->SetBorderWidth(2);
      label->SetDescriptionSpace(space);
      label->SetCaption(caption);
      label->SetDescription(description);
      return label->height();
    };
    const QString caption = QStringLiteral("Hinweis"), description = QStringLiteral("Noch ein Satz");
    // Taken from the scaler itself, so the test follows its rounding. At 150 percent the exact
    // products are 3 for the border and 15 for the gap.
    const int border = scaler.ScaleValue(2), gap = scaler.ScaleValue(10);
    const int both = labelHeight(caption, description, 10);
    const int captionOnly = labelHeight(caption, {}, 10), descriptionOnly = labelHeight({}, description, 10);
    // Each single label is its text plus two borders. With texts of 16 rows, border 2 and gap 10
    // the heights are 20, 20 and 46, and 46 - 16 - 16 - 4 = 10. A gap added when only one text is
    // set would break the sum.
    EXPECT_EQ(both - (captionOnly - 2 * border) - (descriptionOnly - 2 * border) - 2 * border, gap)
        << percent;

    // Painted: with the gap the description stands `gap` rows lower than without it.
    auto paint = [&](int space) {
      // The width of 240 matches labelHeight, so the text wraps alike and the heights measured
      // there can locate the rows in this picture.
      Placed<TAutoSizeLabel> p(clWhite, {240, 200});
      p.control->setFont(LabelFont());
      p.control->SetColor(clWhite);
      p.control->SetBorderWidth(2);
      p.control->SetDescriptionSpace(space);
      p.control->SetCaption(caption);
      p.control->SetDescription(description);
      QTest::qWait(0);
      return p.control->grab().toImage();
    };
    const QImage with = paint(10), without = paint(0);
    const int descriptionTop = captionOnly - border; // the caption's bottom
    // From the caption's bottom to the end of the label without gap, the lower border included.
    const int rows = without.height() - descriptionTop;
    EXPECT_EQ(with.height(), without.height() + gap);
    // With the numbers above, rows 28 to 45 of the 46-row picture must equal rows 18 to 35 of the
    // 36-row one.
    EXPECT_EQ(with.copy(0, descriptionTop + gap, 240, rows), without.copy(0, descriptionTop, 240, rows))
        << percent;
    // The part above the description must not depend on the gap at all.
    EXPECT_EQ(with.copy(0, 0, 240, descriptionTop), without.copy(0, 0, 240, descriptionTop)) << percent;
  }
}

TEST(AutoSizeLabel, BarIsOrangeAtItsScaledPlace) {
  for (int percent : {100, 150}) {
    LabelScale scale(percent);
    Tqv_Scaler &scaler = TAutoSizeLabel::Scaler();
    Placed<TAutoSizeLabel> p(clWhite, {240, 100});
    p.control->setFont(LabelFont());
    p.control->SetColor(clWhite);
    p.control->SetDrawOption(dmHighLight);
    p.control->SetCaption(QStringLiteral("Sicherheit"));
    QTest::qWait(0);
    // At 100 percent the bar covers columns 3 to 8, so columns 2 and 9 must be white. Measuring at
    // half the height keeps clear of its ends.
    const int left = scaler.ScaleValue(3), width = scaler.ScaleValue(6), middle = p.control->height() / 2;
    const QImage image = p.control->grab().toImage();
    EXPECT_EQ(image.pixelColor(left, middle), Rgb(255, 160, 0)) << percent;
    EXPECT_EQ(image.pixelColor(left + width - 1, middle), Rgb(255, 160, 0)) << percent;
    EXPECT_EQ(image.pixelColor(left - 1, middle), Rgb(255, 255, 255)) << percent;
    EXPECT_EQ(image.pixelColor(left + width, middle), Rgb(255, 255, 255)) << percent;
    // The draw option stays dmHighLight, so it is the missing colour alone that removes the bar.
    p.control->SetHighLightColor(clNone);
    QTest::qWait(0);
    EXPECT_EQ(p.control->grab().toImage().pixelColor(left, middle), Rgb(255, 255, 255)) << "clNone: no bar";
  }
}

TEST(AutoSizeLabel, AnUnchangedValueRepaintsNothing) {
  Placed<CountingLabel> p(clWhite, {200, 80});
  p.control->SetCaption(QStringLiteral("Text"));
  // Lets the paints from showing the window and from the first caption finish before the counter
  // is cleared.
  QTest::qWait(30);
  p.control->paints = 0;
  const int height = p.control->height();
  p.control->SetCaption(QStringLiteral("Text"));
  // Hands the label the value it already has. The setter must notice that and neither repaint nor
  // change the height.
  p.control->SetBorderWidth(p.control->BorderWidth());
  p.control->SetDrawOption(p.control->DrawOption());
  QTest::qWait(30);
  EXPECT_EQ(p.control->paints, 0);
  EXPECT_EQ(p.control->height(), height);
  // The counter-check: a real change does paint, so the zero above is not due to a counter that
  // never moves.
  p.control->SetCaption(QStringLiteral("Anderer Text"));
  QTest::qWait(30);
  EXPECT_GT(p.control->paints, 0);
}

TEST(AutoSizeLabel, ChangingTheScaleResizesEveryLabel) {
  // Two separate windows, so the new scale must reach labels that have nothing in common but the
  // scaler.
  Placed<TAutoSizeLabel> a(clWhite, {200, 80}), b(clWhite, {200, 80});
  for (auto *label : {a.control, b.control})
    label->SetCaption(QStringLiteral("Zwei Zeilen?"));
  const int before = a.control->height();
  {
    // The inner scope ends the scale before the last check. No events are processed, so the
    // heights must change within SetScalePercent, on the way up and on the way back.
    LabelScale scale(150);
    EXPECT_GT(a.control->height(), before);
    EXPECT_EQ(b.control->height(), a.control->height());
  }
  EXPECT_EQ(a.control->height(), before);
}

// --- gallery ---------------------------------------------------------------------------------------

TEST(ControlsGallery, EveryControl) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Steuerelemente"));
  auto *grid = new QGridLayout(&window);

  auto *band = new Tqv_Band(&window);
  (new QVBoxLayout(band))->addWidget(new QLabel(QStringLiteral("Band"), band));
  grid->addWidget(band, 0, 0);
  auto *framed = new Tqv_FramedBand(&window);
  (new QVBoxLayout(framed))->addWidget(new QLabel(QStringLiteral("Gerahmtes Band"), framed));
  grid->addWidget(framed, 0, 1);

  const std::pair<TTitlePanelTitlePosition, const char *> positions[] = {
      {tpTop, "oben"}, {tpBottom, "unten"}, {tpLeft, "links"}, {tpRight, "rechts"}};
  // Runs over the four positions and gives the cells (1,0), (1,1), (2,0) and (2,1).
  int column = 0;
  for (const auto &[position, name] : positions) {
    auto *panel = new TTitlePanel(&window);
    panel->SetCaption(QStringLiteral("Titel %1").arg(QString::fromUtf8(name)));
    panel->Title().SetPosition(position);
    panel->Title().SetHeight(20);
    (new QVBoxLayout(panel))->addWidget(new QLabel(QStringLiteral("Inhalt"), panel));
    panel->setMinimumSize(130, 90);
    grid->addWidget(panel, 1 + column / 2, column % 2);
    ++column;
  }
  auto *maroon = new TTitlePanel(&window);
  // Shows a panel that consists of its coloured frame only, with a label inside that wraps to the
  // width it is given.
  maroon->Title().SetHeight(0);
  maroon->SetFrameColor(clMaroon);
  auto *info = new TAutoSizeLabel(maroon);
  info->SetColor(clInfoBk);
  info->SetCaption(
      QStringLiteral("Die erweiterten Sicherungsoptionen erfordern <b>ausreichend</b> Speicherplatz "
                     "im o.g. Arbeits&shy;verzeichnis!"));
  (new QVBoxLayout(maroon))->addWidget(info);
  grid->addWidget(maroon, 3, 0, 1, 2);

  auto *markup = new TAutoSizeLabel(&window);
  markup->SetDrawOption(dmHighLightAndColor);
  markup->SetCaption(QStringLiteral("Sicherheit"));
  markup->SetDescription(
      QStringLiteral("Nur <FONT COLOR=#C00000>IPv4</FONT>-Bereiche, <i>kursiv</i>, <u>unterstrichen</u>,"
                     "<BR>neue Zeile &amp; mehr"));
  grid->addWidget(markup, 4, 0, 1, 2);

  auto *spin = new TQIR_SpinEdit(&window);
  // The limits come before the value, so 42 is set into a range that already contains it.
  spin->SetMinValue(1);
  spin->SetMaxValue(999);
  spin->SetValue(42);
  grid->addWidget(spin, 5, 0);

  for (bool collapsed : {false, true}) {
    auto *panel = new TCollapsePanel(&window);
    panel->SetCaption(collapsed ? QStringLiteral("Zugeklappt") : QStringLiteral("Aufgeklappt"));
    panel->SetExpandSteps(0);
    (new QVBoxLayout(panel))->addWidget(new QLabel(QStringLiteral("Inhalt des Bereichs"), panel));
    // Aligned to the top, each panel keeps its own height. Otherwise the collapsed one would be
    // stretched to the row height of the open one beside it.
    grid->addWidget(panel, 6, collapsed ? 1 : 0, Qt::AlignTop);
    panel->Loaded();
    panel->SetCollapse(collapsed);
  }
  window.resize(420, 640);
  window.show();
  // The fatal form, since a picture of a window that never appeared would be worthless.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(50);
  vesk::test::saveScreenshot(&window, "controls", "gallery");
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
