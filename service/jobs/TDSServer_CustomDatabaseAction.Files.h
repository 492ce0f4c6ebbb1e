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
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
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

// The 16-bit field (little-endian, as the server writes it) at AOffset of a database file's header
// page, read without an attachment; empty when the file is not a readable regular file.
inline std::optional<uint16_t> HeaderField(const std::string &path, off_t offset) {
  std::string why;
  const FileDescriptor fd = OpenRegularFile(path, why);
  unsigned char field[2];
  if (fd.get() < 0 || ::pread(fd.get(), field, sizeof field, offset) != ssize_t(sizeof field)) return std::nullopt;
  return uint16_t(field[0] | (field[1] << 8));
}

} // namespace vesk::service::dbfiles
