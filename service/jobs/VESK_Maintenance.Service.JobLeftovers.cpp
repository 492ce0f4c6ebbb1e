/*
 * Keeps records in the machine key store of what a job has to undo, and at clean-up undoes what is
 * still recorded. Each Record method returns a kind letter plus a GUID; Forget uses the letter to
 * find the key and deletes the entry. CleanUpAfterKilledJobs works through the kinds in separate
 * guarded steps and keeps a record when its undoing is seen to fail, so a later clean-up tries
 * again. Partial copies and key store temporaries have no records and are recognised by their
 * names.
 */
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include "base/qv_Classes.h"
#include "config/ConnectionStrings.h"
#include "platform/FileLock.h"
#include "platform/Guid.h"
#include "platform/KeyStore.h"
#include "platform/fb/IBServices.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.DM_DBUpdate.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

// Shutdown and UpdateLocks hold one sub-key per record with two values in it; Files, Folders and
// ProbeUser hold one value per record, named by its GUID.
const std::string kShutdownKey = std::string(TDSServer_JobLeftovers::RecordsKey) + "\\Shutdown";
const std::string kFilesKey = std::string(TDSServer_JobLeftovers::RecordsKey) + "\\Files";
const std::string kFoldersKey = std::string(TDSServer_JobLeftovers::RecordsKey) + "\\Folders";
const std::string kUpdateLocksKey = std::string(TDSServer_JobLeftovers::RecordsKey) + "\\UpdateLocks";
const std::string kProbeUserKey = std::string(TDSServer_JobLeftovers::RecordsKey) + "\\ProbeUser";

// Made afresh for every use: the store's root is the one configured at that moment.
platform::KeyStore machine() {
  return platform::KeyStore(platform::Hive::Machine);
}

bool hexDigits(const std::string &s, size_t from, size_t count) {
  // A range reaching past the end counts as no match, so the loop stays inside the text.
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The hidden partial files of the copy engine (".<name>.vesk-XXXXXXXX.part") and of the archive
// layer (".<name>.<GUID without braces>.part").
bool isPartialCopy(const std::string &name) {
  if (name.size() < 2 || name[0] != '.' || !endsWith(name, ".part")) return false;
  // Index of the dot of ".part"; both name forms are measured backwards from here, because the
  // part before them has any length.
  const size_t end = name.size() - 5;
  // ".a.vesk-0123ABCD.part" has 21 characters, so end is 16: ".vesk-" starts at 2 and the eight
  // hex digits at 8. The test for 14 keeps the subtraction from wrapping.
  if (end >= 14 && name.compare(end - 14, 6, ".vesk-") == 0 && hexDigits(name, end - 8, 8)) return true;
  // A GUID without braces has 36 characters, so its leading dot stands at end - 37.
  return end >= 37 && name[end - 37] == '.' && platform::TGUID::FromString(name.substr(end - 36, 36));
}

// The key store's temporary files (".keys.txt.<number>.tmp").
bool isKeyStoreTemporary(const std::string &name) {
  const std::string head = ".keys.txt.";
  if (name.compare(0, head.size(), head) != 0 || !endsWith(name, ".tmp")) return false;
  const size_t digits = name.size() - head.size() - 4;
  if (digits == 0) return false;
  for (size_t i = head.size(); i < head.size() + digits; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Walks a folder by its descriptor, never following a link, and removes the regular files whose
// names pass the test; sub-folders too when Recurse.
void removeMatching(int dirFd, const std::string &path, bool recurse,
                    const std::function<bool(const std::string &)> &matches,
                    const TDSServer_JobLeftovers::TLogProc &log, int depth = 0) {
  // On success the stream owns the descriptor and closedir closes it; only a failure leaves it to
  // be closed by hand.
  DIR *dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> subFolders;
  while (struct dirent *e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // A link is judged as a link, so it is neither entered nor removed. An entry that has vanished
    // since readdir is skipped.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Sub-folders are only noted here and entered after the listing is read. The limit bounds
      // the recursion: a folder at depth 32 is still searched, its sub-folders are not.
      if (recurse && depth < 32) subFolders.push_back(name);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !matches(name)) continue;
    // Removal goes by the open folder, so renaming a parent meanwhile does not redirect it; path
    // serves the log only. A file that cannot be removed is passed over without a line.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) log("removed \"" + path + "/" + name + "\"");
  }
  for (const std::string &name : subFolders) {
    // If a link has taken the folder's place since the listing, O_NOFOLLOW makes the open fail and
    // the name is skipped. The called function takes over the descriptor.
    const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) removeMatching(fd, path + "/" + name, recurse, matches, log, depth + 1);
  }
  ::closedir(dir);
}

void removeMatchingIn(const std::string &folder, bool recurse,
                      const std::function<bool(const std::string &)> &matches,
                      const TDSServer_JobLeftovers::TLogProc &log) {
  if (folder.empty()) return;
  // The starting folder itself may be a link, unlike those below it. A path that is missing or no
  // folder ends the search quietly.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::string path = folder;
  // Trailing slashes would double up in the logged paths; a lone "/" is kept.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  removeMatching(fd, path, recurse, matches, log);
}

void bringOnline(const TDSServer_JobLeftovers::TShutdownRecord &r, TDSServer_Information &info,
                 const TDSServer_JobLeftovers::TLogProc &log) {
  std::error_code ec;
  if (!fs::is_regular_file(r.DatabaseFile, ec)) {
    log("shut-down database \"" + r.DatabaseFile + "\" no longer exists");
    TDSServer_JobLeftovers::Forget(r.Id);
    return;
  }
  try {
    fb::TIBConfigService service;
    service.LoginPrompt = false;
    // An empty server in the record stands for the service's own database server.
    service.ServerName = r.Server.empty() ? info.FullServerName() : r.Server;
    service.Protocol = fb::TProtocol::TCP;
    for (const std::string &line : info.GetDBParams(false))
      service.Params.Add(line);
    service.DatabaseName = r.DatabaseFile;
    service.Attach();
    // An error text containing "shutdown" counts as already online, and the record is dropped
    // below. Any other error goes to the outer handler, which keeps it.
    try {
      service.BringDatabaseOnline();
    } catch (const std::exception &e) {
      // A swap that got as far as the rename left the new, online file: nothing to bring back.
      if (std::string(e.what()).find("shutdown") == std::string::npos) throw;
    }
    service.Detach();
    log("database \"" + r.DatabaseFile + "\" brought back online");
    TDSServer_JobLeftovers::Forget(r.Id);
  } catch (const std::exception &e) {
    // The error ends here, so the remaining databases still get their turn; the record stays for
    // the next clean-up.
    log("database \"" + r.DatabaseFile + "\" could not be brought back online: " + e.what());
  }
}

// A record of two values under a key of its own; its identity is the kind letter and the key's name.
std::string recordPair(const std::string &key, char kind, const std::pair<const char *, std::string> &first,
                       const std::pair<const char *, std::string> &second) {
  // The new GUID keeps two records of the same database apart, so forgetting one leaves the other.
  const std::string id = platform::NewGuidText();
  platform::KeyStoreBatch batch;
  batch.Write(key + "\\" + id, first.first, platform::KeyValue::String(first.second));
  batch.Write(key + "\\" + id, second.first, platform::KeyValue::String(second.second));
  machine().Apply(batch);
  return kind + id;
}

// The kind letter is put back in front, so an entry's first text can go straight to Forget. A
// missing value reads as empty text instead of losing the record.
std::vector<std::array<std::string, 3>> recordedPairs(const std::string &key, char kind, const char *first,
                                                      const char *second) {
  std::vector<std::array<std::string, 3>> records;
  for (const std::string &id : machine().SubKeyNames(key)) {
    const std::string sub = key + "\\" + id;
    records.push_back({kind + id, machine().ReadString(sub, first).value_or(""),
                       machine().ReadString(sub, second).value_or("")});
  }
  return records;
}

void giveBackUpdateLock(const TDSServer_JobLeftovers::TUpdateLockRecord &r, TDSServer_Information &info,
                        const TDSServer_JobLeftovers::TLogProc &log) {
  std::string params;
  // The parameters are joined with line breaks into the single text that SetDBDataParams takes,
  // without one at the end.
  for (const std::string &line : info.GetDBParams(true))
    params += (params.empty() ? "" : "\n") + line;
  std::unique_ptr<TVESK_Maintenance_Service_DM_DBUpdate> upd(
      base::NewComponent<TVESK_Maintenance_Service_DM_DBUpdate>(nullptr));
  upd->ReceiveEventsEnabled = false;
  upd->SetDBDataParams(r.Connection, params);
  upd->UpdateLockProcedureName = r.LockProcedure;
  std::string error;
  // On failure the record stays and the reason is logged.
  if (!upd->ReleaseLeftUpdateLock(error)) {
    log("the update lock of \"" + r.Connection + "\" could not be given back: " + error);
    return;
  }
  log("gave back the update lock of \"" + r.Connection + "\"");
  // Forgotten by the stored id, because this new module did not take the lock itself and its own
  // FLockRecord is empty.
  TDSServer_JobLeftovers::Forget(r.Id);
}

} // namespace

std::string TDSServer_JobLeftovers::RecordUpdateLock(const std::string &AConnection,
                                                     const std::string &ALockProcedure) {
  // The letter must match the case in Forget and the one RecordedUpdateLocks passes.
  return recordPair(kUpdateLocksKey, 'L', {"Connection", AConnection}, {"LockProcedure", ALockProcedure});
}

// The value's name is what counts: the look-up and the clean-up read only names. Every call adds
// its own record, so several probes can be recorded at once.
std::string TDSServer_JobLeftovers::RecordProbeUser() {
  const std::string id = platform::NewGuidText();
  machine().WriteString(kProbeUserKey, id, TDSServer_ServerActions::InternalUserName);
  return "P" + id;
}

std::string TDSServer_JobLeftovers::RecordShutdown(const std::string &AServer,
                                                   const std::string &ADatabaseFile) {
  return recordPair(kShutdownKey, 'S', {"Server", AServer}, {"Database", ADatabaseFile});
}

std::string TDSServer_JobLeftovers::RecordFile(const std::string &AFileName) {
  const std::string id = platform::NewGuidText();
  machine().WriteString(kFilesKey, id, AFileName);
  return "F" + id;
}

std::string TDSServer_JobLeftovers::RecordFolder(const std::string &AFolder) {
  const std::string id = platform::NewGuidText();
  machine().WriteString(kFoldersKey, id, AFolder);
  return "D" + id;
}

void TDSServer_JobLeftovers::Forget(const std::string &ARecord) {
  // Accepts the empty id of a holder that has recorded nothing; a letter alone names no entry
  // either.
  if (ARecord.size() < 2) return;
  try {
    const std::string id = ARecord.substr(1);
    switch (ARecord[0]) {
    case 'S':
      // Two-value records are a sub-key of their own and go as a whole; the single-value kinds
      // below delete just one value.
      machine().DeleteKey(kShutdownKey + "\\" + id);
      break;
    case 'L':
      machine().DeleteKey(kUpdateLocksKey + "\\" + id);
      break;
    case 'D':
      machine().DeleteValue(kFoldersKey, id);
      break;
    case 'P':
      machine().DeleteValue(kProbeUserKey, id);
      break;
    // Takes 'F', the letter of RecordFile, and every letter not listed above.
    default:
      machine().DeleteValue(kFilesKey, id);
      break;
    }
  } catch (const std::exception &) {
    // Left for the next start, which finds the database online or the file gone.
  }
}

std::vector<TDSServer_JobLeftovers::TShutdownRecord> TDSServer_JobLeftovers::RecordedShutdowns() {
  std::vector<TShutdownRecord> records;
  for (auto &[id, server, database] : recordedPairs(kShutdownKey, 'S', "Server", "Database"))
    records.push_back({id, server, database});
  return records;
}

std::vector<TDSServer_JobLeftovers::TUpdateLockRecord> TDSServer_JobLeftovers::RecordedUpdateLocks() {
  std::vector<TUpdateLockRecord> records;
  for (auto &[id, connection, procedure] : recordedPairs(kUpdateLocksKey, 'L', "Connection", "LockProcedure"))
    records.push_back({id, connection, procedure});
  return records;
}

bool TDSServer_JobLeftovers::ProbeUserRecorded() {
  return !machine().ValueNames(kProbeUserKey).empty();
}

namespace {
// Gives the contents without their ids, so the clean-up, which has to call Forget, reads the value
// names itself.
std::vector<std::string> recorded(const std::string &key) {
  std::vector<std::string> entries;
  for (const std::string &id : machine().ValueNames(key))
    entries.push_back(machine().ReadString(key, id).value_or(""));
  return entries;
}
} // namespace

std::vector<std::string> TDSServer_JobLeftovers::RecordedFiles() {
  return recorded(kFilesKey);
}

std::vector<std::string> TDSServer_JobLeftovers::RecordedFolders() {
  return recorded(kFoldersKey);
}

bool TDSServer_JobLeftovers::RemoveEntry(const std::string &AFileName) {
  struct stat st {};
  // A file already gone counts as removed; any other failure to look at it does not. lstat looks
  // at a link itself, so a link whose target is missing is still found and unlinked.
  if (::lstat(AFileName.c_str(), &st) != 0) return errno == ENOENT;
  // Folders are refused; the clean-up handles them in a step of its own.
  if (S_ISDIR(st.st_mode)) return false;
  if (S_ISFIFO(st.st_mode)) {
    // A backup's pipe: the database server may wait to open it for writing; a reader that comes
    // and goes lets it go on, and its write then fails instead of waiting for ever.
    const int fd = ::open(AFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return ::unlink(AFileName.c_str()) == 0;
}

void TDSServer_JobLeftovers::CleanUpAfterKilledJobs(TDSServer_Information &AInfo, const TLogProc &ALog) {
  // An exception ends only its own step and becomes a log line, so one failing kind does not keep
  // the later ones from running.
  auto guardedStep = [&](const char *what, const std::function<void()> &step) {
    try {
      step();
    } catch (const std::exception &e) {
      ALog(std::string("clean-up of ") + what + " failed: " + e.what());
    }
  };
  guardedStep("shut-down databases", [&] {
    // The loop runs over a list read beforehand, so the Forget calls inside bringOnline do not
    // disturb it.
    for (const TShutdownRecord &r : RecordedShutdowns())
      bringOnline(r, AInfo, ALog);
  });
  guardedStep("update locks", [&] {
    for (const TUpdateLockRecord &r : RecordedUpdateLocks())
      giveBackUpdateLock(r, AInfo, ALog);
  });
  guardedStep("restore files", [&] {
    for (const std::string &id : machine().ValueNames(kFilesKey)) {
      const std::string file = machine().ReadString(kFilesKey, id).value_or("");
      std::error_code ec;
      // Asked before the removal, so that a file that was already missing drops its record without
      // a "removed" line.
      const bool existed = fs::symlink_status(file, ec).type() != fs::file_type::not_found;
      // A value that reads as empty counts as a missing file, and its record goes too.
      if (!RemoveEntry(file)) {
        ALog("\"" + file + "\" could not be removed");
        continue;
      }
      if (existed) ALog("removed \"" + file + "\"");
      Forget("F" + id);
    }
  });
  guardedStep("working folders", [&] {
    for (const std::string &id : machine().ValueNames(kFoldersKey)) {
      const std::string folder = machine().ReadString(kFoldersKey, id).value_or("");
      std::error_code ec;
      // The link itself is looked at: if a link or a file stands where the folder was, it is left
      // alone and only the record goes.
      const auto status = fs::symlink_status(folder, ec);
      if (status.type() == fs::file_type::directory) {
        TVESK_Maintenance_Tools::DeleteDirectory(folder);
        // Success is judged by looking again rather than by a result of DeleteDirectory; a folder
        // still there keeps its record.
        if (fs::exists(fs::symlink_status(folder, ec))) {
          ALog("could not remove working folder \"" + folder + "\"");
          continue;
        }
        ALog("removed working folder \"" + folder + "\"");
      }
      Forget("D" + id);
    }
  });
  guardedStep("partial copies", [&] {
    // Every alias folder is searched with its sub-folders. Two aliases for one folder do no harm,
    // as the second search finds nothing left.
    for (int i = 0; i < AInfo.AliasList().Count(); ++i)
      removeMatchingIn(config::NormalizeConnectionPath(AInfo.AliasList().GetPath(i)), true, isPartialCopy,
                       ALog);
  });
  guardedStep("key store temporary files", [&] {
    const fs::path root = machine().Root();
    std::error_code ec;
    // Without the folder there are no temporaries, and no place for the lock file either.
    if (!fs::is_directory(root, ec)) return;
    // Under the store's own lock no save is under way: what is there is left from a killed one.
    platform::FileLock lock(root / "keys.lock");
    // Only the root itself is searched, not its sub-folders, and the lock is held until the step
    // ends.
    removeMatchingIn(root.string(), false, isKeyStoreTemporary, ALog);
  });
  guardedStep("the probe user", [&] {
    // Held to the end of the step, so reading the records, deleting the user and forgetting them
    // happen under one lock.
    const TInternalUserProbeLock probeLock;
    const std::vector<std::string> records = machine().ValueNames(kProbeUserKey);
    if (records.empty()) return;
    // One deletion serves all records, since they stand for the same user. The result decides only
    // about the log line; if the call raises, the records stay.
    if (TDSServer_ServerActions::DeleteInternalUser())
      ALog(std::string("removed the database user ") + TDSServer_ServerActions::InternalUserName);
    for (const std::string &id : records)
      Forget("P" + id);
  });
}

} // namespace vesk::service
