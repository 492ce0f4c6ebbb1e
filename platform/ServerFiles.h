#pragma once
// Files and folders that the database server's account shares with this process. The server runs as
// its own account and group ("firebird"); backups, archive volumes, extracted database files and
// description files are created for that group with mode 0640, so the server can read them and no
// other account can. Everything here acts on descriptors and never follows a link.
//
// Thread-safe. Raises EServerFileError with the system's reason.

#include <filesystem>
#include <stdexcept>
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

} // namespace vesk::platform
