#include "base/ui/GuiStart.h"

#include "base/ui/AutoSizeLabel.h"
#include "base/ui/CollapsePanel.h"
#include "base/ui/TitlePanel.h"

#include "base/qv_FileOperations.h"
#include "base/ui/QtMainDispatcher.h"
#include "base/ui/Vesk_Registry.h"
#include "base/ui/qv_Dialogs.h"
#include "base/ui/qv_FileOperationProgressDialog.h"

#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vesk::base {

namespace {

// SIGTERM and SIGINT end the event loop, so that the program ends as after its last window: the
// installers are undone (the collapse panels' thread is joined) instead of the process dying in the
// middle of its work. The handler only writes a byte to a pipe; the loop reads it and quits.
int gSignalPipe[2] = {-1, -1};
QSocketNotifier *gSignalNotifier = nullptr;

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

void InstallTerminationQuit() {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gSignalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(gSignalNotifier, &QSocketNotifier::activated, qApp, [] {
    char bytes[16];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void UninstallTerminationQuit() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  delete gSignalNotifier;
  gSignalNotifier = nullptr;
  for (int &fd : gSignalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

struct TGuiInstaller {
  const char *name;
  void (*install)();
  void (*uninstall)();
};

// What the GUI start installs, in this order; it undoes them in reverse order after the window
// function. A later unit adds its pair of functions here.
const TGuiInstaller kGuiInstallers[] = {
    {"Qt main dispatcher", [] { InstallQtMainDispatcher(); }, UninstallQtMainDispatcher},
    {"dialog layer", InstallDialogLayer, UninstallDialogLayer},
    {"file-operation progress dialog", InstallFileOperationProgressDialog,
     [] { SetNativeProgressDialogFactory(nullptr); }},
    {"application title of registry paths", TVeskRegistryOptions::CaptureAppTitle,
     TVeskRegistryOptions::ReleaseAppTitle},
    {"orderly end on SIGTERM", InstallTerminationQuit, UninstallTerminationQuit},
    {"collapse panels", InstallCollapsePanels, UninstallCollapsePanels},
    {"auto-size labels", InstallAutoSizeLabels, UninstallAutoSizeLabels},
    {"title panel focus hook", InstallTitlePanelHook, UninstallTitlePanelHook},
};

// Undoes the installers run so far (in reverse) when it goes out of scope, also on an exception.
class InstalledSet {
public:
  void InstallAll() {
    for (const TGuiInstaller &installer : kGuiInstallers) {
      installer.install();
      done_.push_back(&installer);
    }
  }
  ~InstalledSet() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      try {
        (*it)->uninstall();
      } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", (*it)->name, e.what());
      }
    }
  }

private:
  std::vector<const TGuiInstaller *> done_;
};

void showErrorText(const QString &text) {
  std::fprintf(stderr, "%s\n", text.toUtf8().constData()); // also in the log of a program without a user
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), text);
}

bool envSet(const char *name) {
  const char *value = std::getenv(name);
  return value && *value;
}

} // namespace

TGuiApplication::TGuiApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TGuiApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (QThread::currentThread() == thread()) {
      ShowExceptionBox(std::current_exception());
    } else { // an event of an object of another thread: the box belongs to the GUI thread
      const QString text = ExceptionText(std::current_exception());
      QMetaObject::invokeMethod(
          this, [text] { showErrorText(text); }, Qt::QueuedConnection);
    }
    return false;
  }
}

bool HasDisplay() {
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

QString ExceptionText(const std::exception_ptr &error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("Unbekannter Fehler");
}

void ShowExceptionBox(const std::exception_ptr &error) {
  showErrorText(ExceptionText(error));
}

int RunGuiApplication(int &argc, char **argv, const TGuiWindowFunction &window) {
  if (!HasDisplay()) {
    std::fprintf(stderr, "%s\n", kNoDisplayMessage);
    return 2;
  }
  TGuiApplication app(argc, argv);
  InstalledSet installed;
  try {
    installed.InstallAll();
    return window();
  } catch (...) {
    ShowExceptionBox(std::current_exception());
    return 1;
  }
}

} // namespace vesk::base
