#pragma once
// A TCP server of blocking IPv4 sockets: one accepting thread, and one thread per connection that
// runs OnExecute over and over while the connection is open (the way one connection may carry
// several requests). An exception that leaves OnExecute ends that connection only; the server and
// the other connections go on.
//
// Running out of something never ends the server: when a connection cannot be accepted or started
// (no descriptor left, no thread), OnAcceptError gets the reason once per burst of such failures,
// and accepting goes on. Beyond MaxConnections open connections a new one is closed at once, and so
// is one from a peer address that already holds half of them: one peer can never lock the others
// out. The connections share the server's event loop, so each costs one descriptor (its socket).
//
// Listen and Stop are called by the owner's thread; OnExecute runs on the connection threads.
// Stop (also run by the destructor) stops accepting, aborts the open connections and joins every
// thread it started.

#include "platform/TcpConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
  // On the accepting thread: the first failure to accept or start a connection after a success, and
  // the first refusal beyond MaxConnections after a connection was let in.
  std::function<void(const std::string &reason)> OnAcceptError;

  // Limits, set before Listen. Open connections at most; the one beyond is closed at once. Listen
  // lowers it to half the descriptors the process may open beyond DescriptorReserve, so that the
  // connections never starve the work they ask for.
  size_t MaxConnections = 256;
  static constexpr size_t DescriptorReserve = 16;
  // The limit in force since Listen, and the part of it that one peer address may hold (half).
  size_t ConnectionLimit() const { return connectionLimit_; }
  size_t PeerConnectionLimit() const { return std::max<size_t>(1, connectionLimit_ / 2); }
  // Raises the process's soft descriptor limit to its hard limit (a program that serves many
  // connections calls it at start, before Listen). The soft limit in force afterwards.
  static size_t RaiseDescriptorLimit();
  // TCP keepalive of accepted sockets (see TTcpConnection::SetKeepAlive); idle 0: none.
  int KeepAliveIdleSeconds = 0, KeepAliveIntervalSeconds = 0, KeepAliveProbeCount = 0;
  // Write time-out of accepted connections (TTcpConnection::SetWriteTimeout); 0: none.
  std::chrono::milliseconds WriteTimeout{0};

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
    std::string peer;                     // the peer's address
    std::atomic<bool> done{false};
  };
  struct Impl; // the asio acceptor
  void acceptLoop();
  bool acceptOne(); // false when accepting failed (the reason went to the burst report)
  void reportBurst(const std::string &reason);
  bool failing_ = false; // the accepting thread's burst state
  size_t connectionLimit_ = 256;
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
