#pragma once
// Files and folders that the database server's account shares with this process. The server runs as
// its own account and group ("firebird"); backups, archive volumes, extracted database files and
// description files are created for that group with mode 0640, so the server can read them and no
// other account can. Everything here acts on descriptors and never follows a link.
//
// Thread-safe. Raises EServerFileError with the system's reason.

#include "platform/Stream.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <sys/types.h>

namespace vesk::platform {

class EServerFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The database server's group, or -1 when this system has no such group.
gid_t ServerGroup();

// Creates a new regular file (O_CREAT | O_EXCL | O_NOFOLLOW) with mode 0640 and the server's group;
// returns the open descriptor (read and write), which the caller closes. An existing name, a link
// included, is refused.
int CreateServerDataFile(const std::filesystem::path &file);

// Gives an open regular file mode 0640 and the server's group, through its descriptor.
void MakeServerDataFile(int fd);

// Lets the server write a folder: the server's group and mode 02770 (new entries keep the group;
// other local users can neither list nor read what the service and the server keep there),
// through the folder's descriptor, so a link in its place is never followed. The mode is set only
// when the group could be given (or the system has no such group). False when anything failed;
// callers go on, and the server's own error tells the rest.
bool MakeServerWritableFolder(const std::filesystem::path &folder);

// A data file that arrives (an upload, a file from a peer, a description file): its bytes go to a
// new temporary file beside the target (a hidden name ending in ".part", made as
// CreateServerDataFile makes files), and only Commit syncs it and renames it over the target. A
// file that is not committed (a cut transfer, a failed write) is removed, so the target is either
// untouched or complete. The stream never grows ahead of the bytes written to it.
// Raises EServerFileError from the constructor and Commit; writes raise the stream errors.
class TIncomingServerFile : public TFileStream {
public:
  explicit TIncomingServerFile(const std::filesystem::path &target);
  ~TIncomingServerFile() override;
  // Sync, close and rename over the target, then sync the folder.
  void Commit();
  const std::filesystem::path &Target() const { return target_; }

private:
  std::filesystem::path target_;
  bool committed_ = false;
};

// Writes bytes as a whole server data file through TIncomingServerFile; false on any failure (the
// target is then untouched).
bool WriteServerDataFile(const std::filesystem::path &file, std::string_view bytes);

} // namespace vesk::platform
