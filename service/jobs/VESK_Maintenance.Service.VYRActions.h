#pragma once
// TDSServer_VYRActions: jobs of a database action on a VYR database (the companion of
// TDSServer_CustomDatabaseAction, applied to the action that serves the request): the VYR part of a
// product backup or restore (here on a child action, or handed to the VYR host through its wrapper),
// the VYR backup into the thread's working folder, the two transfer jobs that another maintenance service
// asks the VYR host for (backup and push every file to it; pull the files it names and restore), the sweep,
// and the rule for file names that a peer names in a transfer.
//
// Names a requester gives for the pull are cut to bare names and land only in a folder of their
// own under the working folder; "", "." and ".." are not asked for.
//
// Threads: the request's connection thread. Only VYRBackupAndSendBackupFile takes the action lock.
// Errors: jobs answer false and report their errors as progress lines; only the connection layer's
// error (the client went away) passes through, after the clean-up. BackupVYRDatabase and
// RestoreVYRDatabase leave reporting to the product job that calls them: they raise
// EMaintenanceTools when the VYR host's identity cannot be read.

#include <string>
#include <vector>

namespace vesk::service {

class TDSServer_CustomDatabaseAction;
class TVYRBackupService;
class TVYRRestoreService;

class TDSServer_VYRActions {
public:
  // The VYR database of AService's connection string backed up into AService's working folder. On
  // this machine (VYRDatabaseIsHere, asked through AService's client), a child action of AAction
  // makes the backup there (VYRBackupToWorkingDir, the thread's working folder switched to that
  // folder while it runs, made with its parents first: false when that fails) and AService collects
  // its files; on another machine, AService asks the VYR host, which pushes them.
  static bool BackupVYRDatabase(TDSServer_CustomDatabaseAction &AAction, TVYRBackupService &AService);
  // The VYR database of AService's connection string restored from the archive files in AService's
  // working folder. On this machine, a child action of AAction restores it from "VYR_BACKUP.zip"
  // there (false without it), the thread's working folder switched as for the backup; on another
  // machine, AService has the VYR host pull the files and restore them.
  static bool RestoreVYRDatabase(TDSServer_CustomDatabaseAction &AAction, TVYRRestoreService &AService);
  // The archive "VYR_BACKUP.zip" with its volumes, made in the thread's working folder and holding
  // the backup "VYR_BACKUP.gbk"; with AList, the archive and its volumes are added to it as full
  // paths. The server's backup streams into the archive and, when the settings verify, into the
  // scratch restore at the same time (TDSServer_BackupStream), so no backup file is written; gbak's
  // segment files, and the steps while the overlap is switched off, go one after the other through
  // backup files that are removed once packed. A backup that fails verification leaves no archive.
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
