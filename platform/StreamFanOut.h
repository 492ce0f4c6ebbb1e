#pragma once
// One byte stream handed to several readers at once through one bounded buffer: a producer writes,
// every reader gets every byte in order. The buffer holds at most its capacity; the writer waits
// while the slowest active reader has not taken what it would overwrite, so memory stays flat and
// the slowest reader sets the pace.
//
// Ending: Close marks the stream complete (readers get 0 once they have read everything). Stop(why)
// ends it as failed from any side: the writer's next Write and every reader's next Read raise
// EStreamStopped with that text, and nobody waits any more. A reader that gives up without failing
// the stream calls Leave; it no longer holds the writer back.
//
// Threads: one producer thread and one thread per reader; every method may be called from any of
// them. Nothing is raised but EStreamStopped.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {

class EStreamStopped : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TStreamFanOut {
public:
  // Requires: readers >= 1, capacity >= 1.
  TStreamFanOut(size_t readers, size_t capacity);
  TStreamFanOut(const TStreamFanOut &) = delete;
  TStreamFanOut &operator=(const TStreamFanOut &) = delete;

  // Copies all count bytes into the buffer, waiting for room. Raises EStreamStopped once stopped.
  void Write(const void *data, size_t count);
  // The input is complete.
  void Close();
  // Fails the stream for every side (the first reason is kept).
  void Stop(const std::string &why);
  // Up to count bytes for reader (0-based); 0 only at the end of a complete stream. Raises
  // EStreamStopped once stopped.
  size_t Read(size_t reader, void *data, size_t count);
  // The reader reads no more.
  void Leave(size_t reader);

  bool Stopped() const;
  // Bytes written so far.
  uint64_t Written() const;

private:
  uint64_t slowest() const; // lowest read position of the readers still reading
  void throwIfStopped() const;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<char> ring_;
  std::vector<uint64_t> positions_;
  std::vector<bool> active_;
  uint64_t written_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  std::string why_;
};

} // namespace vesk::platform
