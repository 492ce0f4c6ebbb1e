/*
 * Runs a listening socket and one thread per connection it lets in. Listen opens the socket, fixes
 * the connection limit and starts acceptLoop, which calls acceptOne until stopping_ is set. A
 * connection let in gets a Worker in workers_ and a thread in serve, which raises the events and
 * closes the connection at the end. mutex_ guards the list and the connection pointers in it.
 * Finished threads are joined by the accepting thread when a later connection arrives, or by Stop.
 */
#include "platform/TcpServer.h"

#include "platform/TcpImpl.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace vesk::platform {

struct TTcpServer::Impl {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  asio::ip::tcp::acceptor acceptor{*io};
};

TTcpServer::TTcpServer() = default;
TTcpServer::~TTcpServer() {
  Stop();
}

void TTcpServer::Listen(const std::string &address, uint16_t port) {
  asio::error_code ec;
  auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) throw ETcpError(ETcpError::Reason::Socket, "Not a valid IPv4 address: " + address);
  impl_ = std::make_unique<Impl>();
  asio::ip::tcp::endpoint endpoint(ip, port);
  // A step runs only if the ones before it succeeded, so ec keeps the first failure. Dropping
  // impl_ then makes a later Stop return at once.
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_.reset();
    throw ETcpError(ETcpError::Reason::Socket,
                    "Socket Error: " + address + ":" + std::to_string(port) + ": " + ec.message());
  }
  port_ = impl_->acceptor.local_endpoint().port();
  connectionLimit_ = MaxConnections;
  // Connections never take the descriptors that the work they ask for needs (files, database
  // connections): half of what the process may open beyond a reserve, at most.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    // With 100 descriptors and a reserve of 16, spare is 42. At 18 or fewer it is 1, which also
    // keeps the unsigned subtraction from wrapping.
    const rlim_t spare =
        files.rlim_cur > DescriptorReserve + 2 ? (files.rlim_cur - DescriptorReserve) / 2 : 1;
    connectionLimit_ = std::min<size_t>(connectionLimit_, static_cast<size_t>(spare));
  }
  stopping_ = false;
  active_ = true;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// Returns 0 when the limit cannot be read and SIZE_MAX when there is none; if raising fails, the
// unchanged soft limit.
size_t TTcpServer::RaiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(files.rlim_cur);
}

void TTcpServer::acceptLoop() {
  while (!stopping_) {
    bool accepted = false;
    try {
      accepted = acceptOne();
    } catch (const std::exception &e) {
      if (!stopping_) reportBurst(e.what());
    } catch (...) {
      if (!stopping_) reportBurst("unknown failure");
    }
    // Out of descriptors the pending connection stays queued and accept fails at once again: a
    // moment's pause keeps this thread from spinning until descriptors are free.
    if (!accepted && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TTcpServer::reportBurst(const std::string &reason) {
  // Only the accepting thread touches failing_, so it needs no lock; acceptOne clears it once a
  // connection has its thread.
  if (failing_) return;
  failing_ = true;
  if (OnAcceptError) OnAcceptError(reason);
}

bool TTcpServer::acceptOne() {
  auto impl = std::make_unique<TTcpConnection::Impl>(impl_->io);
  asio::error_code ec;
  impl_->acceptor.accept(impl->socket, ec);
  // Stop wakes a blocked accept by shutting the acceptor down; the error this causes is not one to
  // report.
  if (stopping_) return true;
  if (ec) {
    // strerror, not the error category: nothing here may need a descriptor of its own.
    reportBurst(std::string("accept: ") + std::strerror(ec.value()));
    return false;
  }
  auto connection = std::make_unique<TTcpConnection>(std::move(impl));
  std::lock_guard lock(mutex_);
  reapFinished();
  const std::string peer = connection->PeerIP();
  size_t open = 0, fromPeer = 0;
  for (const auto &w : workers_) {
    if (w.done) continue;
    ++open;
    fromPeer += w.peer == peer ? 1 : 0;
  }
  // A limit of 256 lets one address hold 128. A refusal returns true because accepting itself
  // worked, so acceptLoop does not pause.
  if (open >= connectionLimit_ || fromPeer >= PeerConnectionLimit()) {
    reportBurst(open >= connectionLimit_
                    ? "more than " + std::to_string(connectionLimit_) + " connections"
                    : "more than " + std::to_string(PeerConnectionLimit()) + " connections from " + peer);
    connection->Close();
    return true;
  }
  if (KeepAliveIdleSeconds > 0)
    connection->SetKeepAlive(KeepAliveIdleSeconds, KeepAliveIntervalSeconds, KeepAliveProbeCount);
  connection->SetWriteTimeout(WriteTimeout);
  // A list element keeps its address while others come and go, and also when Stop splices it out,
  // so the thread's reference to worker stays valid.
  Worker &worker = workers_.emplace_back();
  worker.connection = connection.get();
  worker.peer = peer;
  try {
    worker.thread = std::thread(
        [this, &worker, c = connection.get()] { serve(worker, std::unique_ptr<TTcpConnection>(c)); });
  } catch (...) {
    workers_.pop_back();
    throw; // the connection closes with its owner here
  }
  connection.release(); // the thread owns it now
  failing_ = false;
  return true;
}

void TTcpServer::serve(Worker &worker, std::unique_ptr<TTcpConnection> connection) {
  try {
    if (OnConnect) OnConnect(*connection);
    while (!stopping_ && connection->IsOpen() && OnExecute)
      OnExecute(*connection);
  } catch (const ETcpError &e) {
    if (e.reason() != ETcpError::Reason::ClosedGracefully && OnException && !stopping_)
      OnException(*connection, e);
  } catch (const std::exception &e) {
    if (OnException) OnException(*connection, e);
  } catch (...) {
  }
  try {
    if (OnDisconnect) OnDisconnect(*connection);
  } catch (...) {
  }
  {
    // Stop calls Abort through worker.connection under this lock, so the pointer has to be cleared
    // before the connection is destroyed.
    std::lock_guard lock(mutex_);
    connection->Close();
    worker.connection = nullptr;
  }
  connection.reset();
  // Set last: from here on reapFinished may join this thread and erase worker.
  worker.done = true;
}

void TTcpServer::reapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TTcpServer::ConnectionCount() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto &w : workers_)
    n += w.done ? 0 : 1;
  return n;
}

void TTcpServer::Stop() {
  if (!impl_) return;
  stopping_ = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Once the accepting thread has ended no new worker can appear, so the list taken below is
  // complete.
  if (acceptor_.joinable()) acceptor_.join();
  asio::error_code ec;
  impl_->acceptor.close(ec);
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    for (auto &w : workers_)
      if (w.connection) w.connection->Abort();
    workers.splice(workers.end(), workers_);
  }
  // Joined without mutex_, because an ending thread still takes it in serve; holding it here would
  // deadlock.
  for (auto &w : workers)
    w.thread.join();
  impl_.reset();
  active_ = false;
}

} // namespace vesk::platform
