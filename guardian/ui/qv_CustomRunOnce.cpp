/*
 * Keeps a window to one instance per user with a local socket in a private folder. RunGuarded
 * first asks through ActivateUI whether someone listens there; if so, that instance brings its
 * window forward and the new one returns 0. Otherwise ApplicationAddAtom starts listening, and
 * later requests reach answerConnection, which raises the window stored by ApplicationSetProp.
 * FDecision carries the lock from ActivateUI into ApplicationAddAtom, so the two must run in that
 * order.
 */
#include "guardian/ui/qv_CustomRunOnce.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::guardian {

namespace fs = std::filesystem;

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 1500;
// The newline is part of the protocol: both sides wait for canReadLine before they read, so a
// message without it would never be taken up.
const QByteArray kActivate = "activate\n";
const QByteArray kActivated = "activated\n";

void warn(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

TCustom_ApplicationRunOnce::TCustom_ApplicationRunOnce() = default;

TCustom_ApplicationRunOnce::~TCustom_ApplicationRunOnce() {
  ApplicationRemoveProp();
  ApplicationDeleteAtom();
}

bool TCustom_ApplicationRunOnce::IsPrivateFolder(const fs::path &folder) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test. The mask 077
  // covers the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

fs::path TCustom_ApplicationRunOnce::GuardFolder() {
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (IsPrivateFolder(runtime)) return runtime;
  }
  const fs::path own = "/tmp/vesk-ui-" + std::to_string(::geteuid());
  // An existing folder is accepted here, but as other accounts can create names in /tmp too, its
  // owner and mode still have to be checked below.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(own) ? own : fs::path();
}

fs::path TCustom_ApplicationRunOnce::SocketPath() const {
  const fs::path folder = GuardFolder();
  return folder.empty() ? folder : folder / AtomName().toStdString();
}

bool TCustom_ApplicationRunOnce::ActivateUI() {
  const fs::path path = SocketPath();
  if (path.empty()) {
    warn("Kein privater Ordner für die Sperre \"" + AtomName().toStdString() +
         "\": das Fenster läuft ohne Schutz vor einem zweiten Start.");
    return false;
  }
  try {
    FDecision.emplace(path.string() + ".lock");
  } catch (const std::exception &e) {
    warn(e.what()); // the check goes on without the lock
  }
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path.string()));
  // Only a refused connection removes the socket file; after a timeout it stays, since a busy
  // owner may still be behind it.
  if (!socket.waitForConnected(kConnectMs)) {
    // A file that nobody listens on is left over from an instance that ended.
    if (socket.error() == QLocalSocket::ConnectionRefusedError)
      QLocalServer::removeServer(QString::fromStdString(path.string()));
    return false;
  }
  socket.write(kActivate);
  socket.waitForBytesWritten(kAnswerMs);
  // The answer tells that the other window came to the front; a live listener counts as found even
  // when it is too busy to answer in time.
  while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerMs)) {
  }
  socket.disconnectFromServer();
  FDecision.reset();
  return true;
}

bool TCustom_ApplicationRunOnce::ApplicationAddAtom() {
  const fs::path path = SocketPath();
  // A guard that already listens reports true without opening a second server.
  if (path.empty() || FServer) return FServer != nullptr;
  auto *server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  const bool listening = server->listen(QString::fromStdString(path.string()));
  // Let go only after listen, so that the next instance to take the lock finds a listener. It is
  // released on failure too, because RunGuarded then calls ActivateUI again, which takes it anew.
  FDecision.reset();
  if (!listening) {
    warn("Sperre \"" + path.string() + "\": " + server->errorString().toStdString());
    delete server;
    return false;
  }
  connect(server, &QLocalServer::newConnection, this, &TCustom_ApplicationRunOnce::answerConnection);
  FServer = server;
  return true;
}

void TCustom_ApplicationRunOnce::ApplicationDeleteAtom() {
  FDecision.reset();
  if (!FServer) return;
  FServer->close(); // removes the socket file
  delete FServer;
  FServer = nullptr;
}

void TCustom_ApplicationRunOnce::ApplicationSetProp(QWidget *window) {
  FWindow = window;
}

void TCustom_ApplicationRunOnce::ApplicationRemoveProp() {
  FWindow = nullptr;
}

void TCustom_ApplicationRunOnce::answerConnection() {
  while (QLocalSocket *socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A partial line stays buffered until a later readyRead completes it.
      if (!socket->canReadLine()) return;
      if (socket->readLine() != kActivate) {
        socket->disconnectFromServer(); // nothing else is spoken here
        return;
      }
      activateWindow();
      socket->write(kActivated);
      socket->flush();
    });
  }
}

void TCustom_ApplicationRunOnce::activateWindow() {
  if (!FWindow) return;
  if (FWindow->isMinimized()) FWindow->showNormal();
  FWindow->raise();
  FWindow->activateWindow();
  ++FActivations;
  emit Activated();
}

int RunGuarded(TCustom_ApplicationRunOnce &guard, const std::function<std::unique_ptr<QWidget>()> &makeWindow,
               const std::function<int(QWidget &window)> &runWindow) {
  if (guard.ActivateUI()) return 0;
  // Two instances that found no one at the same moment: the one that could not listen asks again.
  if (!guard.ApplicationAddAtom() && !guard.SocketPath().empty() && guard.ActivateUI()) return 0;
  // Declared before window and so destroyed after it: the name stays held until the window is
  // gone, also when makeWindow or runWindow throws.
  struct Release {
    TCustom_ApplicationRunOnce &guard;
    ~Release() {
      guard.ApplicationRemoveProp();
      guard.ApplicationDeleteAtom();
    }
  } release{guard};
  const std::unique_ptr<QWidget> window = makeWindow();
  guard.ApplicationSetProp(window.get());
  return runWindow(*window);
}

} // namespace vesk::guardian
