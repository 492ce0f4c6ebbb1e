#pragma once
// A TCP server of blocking IPv4 sockets: one accepting thread, and one thread per connection that
// runs OnExecute over and over while the connection is open (the way one connection may carry
// several requests). An exception that leaves OnExecute ends that connection only; the server and
// the other connections go on.
//
// Listen and Stop are called by the owner's thread; OnExecute runs on the connection threads.
// Stop (also run by the destructor) stops accepting, aborts the open connections and joins every
// thread it started.

#include "platform/TcpConnection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::platform {

class TTcpServer {
public:
  using TExecuteEvent = std::function<void(TTcpConnection &)>;
  using TConnectionEvent = std::function<void(TTcpConnection &)>;
  using TExceptionEvent = std::function<void(TTcpConnection &, const std::exception &)>;

  TTcpServer();
  ~TTcpServer();
  TTcpServer(const TTcpServer &) = delete;
  TTcpServer &operator=(const TTcpServer &) = delete;

  // Set before Listen.
  TExecuteEvent OnExecute;
  TConnectionEvent OnConnect;    // on the connection's thread, before the first OnExecute
  TConnectionEvent OnDisconnect; // on the connection's thread, after the last
  TExceptionEvent OnException;   // an exception that ended a connection (closing by the peer excluded)

  // Binds address:port (port 0 picks a free one) and starts accepting. Raises ETcpError(Socket).
  // Requires: not listening.
  void Listen(const std::string &address, uint16_t port);
  uint16_t Port() const { return port_; }
  bool Active() const { return active_.load(); }
  void Stop();
  // Connection threads that are still running.
  size_t ConnectionCount();

private:
  struct Worker {
    std::thread thread;
    TTcpConnection *connection = nullptr; // valid while running, guarded by mutex_
    std::atomic<bool> done{false};
  };
  struct Impl; // the asio acceptor
  void acceptLoop();
  void serve(Worker &worker, std::unique_ptr<TTcpConnection> connection);
  void reapFinished(); // requires mutex_

  std::unique_ptr<Impl> impl_;
  std::atomic<bool> active_{false};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Worker> workers_;
};

} // namespace vesk::platform
