#pragma once
// A blocking IPv4 TCP connection: the socket-backed TIOHandler of the maintenance protocol, used on
// both sides (the server's connection threads and clients that connect out). Incoming bytes go
// through a read buffer, so small values cost no system call each; writes go out at once with
// Nagle's delay switched off (the protocol alternates small writes and reads).
//
// Time limits: a read deadline (SetReadDeadline) makes a read that has not got its bytes by then
// raise; a read idle time-out (SetReadIdleTimeout) makes a read raise that waits that long without a
// byte; a write time-out (SetWriteTimeout) makes a write raise when the peer takes no byte of it
// for that long (a peer that stopped reading), so no thread waits on a silent peer for ever.
//
// Owned by one thread; Abort may be called from any thread. Raises ETcpError.

#include "platform/IOHandler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

class TTcpConnection : public TIOHandler {
public:
  struct Impl; // the asio socket
  explicit TTcpConnection(std::unique_ptr<Impl> impl);
  ~TTcpConnection() override;

  // Connects to host:port (IPv4 only; names are resolved). Raises ETcpError(Socket).
  static std::unique_ptr<TTcpConnection> Connect(const std::string &host, uint16_t port);
  // The same with a limit for the connection attempt; 0 leaves the limit to the network stack.
  static std::unique_ptr<TTcpConnection> Connect(const std::string &host, uint16_t port,
                                                 std::chrono::milliseconds timeout);
  // TCP keepalive: after idleSeconds without traffic the system probes the peer every
  // intervalSeconds; after probeCount unanswered probes the connection fails (a blocked read
  // raises). A peer that answers the probes is never cut off, however long it stays silent.
  void SetKeepAlive(int idleSeconds, int intervalSeconds, int probeCount);

  // Raises ETcpError(Socket, "Read timed out.") from a read that waits beyond the deadline; no
  // deadline (the default) waits as long as the connection lives.
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    readDeadline_ = deadline;
  }
  // Raises ETcpError(Socket, "Read timed out: the peer sends nothing.") from a read that gets no
  // byte for that long; 0 (the default): no limit.
  void SetReadIdleTimeout(std::chrono::milliseconds timeout) override { readIdleTimeout_ = timeout; }
  // 0 (the default): no limit.
  void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }

  void ReadBytes(void *buffer, size_t count) override;
  size_t ReadSome(void *buffer, size_t count) override;
  void WriteBytes(const void *buffer, size_t count) override;
  size_t InputBufferSize() const override { return end_ - begin_; }
  std::string PeerIP() const override { return peerIP_; }
  uint16_t PeerPort() const { return peerPort_; }
  void Close() override;
  void Abort() override;
  // Ends the sending direction only (the peer then reads the end of data).
  void ShutdownWrite();
  bool IsOpen() const { return open_.load(); }

private:
  size_t receive(void *buffer, size_t count); // one recv; raises on close, error or deadline
  int fd() const;
  std::unique_ptr<Impl> impl_;
  std::optional<std::chrono::steady_clock::time_point> readDeadline_;
  std::chrono::milliseconds writeTimeout_{0};
  std::chrono::milliseconds readIdleTimeout_{0};
  std::atomic<bool> open_{true};
  std::string peerIP_;
  uint16_t peerPort_ = 0;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
};

} // namespace vesk::platform
