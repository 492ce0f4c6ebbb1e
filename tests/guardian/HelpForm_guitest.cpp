// The help window: the command line's help text, and "Schließen" ends the program.
#include "guardian/VESKServicesGuardian.CommandLine.h"
#include "guardian/ui/VESKServicesGuardian.HelpForm.h"
#include "tests/support/GuiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vesk::guardian;

namespace {

// Checks the exposed form first, then runs the real event loop: the queued click on Button1 has to
// end it with code 0, and a loop still running after ten seconds ends with 99 instead of hanging.
TEST(HelpForm, ShowsTheHelpTextAndSchliessenEndsTheProgram) {
  TVESKServicesGuardian_HelpForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle().toStdString(), "VESKServicesGuardian - Hilfe");
  EXPECT_GE(form.width(), 452);
  EXPECT_GE(form.height(), 219);
  std::string lines = GuardianHelpText();
  // The label holds plain line feeds, so just the carriage return of each pair is erased; the next
  // search resumes at the same index.
  for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at))
    lines.erase(at, 1);
  EXPECT_EQ(form.Label1->text().toStdString(), lines);
  EXPECT_EQ(form.Button1->text().toStdString(), "Schließen");
  EXPECT_EQ(form.Button1->size(), QSize(75, 25));
  // The whole text is in view.
  EXPECT_LE(form.Label1->sizeHint().width(), form.Label1->width());
  EXPECT_LE(form.Label1->sizeHint().height(), form.Label1->height());
  vesk::test::saveScreenshot(&form, "guardian", "help");

  bool ended = false;
  // Queued rather than called directly, because the click must arrive while exec() is running for
  // it to end that loop.
  QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
  QTimer::singleShot(10000, qApp, [&] {
    if (!ended) QCoreApplication::exit(99); // the click did not end the loop
  });
  const int code = QApplication::exec();
  ended = true;
  EXPECT_EQ(code, 0);
}

} // namespace

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
