/*
 * Compresses a stream by cutting it into blocks, deflating them on worker threads and handing the
 * results out in input order. When its current block is used up, Read calls nextDone, which calls
 * topUp to read input on the caller's thread and put each block into both inFlight and queue.
 * Workers in runPool may finish in a different order; nextDone waits for the front of inFlight,
 * which restores it. The mutex guards queue, stopping and each block's done and error, while
 * inFlight, ahead and the running totals belong to the calling thread.
 */
#include "platform/ParallelDeflate.h"

#include <zlib.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::platform {

namespace {

constexpr size_t kDictionarySize = 32 * 1024;

std::mutex hookMutex;
std::function<void(uint64_t)> blockHook;

// Copies the hook under the lock but calls it after release, so a slow hook holds up no other
// worker and one that calls SetDeflateBlockHook cannot deadlock.
void callBlockHook(uint64_t index) {
  std::function<void(uint64_t)> hook;
  {
    std::lock_guard lock(hookMutex);
    hook = blockHook;
  }
  if (hook) hook(index);
}

// Passed between threads by hand-over: the owner fills the input side, a worker then writes output
// and crc without a lock, and the owner reads those only after seeing done under the mutex.
struct Block {
  uint64_t index = 0;
  uint64_t inputSize = 0; // the input itself is freed once deflated
  std::vector<unsigned char> input;
  std::vector<unsigned char> dictionary;
  bool last = false;
  std::string output;
  uint32_t crc = 0;
  bool done = false;
  std::exception_ptr error;
};

// One deflate state per pool thread, reset for every block.
class BlockCoder {
public:
  explicit BlockCoder(int level) {
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EDeflateError("Cannot start deflate: out of memory");
  }
  ~BlockCoder() { deflateEnd(&z_); }
  BlockCoder(const BlockCoder &) = delete;
  BlockCoder &operator=(const BlockCoder &) = delete;

  void code(Block &b) {
    // Drops the history of whichever block this thread coded before, so the output does not depend
    // on how blocks fall to threads. The dictionary has to go in after this and before the first
    // deflate call.
    if (deflateReset(&z_) != Z_OK) throw EDeflateError("deflate failed");
    if (!b.dictionary.empty() &&
        deflateSetDictionary(&z_, b.dictionary.data(), static_cast<uInt>(b.dictionary.size())) != Z_OK)
      throw EDeflateError("deflate failed to take its dictionary");
    b.crc = static_cast<uint32_t>(crc32(0, b.input.data(), static_cast<uInt>(b.input.size())));
    // A sync flush ends with an empty stored block: byte-aligned, not final, so the next block's
    // output can follow it directly.
    b.output.resize(deflateBound(&z_, b.input.size()) + 16);
    z_.next_in = b.input.data();
    z_.avail_in = static_cast<uInt>(b.input.size());
    const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef *>(b.output.data() + produced);
      z_.avail_out = static_cast<uInt>(b.output.size() - produced);
      const int rc = deflate(&z_, flush);
      produced = b.output.size() - z_.avail_out;
      if (rc == Z_STREAM_ERROR) throw EDeflateError("deflate failed");
      // Z_FINISH reports its end by Z_STREAM_END. A sync flush has no such code: it is complete
      // when all input is taken and output room is left, since a full buffer may mean that more is
      // pending. In that case the buffer doubles and coding goes on at produced.
      if (b.last ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) break;
      b.output.resize(b.output.size() * 2);
    }
    b.output.resize(produced);
  }

private:
  z_stream z_;
};

int niceOfThisThread() {
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure; the
  // fallback is 0.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 ? nice : 0;
}

} // namespace

unsigned ProcessCoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void SetDeflateBlockHook(std::function<void(uint64_t)> hook) {
  std::lock_guard lock(hookMutex);
  blockHook = std::move(hook);
}

struct TParallelDeflate::Impl {
  TInput input;
  int level = 6;
  unsigned threads = 1;
  size_t window = 2;

  // Shared with the pool.
  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<std::shared_ptr<Block>> queue;
  bool stopping = false;
  std::vector<std::thread> pool;

  // The owner's side.
  std::deque<std::shared_ptr<Block>> inFlight; // in input order
  std::unique_ptr<Block> ahead;                // read, not yet given to the pool
  std::vector<unsigned char> previousTail;
  uint64_t nextIndex = 0;
  bool inputDone = false;
  bool failed = false;
  std::shared_ptr<Block> current;
  size_t currentOffset = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
  bool complete = false;

  void runPool(int nice) {
    // Nice values are per thread on Linux; take the owner's even if it changed since.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
    std::unique_ptr<BlockCoder> coder;
    // A coder that cannot start does not end the thread: its error is put on each block the thread
    // takes, so nextDone rethrows it instead of waiting forever.
    std::exception_ptr startError;
    try {
      coder = std::make_unique<BlockCoder>(level);
    } catch (...) {
      startError = std::current_exception();
    }
    for (;;) {
      std::shared_ptr<Block> b;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        b = std::move(queue.front());
        queue.pop_front();
      }
      std::exception_ptr error = startError;
      if (!error) {
        try {
          callBlockHook(b->index);
          coder->code(*b);
        } catch (...) {
          error = std::current_exception();
        }
      }
      b->input.clear();
      b->input.shrink_to_fit();
      b->dictionary.clear();
      {
        std::lock_guard lock(mutex);
        b->error = error;
        b->done = true;
      }
      finished.notify_all();
    }
  }

  std::unique_ptr<Block> readBlock() {
    auto b = std::make_unique<Block>();
    b->index = nextIndex++;
    b->input.resize(kDeflateBlockSize);
    size_t filled = 0;
    // The input function may return short counts, so only 0 ends the block early; a block below
    // kDeflateBlockSize therefore means the end of the input.
    while (filled < b->input.size()) {
      const size_t n = input(b->input.data() + filled, b->input.size() - filled);
      if (n == 0) break;
      filled += n;
    }
    b->input.resize(filled);
    b->inputSize = filled;
    return b;
  }

  // Gives blocks to the pool until the window is full or the input has ended.
  void topUp() {
    while (!inputDone && inFlight.size() < window) {
      std::unique_ptr<Block> b = ahead ? std::move(ahead) : readBlock();
      // A full block may be the last, so the next one is read first to find out. With exactly 1
      // MiB of input, ahead comes back empty and block 0 is the last; with 1.5 MiB, block 1 holds
      // the remaining half. Empty input still gives one empty last block, hence a terminated
      // stream.
      if (b->input.size() == kDeflateBlockSize) {
        ahead = readBlock();
        if (ahead->input.empty()) ahead.reset();
      }
      b->last = !ahead;
      inputDone = b->last;
      b->dictionary = previousTail;
      const size_t keep = std::min(b->input.size(), kDictionarySize);
      // Has to be copied before the push below, after which a worker may clear the input.
      previousTail.assign(b->input.end() - static_cast<std::ptrdiff_t>(keep), b->input.end());
      std::shared_ptr<Block> shared(std::move(b));
      inFlight.push_back(shared);
      {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(shared));
      }
      work.notify_one();
    }
  }

  std::shared_ptr<Block> nextDone() {
    topUp();
    std::shared_ptr<Block> b = std::move(inFlight.front());
    inFlight.pop_front();
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return b->done; });
    }
    if (b->error) {
      failed = true;
      std::rethrow_exception(b->error);
    }
    // Combining depends on the order and on the length of the second part, so it happens here,
    // where blocks arrive in input order.
    crc = static_cast<uint32_t>(crc32_combine(crc, b->crc, static_cast<z_off_t>(b->inputSize)));
    size += b->inputSize;
    topUp(); // keep the pool busy while the owner writes this block out
    return b;
  }

  // Queued blocks are dropped, while one being coded is finished before its thread joins. Dropped
  // blocks never become done, so nextDone must not run afterwards; Read's check of failed sees to
  // that.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      queue.clear();
    }
    work.notify_all();
    for (std::thread &t : pool)
      if (t.joinable()) t.join();
    pool.clear();
  }
};

TParallelDeflate::TParallelDeflate(TInput input, int level, unsigned threads) : impl_(new Impl) {
  if (level < 1 || level > 9) throw EDeflateError("Deflate level " + std::to_string(level) + " out of range");
  Impl &m = *impl_;
  m.input = std::move(input);
  m.level = level;
  m.threads = threads == 0 ? ProcessCoreCount() : threads;
  m.window = 2 * static_cast<size_t>(m.threads);
  const int nice = niceOfThisThread();
  try {
    for (unsigned i = 0; i < m.threads; ++i)
      m.pool.emplace_back([&m, nice] { m.runPool(nice); });
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread terminates the process, so threads already started are joined here.
    m.stop();
    throw;
  }
}

TParallelDeflate::~TParallelDeflate() {
  impl_->stop();
}

size_t TParallelDeflate::Read(void *data, size_t count) {
  Impl &m = *impl_;
  if (m.failed) throw EDeflateError("The deflate stream failed before");
  auto *out = static_cast<char *>(data);
  size_t done = 0;
  while (done < count && !m.complete) {
    if (!m.current || m.currentOffset == m.current->output.size()) {
      m.current.reset();
      if (m.inFlight.empty() && m.inputDone) {
        m.complete = true;
        break;
      }
      try {
        m.current = m.nextDone();
      } catch (...) {
        m.failed = true;
        m.stop();
        throw;
      }
      m.currentOffset = 0;
      continue;
    }
    const size_t n = std::min(count - done, m.current->output.size() - m.currentOffset);
    std::memcpy(out + done, m.current->output.data() + m.currentOffset, n);
    m.currentOffset += n;
    done += n;
  }
  return done;
}

// Set only by a Read that still has room when the blocks run out: if the last byte exactly fills
// the buffer, this stays false until the next Read with a count above 0.
bool TParallelDeflate::Complete() const {
  return impl_->complete;
}
// Covers the blocks nextDone has taken, which can be ahead of the bytes Read has returned.
uint32_t TParallelDeflate::Crc() const {
  return impl_->crc;
}
uint64_t TParallelDeflate::InputSize() const {
  return impl_->size;
}
unsigned TParallelDeflate::Threads() const {
  return impl_->threads;
}

} // namespace vesk::platform
