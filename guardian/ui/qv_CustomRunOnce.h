#pragma once
// TCustom_ApplicationRunOnce: the guard that keeps one window of a kind per user. A subclass names
// the kind (AtomName); the guard is a local socket of that name in a folder only this account can
// enter (GuardFolder), so another account can neither hold the name nor be activated through it.
//
// The run of a guarded window (RunGuarded, below):
//   ActivateUI         another instance listens: it is told "activate" (it restores its minimised
//                      window, raises and activates it and answers), and the result is true. A socket
//                      file that nobody answers is left over from an instance that ended: it is
//                      removed and the result is false.
//   ApplicationAddAtom this instance listens under the name (false when it cannot).
//   ApplicationSetProp the window that an activation brings to the front.
//   ApplicationRemoveProp, ApplicationDeleteAtom  undo both; the destructor does it too.
// From ActivateUI to ApplicationAddAtom the guard holds a lock file beside the socket, so two
// instances that start together cannot both decide that they are the first.
//
// Ownership: the guard owns its server; it does not own the window. Threads: GUI thread; requires a
// QCoreApplication. Raises nothing: a guard that cannot be held leaves the window unguarded and says
// so on stderr.

#include "platform/FileLock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

namespace vesk::guardian {

class TCustom_ApplicationRunOnce : public QObject {
  Q_OBJECT
public:
  TCustom_ApplicationRunOnce();
  ~TCustom_ApplicationRunOnce() override;
  TCustom_ApplicationRunOnce(const TCustom_ApplicationRunOnce &) = delete;
  TCustom_ApplicationRunOnce &operator=(const TCustom_ApplicationRunOnce &) = delete;

  // The name of the guard's socket.
  virtual QString AtomName() const = 0;

  // The socket's path; empty when there is no private folder for it.
  std::filesystem::path SocketPath() const;

  bool ActivateUI();
  bool ApplicationAddAtom();
  void ApplicationDeleteAtom();
  void ApplicationSetProp(QWidget *window);
  void ApplicationRemoveProp();

  // How often another instance activated this one's window.
  int Activations() const { return FActivations; }

  // The folder of the guards' sockets: $XDG_RUNTIME_DIR when it is private, else /tmp/vesk-ui-<uid>
  // (made 0700 when missing) when that is private; empty when neither is.
  static std::filesystem::path GuardFolder();
  // A folder (not a link to one) of this account that no one else may enter or list.
  static bool IsPrivateFolder(const std::filesystem::path &folder);

signals:
  void Activated();

private:
  void answerConnection();
  void activateWindow();

  QLocalServer *FServer = nullptr; // owned as a child
  QPointer<QWidget> FWindow;
  std::optional<platform::FileLock> FDecision;
  int FActivations = 0;
};

// Algorithms of a guarded window: when another instance answers, 0 at once; otherwise the window
// made by makeWindow runs (its result, usually QApplication::exec() through runWindow) with the
// guard held, and the guard is released afterwards, also when an exception ends it.
int RunGuarded(TCustom_ApplicationRunOnce &guard, const std::function<std::unique_ptr<QWidget>()> &makeWindow,
               const std::function<int(QWidget &window)> &runWindow);

} // namespace vesk::guardian
