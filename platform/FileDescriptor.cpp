/*
 * Backs the owning descriptor's close and flushes or drops cached file data through descriptors of
 * its own, closed on return.
 */
#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace vesk::platform {

void FileDescriptor::reset(int fd) {
  // Handing in the descriptor already held must not close it.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool DropCachedPages(const std::filesystem::path &file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd && ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}

bool SyncFolder(const std::filesystem::path &folder) {
  const FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

} // namespace vesk::platform
