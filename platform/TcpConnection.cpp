/*
 * Carries bytes over one TCP socket: connects, reads through a buffer, writes directly and turns
 * socket failures into ETcpError. ReadBytes and ReadSome use up the bytes between begin_ and end_
 * first and call receive once none are left; receive applies the read deadline and the idle limit.
 * Both directions pair non-blocking calls with poll, so that a wait can end on time or be cut
 * short by Abort from another thread. Close and Abort share the mutex closing and the flag open_.
 */
#include "platform/TcpConnection.h"

#include "platform/TcpImpl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>

namespace vesk::platform {

namespace {
constexpr size_t kReadBufferSize = 64 * 1024;

// A reset or a broken pipe counts as a graceful close, like the plain end of data, so
// TTcpServer::serve ends such a connection without calling OnException.
[[noreturn]] void raiseFor(const asio::error_code &ec) {
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
    throw ETcpError(ETcpError::Reason::ClosedGracefully, "Connection Closed Gracefully.");
  throw ETcpError(ETcpError::Reason::Socket, "Socket Error: " + ec.message());
}
} // namespace

// Expects a connected socket. The peer's address is read once, so PeerIP still answers after
// Close; if reading it fails, the address stays empty and the port 0, and nothing is raised.
TTcpConnection::TTcpConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), buf_(kReadBufferSize) {
  asio::error_code ec;
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  auto remote = impl_->socket.remote_endpoint(ec);
  if (!ec) {
    peerIP_ = remote.address().to_string();
    peerPort_ = remote.port();
  }
}

TTcpConnection::~TTcpConnection() {
  Close();
}

std::unique_ptr<TTcpConnection> TTcpConnection::Connect(const std::string &host, uint16_t port) {
  auto impl = std::make_unique<Impl>();
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(*impl->io);
  auto endpoints = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port), ec);
  if (ec) throw ETcpError(ETcpError::Reason::Socket, "Socket Error: " + host + ": " + ec.message());
  asio::connect(impl->socket, endpoints, ec);
  if (ec) throw ETcpError(ETcpError::Reason::Socket, "Socket Error: " + ec.message());
  return std::make_unique<TTcpConnection>(std::move(impl));
}

std::unique_ptr<TTcpConnection> TTcpConnection::Connect(const std::string &host, uint16_t port,
                                                        std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return Connect(host, port);
  auto impl = std::make_unique<Impl>();
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(*impl->io);
  // Resolving blocks and comes before the clock starts; the limit covers the connection attempts
  // below, all endpoints together.
  auto endpoints = resolver.resolve(asio::ip::tcp::v4(), host, std::to_string(port), ec);
  if (ec) throw ETcpError(ETcpError::Reason::Socket, "Socket Error: " + host + ": " + ec.message());
  // would_block means that the handler has not run yet; the handler replaces it with the outcome,
  // which is zero on success.
  asio::error_code result = asio::error::would_block;
  asio::async_connect(impl->socket, endpoints,
                      [&](const asio::error_code &e, const asio::ip::tcp::endpoint &) { result = e; });
  impl->io->run_for(timeout);
  if (result == asio::error::would_block) {
    impl->socket.close(ec);
    impl->io->run(); // lets the cancelled attempt finish before the objects go
    throw ETcpError(ETcpError::Reason::Socket, "Socket Error: Connect timed out.");
  }
  impl->io->restart();
  if (result) throw ETcpError(ETcpError::Reason::Socket, "Socket Error: " + result.message());
  return std::make_unique<TTcpConnection>(std::move(impl));
}

void TTcpConnection::SetKeepAlive(int idleSeconds, int intervalSeconds, int probeCount) {
  const int fd = impl_->socket.native_handle();
  const int on = 1;
  // The chain stops at the first call that fails, so errno still belongs to that call when the
  // message is built.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probeCount, sizeof probeCount) != 0)
    throw ETcpError(ETcpError::Reason::Socket, std::string("Socket Error: ") + std::strerror(errno));
}

int TTcpConnection::fd() const {
  return impl_->socket.native_handle();
}

// Returns the size of one recv, 1 to count. count must not be 0: recv would return 0, which is
// taken for the end of data. ReadSome and ReadBytes keep that case out.
size_t TTcpConnection::receive(void *buffer, size_t count) {
  if (!open_) throw ETcpError(ETcpError::Reason::Socket, "Not Connected");
  // The idle limit starts anew with each call, so in ReadBytes an arriving chunk renews it;
  // readDeadline_ is a fixed moment that spans calls.
  const auto idleEnd = readIdleTimeout_.count() > 0
                           ? std::optional(std::chrono::steady_clock::now() + readIdleTimeout_)
                           : std::nullopt;
  for (;;) {
    int wait = -1;
    const auto now = std::chrono::steady_clock::now();
    // poll gets the shorter limit: with 300 ms to the deadline and 500 ms of idle time it waits
    // 300. With neither set, wait stays -1, which means without end.
    for (const auto &[end, text] : {std::pair{readDeadline_, "Read timed out."},
                                    std::pair{idleEnd, "Read timed out: the peer sends nothing."}}) {
      if (!end) continue;
      // Rounding up makes 0.4 ms left a wait of 1 ms; rounded down to 0 it would raise too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - now);
      if (left.count() <= 0) throw ETcpError(ETcpError::Reason::Socket, text);
      const int limit = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
      wait = wait < 0 ? limit : std::min(wait, limit);
    }
    pollfd p{fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) raiseFor(asio::error_code(errno, asio::system_category()));
    if (ready == 0) continue; // the checks above decide
    // poll may report data that recv then does not find; MSG_DONTWAIT turns that into another
    // round instead of a block beyond the limits.
    const ssize_t n = ::recv(fd(), buffer, count, MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) raiseFor(asio::error::eof);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    raiseFor(asio::error_code(errno, asio::system_category()));
  }
}

void TTcpConnection::ReadBytes(void *buffer, size_t count) {
  auto *out = static_cast<uint8_t *>(buffer);
  // With 100000 bytes wanted and nothing buffered, recv writes straight to out; if it brings
  // 40000, the other 60000 are below the buffer's 65536 and go through it.
  while (count > 0) {
    if (begin_ == end_) {
      // Large reads skip the buffer; small ones refill it to save system calls.
      if (count >= buf_.size()) {
        size_t n = receive(out, count);
        out += n;
        count -= n;
        continue;
      }
      begin_ = 0;
      end_ = receive(buf_.data(), buf_.size());
    }
    size_t n = std::min(count, end_ - begin_);
    std::memcpy(out, buf_.data() + begin_, n);
    begin_ += n;
    out += n;
    count -= n;
  }
}

size_t TTcpConnection::ReadSome(void *buffer, size_t count) {
  if (count == 0) return 0;
  if (begin_ == end_) return receive(buffer, count);
  size_t n = std::min(count, end_ - begin_);
  std::memcpy(buffer, buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

void TTcpConnection::WriteBytes(const void *buffer, size_t count) {
  if (!open_) throw ETcpError(ETcpError::Reason::Socket, "Not Connected");
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  while (count > 0) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd(), bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      raiseFor(asio::error_code(errno, asio::system_category()));
    // The peer's window is full: wait until it takes bytes again, at most the write time-out.
    pollfd p{fd(), POLLOUT, 0};
    // The limit holds for each wait, not for the whole write: after the peer has taken some bytes,
    // the next wait gets the full time again.
    const int wait = writeTimeout_.count() > 0
                         ? static_cast<int>(std::min<int64_t>(writeTimeout_.count(), INT32_MAX))
                         : -1;
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) raiseFor(asio::error_code(errno, asio::system_category()));
    if (ready == 0) {
      // Part of a value may be out: the connection is out of step for good.
      Abort();
      throw ETcpError(ETcpError::Reason::Socket, "Write timed out: the peer takes no data.");
    }
  }
}

void TTcpConnection::ShutdownWrite() {
  asio::error_code ec;
  impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

void TTcpConnection::Abort() {
  // shutdown(2) on the descriptor is safe while another thread blocks in it; it wakes that thread.
  std::lock_guard lock(impl_->closing);
  if (open_) ::shutdown(impl_->socket.native_handle(), SHUT_RDWR);
}

void TTcpConnection::Close() {
  // Without the lock, Abort could see open_ true and then shut down a descriptor number that was
  // just closed here and given to another socket.
  std::lock_guard lock(impl_->closing);
  if (!open_.exchange(false)) return;
  asio::error_code ec;
  impl_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  impl_->socket.close(ec);
}

} // namespace vesk::platform
