#pragma once
// TDSServer_RestoreActions: the jobs that replace a database action's database with one restored by
// the gbak service (the companion of TDSServer_CustomDatabaseAction, applied to the action that
// serves the request): the reorganisation, the restore of a stored backup set, the restore of an
// archive already in the working folder, and the roll-back to the safety copy.
//
// Safety: the restore writes a temporary database beside the original and replaces it only when
// the restore succeeded, so a failed or interrupted restore leaves the original as it was, with what
// others committed meanwhile. The roll-back to the safety copy therefore runs only when a swap
// stopped part-way and could not put the old files back (DatabaseReplacedPartly). It unpacks the
// safety copy into the working folder first and replaces the database files only when every one of
// them came out and nobody else is attached (SwapDatabaseFiles).
// Every job starts in a working folder of its own (RestoreReceivedBackup in the one its archive was
// received into) and sets the process priority.
//
// Layout: each job is a class of the implementation with named steps (TRestoreJob, TReorgJob,
// TReceivedRestoreJob): Run holds the lock and the working folder's scope, runs the steps in their
// order in one reporting frame and the frame's last steps (reconnect, events, mail) in every case.
// The restore reads the set's backup as a stream straight from its archive into the server's
// restore (TSetBackup): the archive is neither copied nor unpacked, the unpacking and the restore
// run at the same time. A set of gbak's segments is unpacked into the working folder first. The
// reorganisation streams the server's backup straight into the restore beside the database
// (StreamedReorganisation), no backup file written; with gbak's segment files it goes through the
// working folder.
// Names from clients (sub-structure, backup file name) stay inside the alias folder: a parent-folder
// component, an absolute path or a wildcard fails the job; entries unpacked from archives never
// leave the working folder (the archive object reduces them to bare names).
//
// Threads: the request's connection thread; Reorg and Restore hold the machine-wide action lock.
// Errors: jobs answer false and report their errors as progress lines; only the connection layer's
// error (the client went away) passes through, after the unlock.

#include <string>

namespace vesk::service {

class TDSServer_CustomDatabaseAction;

class TDSServer_RestoreActions {
public:
  static bool Reorg(TDSServer_CustomDatabaseAction &AAction, bool SimpleMode);
  static bool Restore(TDSServer_CustomDatabaseAction &AAction, const std::string &SaveDir_Alias,
                      const std::string &SaveDir_SubStruct, const std::string &BackupFileName,
                      bool SimpleMode, bool AIncludeVYR, const std::string &AVYRConnectionString);
  static bool RestoreReceivedBackup(TDSServer_CustomDatabaseAction &AAction, const std::string &AArchive);
  // True when the safety copy was unpacked and every file of the database exists afterwards; says
  // nothing (and answers false) when there is no safety copy.
  static bool RestoreZIP(TDSServer_CustomDatabaseAction &AAction);

private:
  class TRestoreJob;
  class TReceivedRestoreJob;
  class TReorgJob;
  // The safety copy of the database; false with its lines.
  static bool safetyCopy(TDSServer_CustomDatabaseAction &AAction);
};

} // namespace vesk::service
