#pragma once
// The exception of the incremental backup and restore services, and the check that every nbackup
// request passes before it is sent.
//
// The check exists because a failing nbackup request (a file the server cannot create) has made
// the Firebird 3 server lose its listening socket: the request must never reach the server unless
// it can succeed as far as files go. Every request goes to this machine's server, so its account
// ("firebird") is judged by the mode bits, owners and groups of the files and folders involved
// (also when this process runs as root, which could write them itself).
//
// Any thread. Raises ENBackupException with the reason.

#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::service {

class ENBackupException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TNBackup_Tools {
public:
  [[noreturn]] static void RaiseNBackupException(const std::string &aMsg);
  // aMsg with "%s" replaced by the arguments in order.
  [[noreturn]] static void RaiseNBackupException(const std::string &aMsg,
                                                 const std::vector<std::string> &Args);
  [[noreturn]] static void RaiseHistoryException(const std::string &aFileName);
  // A file of the backup history must be a regular file: a missing one is the history error, a
  // link, FIFO or other entry in its place says so by name.
  static void CheckHistoryFile(const std::string &aFileName);

  // Before a backup request: the folder of aBackupFile exists, is a folder the server's account can
  // search and write, and aBackupFile does not exist.
  static void CheckBackupTarget(const std::string &aBackupFile);
  // CheckBackupTarget, the database is a regular file of this machine (the server fails a request
  // for a missing one), and with aDirectIO the target's folder is not on tmpfs.
  static void CheckBackupRequest(const std::string &aDatabaseFile, const std::string &aBackupFile,
                                 bool aDirectIO = false);
  // Before a restore request: as CheckBackupTarget for the database file to be created, and every
  // chain file is a regular file (no link) that the server's account can read.
  static void CheckRestoreRequest(const std::vector<std::string> &aChainFiles,
                                  const std::string &aDatabaseFile);

  // The account the database server runs as.
  static constexpr const char *ServerAccount = "firebird";
};

} // namespace vesk::service
