#include "base/ui/QtMainDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <deque>
#include <mutex>
#include <stdexcept>

namespace vesk::base {

namespace {

using platform::TDispatcher;

// The tasks between the hook's Post and their queued call. Dropping them on close destroys them
// unrun, which wakes their senders with EDispatcherClosed (see platform/Dispatcher.h); so nothing
// depends on what Qt does with posted events it never delivers.
class QtBridge : public std::enable_shared_from_this<QtBridge> {
public:
  explicit QtBridge(QCoreApplication *app) : app_(app) {}

  void Post(TDispatcher::TTask task) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock(); // the task dies here, outside the lock
      return;
    }
    tasks_.push_back(std::move(task));
    // Under the lock: Close (also under it) cannot end the application between the check and here.
    QMetaObject::invokeMethod(
        app_,
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->RunOne();
        },
        Qt::QueuedConnection);
  }

  void Close() {
    std::deque<TDispatcher::TTask> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }

private:
  void RunOne() {
    TDispatcher::TTask task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(); // an exception goes on to the application's notify (the GUI start's error box)
  }

  QCoreApplication *app_;
  std::mutex mutex_;
  std::deque<TDispatcher::TTask> tasks_;
  bool closed_ = false;
};

struct Installed {
  std::shared_ptr<TDispatcher> dispatcher;
  std::shared_ptr<QtBridge> bridge;
  QMetaObject::Connection quitConnection;
};
Installed gInstalled; // GUI thread only

void closeInstalled() {
  if (!gInstalled.dispatcher) return;
  QObject::disconnect(gInstalled.quitConnection);
  gInstalled.dispatcher->Close();
  gInstalled.bridge->Close();
}

} // namespace

std::shared_ptr<TDispatcher> InstallQtMainDispatcher() {
  QCoreApplication *app = QCoreApplication::instance();
  if (!app) throw std::logic_error("InstallQtMainDispatcher: no application object");
  if (QThread::currentThread() != app->thread())
    throw std::logic_error("InstallQtMainDispatcher: not on the application's thread");
  UninstallQtMainDispatcher();
  auto bridge = std::make_shared<QtBridge>(app);
  // The bridge lives as long as the dispatcher's hook holds it, so a late Post finds it closed.
  TDispatcher::THook hook{[bridge](TDispatcher::TTask task) { bridge->Post(std::move(task)); },
                          [] { QCoreApplication::processEvents(); }};
  auto dispatcher = std::make_shared<TDispatcher>(std::move(hook));
  gInstalled = {dispatcher, bridge, {}};
  gInstalled.quitConnection =
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { closeInstalled(); });
  TDispatcher::SetMain(dispatcher);
  return dispatcher;
}

void UninstallQtMainDispatcher() {
  if (!gInstalled.dispatcher) return;
  closeInstalled();
  if (TDispatcher::Main() == gInstalled.dispatcher) TDispatcher::SetMain(nullptr);
  gInstalled = {};
}

} // namespace vesk::base
