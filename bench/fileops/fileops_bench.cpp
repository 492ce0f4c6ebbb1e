// Copies one 1 GiB file through Tqv_FileOperation and with cp(1) on the same folder in paired runs
// (bench/Paired.h) and prints the median and range of the ratios (goal: the batch at most 1.10 of
// cp). Both sides copy from a cold file (the source's pages dropped from the page cache before each
// copy) and both sync the copy before their time ends (fsync of the target by this program), so the
// range shows the copying, not the cache and its writeback; the copy's pages are dropped after.
//
// Usage: bench_fileops [folder]   (default the system temporary folder)   BENCH_PAIRS: measured pairs
#include "base/qv_FileOperations.h"
#include "bench/Paired.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vesk::bench;

namespace {

constexpr int64_t kSize = 1ll << 30;

void writeData(const fs::path &file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  std::vector<uint64_t> block((8u << 20) / sizeof(uint64_t));
  std::mt19937_64 random(42);
  for (int64_t done = 0; done < kSize; done += static_cast<int64_t>(block.size() * sizeof(uint64_t))) {
    for (auto &w : block)
      w = random();
    if (::write(fd, block.data(), block.size() * sizeof(uint64_t)) < 0)
      throw std::runtime_error("write failed");
  }
  ::fsync(fd);
  ::close(fd);
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drops the file's pages from the page cache (they are clean: the file is synced).
void dropCache(const fs::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  ::fdatasync(fd);
  const int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("posix_fadvise " + file.string());
}

void syncFile(const fs::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + file.string());
  ::close(fd);
}

// A copy from the cold source, synced; the target's pages dropped afterwards.
double coldCopy(const fs::path &src, const fs::path &dst, const std::function<void()> &copy) {
  fs::remove(dst);
  dropCache(src);
  const auto start = Clock::now();
  copy();
  syncFile(dst);
  const double t = seconds(start);
  dropCache(dst);
  return t;
}

double copyWithCp(const fs::path &src, const fs::path &dst) {
  return coldCopy(src, dst, [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("cp", "cp", src.c_str(), dst.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
  });
}

double copyWithBatch(const fs::path &src, const fs::path &dst) {
  vesk::base::Tqv_FileOperation fop;
  fop.Options = vesk::base::Tqv_FileOperationOptions::FromSetValue(591);
  fop.Operations().AddCopyOperation(src.string(), dst.string(), vesk::base::nfLiteral);
  return coldCopy(src, dst, [&] {
    if (!fop.Execute()) throw std::runtime_error("batch copy failed");
  });
}

} // namespace

int main(int argc, char **argv) {
  try {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int pairs = pairsFromEnvironment();
    const fs::path dir = base / ("vesk-bench-fileops-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path src = dir / "source.bin";
    std::printf("writing %lld bytes to %s\n", static_cast<long long>(kSize), src.c_str());
    writeData(src);
    const PairedRatios p = runPairs(
        pairs, [&] { return copyWithBatch(src, dir / "batch.bin"); },
        [&] { return copyWithCp(src, dir / "cp.bin"); }, "batch/cp");
    if (fs::file_size(dir / "batch.bin") != static_cast<uintmax_t>(kSize))
      throw std::runtime_error("size differs");
    fs::remove_all(dir);
    printRow("copying 1 GiB, batch / cp", p, Goal::AtMost, 1.10);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_fileops: %s\n", e.what());
    return 1;
  }
}
