#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace vesk::platform {

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

void CloseInBackground(FileDescriptor fd) {
  if (!fd) return;
  try {
    // Detached: nothing waits for it, and a process that ends meanwhile leaves the rest to the kernel.
    std::thread([closing = std::move(fd)]() mutable { closing.reset(); }).detach();
  } catch (const std::system_error &) {
    // No thread: the descriptor, already moved into the closing function, was closed with it here.
  }
}

bool SyncFolder(const std::filesystem::path &folder) {
  const FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

} // namespace vesk::platform
