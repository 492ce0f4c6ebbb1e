// Hooks of the controls, and the registry paths of controls inside forms and frames.
#include "base/ui/Vesk_Registry.h"
#include "base/ui/qv_Hooks.h"
#include "tests/support/GuiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace vesk::base;
using vesk::platform::TGUID;

// Checks event hooks, the registry paths built from a control's parents, and the application
// title. A hook is added with a filter, gets a GUID, and is found and removed by that GUID; the
// tests send events directly to a label to see whether the filter runs. The shared hook list and
// the title override outlive a test, so the tests that change them put them back.
TEST(Hooks, AFilterSeesEventsUntilItIsRemoved) {
  Tqv_Hooks hooks;
  QLabel target;
  int seen = 0;
  // Returning false lets the event go on to the older filters and the receiver; true consumes it.
  TGUID guid = hooks.AddHook(WH_CALLWNDPROC, [&](QObject *receiver, QEvent *event) {
    if (receiver == &target && event->type() == QEvent::User) ++seen;
    return false;
  });
  EXPECT_FALSE(guid.IsEmpty());
  EXPECT_NE(hooks.FindHook(guid), 0u);
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&target, &event);
  EXPECT_EQ(seen, 1);

  // A second hook that consumes: the first never sees the event then? Filters run newest first.
  TGUID consuming = hooks.AddHook(WH_GETMESSAGE, [&](QObject *receiver, QEvent *e) {
    return receiver == &target && e->type() == QEvent::User;
  });
  QCoreApplication::sendEvent(&target, &event);
  EXPECT_EQ(seen, 1) << "the newer hook consumed it";
  hooks.RemoveHook(consuming);
  EXPECT_TRUE(consuming.IsEmpty());

  // RemoveHook empties the variable passed to it, so the lookup after the removal needs this copy.
  const TGUID old = guid;
  hooks.RemoveHook(guid);
  EXPECT_TRUE(guid.IsEmpty());
  EXPECT_EQ(hooks.FindHook(old), 0u);
  QCoreApplication::sendEvent(&target, &event);
  EXPECT_EQ(seen, 1) << "removed";
  EXPECT_EQ(hooks.Count(), 0u);
}

TEST(Hooks, UnknownGuidsAndInstallsOffTheGuiThread) {
  Tqv_Hooks &hooks = HookList();
  EXPECT_EQ(hooks.FindHook(TGUID::Create()), 0u);
  EXPECT_EQ(hooks.FindHook(TGUID{}), 0u);
  TGUID unknown = TGUID::Create();
  const TGUID kept = unknown;
  hooks.RemoveHook(unknown);
  EXPECT_EQ(unknown, kept) << "an unknown GUID changes nothing";

  TGUID fromWorker;
  bool called = false;
  std::thread([&] {
    // The assignment is also the return value, so this filter would consume the event if it ever
    // ran. The join right after it makes reading the flag free of a race.
    fromWorker = hooks.AddHook(WH_CALLWNDPROC, [&](QObject *, QEvent *) { return called = true; });
  }).join();
  EXPECT_FALSE(fromWorker.IsEmpty()) << "kept in the list";
  // Zero thus has two meanings: the GUID is unknown, or its hook is in the list without being
  // installed.
  EXPECT_EQ(hooks.FindHook(fromWorker), 0u) << "not installed";
  QLabel target;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&target, &event);
  EXPECT_FALSE(called);
  // The shared list outlives this test while the filter refers to a local flag, so the entry has
  // to go.
  hooks.RemoveHook(fromWorker);
}

namespace {
// Q_OBJECT gives the class its own name in Qt's meta-object; without it the name would be that of
// the base class, and the expected paths start with "TForm1".
class TForm1 : public QWidget {
  Q_OBJECT
};
class TMyFrame : public TVeskFrame {
  Q_OBJECT
public:
  using TVeskFrame::TVeskFrame;
};
} // namespace

TEST(ControlRegistryPath, FormsFramesAndNeither) {
  TForm1 form;
  auto *direct = new QPushButton(&form);
  auto *frame = new TMyFrame(&form);
  frame->setObjectName("Frame1");
  auto *inner = new TMyFrame(frame);
  inner->setObjectName("Frame2");
  // A plain widget between frame and label adds nothing to the path: label, panel, Frame2, Frame1,
  // form gives the form and the two frames, outermost first.
  auto *panel = new QWidget(inner);
  auto *deep = new QLabel(panel);
  QLabel alone;
  QWidget top;
  auto *inTop = new QLabel(new QWidget(&top));
  // The widgets created here without a variable belong to their parents and are deleted with the
  // form or the top widget.
  const std::pair<const QWidget *, QString> cases[] = {
      {direct, "TForm1\\"},
      {new QLabel(frame), "TForm1\\TMyFrame(Frame1)\\"},
      {deep, "TForm1\\TMyFrame(Frame1)\\TMyFrame(Frame2)\\"},
      {&alone, ""},
      {nullptr, ""},
      {inTop, "QWidget\\"},
      {&form, ""} // the form itself is not part of its path
  };
  for (const auto &[control, path] : cases)
    EXPECT_EQ(TVeskRegistryOptions::ControlRegistryPath(control).toStdString(), path.toStdString());
}

TEST(ControlRegistryPath, AppTitleFollowsTheApplicationUnlessOverridden) {
  QApplication::setApplicationDisplayName("Erster Titel");
  // Stores the title of this moment. The later change shows through AppTitle() until the override
  // switches to the stored one.
  TVeskRegistryOptions::CaptureAppTitle();
  QApplication::setApplicationDisplayName("Zweiter Titel");
  EXPECT_FALSE(TVeskRegistryOptions::AppTitleOverride());
  EXPECT_EQ(TVeskRegistryOptions::AppTitle(), "Zweiter Titel");
  TVeskRegistryOptions::SetAppTitleOverride(true);
  EXPECT_EQ(TVeskRegistryOptions::AppTitle(), "Erster Titel");
  TVeskRegistryOptions::SetAppTitleOverride(false);
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}

#include "Hooks_guitest.moc"
