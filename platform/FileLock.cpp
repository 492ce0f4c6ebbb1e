/*
 * Takes a blocking flock on a lock file for the life of an object, and creates missing folder
 * chains from the top down.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vesk::platform {

FileLock::FileLock(const std::filesystem::path &lockFile, unsigned mode) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd_ < 0)
    throw std::system_error(errno, std::generic_category(),
                            "Cannot open lock file \"" + lockFile.string() + "\"");
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal may interrupt the wait; the lock is then asked for again.
    if (errno == EINTR) continue;
    // The close below may change errno. It is needed because no destructor runs for an object
    // whose constructor throws.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::system_error(err, std::generic_category(), "Cannot lock \"" + lockFile.string() + "\"");
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_); // closing the last descriptor of the description drops the lock
}

void CreateFolders(const std::filesystem::path &folder, unsigned mode) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw std::system_error(ENOTDIR, std::generic_category(),
                              "\"" + folder.string() + "\" is not a folder");
    return;
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) CreateFolders(folder.parent_path(), mode);
  // EEXIST is accepted since another process may make the folder between the stat above and this
  // call.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(),
                            "Cannot create folder \"" + folder.string() + "\"");
}

} // namespace vesk::platform
