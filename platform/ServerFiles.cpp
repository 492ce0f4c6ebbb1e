/*
 * Creates files that the server's group may read, and replaces existing ones as a whole.
 * CreateServerDataFile opens a new private file, and MakeServerDataFile then gives it its group
 * and mode. TIncomingServerFile builds on both to write a temporary file next to the target, which
 * Commit renames into place and the destructor otherwise removes. WriteServerDataFile runs that
 * whole sequence for bytes in memory.
 */
#include "platform/ServerFiles.h"
#include "platform/FileDescriptor.h"

#include "platform/Guid.h"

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
  // A failed lookup counts as no such group; the callers then leave the group as it is and still
  // set the mode.
  if (::getgrnam_r("firebird", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return static_cast<gid_t>(-1);
  return found->gr_gid;
}

void MakeServerDataFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EServerFileError(std::string("fstat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw EServerFileError("not a regular file");
  const gid_t group = ServerGroup();
  // The group changes before the mode, so a file created with 0600 is not opened to its previous
  // group on the way. The -1 leaves the owner alone, and a file that already has the group needs
  // no fchown.
  if (group != static_cast<gid_t>(-1) && st.st_gid != group &&
      ::fchown(fd, static_cast<uid_t>(-1), group) != 0)
    throw EServerFileError(std::string("fchown: ") + std::strerror(errno));
  if (::fchmod(fd, 0640) != 0) throw EServerFileError(std::string("fchmod: ") + std::strerror(errno));
}

bool MakeServerWritableFolder(const std::filesystem::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const gid_t group = ServerGroup();
  const bool done = (group == static_cast<gid_t>(-1) || ::fchown(fd, static_cast<uid_t>(-1), group) == 0) &&
                    ::fchmod(fd, 02770) == 0;
  ::close(fd);
  return done;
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

namespace {

// A new temporary file beside target, made as a server data file.
int createBeside(const std::filesystem::path &target, std::filesystem::path &temp) {
  // The same folder as the target, so that the rename in Commit stays within one file system; a
  // bare name has an empty parent and uses ".".
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (int attempt = 0;; ++attempt) {
    // The name form of every partial file of ours, so that a start after a kill finds it.
    const std::string guid = TGUID::Create().ToString();
    temp = folder / ("." + target.filename().string() + "." + guid.substr(1, guid.size() - 2) + ".part");
    try {
      return CreateServerDataFile(temp);
    } catch (const EServerFileError &) {
      if (errno != EEXIST || attempt >= 16) throw;
    }
  }
}

} // namespace

TIncomingServerFile::TIncomingServerFile(const std::filesystem::path &target)
    : TFileStream(-1, target), target_(target) {
  // The base starts without a descriptor; createBeside stores the temporary path in file_, so
  // Commit and the destructor act on that name and not on the target.
  fd_ = createBeside(target, file_);
}

TIncomingServerFile::~TIncomingServerFile() {
  // A Commit that failed leaves committed_ false, so its temporary file is removed here too.
  if (committed_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(file_.c_str());
}

void TIncomingServerFile::Commit() {
  try {
    Flush();
    Close();
  } catch (const EStreamError &e) {
    throw EServerFileError(e.what());
  }
  if (::rename(file_.c_str(), target_.c_str()) != 0) raise("cannot replace", target_, errno);
  committed_ = true;
  SyncFolder(target_.parent_path());
}

bool WriteServerDataFile(const std::filesystem::path &file, std::string_view bytes) {
  try {
    TIncomingServerFile out(file);
    out.WriteBuffer(bytes.data(), bytes.size());
    out.Commit();
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

} // namespace vesk::platform
