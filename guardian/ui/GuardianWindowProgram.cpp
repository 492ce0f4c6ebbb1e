/*
 * Picks the window for the requested mode and runs it inside the GUI start, with a guard type of
 * its own for each window kind. The help on a machine without a display is answered before any GUI
 * is started.
 */
#include "guardian/ui/GuardianWindowProgram.h"

#include "base/ui/GuiStart.h"
#include "guardian/ui/VESKServicesGuardian.HelpForm.h"
#include "guardian/ui/VESKServicesGuardian.OverviewForm.h"
#include "guardian/ui/VESKServicesGuardian.UIRunOnce.h"

#include <QApplication>

#include <iostream>
#include <memory>

namespace vesk::guardian {

namespace {

template <class TGuard, class TForm> int runWindow() {
  // Declared before the form is made and alive until RunGuarded has returned, so it covers the
  // event loop too.
  TGuard guard;
  return RunGuarded(
      guard, [] { return std::unique_ptr<QWidget>(new TForm); },
      [](QWidget &form) {
        form.show();
        return QApplication::exec();
      });
}

} // namespace

int RunGuardianWindowProgram(int &argc, char **argv, TGuardianWindow window) {
  // Only the help has a text form; the overview goes on to RunGuiApplication even without a
  // display.
  if (window == TGuardianWindow::Help && !base::HasDisplay()) {
    WriteGuardianHelp(std::cout);
    return 0;
  }
  return base::RunGuiApplication(argc, argv, [window] {
    if (window == TGuardianWindow::Help)
      return runWindow<TVESKServicesGuardian_HelpRunOnce, TVESKServicesGuardian_HelpForm>();
    return runWindow<TVESKServicesGuardian_UIRunOnce, TVESK_ServicesGuardian_OverviewForm>();
  });
}

} // namespace vesk::guardian
