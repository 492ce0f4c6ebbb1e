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
  if (count > MaxOutput - std::min(MaxOutput, output_.size()))
    throw ETcpError(ETcpError::Reason::Socket, "output limit reached");
  output_.append(static_cast<const char *>(buffer), count);
}

} // namespace vesk::platform
