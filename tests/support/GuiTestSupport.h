#pragma once
// Helpers of the window tests (Qt, offscreen): the main of a window test program (through the GUI
// start, as every windowed mode), screenshots into the build folder, answers to modal dialogs by the
// caption of a button, and a program run as a child process with a chosen display environment.
// GUI thread only; a QApplication must exist (runProgram needs none).

#include "base/ui/GuiStart.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vesk::test {

// The main of a window test program: offscreen unless a platform is set (the build lists the tests
// without a display), then the tests run as the window function of the GUI start, so the Qt main
// dispatcher and the other installers are in place.
inline int runGuiTests(int &argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return base::RunGuiApplication(argc, argv, [&] {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  });
}

// The folder for the pictures of one area: $VESK_TEST_BINARY_DIR/test-artefacts/<area>/ (made when
// missing); the current folder's test-artefacts/<area>/ when the variable is unset (a test run by hand).
inline QString artefactFolder(const std::string &area) {
  const char *root = std::getenv("VESK_TEST_BINARY_DIR");
  QDir dir(QString::fromUtf8(root && *root ? root : "."));
  const QString sub = QStringLiteral("test-artefacts/") + QString::fromStdString(area);
  dir.mkpath(sub);
  return dir.filePath(sub);
}

// Saves what the widget shows as <name>.png in the area's folder; fails the test when it cannot.
// Returns the file's path.
inline QString saveScreenshot(QWidget *widget, const std::string &area, const std::string &name) {
  const QString file =
      artefactFolder(area) + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
  const bool saved = widget->grab().save(file, "PNG");
  EXPECT_TRUE(saved) << "screenshot " << file.toStdString();
  return file;
}

// The caption of a button as the user reads it: without the mnemonic marks ("&Ja" is "Ja", "&&" is "&").
inline QString plainCaption(const QString &text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
      continue;
    }
    out += text[i];
  }
  return out;
}

// The visible, enabled button of the widget (or its children) whose plain caption is `caption`.
inline QAbstractButton *findButton(QWidget *top, const QString &caption) {
  if (!top) return nullptr;
  for (QAbstractButton *b : top->findChildren<QAbstractButton *>())
    if (b->isVisible() && b->isEnabled() && plainCaption(b->text()) == caption) return b;
  return nullptr;
}

// Answers the next modal dialog: polls the active modal widget every 10 ms on the GUI thread and
// clicks its button `caption`. `before` (optional) runs with the dialog just before the click (a
// screenshot, checks of its texts). `clicked()` tells whether it happened; the poll gives up after
// `timeout`. Keep the object alive until the dialog has ended.
class ModalAnswer {
public:
  using Before = std::function<void(QWidget *dialog)>;
  explicit ModalAnswer(const QString &caption, Before before = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(20))
      : state_(std::make_shared<State>()) {
    state_->caption = caption;
    state_->before = std::move(before);
    state_->deadline = std::chrono::steady_clock::now() + timeout;
    schedule(state_);
  }
  bool clicked() const { return state_->clicked; }
  // The caption of the dialog that was answered (its window title).
  QString dialogTitle() const { return state_->title; }

private:
  struct State {
    QString caption, title;
    Before before;
    std::chrono::steady_clock::time_point deadline;
    bool clicked = false;
  };
  static void schedule(std::shared_ptr<State> s) {
    QTimer::singleShot(10, qApp, [s] {
      QWidget *dialog = QApplication::activeModalWidget();
      if (QAbstractButton *b = findButton(dialog, s->caption)) {
        s->title = dialog->windowTitle();
        if (s->before) s->before(dialog);
        s->clicked = true;
        b->click();
        return;
      }
      if (std::chrono::steady_clock::now() < s->deadline) schedule(s);
    });
  }
  std::shared_ptr<State> state_;
};

// What a child program did: its exit code (-1 when it crashed or did not end in time) and output.
struct ProgramResult {
  int exitCode = -1;
  bool finished = false;
  QString out, err;
};

// Runs the program with this process's environment changed by `changes` (a name with std::nullopt
// is removed: {"DISPLAY", std::nullopt} takes the display away) and waits for it to end. No event
// loop needed.
inline ProgramResult runProgram(const QString &program, const QStringList &args,
                                const std::map<QString, std::optional<QString>> &changes,
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto &[name, value] : changes) {
    if (value)
      environment.insert(name, *value);
    else
      environment.remove(name);
  }
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, args);
  ProgramResult result;
  if (!process.waitForStarted(int(timeout.count()))) {
    result.err = process.errorString();
    return result;
  }
  result.finished = process.waitForFinished(int(timeout.count()));
  if (!result.finished) process.kill(), process.waitForFinished();
  if (result.finished && process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
  result.out = QString::fromUtf8(process.readAllStandardOutput());
  result.err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

// The environment changes that take every display away (the GUI start then refuses).
inline std::map<QString, std::optional<QString>> withoutDisplay() {
  return {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
}

} // namespace vesk::test
