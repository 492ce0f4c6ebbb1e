#include "platform/ServerFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

[[noreturn]] void raise(const std::string &what, const std::filesystem::path &file, int error) {
  throw EServerFileError(what + " \"" + file.string() + "\": " + std::strerror(error));
}

} // namespace

gid_t ServerGroup() {
  struct group entry {};
  struct group *found = nullptr;
  char buffer[4096];
  if (::getgrnam_r("firebird", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return static_cast<gid_t>(-1);
  return found->gr_gid;
}

void MakeServerDataFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EServerFileError(std::string("fstat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw EServerFileError("not a regular file");
  const gid_t group = ServerGroup();
  if (group != static_cast<gid_t>(-1) && st.st_gid != group &&
      ::fchown(fd, static_cast<uid_t>(-1), group) != 0)
    throw EServerFileError(std::string("fchown: ") + std::strerror(errno));
  if (::fchmod(fd, 0640) != 0) throw EServerFileError(std::string("fchmod: ") + std::strerror(errno));
}

int CreateServerDataFile(const std::filesystem::path &file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) raise("cannot create", file, errno);
  try {
    MakeServerDataFile(fd);
  } catch (const EServerFileError &e) {
    ::close(fd);
    ::unlink(file.c_str());
    throw EServerFileError("cannot prepare \"" + file.string() + "\": " + e.what());
  }
  return fd;
}

} // namespace vesk::platform
