/*
 * Answers the server-level requests: lists aliases, backups, folder entries, log files and
 * document paths, deletes backups and maintains database users. The methods hold no state of their
 * own; they read the server's settings through DSServerInfo at each call and send what they find,
 * entry by entry, through the action's callback. A client names an alias and a path below it:
 * TryGetPath turns the alias into a folder, and TryRelativePath and IsBareName must accept the
 * client's part before it is joined to that folder. A lost connection (ETcpError) leaves the
 * backup and folder listings as an exception, while file errors there just end the listing.
 */
#include "service/VESK_Maintenance.Service.ServerActions.h"

#include "base/qv_FileOperations.h"
#include "config/VESK_Maintenance.Classes.h"
#include "config/VESK_Maintenance.LogFilesAliasList.h"
#include "platform/KeyStore.h"
#include "platform/KeyTexts.h"
#include "platform/OleDate.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/Win32Error.h"
#include "platform/fb/IBServices.h"
#include "service/TDSServer_Information.h"
#include "service/TDS_Server_CustomZipFile.h"
#include "service/VESK_Maintenance.Tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

using TActions = TDSServer_ServerActions;

// Windows file attribute bits, joined with OR: a hidden file without write access has 32 + 2 + 1 =
// 35.
constexpr int32_t faReadOnly = 1;
constexpr int32_t faHidden = 2;
constexpr int32_t faDirectory = 16;
constexpr int32_t faArchive = 32;

// An empty folder stays empty; adding the delimiter would turn it into "/", the root of the file
// system.
std::string withDelimiter(const std::string &folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed because tolower is undefined for negative char values, which bytes above 127
// can be.
bool sameTextAscii(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Delphi's ChangeFileExt on a bare name.
std::string changeExt(const std::string &name, const std::string &ext) {
  // Only the last dot counts: "a.b.bfd" with ".zip" gives "a.b.zip", and a name without a dot just
  // gets the extension appended. The extension may also be a mask such as ".z*".
  const auto dot = name.find_last_of('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

// Throws when the file cannot be read, for instance because it vanished during the scan;
// EnumBackupFiles then ends its listing there.
platform::TDateTime lastWriteOle(const fs::path &p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("stat failed");
  return platform::ToOleDate(std::chrono::system_clock::from_time_t(st.st_mtime));
}

// Packs local time into the DOS format: 7 bits year since 1980, 4 month, 5 day, 5 hour, 6 minute,
// 5 for seconds halved. 5 March 2024, 10:20:31 becomes 44, 3, 5, 10, 20, 15, so odd seconds are
// lost.
int32_t dosDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The format has no year before 1980, so earlier times become 1 January 1980, 00:00.
  if (tm.tm_year < 80) return (1 << 21) | (1 << 16);
  // The shifts are done unsigned because from 2044 on the year part (64 << 25) reaches the top
  // bit, which is the sign bit of the int32_t result.
  return static_cast<int32_t>(
      static_cast<uint32_t>(tm.tm_year - 80) << 25 | static_cast<uint32_t>(tm.tm_mon + 1) << 21 |
      static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_hour) << 11 |
      static_cast<uint32_t>(tm.tm_min) << 5 | static_cast<uint32_t>(tm.tm_sec / 2));
}

std::vector<std::string> readLines(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the description file");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // The file is opened in binary mode, so lines ended by CR LF still carry the CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // getline also fails at the normal end of the file; only bad() tells a real read error from
  // that.
  if (in.bad()) throw std::runtime_error("cannot read the description file");
  return lines;
}

// The VYR flag from the comment of the archive beside a description file. A fresh archive object per
// file, so that a backup without archive never shows the comment of the one listed before it.
bool vyrIncluded(TDSServer_CustomAction &action, const fs::path &zipFile) {
  TDS_Server_ZipForgeFile zip(&action);
  zip.SetZipNameValue(zipFile.string());
  return zip.VYRIncluded();
}

// Walks a backup folder depth first and reports one backup per description file (".bfd", in any
// case). It holds references to the action and the alias, so it must not outlive the call that
// made it. Any exception ends the whole walk, not just the current file.
struct BackupScan {
  TDSServer_CustomAction &action;
  const std::string &alias;
  std::string base; // with trailing "/"
  bool extended;

  void scan(const fs::path &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // A link to a folder could lead outside the alias folder or round in a circle.
      if (entry.is_directory() && !entry.is_symlink()) {
        if (!name.starts_with(".")) scan(entry.path());
        continue;
      }
      // A link to a folder gets this far too and is dropped here, since it is no regular file.
      if (!entry.is_regular_file() || !sameTextAscii(entry.path().extension().string(), ".bfd")) continue;
      const std::vector<std::string> lines = readLines(entry.path());
      // The name of the backup is the fifth line, so fewer than five lines cannot be used.
      if (lines.size() < 5) throw std::runtime_error("description file too short");
      const std::string &backupName = lines[4];
      // Cuts the alias folder off: with base "/b/", the folder "/b/2024/a" gives "2024/a/", and
      // the alias folder itself gives "". This relies on the scan starting with base as the exact
      // beginning of its path.
      std::string subStruct = withDelimiter(folder.string()).substr(base.size());
      const platform::TDateTime date = lastWriteOle(entry.path());
      if (extended) {
        // The archive is looked for beside the description file under the same name: "x.bfd"
        // belongs to "x.zip". It is opened for the extended listing only.
        const bool vyr = vyrIncluded(action, folder / changeExt(name, ".zip"));
        action.Callback()->CB_EnumBackupFilesExt(alias, subStruct, name, backupName, date, vyr);
      } else {
        action.DoEnumBackupFiles(&action, alias, subStruct, name, backupName, date);
      }
    }
  }
};

// The attributes of the listings, as the file system of the service's clients knows them.
int32_t attributesOf(const fs::directory_entry &entry) {
  // A file always carries the archive bit, so a plain writable file is 32, never 0. The read-only
  // bit reflects the rights of the service's own process.
  int32_t attr = entry.is_directory() ? faDirectory : faArchive;
  if (entry.path().filename().string().starts_with(".")) attr |= faHidden;
  if (::access(entry.path().c_str(), W_OK) != 0) attr |= faReadOnly;
  return attr;
}

// One shell delete with its announcing line and the action's error reporting.
bool deleteFiles(TDSServer_CustomAction &action, const std::string &announced,
                 const std::vector<std::string> &files) {
  using namespace base;
  // The announcement is sent even when the list is empty, in which case the answer is true without
  // a file operation.
  action.DoMessage("Lösche " + announced + "!");
  if (files.empty()) return true;
  try {
    Tqv_FileOperation op;
    op.Options = {fofFilesOnly, fofNoConfirmation, fofNoConfirmMkDir, fofNoErrorUi, fofSilent};
    op.OnError = [&action](Tqv_FileOperation *, HRESULT code) {
      // The low 16 bits of an HRESULT made from a Win32 error hold that error: 0x80070005 gives 5,
      // access denied. The message shows the full code beside the text for the short one.
      const uint32_t win32 = static_cast<uint32_t>(code) & 0xFFFFu;
      action.DoMessage("(Fehlercode " + std::to_string(code) + " - " +
                       platform::Trim(platform::Win32ErrorMessage(win32)) + ")");
      action.DoErrorBanner();
    };
    op.OnAborted = [&action](Tqv_FileOperation *) { action.DoMessage("Operation abgebrochen!"); };
    for (const auto &f : files)
      op.Operations().AddDeleteOperation(f, nfLiteral);
    // False can come from here without an exception; OnError or OnAborted has the chance to inform
    // the client in that case.
    return op.Execute();
  } catch (const std::exception &e) {
    action.DoErrorBanner();
    action.DoMessage(e.what());
    return false;
  }
}

bool regularFileExists(const fs::path &p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The parameter list is built anew for each connection, so changed server settings apply to the
// next call.
fb::TParamList dbParams() {
  fb::TParamList params;
  for (const auto &line : TDSServer_Custom::DSServerInfo().GetDBParams(false))
    params.Add(line);
  return params;
}

// Runs one piece of work on a fresh connection to the security service. True means that both
// Attach and the work succeeded; exceptions of either end here as false, so callers learn no
// reason.
template <class Action> bool withSecurityService(const Action &act) {
  try {
    fb::TIBSecurityService service;
    service.ServerName = TDSServer_Custom::DSServerInfo().FullServerName();
    service.Protocol = fb::TProtocol::TCP;
    service.LoginPrompt = false;
    service.Params = dbParams();
    service.Attach();
    bool ok = false;
    // The inner catch lets Detach run after failed work too.
    try {
      act(service);
      ok = true;
    } catch (...) {
    }
    // An error while detaching must not turn finished work into a failure, as the user has already
    // been added or removed.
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

bool TActions::TryRelativePath(const std::string &AText, std::string &APath) {
  // Normalises a client's path to "/" without leading, trailing or doubled delimiters: "\a\.\b\"
  // becomes "a/b". Empty text is accepted and gives "", the alias folder itself. After false,
  // APath may hold the parts read so far and must not be used.
  std::string text = AText;
  std::replace(text.begin(), text.end(), '\\', '/');
  APath.clear();
  size_t pos = 0;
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
  // Wildcards pass, because ParseFolder checks its file mask with this method too;
  // DeleteBackupFile, which needs one exact file, tests for them separately.
  return !AName.empty() && AName != "." && AName != ".." && AName.find_first_of("/\\:") == std::string::npos;
}

// --- aliases

bool TActions::TryGetPath(const std::string &AliasName, std::string &APath) {
  // The alias must match exactly, including case, and the first match wins. APath keeps its old
  // value when there is none.
  for (const auto &alias : TDSServer_Custom::DSServerInfo().AliasList())
    if (alias.Alias == AliasName) {
      APath = alias.Path;
      return true;
    }
  return false;
}

std::string TActions::GetPath(const std::string &AliasName) {
  std::string path;
  // An unknown alias and an alias with an empty path both give "". Callers that must tell them
  // apart, such as EnumBackupFiles, use TryGetPath.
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
  // An unknown alias counts as not encrypted.
  return TryGetUseEncryption(AliasName, use) && use;
}

// --- listings

int32_t TActions::EnumAliases(TDSServer_CustomAction &AAction, bool WithoutReadOnly) {
  int32_t count = 0;
  for (const auto &alias : TDSServer_Custom::DSServerInfo().AliasList()) {
    if (WithoutReadOnly && alias.ReadOnly) continue;
    // Counts only what is reported: three aliases, one of them read-only, give 2 when
    // WithoutReadOnly is set.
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
  // Unlike an unknown alias, a path that is refused here gives an empty listing without a message.
  if (platform::Trim(aliasPath).empty() || !TryRelativePath(platform::Trim(SubStruct), sub)) return;
  BackupScan scan{AAction, Alias, withDelimiter(platform::Trim(aliasPath)), AExtended};
  const std::string start = scan.base + (sub.empty() ? std::string() : sub + "/");
  try {
    std::error_code ec;
    if (!fs::is_directory(start, ec)) return;
    scan.scan(start);
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &) {
    // What was pushed before the faulty entry stands.
  }
}

void TActions::ParseFolder(TDSServer_CustomAction &AAction, const std::string &Alias,
                           const std::string &SubFolder, const std::string &FileMask, int32_t Attr) {
  const std::string aliasPath = platform::Trim(GetPath(Alias));
  std::string sub;
  // The mask has to be a bare name, so it selects entries of this one folder and cannot name
  // another.
  if (aliasPath.empty() || !TryRelativePath(SubFolder, sub) || !IsBareName(FileMask)) return;
  const fs::path folder = withDelimiter(aliasPath) + sub;
  try {
    for (const auto &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") || !platform::MatchesMask(name, FileMask)) continue;
      const int32_t attr = attributesOf(entry);
      // Attr is the set of permitted bits, not of required ones. With 33, files of 32 and 33 are
      // listed, while a folder (16) is left out; listing folders without write access needs 17.
      if ((attr & ~Attr) != 0) continue;
      struct stat st {};
      // An entry that is gone by now, or a link without a target, is left out and the listing goes
      // on.
      if (::stat(entry.path().c_str(), &st) != 0) continue;
      const int64_t size = entry.is_directory() ? 0 : static_cast<int64_t>(st.st_size);
      AAction.DoParseFolder(&AAction, name, dosDateTime(st.st_mtime), size, attr);
    }
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &) {
  }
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
    // The key's default value holds the number of paths, and the paths are the values named "1" up
    // to that number. A missing count is read as 0.
    const int32_t count = store.ReadInt32(DocDestPathsKey, "").value_or(0);
    for (int32_t i = 1; i <= count; ++i) {
      const std::string value = store.ReadString(DocDestPathsKey, std::to_string(i)).value_or("");
      // Gaps are skipped: a count of 3 with a blank second value offers two paths, and 2 is
      // returned.
      if (!platform::Trim(value).empty()) paths.push_back(value);
    }
  } catch (const std::exception &) {
    // The paths read before the failure are offered.
  }
  // The pushes stand outside the try block, so a lost connection is not mistaken for a failed read
  // of the store.
  for (const auto &path : paths)
    AAction.DoEnumAliases(&AAction, path);
  return static_cast<int32_t>(paths.size());
}

void TActions::DeleteBackupFile(TDSServer_CustomAction &AAction, const std::string &Alias,
                                const std::string &SubStruct, const std::string &BackupFileName) {
  // Taken before the try block, so the unlocks below run only for a lock that was obtained. Both
  // ways out release it.
  AAction.LockBackupServer(false);
  try {
    std::string aliasPath, sub;
    const bool found = TryGetPath(Alias, aliasPath) && !platform::Trim(aliasPath).empty();
    // Wildcards are refused because the name becomes part of a mask further down: "a*.bfd" would
    // turn into "a*.z*" and reach the volumes of other backups.
    const bool safe = TryRelativePath(SubStruct, sub) && IsBareName(BackupFileName) &&
                      !platform::HasWildcards(BackupFileName);
    AAction.DoMessage("Backup-Datei wird gelöscht!");
    if (found && safe) {
      const std::string folder = withDelimiter(platform::Trim(aliasPath)) + (sub.empty() ? "" : sub + "/");
      const std::string zip = changeExt(BackupFileName, ".zip");
      if (regularFileExists(folder + zip)) {
        // The volumes follow only once the main archive is gone, so a locked archive does not lose
        // its parts. By then "x.z*" finds what is left, such as "x.z01".
        if (deleteFiles(AAction, folder + zip, {folder + zip})) {
          const std::string volumeMask = changeExt(BackupFileName, ".z*");
          std::vector<std::string> volumes;
          std::error_code ec;
          for (const auto &entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && platform::MatchesMask(name, volumeMask))
              volumes.push_back(folder + name);
          }
          // The directory iterator gives no fixed order; sorting makes the deletion follow the
          // names.
          std::sort(volumes.begin(), volumes.end());
          deleteFiles(AAction, folder + volumeMask, volumes);
        }
      }
      const std::string bfd = changeExt(BackupFileName, ".bfd");
      if (regularFileExists(folder + bfd)) deleteFiles(AAction, folder + bfd, {folder + bfd});
    }
    if (!safe)
      AAction.DoMessage("Ungültiger Name der Backup-Datei: nur Namen im Alias-Verzeichnis sind erlaubt!");
    else
      AAction.DoMessage("Backup-Datei wurde gelöscht!");
  } catch (...) {
    AAction.UnlockBackupServer(false);
    throw;
  }
  AAction.UnlockBackupServer(false);
}

std::string TActions::Incr_GetBackupFilesData(const std::string &aDatabaseIdentifier) {
  const auto files = config::TIncr_BackupFilesData::Create();
  const std::string wanted = platform::Trim(aDatabaseIdentifier);
  const std::string folder = TDSServer_Custom::DSServerInfo().Incr_BackupDirectory();
  // Without a configured folder the answer is still a valid, empty list in XML.
  if (platform::Trim(folder).empty()) return files->GetAsXML();
  TVESK_Maintenance_Tools::EnumFiles(
      folder, "*.BS", true, [&](const std::string &Path, const TVESK_Maintenance_Tools::TSearchRec &rec) {
        // EnumFiles hands over the folder in which the file was found, so files from subfolders
        // get their full path here.
        const std::string file = withDelimiter(Path) + rec.Name;
        const auto info = config::TBackupInfo::Create();
        info->SetAsXML(TVESK_Maintenance_Tools::ReadZipComment(file));
        // An empty identifier selects every database; otherwise both sides are compared trimmed
        // and with exact case.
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
  return withSecurityService([&](fb::TIBSecurityService &s) {
    s.UserName = AUserName;
    s.FirstName = AFirstName;
    s.MiddleName = AMiddleName;
    s.LastName = ALastName;
    s.Password = APassword;
    s.AddUser();
  });
}

bool TActions::DeleteUser(const std::string &AUserName) {
  return withSecurityService([&](fb::TIBSecurityService &s) {
    s.UserName = AUserName;
    s.DeleteUser();
  });
}

std::string TActions::InternalUserPassword() {
  // A failed key lookup may throw. AddInternalUser turns that into false, while direct callers get
  // the exception.
  return platform::GetKeyText("InternalUserPassword", 8);
}

bool TActions::AddInternalUser() {
  std::string password;
  try {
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
