#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace vesk::platform {

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool SyncFolder(const std::filesystem::path &folder) {
  const FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

} // namespace vesk::platform
