#pragma once
// File helpers shared by the units of the database action and its companions (not part of the
// action's interface): the files they handle lie in folders the database server can write, so a
// file is opened without following a link and used only when it is a regular file.
//
// Pure functions and a move-only descriptor; any thread.

#include "platform/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace vesk::service::dbfiles {

// True for an existing regular file (through links, as the callers have always asked).
inline bool IsRegularFile(const std::string &path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

using platform::FileDescriptor;

// A regular file of a folder the database server can write, opened without following a link and
// without blocking on a FIFO; empty with the reason when it is anything else.
inline FileDescriptor OpenRegularFile(const std::string &path, std::string &why) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0) {
    why = errno == ELOOP ? std::string("keine reguläre Datei") : std::string(std::strerror(errno));
  } else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "keine reguläre Datei";
    fd = FileDescriptor();
  }
  return fd;
}

} // namespace vesk::service::dbfiles
