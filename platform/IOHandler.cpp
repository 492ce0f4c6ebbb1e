/*
 * Implements an in-memory channel and a wrapper that can take bytes back. The memory handler moves
 * a position through its fixed input and appends writes to a separate output. The wrapper serves
 * its pending bytes first and turns to the inner handler only for what they don't cover.
 */
#include "platform/IOHandler.h"

#include <algorithm>
#include <cstring>

namespace vesk::platform {

void TMemoryIOHandler::checkOpen() const {
  if (closed_) throw ETcpError(ETcpError::Reason::Socket, "Verbindung geschlossen");
}

void TMemoryIOHandler::ReadBytes(void *buffer, size_t count) {
  checkOpen();
  if (count > InputBufferSize()) {
    // A short read uses up the rest, so a smaller read afterwards cannot succeed on the leftovers.
    pos_ = input_.size();
    throw ETcpError(ETcpError::Reason::ClosedGracefully, "Connection Closed Gracefully.");
  }
  if (count) std::memcpy(buffer, input_.data() + pos_, count);
  pos_ += count;
}

size_t TMemoryIOHandler::ReadSome(void *buffer, size_t count) {
  checkOpen();
  if (count == 0) return 0;
  if (InputBufferSize() == 0)
    throw ETcpError(ETcpError::Reason::ClosedGracefully, "Connection Closed Gracefully.");
  size_t n = std::min(count, InputBufferSize());
  std::memcpy(buffer, input_.data() + pos_, n);
  pos_ += n;
  return n;
}

void TMemoryIOHandler::WriteBytes(const void *buffer, size_t count) {
  checkOpen();
  // Comparing with the remaining room avoids an overflowing sum, and min keeps the room at 0 if
  // the limit was lowered below what is already written. With limit 10 and 8 bytes written, 3 more
  // raise.
  if (count > MaxOutput - std::min(MaxOutput, output_.size()))
    throw ETcpError(ETcpError::Reason::Socket, "output limit reached");
  output_.append(static_cast<const char *>(buffer), count);
}

TPushbackIOHandler::TPushbackIOHandler(TIOHandler &inner) : inner_(inner) {
  RecvBufferSize = inner.RecvBufferSize;
  SendBufferSize = inner.SendBufferSize;
  LargeStream = true;
}

void TPushbackIOHandler::Unread(const void *buffer, size_t count) {
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // Inserting at the read position puts these bytes ahead of older pending ones: "AB" put back
  // before "CD" reads as "ABCD".
  pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes, bytes + count);
}

void TPushbackIOHandler::ReadBytes(void *buffer, size_t count) {
  auto *out = static_cast<uint8_t *>(buffer);
  const size_t n = takePending(out, count);
  if (n < count) inner_.ReadBytes(out + n, count - n);
}

size_t TPushbackIOHandler::ReadSome(void *buffer, size_t count) {
  if (count == 0) return 0;
  const size_t n = takePending(static_cast<uint8_t *>(buffer), count);
  // Pending bytes are returned alone, since topping them up from the inner handler could block.
  return n > 0 ? n : inner_.ReadSome(buffer, count);
}

size_t TPushbackIOHandler::takePending(uint8_t *out, size_t count) {
  const size_t n = std::min(count, pending_.size() - pos_);
  if (n == 0) return 0;
  std::memcpy(out, pending_.data() + pos_, n);
  pos_ += n;
  if (pos_ == pending_.size()) {
    pending_.clear();
    pos_ = 0;
  }
  return n;
}

} // namespace vesk::platform
