#include "service/jobs/TDSServer_RestorePipe.h"

#include "platform/ServerFiles.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vesk::service {

namespace {

constexpr size_t BlockSize = 1 << 20;
constexpr int PollMilliseconds = 20;
constexpr std::chrono::milliseconds WriteBehindEvery{250};

// The header of file 1 of 1 of a backup in files, as the server writes it: 100 bytes, named after
// the pipe, dated now (see the header).
std::string splitBackupHeader(const std::string &APipe) {
  const std::time_t now = std::time(nullptr);
  char stamp[26] = {};
  if (::ctime_r(&now, stamp) == nullptr) std::strcpy(stamp, "Thu Jan  1 00:00:00 1970");
  constexpr size_t size = 100;
  char head[size + 1] = {};
  std::snprintf(head, sizeof head, "InterBase/gbak,   %.24s      , file No. %4d of %4d, %-27.27s", stamp, 1, 1,
                std::filesystem::path(APipe).filename().c_str());
  return std::string(head, size);
}

} // namespace

int MakeServerPipe(const std::string &AFile, int AFlags) {
  int fd = -1;
  const auto fail = [&](const char *what) {
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("\"" + AFile + "\" " + what + ": " + why);
  };
  if (::mkfifo(AFile.c_str(), 0600) != 0) fail("kann nicht angelegt werden");
  fd = ::open(AFile.c_str(), AFlags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) fail("kann nicht geöffnet werden");
  errno = EPERM;
  if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) fail("ist keine Pipe dieses Dienstes");
  if (::fchown(fd, static_cast<uid_t>(-1), platform::ServerGroup()) != 0 || ::fchmod(fd, 0660) != 0)
    fail("kann dem Datenbankserver nicht übergeben werden");
  return fd;
}

TDSServer_RestorePipe::TDSServer_RestorePipe(std::string AFile) : FFile(std::move(AFile)) {
  // Recorded first: a service killed while feeding removes it at its next start.
  FRecord = TDSServer_JobLeftovers::RecordFile(FFile);
  try {
    FPipe = MakeServerPipe(FFile, O_RDWR);
  } catch (...) {
    if (TDSServer_JobLeftovers::RemoveEntry(FFile)) TDSServer_JobLeftovers::Forget(FRecord);
    throw;
  }
  // A larger pipe saves the server and the feed a switch per 64 KiB; where the system refuses, the
  // default does.
  (void)::fcntl(FPipe, F_SETPIPE_SZ, static_cast<int>(BlockSize));
}

TDSServer_RestorePipe::~TDSServer_RestorePipe() {
  close();
  if (TDSServer_JobLeftovers::RemoveEntry(FFile)) TDSServer_JobLeftovers::Forget(FRecord);
}

void TDSServer_RestorePipe::close() {
  if (FPipe >= 0) ::close(FPipe);
  FPipe = -1;
}

bool TDSServer_RestorePipe::write(const char *AData, size_t ASize, const std::function<bool()> &AReaderEnded,
                                  const std::function<void()> &AMeanwhile) {
  while (ASize > 0) {
    const ssize_t n = ::write(FPipe, AData, ASize);
    if (n > 0) {
      AData += n;
      ASize -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      throw std::runtime_error("\"" + FFile + "\" kann nicht geschrieben werden: " + std::strerror(errno));
    if (AMeanwhile) AMeanwhile();
    if (AReaderEnded()) return false;
    pollfd p{FPipe, POLLOUT, 0};
    ::poll(&p, 1, PollMilliseconds);
  }
  return true;
}

// Starts the disk's writes of what is dirty of the target, at most every WriteBehindEvery; the
// target opened once the server has made it. Failures are left to the sync that follows the restore.
void TDSServer_RestorePipe::writeBehind() {
  if (FTarget.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - FWrittenBehind < WriteBehindEvery) return;
  FWrittenBehind = now;
  if (!FTargetFd) FTargetFd.reset(::open(FTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (FTargetFd) (void)::sync_file_range(FTargetFd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Until the server has read every byte written so far.
bool TDSServer_RestorePipe::drained(const std::function<bool()> &AReaderEnded,
                                    const std::function<void()> &AMeanwhile) {
  for (;;) {
    int pending = 0;
    if (::ioctl(FPipe, FIONREAD, &pending) != 0)
      throw std::runtime_error("\"" + FFile + "\" kann nicht abgefragt werden: " + std::strerror(errno));
    if (pending == 0) return true;
    if (AMeanwhile) AMeanwhile();
    if (AReaderEnded()) return false;
    ::usleep(1000);
  }
}

bool TDSServer_RestorePipe::Feed(const TInput &AInput, const std::function<bool()> &AReaderEnded,
                                 const std::function<void()> &AMeanwhile) {
  struct TEnd {
    TDSServer_RestorePipe &pipe;
    ~TEnd() { pipe.close(); }
  } end{*this};
  std::vector<char> block(BlockSize);
  const auto fill = [&] {
    size_t filled = 0;
    while (filled < block.size()) {
      const size_t n = AInput(block.data() + filled, block.size() - filled);
      if (n == 0) break;
      filled += n;
    }
    return filled;
  };
  // The stream as the only file of a backup in files (see the header).
  const std::string head = splitBackupHeader(FFile);
  if (!write(head.data(), head.size(), AReaderEnded, AMeanwhile)) return false;
  // Once the server has taken the header it holds the pipe open: a short stream written and ended
  // before the server opened the pipe would be dropped with the pipe's last close.
  if (!drained(AReaderEnded, AMeanwhile)) return false;
  size_t filled = fill();
  while (filled > 0) {
    if (!write(block.data(), filled, AReaderEnded, AMeanwhile)) return false;
    writeBehind();
    if (AMeanwhile) AMeanwhile();
    if (filled < block.size()) break;
    filled = fill();
  }
  if (FTarget.empty()) return true;
  // The stream ends here; the server still writes the target (its indexes, its cache) until the
  // restore ends.
  close();
  while (!AReaderEnded()) {
    writeBehind();
    if (AMeanwhile) AMeanwhile();
    ::usleep(5000);
  }
  return true;
}

} // namespace vesk::service
