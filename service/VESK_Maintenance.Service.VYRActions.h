#pragma once
// TDSServer_VYRActions: jobs of a database action on a VYR database (the companion of
// TDSServer_CustomDatabaseAction, applied to the action that serves the request): the VYR backup
// into the thread's working folder, the sweep, and the rule for file names that a peer names in a
// transfer.
//
// Threads: the request's connection thread. No job here takes the action lock.
// Errors: jobs answer false and report their errors as progress lines; only the connection layer's
// error (the client went away) passes through.

#include <string>
#include <vector>

namespace vesk::service {

class TDSServer_CustomDatabaseAction;

class TDSServer_VYRActions {
public:
  // "VYR_BACKUP.gbk" (or its segments) and the archive "VYR_BACKUP.zip" with its volumes, made in
  // the thread's working folder; with AList, the archive and its volumes are added to it as full
  // paths. The backup file is removed once it is packed.
  static bool VYRBackupToWorkingDir(TDSServer_CustomDatabaseAction &AAction, std::vector<std::string> *AList);
  // The server's sweep of the action's database.
  static bool Sweep(TDSServer_CustomDatabaseAction &AAction);
  // A file name that a peer names for a transfer, cut to its bare name at "\" and "/"; empty (to be
  // refused) for "", "." and "..".
  static std::string TransferFileName(const std::string &AName);

  static constexpr const char *BackupBaseName = "VYR_BACKUP";
  static constexpr const char *BackupNameValue = "VESK-VYR-Sicherung";
};

} // namespace vesk::service
