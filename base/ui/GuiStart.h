#pragma once
// The GUI start: the one routine through which every windowed mode of the programs runs.
//
// RunGuiApplication refuses cleanly without a display: when none of DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM is set it prints kNoDisplayMessage to stderr and returns 2 (Qt itself would abort
// the process). Otherwise it makes the application object (TGuiApplication), runs the installers of
// the GUI start in their order, runs the window function (which shows its window and usually returns
// QApplication::exec()), undoes the installers in reverse order, destroys the application and returns
// the window function's result.
//
// The installers are listed in one place, GuiStart.cpp (kGuiInstallers): the Qt main dispatcher
// (base/ui/QtMainDispatcher.h), the dialog layer (base/ui/qv_Dialogs.h), the file-operation progress dialog
// (base/ui/qv_FileOperationProgressDialog.h), the application title of the registry paths
// (base/ui/Vesk_Registry.h), the orderly end on SIGTERM and SIGINT (the event loop quits, so the
// installers are undone as after the last window), the collapse panels with their animation thread
// (base/ui/CollapsePanel.h), the auto-size labels' scaler (base/ui/AutoSizeLabel.h) and the title
// panels' focus hook (base/ui/TitlePanel.h). A unit whose windows need something installed adds its
// pair there.
//
// Errors: an exception that escapes an event handler (a click handler, a queued call) is caught by
// TGuiApplication::notify and shown in an error box (ShowExceptionBox; on the GUI thread, also when
// the handler ran on another thread's event loop); the program goes on. An exception out of the
// window function itself is shown the same way and the result is 1.
//
// Threads: the calling thread becomes the GUI thread; call once per process, from main.
// Headless modes never call this.

#include <QApplication>

#include <exception>
#include <functional>

namespace vesk::base {

inline constexpr const char *kNoDisplayMessage =
    "Das Fenster braucht eine Anzeige: weder DISPLAY noch WAYLAND_DISPLAY noch QT_QPA_PLATFORM ist gesetzt.";

// The application object of the GUI start: notify shows an exception of a handler in an error box.
class TGuiApplication : public QApplication {
  Q_OBJECT
public:
  TGuiApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

// Whether one of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM is set and not empty.
bool HasDisplay();

// The text an error box shows for an exception: its message, or a fixed text for a non-standard one.
QString ExceptionText(const std::exception_ptr &error);
// The error box of an escaped exception (critical icon, OK, the application's display name as its
// title). GUI thread; requires a QApplication.
void ShowExceptionBox(const std::exception_ptr &error);

using TGuiWindowFunction = std::function<int()>;

int RunGuiApplication(int &argc, char **argv, const TGuiWindowFunction &window);

} // namespace vesk::base
