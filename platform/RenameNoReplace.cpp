#include "platform/RenameNoReplace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform {

int RenameNoReplaceAt(int fromDir, const std::string &from, int toDir, const std::string &to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  return RenameNoReplaceFallbackAt(fromDir, from, toDir, to);
}

int RenameNoReplace(const std::filesystem::path &from, const std::filesystem::path &to) {
  return RenameNoReplaceAt(AT_FDCWD, from.string(), AT_FDCWD, to.string());
}

int RenameNoReplaceFallbackAt(int fromDir, const std::string &from, int toDir, const std::string &to) {
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
    if (::unlinkat(fromDir, from.c_str(), 0) == 0) return 0;
    // Never leave the entry under both names.
    const int error = errno;
    ::unlinkat(toDir, to.c_str(), 0);
    return error;
  }
  const int error = errno;
  // EPERM: a folder, or a file system without hard links; EMLINK: the file has too many names.
  if (error != EPERM && error != EMLINK) return error;
  struct stat st;
  if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

} // namespace vesk::platform
