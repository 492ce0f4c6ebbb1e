// A small windowed program for the tests of the GUI start (GuiStart_guitest): it runs through
// RunGuiApplication like every windowed mode and reports on stdout what happened.
//   gui_start_child window       shows a window, reports whether the main dispatcher runs tasks on
//                                the GUI thread, and ends with 0
//   gui_start_child click-throw  clicks a button whose handler throws; answers the error box (and
//                                saves its screenshot), then reports that it goes on, and ends with 0
//   gui_start_child worker-throw an event handler of an object on a worker's event loop throws; the
//                                error box appears on the GUI thread; ends with 0 once answered
#include "base/ui/GuiStart.h"
#include "platform/Dispatcher.h"
#include "tests/support/GuiTestSupport.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

void say(const QString &text) {
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

int showWindow() {
  say("window function ran");
  QLabel window(QStringLiteral("GUI start"));
  window.show();
  // A worker's task for the main thread runs on the GUI thread, inside the event loop.
  const auto gui = std::this_thread::get_id();
  std::thread worker([gui] {
    bool onGui = false;
    vesk::platform::TDispatcher::MainOrCurrent()->Send([&] { onGui = std::this_thread::get_id() == gui; });
    QMetaObject::invokeMethod(
        qApp,
        [onGui] {
          say(onGui ? "task ran on the GUI thread" : "task ran elsewhere");
          QCoreApplication::quit();
        },
        Qt::QueuedConnection);
  });
  const int result = QApplication::exec();
  worker.join();
  return result;
}

int clickThrow() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Fehlerfenster"));
  auto *layout = new QVBoxLayout(&window);
  auto *button = new QPushButton(QStringLiteral("Ausführen"), &window);
  layout->addWidget(button);
  QObject::connect(button, &QPushButton::clicked,
                   [] { throw std::runtime_error("Die Datei \"x.fdb\" ist nicht vorhanden"); });
  window.resize(240, 80);
  window.show();
  QApplication::setApplicationDisplayName(QStringLiteral("VESK Test"));
  QTimer::singleShot(0, [&] {
    vesk::test::ModalAnswer answer(QStringLiteral("OK"), [](QWidget *box) {
      vesk::test::saveScreenshot(box, "foundations", "error-box");
      if (auto *m = qobject_cast<QMessageBox *>(box))
        say("error box: " + m->windowTitle() + " | " + m->text() +
            (m->icon() == QMessageBox::Critical ? " | critical" : " | other icon"));
    });
    QTest::mouseClick(button, Qt::LeftButton); // as the user clicks: through the application's notify
    say(answer.clicked() ? "after the error box" : "no error box answered");
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  });
  return QApplication::exec();
}

int workerThrow() {
  QThread worker;
  QObject onWorker;
  onWorker.moveToThread(&worker);
  worker.start();
  vesk::test::ModalAnswer answer(QStringLiteral("OK"), [](QWidget *box) {
    if (auto *m = qobject_cast<QMessageBox *>(box))
      say("error box: " + m->text() +
          (m->thread() == qApp->thread() ? " | on the GUI thread" : " | elsewhere"));
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  });
  QMetaObject::invokeMethod(
      &onWorker, [] { throw std::runtime_error("Fehler im Arbeitsthread"); }, Qt::QueuedConnection);
  const int result = QApplication::exec();
  worker.quit();
  worker.wait();
  return answer.clicked() ? result : 4;
}

} // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  return vesk::base::RunGuiApplication(argc, argv, [mode] {
    if (std::strcmp(mode, "window") == 0) return showWindow();
    if (std::strcmp(mode, "click-throw") == 0) return clickThrow();
    if (std::strcmp(mode, "worker-throw") == 0) return workerThrow();
    say("unknown mode");
    return 3;
  });
}
