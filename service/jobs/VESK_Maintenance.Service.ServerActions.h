#pragma once
// TDSServer_ServerActions: the server-level operations of an engine action: listings of the backup
// folder aliases, of the backups in an alias folder, of a folder's entries, of the log files and of
// the document destination paths; deletion of a backup set; the incremental backup files of a
// database; alias look-ups; and Firebird users (the service's internal user in particular).
//
// A class of class functions applied to the action that serves the request (the companion of
// TDSServer_CustomAction): listings push through the action's callback, lines go through the action
// (so a child reports through its root). The alias look-ups and the user operations use the calling
// thread's settings object (TDSServer_Custom::DSServerInfo) only.
//
// Names from clients: an alias sub-folder or sub-structure may only name folders below the alias
// folder (no parent-folder component, no drive, no absolute path once the leading delimiters are
// taken off); a file mask and a backup file name are bare names; a backup file name is literal (no
// "*" or "?"); no name holds a control character (a NUL included). A refused name lists or deletes
// nothing. Below the alias folder no link is followed: folders are opened component by component
// with O_NOFOLLOW, links are left out of listings and are never deleted or read, so that a link
// planted in a backup folder (the database server's account writes there) leads nowhere. A listed
// backup set has its description file and its archive (".zip") as regular files.
//
// Threads: the connection thread of the request. Raises: listings and users swallow their errors as
// described per operation; Incr_GetBackupFilesData passes the errors of reading an archive comment
// or a document; everything may raise the connection layer's error when the client goes away.

#include "service/jobs/TDSServer_Custom.h"

#include <cstdint>
#include <string>

namespace vesk::service {

class TDSServer_ServerActions {
public:
  // Pushes 5001 per alias (all, or only those that are not read-only), straight to the callback;
  // returns the number pushed. Requires: the action has a callback.
  static int32_t EnumAliases(TDSServer_CustomAction &AAction, bool WithoutReadOnly);
  // Pushes 5002 (5009 with AExtended) per "*.bfd" below the alias folder's SubStruct, depth first.
  // An alias that is not configured gives "Alias '%s' nicht gefunden!" and the error banner. Any
  // error ends the listing silently. Requires: the action has a callback.
  static void EnumBackupFiles(TDSServer_CustomAction &AAction, const std::string &Alias,
                              const std::string &SubStruct, bool AExtended);
  // Pushes 5004 per entry of the alias folder's SubFolder that matches FileMask, does not start
  // with "." and has no attribute outside Attr (faReadOnly 1, faHidden 2, faDirectory 16,
  // faArchive 32). Errors end the listing silently. Requires: the action has a callback.
  static void ParseFolder(TDSServer_CustomAction &AAction, const std::string &Alias,
                          const std::string &SubFolder, const std::string &FileMask, int32_t Attr);
  // Pushes 5011 per log file of every log-file alias, in order. Requires: the action has a callback.
  static void EnumLogFiles(TDSServer_CustomAction &AAction);
  // Pushes 5001 per document destination path of the machine key store; returns their number.
  static int32_t EnumDocDestPaths(TDSServer_CustomAction &AAction);
  // Deletes the archive (with its volumes) and the description file of one backup under the action
  // lock, with progress lines. Always releases the lock.
  static void DeleteBackupFile(TDSServer_CustomAction &AAction, const std::string &Alias,
                               const std::string &SubStruct, const std::string &BackupFileName);
  // The "BackupFiles" document of every "*.BS" below the incremental backup folder whose
  // information document names aDatabaseIdentifier (all of them for a blank identifier).
  static std::string Incr_GetBackupFilesData(const std::string &aDatabaseIdentifier);

  // Aliases match exactly, letter case included.
  static bool TryGetPath(const std::string &AliasName, std::string &APath);
  static std::string GetPath(const std::string &AliasName);
  static bool TryGetUseEncryption(const std::string &AliasName, bool &AUseEncryption);
  static bool GetUseEncryption(const std::string &AliasName);

  // Through the Firebird security service of the local server with the settings' database user;
  // false on any error.
  static bool AddUser(const std::string &AUserName, const std::string &AFirstName,
                      const std::string &AMiddleName, const std::string &ALastName,
                      const std::string &APassword);
  static bool DeleteUser(const std::string &AUserName);
  static bool AddInternalUser();
  static bool DeleteInternalUser();

  static constexpr const char *InternalUserName = "KRMN_internal";
  // The internal user's password: the deployment's key text "InternalUserPassword" (eight
  // characters, made when the key file first lacks it). Never logged.
  static std::string InternalUserPassword();

  static constexpr const char *DocDestPathsKey = "SOFTWARE\\ZANT\\ExtData\\SearchPath\\";

  // The checks on names from clients (see above). A relative path yields its components joined
  // with "/" (empty components and "." dropped, "\" accepted as a delimiter).
  static bool TryRelativePath(const std::string &AText, std::string &APath);
  static bool IsBareName(const std::string &AName);
  static bool HasControlCharacters(const std::string &AText);
  // The text on one line: every run of line breaks becomes one blank (names and titles that go into
  // a description file, whose lines are its fields).
  static std::string SingleLine(const std::string &AText);
  // The folder ASub (a name from a client) below the alias folder AAliasPath, with a trailing "/",
  // when ASub passes TryRelativePath and no component of it is a link (components that are not
  // there yet, or are no folder, are the caller's to make or to report).
  static bool ResolveAliasFolder(const std::string &AAliasPath, const std::string &ASub,
                                 std::string &AFolder);
  // Whether the path names a regular file itself (a link to one is not).
  static bool IsPlainFile(const std::string &APath);
};

} // namespace vesk::service
