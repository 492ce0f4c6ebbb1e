#pragma once
// TDSServer_VYRActions: jobs of a database action on a VYR database (the companion of
// TDSServer_CustomDatabaseAction, applied to the action that serves the request): the VYR backup
// into the thread's working folder, the two transfer jobs that another maintenance service asks the
// VYR host for (backup and push every file to it; pull the files it names and restore), the sweep,
// and the rule for file names that a peer names in a transfer.
//
// Names a requester gives for the pull are cut to bare names and land only in a folder of their
// own under the working folder; "", "." and ".." are not asked for.
//
// Threads: the request's connection thread. Only VYRBackupAndSendBackupFile takes the action lock.
// Errors: jobs answer false and report their errors as progress lines; only the connection layer's
// error (the client went away) passes through, after the clean-up.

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
  // The VYR backup in a fresh working folder, every file of it (volumes first, the archive last)
  // pushed to the client, then the folder removed; under the action lock. SimpleMode has no effect.
  static bool VYRBackupAndSendBackupFile(TDSServer_CustomDatabaseAction &AAction, bool SimpleMode);
  // Pulls the files of ABackupFileName (names separated by commas, as the client names them) from
  // the client into a new folder of the working folder and restores the action's database from the
  // ".zip" file among them (the first name when none is); false for an empty list, without asking
  // for anything, and when that archive did not arrive. SimpleMode has no effect.
  static bool VYRReceiveAndRestoreBackupFile(TDSServer_CustomDatabaseAction &AAction,
                                             const std::string &ABackupFileName, bool SimpleMode);
  // The server's sweep of the action's database.
  static bool Sweep(TDSServer_CustomDatabaseAction &AAction);
  // A file name that a peer names for a transfer, cut to its bare name at "\" and "/"; empty (to be
  // refused) for "", "." and "..".
  static std::string TransferFileName(const std::string &AName);

  static constexpr const char *BackupBaseName = "VYR_BACKUP";
  static constexpr const char *BackupNameValue = "VESK-VYR-Sicherung";
};

} // namespace vesk::service
