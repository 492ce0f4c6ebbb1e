#pragma once
// The byte channel under the maintenance protocol: a blocking, ordered, reliable connection to one
// peer (a TCP socket in the service, an in-memory buffer in tests and fuzzing). The wire primitives
// read and write nothing but this interface, so any variant can stand in for a socket.
//
// One handler belongs to one thread at a time; only Abort may be called from another thread.
// Every operation raises ETcpError when the connection closes or fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {

// The connection layer's error. Reason tells a graceful close by the peer from a socket failure and
// from protocol-level refusals (data too large, a source that runs dry, a half-moved transfer).
class ETcpError : public std::runtime_error {
public:
  enum class Reason { ClosedGracefully, Socket, TooLarge, NoSourceData, TransferBroken };
  ETcpError(Reason reason, const std::string &message) : std::runtime_error(message), reason_(reason) {}
  Reason reason() const { return reason_; }

private:
  Reason reason_;
};

class TIOHandler {
public:
  virtual ~TIOHandler() = default;
  TIOHandler() = default;
  TIOHandler(const TIOHandler &) = delete;
  TIOHandler &operator=(const TIOHandler &) = delete;

  // Blocks until exactly count bytes have arrived.
  virtual void ReadBytes(void *buffer, size_t count) = 0;
  // Blocks until at least one byte has arrived; returns 1..count bytes.
  virtual size_t ReadSome(void *buffer, size_t count) = 0;
  virtual void WriteBytes(const void *buffer, size_t count) = 0;
  // Bytes that have arrived and wait to be read (no blocking).
  virtual size_t InputBufferSize() const = 0;
  // The peer's address as text ("127.0.0.1"); empty when unknown.
  virtual std::string PeerIP() const = 0;
  // Closes the connection; later operations raise. Safe to call twice.
  virtual void Close() = 0;
  // Wakes a thread blocked in this handler (it then raises); the one call allowed from another thread.
  virtual void Abort() { Close(); }
  // Reads that have not got their bytes by the deadline raise ETcpError; nullopt: no deadline.
  // Handlers that never wait (memory) ignore it.
  virtual void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point>) {}
  // A read that waits this long without a single byte arriving raises ETcpError; 0: no limit.
  // Handlers that never wait ignore it.
  virtual void SetReadIdleTimeout(std::chrono::milliseconds) {}

  // Chunk sizes of stream transfers.
  size_t RecvBufferSize = 128 * 1024;
  size_t SendBufferSize = 128 * 1024;
  // 64-bit stream size prefixes; without it a Stream carries a 4-byte size.
  bool LargeStream = false;
};

// A handler over memory: reads come from a fixed input, writes are collected. Reading past the
// input raises ETcpError(ClosedGracefully), like a peer that sent its bytes and closed.
class TMemoryIOHandler : public TIOHandler {
public:
  explicit TMemoryIOHandler(std::string input = {}, std::string peerIP = "127.0.0.1")
      : input_(std::move(input)), peerIP_(std::move(peerIP)) {}

  void ReadBytes(void *buffer, size_t count) override;
  size_t ReadSome(void *buffer, size_t count) override;
  void WriteBytes(const void *buffer, size_t count) override;
  size_t InputBufferSize() const override { return input_.size() - pos_; }
  std::string PeerIP() const override { return peerIP_; }
  void Close() override { closed_ = true; }

  const std::string &Output() const { return output_; }
  bool Closed() const { return closed_; }
  // Writes beyond this many bytes raise, so that a runaway writer stops (fuzzing).
  size_t MaxOutput = SIZE_MAX;

private:
  void checkOpen() const;
  std::string input_, output_;
  size_t pos_ = 0;
  std::string peerIP_;
  bool closed_ = false;
};

// Another handler with room to put bytes back: lets a reader look at what comes before deciding how
// to read it. Takes the inner handler's buffer sizes; the inner handler must outlive this one.
class TPushbackIOHandler : public TIOHandler {
public:
  explicit TPushbackIOHandler(TIOHandler &inner);
  // The bytes are read again, before anything not yet read.
  void Unread(const void *buffer, size_t count);
  void ReadBytes(void *buffer, size_t count) override;
  size_t ReadSome(void *buffer, size_t count) override;
  void WriteBytes(const void *buffer, size_t count) override { inner_.WriteBytes(buffer, count); }
  size_t InputBufferSize() const override { return pending_.size() - pos_ + inner_.InputBufferSize(); }
  std::string PeerIP() const override { return inner_.PeerIP(); }
  void Close() override { inner_.Close(); }
  void Abort() override { inner_.Abort(); }

private:
  size_t takePending(uint8_t *out, size_t count);
  TIOHandler &inner_;
  std::vector<uint8_t> pending_;
  size_t pos_ = 0;
};

} // namespace vesk::platform
