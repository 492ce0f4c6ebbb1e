// Version labels bound to the component: items, display formats, binding and the component's end.
#include "base/ui/qv_VerInfoLabel.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VersionedCopy.h"

#include "base/ElfVersionRecord.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vesk::base;

// Shows version labels bound to a TVerInfo and checks the text that each combination of item and
// display format gives. A label is empty until it is bound; from then on it follows the
// component's changes, and it becomes empty again when the component ends. Either side may go
// first: a label unbinds itself when destroyed, and a destroyed component clears the pointer in
// its labels. The last test sets the shadow and saves a picture, so it needs a working Qt
// application.
TEST(VersionInfoLabel, ItemsAndDisplayFormatsOfTheTestProgram) {
  TVerInfo info;
  const std::string copyright = info.LegalCopyright();
  ASSERT_FALSE(copyright.empty());
  const struct {
    TVersionInfoLabelType type;
    std::string format, user, expected;
  } cases[] = {
      {ltFileVersion, "", "", VESK_FILE_VERSION},
      {ltLegalCopyRight, "© %s", "", "© " + copyright},
      {ltFileVersion, "Version %s", "", std::string("Version ") + VESK_FILE_VERSION},
      {ltFileVersion, "   ", "", VESK_FILE_VERSION},                   // a blank format is none
      {ltFileDescription, "Ohne Platzhalter", "", "Ohne Platzhalter"}, // the format alone
      {ltFileVersion, "Build %d", "", VESK_FILE_VERSION},              // no string placeholder
      {ltFileVersion, "%n", "", VESK_FILE_VERSION},
      {ltFileVersion, "%s und %s", "", VESK_FILE_VERSION}, // an argument missing
      {ltFileVersion, "100 %% %s", "", std::string("100 % ") + VESK_FILE_VERSION},
      {ltInternalName, "", "", "test_base_VersionInfoLabel"},
      {ltUserItem, "", "ProductName", info.ProductName()},
      {ltUserItem, "[%s]", "KeinEintrag", "[]"}, // unknown entry: empty item
      {ltLibraryName, "", "", ""},
  };
  // A format is used only if its placeholders can be filled by one text. "%s und %s" needs two and
  // "%d" needs a number, so both fall back to the plain item. "100 %% %s" has one real placeholder
  // and turns "%%" into a single percent sign.
  for (const auto &c : cases) {
    TVersionInfoLabel label;
    label.SetLabelType(c.type);
    label.SetDisplayFormat(c.format);
    label.SetUserItemName(c.user);
    EXPECT_EQ(label.text(), "") << "not bound yet";
    // Bound last, so the text has to be built from settings made earlier.
    label.SetVerInfo(&info);
    EXPECT_EQ(label.text().toStdString(), c.expected) << "format \"" << c.format << "\"";
  }
}

TEST(VersionInfoLabel, FollowsItsComponentAndEmptiesAtItsEnd) {
  vesk::test::TempDir tmp("vesk-verinfo-label");
  const auto other = vesk::test::programWithRecord(
      tmp, "other", BuildVersionRecord({{"FileVersion", "5.0.0.1"}, {"Comments", "42"}}));
  auto first = std::make_unique<TVerInfo>();
  // Declared before the labels, so it is destroyed after the one that is still bound to it.
  TVerInfo second;
  TVersionInfoLabel version, moved;
  version.SetVerInfo(first.get());
  moved.SetVerInfo(first.get());
  first->SetVerInfoType(itLibraryVerInfo);
  first->SetLibraryName(other);
  EXPECT_EQ(version.text(), "5.0.0.1");
  // An item that reads as a number still goes into the format as text: a number placeholder gives it plain.
  TVersionInfoLabel number;
  number.SetLabelType(ltComments);
  number.SetVerInfo(first.get());
  // "Nr. %.4d" gives "42", neither "Nr. 42" nor "Nr. 0042": the whole format is dropped, not just
  // the placeholder.
  for (const char *format : {"Nr. %.4d", "%n", "%5d"}) {
    number.SetDisplayFormat(format);
    EXPECT_EQ(number.text(), "42") << format;
  }
  number.SetDisplayFormat("Nr. %s");
  EXPECT_EQ(number.text(), "Nr. 42");

  // Binding to another component also ends the first binding, as the following change to `first`
  // shows.
  moved.SetVerInfo(&second);
  first->SetLibraryName(tmp / "missing");
  EXPECT_EQ(version.text(), "");
  EXPECT_EQ(moved.text(), VESK_FILE_VERSION) << "bound to the second: the first's change leaves it";
  first->SetLibraryName(other);

  {
    // Destroyed at the end of the block while `first` lives on; a pointer left in the component
    // would dangle at its next change.
    TVersionInfoLabel shortLived;
    shortLived.SetVerInfo(first.get());
  } // unbinds itself: the component's next change must not reach it
  first->SetLibraryName(other);

  first.reset();
  EXPECT_EQ(version.text(), "") << "freeing the component empties its labels";
  // The label outlives its component here, so it must not keep the old pointer.
  EXPECT_EQ(version.VerInfo(), nullptr);
  EXPECT_EQ(moved.text(), VESK_FILE_VERSION);
}

TEST(VersionInfoLabel, ShadowSettingsAndScreenshot) {
  TShadow shadow;
  EXPECT_TRUE(shadow.Enabled());
  EXPECT_EQ(shadow.ShadowSpaceX(), 1);
  EXPECT_EQ(shadow.ShadowSpaceY(), 1);
  EXPECT_EQ(shadow.Color(), clBlack);
  shadow.SetColor(clGray);
  shadow.SetShadowSpaceX(2);
  shadow.SetShadowSpaceY(3);
  shadow.SetEnabled(false);

  // Declared before the window, so the window and the labels it owns are destroyed first and can
  // still unbind from a living component.
  TVerInfo info;
  QWidget window;
  window.setWindowTitle("Versionsangaben");
  auto *layout = new QVBoxLayout(&window);
  auto *description = new TVersionInfoLabel(&window);
  description->SetLabelType(ltFileDescription);
  auto *version = new TVersionInfoLabel(&window);
  auto *copyright = new TVersionInfoLabel(&window);
  copyright->SetLabelType(ltLegalCopyRight);
  copyright->SetDisplayFormat("© %s");
  for (TVersionInfoLabel *label : {description, version, copyright}) {
    label->SetVerInfo(&info);
    layout->addWidget(label);
  }
  // Handed over switched off and with values other than the defaults, so that each getter shows
  // the setting arrived.
  version->SetShadow(shadow);
  EXPECT_FALSE(version->Shadow().Enabled());
  EXPECT_EQ(version->Shadow().Color(), clGray);
  EXPECT_EQ(version->Shadow().ShadowSpaceX(), 2);
  EXPECT_EQ(version->Shadow().ShadowSpaceY(), 3);
  // Switched on again only after the check that it arrived switched off, so that the picture is
  // taken with the shadow enabled.
  version->Shadow().SetEnabled(true);
  window.show();
  // Lets the window handle its pending show and paint events before the picture is taken.
  QCoreApplication::processEvents();
  vesk::test::saveScreenshot(&window, "foundations", "version-labels-with-shadow");
}

// Widgets need a Qt application before the first one is built, so this program starts through
// runGuiTests instead of gtest's own main.
int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
