/*
 * Passes one producer's bytes to several readers through a ring. written_ and the reader positions
 * count bytes from the start of the stream and never wrap to the ring size; only the remainder
 * gives the place in the ring. One mutex guards all state, and one condition variable wakes both
 * sides, hence notify_all after each change.
 */
#include "platform/StreamFanOut.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vesk::platform {

TStreamFanOut::TStreamFanOut(size_t readers, size_t capacity)
    : ring_(std::max<size_t>(capacity, 1)), positions_(std::max<size_t>(readers, 1), 0),
      active_(positions_.size(), true) {}

uint64_t TStreamFanOut::slowest() const {
  uint64_t lowest = std::numeric_limits<uint64_t>::max();
  for (size_t i = 0; i < positions_.size(); ++i)
    if (active_[i]) lowest = std::min(lowest, positions_[i]);
  // With no active reader left nothing counts as unread, so the writer runs on without waiting.
  return lowest == std::numeric_limits<uint64_t>::max() ? written_ : lowest;
}

void TStreamFanOut::throwIfStopped() const {
  if (stopped_) throw EStreamStopped(why_);
}

void TStreamFanOut::Write(const void *data, size_t count) {
  const char *from = static_cast<const char *>(data);
  std::unique_lock lock(lock_);
  while (count > 0) {
    changed_.wait(lock, [&] { return stopped_ || written_ - slowest() < ring_.size(); });
    throwIfStopped();
    const size_t room = ring_.size() - static_cast<size_t>(written_ - slowest());
    const size_t at = static_cast<size_t>(written_ % ring_.size());
    // Stops at the end of the ring, and the loop continues at its start. With capacity 8, written_
    // 10 and the slowest reader at 5, room is 3 and at is 2.
    const size_t n = std::min({count, room, ring_.size() - at});
    std::memcpy(ring_.data() + at, from, n);
    written_ += n;
    from += n;
    count -= n;
    changed_.notify_all();
  }
}

void TStreamFanOut::Close() {
  std::lock_guard lock(lock_);
  closed_ = true;
  changed_.notify_all();
}

void TStreamFanOut::Stop(const std::string &why) {
  std::lock_guard lock(lock_);
  if (!stopped_) why_ = why;
  stopped_ = true;
  changed_.notify_all();
}

size_t TStreamFanOut::Read(size_t reader, void *data, size_t count) {
  std::unique_lock lock(lock_);
  uint64_t &pos = positions_.at(reader);
  changed_.wait(lock, [&] { return stopped_ || closed_ || pos < written_; });
  // Stop wins over unread data, while after Close the rest is still delivered.
  throwIfStopped();
  if (pos == written_ || count == 0) return 0;
  const size_t at = static_cast<size_t>(pos % ring_.size());
  const size_t n = std::min({count, static_cast<size_t>(written_ - pos), ring_.size() - at});
  std::memcpy(data, ring_.data() + at, n);
  pos += n;
  changed_.notify_all();
  return n;
}

void TStreamFanOut::Leave(size_t reader) {
  std::lock_guard lock(lock_);
  // May raise the lowest position, so a waiting writer has to check again.
  active_.at(reader) = false;
  changed_.notify_all();
}

bool TStreamFanOut::Stopped() const {
  std::lock_guard lock(lock_);
  return stopped_;
}

uint64_t TStreamFanOut::Written() const {
  std::lock_guard lock(lock_);
  return written_;
}

} // namespace vesk::platform
