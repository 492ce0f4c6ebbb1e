#pragma once
// Deflate on a pool of threads into one raw deflate stream (RFC 1951), as a ZIP entry holds it.
// The input is cut into blocks of kDeflateBlockSize bytes; every block is deflated on its own with
// the last 32 KiB of the block before as its dictionary and ended by a sync flush (the last block
// by a finish), so the blocks' outputs joined in order are one valid stream. The CRC-32 of the
// input is combined from the blocks' CRCs. The bytes may differ from a single deflate pass, the
// content never does.
//
// Memory stays bounded: at most two blocks per thread (and one read ahead) are in flight. The pool's
// threads take the nice value of the thread that makes the object.
//
// The object belongs to the thread that makes it: the input function and Read run there, only the
// deflating runs on the pool. Read raises what the input function raised or what failed on a pool
// thread (EDeflateError); after that the object only stops. The destructor stops and joins the pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vesk::platform {

class EDeflateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kDeflateBlockSize = 1 << 20;

// Threads this process may run on at once (its CPU affinity), at least 1.
unsigned ProcessCoreCount();

class TParallelDeflate {
public:
  // Fills up to count bytes and returns their number; 0 only at the end of the input.
  using TInput = std::function<size_t(void *data, size_t count)>;

  // Requires: 1 <= level <= 9. threads 0: ProcessCoreCount().
  TParallelDeflate(TInput input, int level, unsigned threads);
  ~TParallelDeflate();
  TParallelDeflate(const TParallelDeflate &) = delete;
  TParallelDeflate &operator=(const TParallelDeflate &) = delete;

  // Up to count bytes of the deflate stream, in order; 0 once the stream is complete.
  size_t Read(void *data, size_t count);

  // Valid once Read has returned 0.
  bool Complete() const;
  uint32_t Crc() const;
  uint64_t InputSize() const;
  unsigned Threads() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Test seam: called on a pool thread before each block is deflated, with the block's 0-based index;
// what it throws fails the stream. An empty function (the default) removes the hook.
void SetDeflateBlockHook(std::function<void(uint64_t blockIndex)> hook);

} // namespace vesk::platform
