// The product's default font for a window, text heights, the system font, monitors and metrics.
#include "base/ui/xProcs_Gui.h"
#include "base/xProcs.h"
#include "tests/support/GuiTestSupport.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vesk::base;

namespace {

// The size is in points, as the code under test changes point sizes; the height in pixels depends
// on the screen.
QFont fontOf(const QString &family, int points) {
  QFont font(family);
  font.setPointSize(points);
  return font;
}

// A form as the windows have them: own 8-point fonts on some controls, one protected by its Tag.
struct DefaultFontForm : ::testing::Test {
  // Must stay the first member: members are built in the order of their declaration and those
  // below take its address as parent. It also deletes them, so the pointers must not be deleted by
  // hand.
  QWidget form;
  QLabel *plain = new QLabel("Normal", &form);
  QLabel *protectedTall = new QLabel("Geschützt", &form);
  QLabel *protectedSmall = new QLabel("Klein", &form);
  QLabel *courier = new QLabel("Courier", &form);
  QLabel *inherits = new QLabel("Erbt", &form);
  QLineEdit *edit = new QLineEdit("Eingabe", &form);
  QPlainTextEdit *memo = new QPlainTextEdit("Memo", &form);
  QWidget *placedPanel = new QWidget(&form);
  QLabel *placed = new QLabel("Im Layout", placedPanel);

  DefaultFontForm() {
    form.setWindowTitle("Standardschrift");
    form.resize(320, 260);
    // Rows 26 pixels apart: the five controls start at 4, 30, 56, 82 and 108, which leaves 134 for
    // the memo and 178 for the panel.
    int y = 4;
    for (QWidget *w : std::initializer_list<QWidget *>{plain, protectedTall, courier, inherits, edit}) {
      w->setGeometry(4, y, 200, 21);
      y += 26;
    }
    // Only 13 pixels high, against 21 for protectedTall. Both carry the same Tag, so the height
    // alone decides whether the font is kept.
    protectedSmall->setGeometry(210, 4, 100, 13);
    memo->setGeometry(4, y, 200, 40);
    placedPanel->setGeometry(4, y + 44, 200, 40);
    (new QVBoxLayout(placedPanel))->addWidget(placed);
    // `inherits` is left out on purpose: it must never get a font of its own, or the check on
    // WA_SetFont would mean nothing.
    for (QWidget *w :
         std::initializer_list<QWidget *>{plain, protectedTall, protectedSmall, edit, memo, placed})
      w->setFont(fontOf("DejaVu Serif", 8));
    courier->setFont(fontOf("Courier New", 8));
    protectedTall->setProperty("Tag", -1);
    protectedSmall->setProperty("Tag", -1);
    for (QLabel *l : {plain, protectedTall, courier, placed})
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // So low that growing is easy to see: the height stays 5 without the guideline and reaches the
    // text height with it.
    plain->resize(200, 5); // lower than its text
  }
  // The guideline state and the application font outlive the form. Putting both back lets the next
  // test start with -1, the undecided state.
  ~DefaultFontForm() override {
    SetFontGuidelineState(-1);
    QApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  }
};

} // namespace

TEST(DefaultFont, SystemFontAndTextHeights) {
  const QString system = SystemFontName();
  EXPECT_FALSE(system.isEmpty());
  EXPECT_TRUE(QFontDatabase::families().contains(system)) << system.toStdString();
  // A height in pixels for a size in points; the other calls are compared with it, so no fixed
  // height is expected.
  const int nine = TDefaultFontSizes::TextHeight(fontOf("DejaVu Sans", 9));
  EXPECT_GT(nine, 9);
  EXPECT_EQ(TDefaultFontSizes::TextHeight(fontOf("dejavu sans", 9)), nine) << "the face in any case";
  EXPECT_GT(TDefaultFontSizes::TextHeight(fontOf("DejaVu Sans", 18)), nine);
}

TEST_F(DefaultFontForm, WithoutTheGuidelineFacesChangeAndSizesStay) {
  // Decides the state outright, so command-line parameters play no part in this test.
  SetFontGuidelineState(0);
  // The quality -1 leads to the same antialiasing as quality 5.
  ApplyDefaultFont(&form, "DejaVu Sans", -1);
  EXPECT_EQ(QApplication::font().family(), "DejaVu Sans");
  EXPECT_EQ(QApplication::font().pointSize(), 8);
  EXPECT_EQ(plain->font().family(), "DejaVu Sans");
  EXPECT_EQ(plain->font().pointSize(), 8);
  EXPECT_EQ(plain->font().styleStrategy(), QFont::PreferAntialias) << "quality 5";
  EXPECT_EQ(protectedTall->font().family(), "DejaVu Serif") << "Tag -1 at 21 px is kept";
  EXPECT_EQ(protectedSmall->font().family(), "DejaVu Sans") << "Tag -1 at 13 px is changed";
  EXPECT_EQ(courier->font().family(), "Courier New") << "keeps its face";
  EXPECT_EQ(courier->font().styleStrategy(), QFont::PreferAntialias) << "but gets the quality";
  // Qt sets this attribute when a widget is given a font directly. Its absence shows that the new
  // face comes down from the parent.
  EXPECT_FALSE(inherits->testAttribute(Qt::WA_SetFont)) << "an inherited font stays inherited";
  EXPECT_EQ(plain->height(), 5) << "heights stay without the guideline";
}

TEST_F(DefaultFontForm, TheGuidelineTurns8Into9AndGrowsLabels) {
  // Has to be there before ApplyDefaultFont runs, because the undecided state is settled from it
  // during that call and then reads 1.
  ApplicationParams().Add("/FORCE_FONT_GUIDELINE:1");
  // A state already decided by an earlier test would hide the parameter, so the test stops here.
  ASSERT_EQ(FontGuidelineState(), -1);
  form.show();
  // Read after show() and before the fonts change, so any difference later would come from
  // ApplyDefaultFont.
  const int memoHeight = memo->height();
  ApplyDefaultFont(&form, "", 3); // no name: the system font's face
  EXPECT_EQ(FontGuidelineState(), 1);
  EXPECT_EQ(QApplication::font().pointSize(), 9);
  EXPECT_EQ(QApplication::font().family(), SystemFontName());
  EXPECT_EQ(plain->font().pointSize(), 9);
  EXPECT_EQ(plain->font().styleStrategy(), QFont::NoAntialias) << "quality 3";
  // The Tag protects the size as well as the face: 8 points stay 8.
  EXPECT_EQ(protectedTall->font().pointSize(), 8);
  EXPECT_EQ(plain->height(), TDefaultFontSizes::TextHeight(plain->font())) << "grown to its text";
  EXPECT_EQ(edit->height(), edit->sizeHint().height());
  EXPECT_EQ(memo->height(), memoHeight) << "a memo keeps its height";
  // Lets pending layout requests run, so the label in the panel is placed before the picture is
  // taken.
  QCoreApplication::processEvents();
  EXPECT_EQ(placed->font().pointSize(), 9);
  vesk::test::saveScreenshot(&form, "foundations", "default-font-guideline");

  // The parameter list is shared by the whole program; left in, it would turn the guideline on for
  // later tests.
  ApplicationParams().DeleteParam("FORCE_FONT_GUIDELINE");
  EXPECT_FALSE(ApplicationParams().GetCheckParam("FORCE_FONT_GUIDELINE"));
}

TEST_F(DefaultFontForm, AFaceThatIsNotInstalledFallsBackToTheSystemFont) {
  SetFontGuidelineState(0);
  ApplyDefaultFont(&form, "Keine Solche Schrift", -1);
  // An unknown face must not be set and left to Qt's font matching; the label reports the system
  // font by name.
  EXPECT_EQ(plain->font().family(), SystemFontName()) << "the next candidate";
}

TEST(FitFormToMonitor, MovesIntoTheWorkAreaOfTheNearestMonitor) {
  // Each entry holds the whole monitor first and its work area second. The first loses 40 rows at
  // the bottom, the second 30 at the top, so a result measured against the wrong rectangle
  // differs.
  const std::vector<TMonitorArea> monitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                              {QRect(1920, 0, 1280, 1024), QRect(1920, 30, 1280, 994)}};
  // A form is pushed back just far enough. The second case gives x = 1920 - 400 = 1520 and y =
  // 1040 - 300 = 740; 220 of its 400 columns lie on the first monitor, which therefore counts as
  // the nearest. With onlyOffScreen the centre decides: 1800 + 200 = 2000 lies on the second
  // monitor, so nothing moves.
  const struct {
    QRect form;
    bool onlyOffScreen;
    QPoint expected;
  } cases[] = {
      {QRect(100, 100, 400, 300), false, {100, 100}},   // inside: stays
      {QRect(1700, 900, 400, 300), false, {1520, 740}}, // over the right and bottom edge of the first
      {QRect(3000, -50, 400, 300), false, {2800, 30}},  // mostly on the second: its work area
      {QRect(-300, -200, 400, 300), false, {0, 0}},     // left and above
      {QRect(100, 100, 2500, 1200), false, {0, 0}},     // larger than the area: its top-left corner
      {QRect(5000, 100, 400, 300), false, {2800, 100}}, // on no monitor: the closest
      {QRect(1800, 600, 400, 300), true, {1800, 600}},  // centre on the second: nothing
      {QRect(5000, 100, 400, 300), true, {2800, 100}},  // centre off screen: moved
  };
  for (const auto &c : cases) {
    QWidget form;
    form.setGeometry(c.form);
    // The monitors are passed in, so the result does not depend on the screen the test runs on.
    FitFormToMonitor(&form, c.onlyOffScreen, monitors);
    EXPECT_EQ(form.geometry().topLeft(), c.expected) << c.form.x() << "," << c.form.y();
    EXPECT_EQ(form.geometry().size(), c.form.size()) << "never resized";
  }
  QWidget maximised;
  maximised.showMaximized();
  const QRect before = maximised.geometry();
  // The only monitor offered lies far away and onlyOffScreen is false, so an ordinary form would
  // be moved. A maximised one must stay.
  FitFormToMonitor(&maximised, false, {{QRect(5000, 0, 100, 100), QRect(5000, 0, 100, 100)}});
  EXPECT_EQ(maximised.geometry(), before);
}

TEST(SystemMetric, FromTheStyle) {
  const TSystemMetric &m = SystemMetric();
  // Compares addresses: each call hands out the same object, so the reference above stays good.
  EXPECT_EQ(&m, &SystemMetric());
  EXPECT_GT(m.ColorDepth(), 2);
  EXPECT_GT(m.VScroll().x(), 0);
  EXPECT_GT(m.MenuHeight(), 0);
  EXPECT_GT(m.FullScreen().x(), 0);
  EXPECT_EQ(m.Cursor(), QPoint(0, 0)) << "none on this platform";
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
