/*
 * Serves client requests about backup folders, log files and Firebird users. A client's folder
 * name is first checked as text and reduced to plain components, then opened step by step below
 * the alias folder; the backup listings and the deletion judge entries relative to the descriptor
 * this yields. An empty descriptor or a refused name means there is nothing to list or delete.
 * BackupScan carries the recursive listing of backup sets, and the user operations share one
 * helper that attaches, runs a single step, detaches and reduces errors to false.
 */
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "platform/FileDescriptor.h"
#include "platform/PathNames.h"

#include "base/qv_FileOperations.h"
#include "config/VESK_Maintenance.Classes.h"
#include "config/VESK_Maintenance.LogFilesAliasList.h"
#include "platform/KeyStore.h"
#include "platform/KeyTexts.h"
#include "platform/OleDate.h"
#include "platform/PathDelimiter.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/Win32Error.h"
#include "platform/fb/IBServices.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

using TActions = TDSServer_ServerActions;

constexpr int32_t faReadOnly = 1;
constexpr int32_t faDirectory = 16;
constexpr int32_t faArchive = 32;

// Delphi's ChangeFileExt on a bare name.
std::string changeExt(const std::string &name, const std::string &ext) {
  // The last dot counts: "db.2024.bfd" with ".zip" becomes "db.2024.zip", and a name without a dot
  // just gets the extension appended. A path would not do here, since a dot in a folder name could
  // be taken for the extension's.
  const auto dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

// Missing and Refused are kept apart for ResolveAliasFolder, which accepts a folder that has still
// to be made but turns down one that leads through a link.
enum class Reach { Opened, Missing, Refused };

// The folder sub (components joined by "/", as TryRelativePath gives them) below the alias folder,
// reached component by component without following a link, so that it cannot lie anywhere else.
// The alias folder itself is the administrator's choice and may be a link. Refused: a component is
// a link; Missing: the folder cannot be opened otherwise (not there yet, or no folder).
platform::FileDescriptor openBelowAlias(const std::string &aliasFolder, const std::string &sub,
                                        Reach *reach = nullptr) {
  platform::FileDescriptor folder(::open(aliasFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Reach result = folder ? Reach::Opened : Reach::Missing;
  size_t pos = 0;
  // For "a/b" the rounds open "a" (pos goes from 0 to 2) and then "b" (pos goes to 4, past the
  // size of 3, which ends the loop). An empty sub makes no round and yields the alias folder
  // itself.
  while (folder && pos < sub.size()) {
    size_t next = sub.find('/', pos);
    if (next == std::string::npos) next = sub.size();
    const std::string part = sub.substr(pos, next - pos);
    pos = next + 1;
    // Opening relative to the parent's descriptor with O_NOFOLLOW makes the test for a link and
    // the opening one step, so a component swapped for a link in between is not followed.
    platform::FileDescriptor child(
        ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      // A link is refused; anything else (not there, a plain file) is for the caller to report.
      struct stat st {};
      // The error code alone does not tell a link from a plain file, as O_DIRECTORY together with
      // O_NOFOLLOW can fail with ENOTDIR for both; hence the second look at the entry itself.
      const bool link =
          ::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      result = link ? Reach::Refused : Reach::Missing;
    }
    folder = std::move(child);
  }
  if (reach) *reach = result;
  return folder;
}

struct FolderEntry {
  std::string name;
  struct stat st; // of the entry itself, a link not followed
};

// The entries of an open folder but "." and "..", in the folder's order.
std::vector<FolderEntry> entriesOf(const platform::FileDescriptor &folder) {
  std::vector<FolderEntry> entries;
  // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
  // and the caller's folder stays open. Both share one read position, which is why the stream is
  // rewound before reading: after an earlier listing it would otherwise stand at the end.
  const int fd = ::dup(folder.get());
  if (fd < 0) throw std::runtime_error("dup failed");
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    throw std::runtime_error("cannot read the folder");
  }
  ::rewinddir(dir);
  while (const dirent *item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{name, {}};
    if (::fstatat(folder.get(), item->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0) entries.push_back(entry);
  }
  ::closedir(dir);
  return entries;
}

bool isPlainFileAt(const platform::FileDescriptor &folder, const std::string &name) {
  struct stat st {};
  return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The lines of a regular file in the folder; a link, a FIFO or a device is never opened for reading.
std::vector<std::string> readLinesAt(const platform::FileDescriptor &folder, const std::string &name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is then
  // checked with fstat on the open descriptor, so what was checked is what gets read.
  platform::FileDescriptor file(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("cannot open the description file");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) throw std::runtime_error("cannot read the description file");
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  std::vector<std::string> lines;
  size_t pos = 0;
  // Empty lines are kept, because a field is found by its line's position: "a\r\n\r\nb\n" gives
  // "a", "" and "b". The final line break adds no further line.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The VYR flag from the comment of the archive beside a description file. A fresh archive object per
// file, so that one backup never shows the comment of the one listed before it.
bool vyrIncluded(TDSServer_CustomAction &action, const std::string &zipFile) {
  TDS_Server_ZipForgeFile zip(&action);
  zip.SetZipNameValue(zipFile);
  return zip.VYRIncluded();
}

// Holds what stays the same through the recursion; each level passes only its folder and sub-path.
// The references mean that it must not outlive the action and alias it was made with.
struct BackupScan {
  TDSServer_CustomAction &action;
  const std::string &alias;
  std::string base; // the alias folder, with trailing "/"
  bool extended;

  // subStruct: the folder's path below the alias folder, with trailing "/" (empty at the top).
  void scan(const platform::FileDescriptor &folder, const std::string &subStruct) {
    for (const FolderEntry &entry : entriesOf(folder)) {
      const std::string &name = entry.name;
      if (S_ISDIR(entry.st.st_mode)) {
        if (name.starts_with(".")) continue;
        platform::FileDescriptor child(
            ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The sub-path grows with the depth, from "" to "2024/" to "2024/db1/". A folder that
        // cannot be opened is passed over and the listing goes on.
        if (child) scan(child, subStruct + name + "/");
        continue;
      }
      // Links are never listed: they could name a file anywhere.
      if (!S_ISREG(entry.st.st_mode) || !platform::SameTextAscii(fs::path(name).extension().string(), ".bfd"))
        continue;
      // The description file marks a set; without its archive there is nothing to restore.
      const std::string zipName = changeExt(name, ".zip");
      if (!isPlainFileAt(folder, zipName)) continue;
      // The alias folder is writable by the server's account and by uploads: one damaged set must
      // not hide the others.
      ReportFailures([&] { list(folder, subStruct, entry, zipName); },
                     [&](const std::exception &) {
                       action.DoMessage("Die Beschreibungsdatei \"" + subStruct + name +
                                        "\" ist beschädigt und wird übersprungen!");
                     });
    }
  }

  void list(const platform::FileDescriptor &folder, const std::string &subStruct, const FolderEntry &entry,
            const std::string &zipName) {
    const std::vector<std::string> lines = readLinesAt(folder, entry.name);
    // The backup's name is the fifth line, so anything shorter has none; scan turns the exception
    // into a message about this one set.
    if (lines.size() < 5) throw std::runtime_error("description file too short");
    const std::string &backupName = lines[4];
    const platform::TDateTime date =
        platform::ToOleDate(std::chrono::system_clock::from_time_t(entry.st.st_mtime));
    // Only the extended listing has to open the archive, since the flag is in the archive's
    // comment; the plain one reads no more than the description file.
    if (extended) {
      const bool vyr = vyrIncluded(action, base + subStruct + zipName);
      action.Callback()->CB_EnumBackupFilesExt(alias, subStruct, entry.name, backupName, date, vyr);
    } else {
      action.DoEnumBackupFiles(&action, alias, subStruct, entry.name, backupName, date);
    }
  }
};

// One shell delete with its announcing line and the action's error reporting.
bool deleteFiles(TDSServer_CustomAction &action, const std::string &announced,
                 const std::vector<std::string> &files) {
  using namespace base;
  action.DoMessage("Lösche " + announced + "!");
  if (files.empty()) return true;
  try {
    Tqv_FileOperation op;
    op.Options = {fofFilesOnly, fofNoConfirmation, fofNoConfirmMkDir, fofNoErrorUi, fofSilent};
    op.OnError = [&action](Tqv_FileOperation *, HRESULT code) {
      // The low 16 bits of an HRESULT that wraps a Win32 error are that error's code: 0x80070005
      // gives 5, access denied, and the message text is looked up with it.
      const uint32_t win32 = static_cast<uint32_t>(code) & 0xFFFFu;
      action.DoMessage("(Fehlercode " + std::to_string(code) + " - " +
                       platform::Trim(platform::Win32ErrorMessage(win32)) + ")");
      action.DoErrorBanner();
    };
    op.OnAborted = [&action](Tqv_FileOperation *) { action.DoMessage("Operation abgebrochen!"); };
    for (const auto &file : files)
      op.Operations().AddDeleteOperation(file, nfLiteral);
    return op.Execute();
  } catch (const std::exception &e) {
    action.DoErrorBanner();
    action.DoMessage(e.what());
    return false;
  }
}

fb::TParamList dbParams() {
  fb::TParamList params;
  for (const auto &line : TDSServer_Custom::DSServerInfo().GetDBParams(false))
    params.Add(line);
  return params;
}

template <class Action> bool withSecurityService(const Action &act) {
  try {
    fb::TIBSecurityService service;
    service.ServerName = TDSServer_Custom::DSServerInfo().FullServerName();
    service.Protocol = fb::TProtocol::TCP;
    service.LoginPrompt = false;
    service.Params = dbParams();
    service.Attach();
    // Set only when act returns without an exception. Errors of act are caught here so that Detach
    // still runs, and an error of Detach does not alter the result; a failure up to and including
    // Attach goes to the outer handler, which does not detach.
    bool ok = false;
    try {
      act(service);
      ok = true;
    } catch (...) {
    }
    try {
      service.Detach();
    } catch (...) {
    }
    return ok;
  } catch (...) {
    return false;
  }
}

} // namespace

// --- names from clients

bool TActions::HasControlCharacters(const std::string &AText) {
  return std::any_of(AText.begin(), AText.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass as less than
    // 0x20; the cast keeps letters with umlauts from being refused.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string TActions::SingleLine(const std::string &AText) {
  std::string line;
  for (char c : AText) {
    if (c == '\r' || c == '\n') {
      // A run of breaks adds one blank, and none after a blank that is already there: "a\r\n\r\nb"
      // and "a \nb" both give "a b". A break at the start gives a leading blank.
      if (line.empty() || line.back() != ' ') line += ' ';
      continue;
    }
    line += c;
  }
  return line;
}

bool TActions::TryRelativePath(const std::string &AText, std::string &APath) {
  // APath counts only when the result is true: for "a/../b" the result is false, but "a" has been
  // stored by then.
  APath.clear();
  // A NUL would cut the name short where the system takes it, past the checks below.
  if (HasControlCharacters(AText)) return false;
  std::string text = AText;
  std::replace(text.begin(), text.end(), '\\', '/');
  size_t pos = 0;
  // The "<=" gives an empty text, or the end after a trailing delimiter, a round with an empty
  // part, which is skipped. "\x\.\y" turns into "/x/./y" and yields "x/y"; an empty text yields an
  // empty path and true, meaning the alias folder itself.
  while (pos <= text.size()) {
    size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    const std::string part = text.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    // "..", a drive ("C:") or a stream name would leave the folder on one system or another.
    if (part == ".." || part.find(':') != std::string::npos) return false;
    if (!APath.empty()) APath += '/';
    APath += part;
  }
  return true;
}

bool TActions::IsBareName(const std::string &AName) {
  return platform::IsNameInFolder(AName) && AName.find(':') == std::string::npos &&
         !HasControlCharacters(AName);
}

bool TActions::ResolveAliasFolder(const std::string &AAliasPath, const std::string &ASub,
                                  std::string &AFolder) {
  AFolder.clear();
  const std::string aliasFolder = platform::Trim(AAliasPath);
  std::string sub;
  if (aliasFolder.empty() || !TryRelativePath(ASub, sub)) return false;
  Reach reach = Reach::Refused;
  // Only the outcome is wanted, and the descriptor is dropped at once. Missing passes as well, so
  // the returned folder need not exist.
  openBelowAlias(aliasFolder, sub, &reach);
  if (reach == Reach::Refused) return false;
  AFolder = platform::WithDelimiter(aliasFolder) + (sub.empty() ? "" : sub + "/");
  return true;
}

bool TActions::IsPlainFile(const std::string &APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// --- aliases

bool TActions::TryGetPath(const std::string &AliasName, std::string &APath) {
  for (const auto &alias : TDSServer_Custom::DSServerInfo().AliasList())
    if (alias.Alias == AliasName) {
      APath = alias.Path;
      return true;
    }
  return false;
}

// An empty result stands for an unknown alias as well as for one with an empty path;
// EnumBackupFiles calls TryGetPath instead because it reports the unknown one.
std::string TActions::GetPath(const std::string &AliasName) {
  std::string path;
  return TryGetPath(AliasName, path) ? path : std::string();
}

bool TActions::TryGetUseEncryption(const std::string &AliasName, bool &AUseEncryption) {
  for (const auto &alias : TDSServer_Custom::DSServerInfo().AliasList())
    if (alias.Alias == AliasName) {
      AUseEncryption = alias.UseEncryption;
      return true;
    }
  return false;
}

bool TActions::GetUseEncryption(const std::string &AliasName) {
  bool use = false;
  return TryGetUseEncryption(AliasName, use) && use;
}

// --- listings

int32_t TActions::EnumAliases(TDSServer_CustomAction &AAction, bool WithoutReadOnly) {
  int32_t count = 0;
  for (const auto &alias : TDSServer_Custom::DSServerInfo().AliasList()) {
    if (WithoutReadOnly && alias.ReadOnly) continue;
    ++count;
    AAction.Callback()->CB_EnumAliases(alias.Alias);
  }
  return count;
}

void TActions::EnumBackupFiles(TDSServer_CustomAction &AAction, const std::string &Alias,
                               const std::string &SubStruct, bool AExtended) {
  std::string aliasPath;
  if (!TryGetPath(Alias, aliasPath)) {
    AAction.DoMessage("Alias '" + Alias + "' nicht gefunden!");
    AAction.DoErrorBanner();
    return;
  }
  std::string sub;
  if (platform::Trim(aliasPath).empty() || !TryRelativePath(platform::Trim(SubStruct), sub)) return;
  BackupScan scan{AAction, Alias, platform::WithDelimiter(platform::Trim(aliasPath)), AExtended};
  // What was pushed before a faulty entry stands.
  ReportFailures(
      [&] {
        // Sub-paths are reported from the alias folder, not from the starting folder: with
        // SubStruct "a", a set in "a/b" is pushed with "a/b/".
        const platform::FileDescriptor start = openBelowAlias(platform::Trim(aliasPath), sub);
        if (start) scan.scan(start, sub.empty() ? std::string() : sub + "/");
      },
      [](const std::exception &) {});
}

void TActions::ParseFolder(TDSServer_CustomAction &AAction, const std::string &Alias,
                           const std::string &SubFolder, const std::string &FileMask, int32_t Attr) {
  const std::string aliasPath = platform::Trim(GetPath(Alias));
  std::string sub;
  if (aliasPath.empty() || !TryRelativePath(SubFolder, sub) || !IsBareName(FileMask)) return;
  ReportFailures(
      [&] {
        const platform::FileDescriptor folder = openBelowAlias(aliasPath, sub);
        if (!folder) return;
        for (const FolderEntry &entry : entriesOf(folder)) {
          const std::string &name = entry.name;
          const bool isFolder = S_ISDIR(entry.st.st_mode);
          // Links (and devices, FIFOs, sockets) are not offered: a link could name anything.
          if (!isFolder && !S_ISREG(entry.st.st_mode)) continue;
          if (name.starts_with(".") || !platform::MatchesMask(name, FileMask)) continue;
          int32_t attr = isFolder ? faDirectory : faArchive;
          if (::faccessat(folder.get(), name.c_str(), W_OK, 0) != 0) attr |= faReadOnly;
          // A single attribute outside the mask drops the entry. A write-protected file has 32 + 1
          // = 33: with Attr 32 the rest is 1 and it is left out, with 33 or 49 the rest is 0 and
          // it is pushed.
          if ((attr & ~Attr) != 0) continue;
          const int64_t size = isFolder ? 0 : static_cast<int64_t>(entry.st.st_size);
          AAction.DoParseFolder(&AAction, name, platform::DosDateTime(entry.st.st_mtime), size, attr);
        }
      },
      [](const std::exception &) {});
}

void TActions::EnumLogFiles(TDSServer_CustomAction &AAction) {
  for (const auto &alias : TDSServer_Custom::DSServerInfo().LogFilesAliasList()) {
    const auto holder = config::CollectLogFiles(alias);
    for (const auto &file : holder->LogFiles())
      AAction.Callback()->CB_EnumLogFiles(alias.Alias, file.FileName, file.FileDate, file.FileSize);
  }
}

int32_t TActions::EnumDocDestPaths(TDSServer_CustomAction &AAction) {
  std::vector<std::string> paths;
  try {
    platform::KeyStore store(platform::Hive::Machine);
    if (!store.KeyExists(DocDestPathsKey)) store.CreateKey(DocDestPathsKey);
    const int32_t count = store.ReadInt32(DocDestPathsKey, "").value_or(0);
    // The values are named "1", "2" and so on up to the count. A missing count gives no round, and
    // missing or blank values are skipped, so the number returned can be lower than the count.
    for (int32_t i = 1; i <= count; ++i) {
      const std::string value = store.ReadString(DocDestPathsKey, std::to_string(i)).value_or("");
      if (!platform::Trim(value).empty()) paths.push_back(value);
    }
  } catch (const std::exception &) {
    // The paths read before the failure are offered.
  }
  // Pushed outside the try block, so that an error while sending is not swallowed together with
  // those of the key store.
  for (const auto &path : paths)
    AAction.DoEnumAliases(&AAction, path);
  return static_cast<int32_t>(paths.size());
}

void TActions::DeleteBackupFile(TDSServer_CustomAction &AAction, const std::string &Alias,
                                const std::string &SubStruct, const std::string &BackupFileName) {
  TActionLockScope lock(AAction);
  std::string aliasPath, sub;
  const bool found = TryGetPath(Alias, aliasPath) && !platform::Trim(aliasPath).empty();
  const bool safe = TryRelativePath(SubStruct, sub) && IsBareName(BackupFileName) &&
                    !platform::HasWildcards(BackupFileName);
  AAction.DoMessage("Backup-Datei wird gelöscht!");
  const platform::FileDescriptor dir =
      found && safe ? openBelowAlias(platform::Trim(aliasPath), sub) : platform::FileDescriptor();
  if (dir) {
    const std::string folder =
        platform::WithDelimiter(platform::Trim(aliasPath)) + (sub.empty() ? "" : sub + "/");
    const std::string zip = changeExt(BackupFileName, ".zip");
    // Only the set's own files go: a link in their place is left alone, whatever it names.
    if (isPlainFileAt(dir, zip)) {
      // The other volumes are looked for only once the ".zip" file is gone, so a failed delete
      // leaves them in place.
      if (deleteFiles(AAction, folder + zip, {folder + zip})) {
        // For "db.bfd" the mask is "db.z*", which takes in split volumes such as "db.z01".
        const std::string volumeMask = changeExt(BackupFileName, ".z*");
        std::vector<std::string> volumes;
        for (const FolderEntry &entry : entriesOf(dir))
          if (S_ISREG(entry.st.st_mode) && platform::MatchesMask(entry.name, volumeMask))
            volumes.push_back(folder + entry.name);
        std::sort(volumes.begin(), volumes.end());
        deleteFiles(AAction, folder + volumeMask, volumes);
      }
    }
    const std::string bfd = changeExt(BackupFileName, ".bfd");
    // Done whether or not an archive was found, so a description file left alone, which the
    // listings pass over, can still be removed.
    if (isPlainFileAt(dir, bfd)) deleteFiles(AAction, folder + bfd, {folder + bfd});
  }
  if (!safe)
    AAction.DoMessage("Ungültiger Name der Backup-Datei: nur Namen im Alias-Verzeichnis sind erlaubt!");
  else
    AAction.DoMessage("Backup-Datei wurde gelöscht!");
}

std::string TActions::Incr_GetBackupFilesData(const std::string &aDatabaseIdentifier) {
  const auto files = config::TIncr_BackupFilesData::Create();
  const std::string wanted = platform::Trim(aDatabaseIdentifier);
  const std::string folder = TDSServer_Custom::DSServerInfo().Incr_BackupDirectory();
  if (platform::Trim(folder).empty()) return files->GetAsXML();
  TVESK_Maintenance_Tools::EnumFiles(
      folder, "*.BS", true, [&](const std::string &Path, const TVESK_Maintenance_Tools::TSearchRec &rec) {
        const std::string file = platform::WithDelimiter(Path) + rec.Name;
        const auto info = config::TBackupInfo::Create();
        info->SetAsXML(TVESK_Maintenance_Tools::ReadZipComment(file));
        // The return leaves only the callback for this file; the search goes on. Both identifiers
        // are compared trimmed, and a blank wanted one matches every file.
        if (!wanted.empty() && wanted != platform::Trim(info->GetDatabaseIdentifier())) return;
        files->AddNew(file, platform::ToOleDate(std::chrono::system_clock::from_time_t(rec.LastWrite)),
                      info->GetAsFlatXML());
      });
  return files->GetAsXML();
}

// --- users

bool TActions::AddUser(const std::string &AUserName, const std::string &AFirstName,
                       const std::string &AMiddleName, const std::string &ALastName,
                       const std::string &APassword) {
  return withSecurityService([&](fb::TIBSecurityService &security) {
    security.UserName = AUserName;
    security.FirstName = AFirstName;
    security.MiddleName = AMiddleName;
    security.LastName = ALastName;
    security.Password = APassword;
    security.AddUser();
  });
}

bool TActions::DeleteUser(const std::string &AUserName) {
  return withSecurityService([&](fb::TIBSecurityService &security) {
    security.UserName = AUserName;
    security.DeleteUser();
  });
}

std::string TActions::InternalUserPassword() {
  return platform::GetKeyText(platform::InternalUserPasswordKeyText);
}

bool TActions::AddInternalUser() {
  std::string password;
  try {
    // Reading the key text can throw; turned into false here, it looks to the caller like a failed
    // user operation.
    password = InternalUserPassword();
  } catch (const std::exception &) {
    return false;
  }
  return AddUser(InternalUserName, "", "", "", password);
}

bool TActions::DeleteInternalUser() {
  return DeleteUser(InternalUserName);
}

} // namespace vesk::service
