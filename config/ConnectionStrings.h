#pragma once
// Free functions that take Firebird connection strings and folder paths apart. Any thread; none
// raises except NewGUIDPath.
//
// Forms (backslashes and slashes are interchangeable on input):
//   with "@"        server@path
//   host and path   server:/var/db/x.fdb, server/3051:/var/db/x.fdb, server:C:\Data\db.fdb
//   local path      /var/db/x.fdb, C:\Data\db.fdb
//   other           an alias name, a UNC name (\\server\share\file)
// A path keeps the separators of its own kind: a path after a drive letter uses "\", any other
// path "/". One colon after a single letter is a drive, so a host name of one letter is not
// recognised before a path.

#include <cstdint>
#include <string>

namespace vesk::config {

enum class TConnectionStringKind { cskWithAt, cskHostAndPath, cskLocalPath, cskOther };

inline constexpr int32_t DefaultFirebirdPort = 3050;

// Trimmed; after the first ":" every separator becomes the one of the path's kind.
std::string NormalizeConnectionPath(const std::string &text);
TConnectionStringKind ConnectionStringKind(const std::string &text);
std::string ConnectionStringDatabase(const std::string &text);
// The host without a port; empty for local paths and other forms.
std::string ConnectionStringServer(const std::string &text);
// 0 for a local path; the port after "host/"; 3050 when there is none or it is no number.
int32_t ConnectionStringPort(const std::string &text);
// The folder above a folder: "/opt/vesk/bin/" and "/opt/vesk/bin" give "/opt/vesk", "/opt" gives ""
// (so that appending "/" and a name gives a path in the root), "C:\Service" gives "C:".
std::string ParentDirectoryOf(const std::string &path);
// The normalised path with a delimiter and a new braced GUID. Raises std::runtime_error when no GUID
// can be made.
std::string NewGUIDPath(const std::string &path);

} // namespace vesk::config
