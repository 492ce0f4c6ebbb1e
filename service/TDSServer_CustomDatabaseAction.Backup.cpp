// The gbak requests of the database action and the full backup jobs: the numbered backup set
// (description file and archive) made in the working folder and copied into the alias folders.
#include "service/TDSServer_CustomDatabaseAction.h"

#include "config/ConnectionStrings.h"
#include "firebird/FirebirdSQL.Consts.h"
#include "platform/Guid.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/fb/IBError.h"
#include "service/TDSServer_Information.h"
#include "service/TDS_Server_CustomZipFile.h"
#include "service/VESK_Maintenance.Service.FBDB_Actions.h"
#include "service/VESK_Maintenance.Service.JobLeftovers.h"
#include "service/VESK_Maintenance.Service.RestoreActions.h"
#include "service/VESK_Maintenance.Service.ServerActions.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

// An empty folder stays empty, so that a bare file name remains relative instead of moving to the
// root as "/name".
std::string withDelimiter(const std::string &folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

// An empty path, a folder or a path that cannot be examined all count as missing; the error code
// overload keeps this from raising.
bool fileExists(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// Every regular file of the mask's folder whose name matches the mask, in ascending name order.
std::vector<std::string> matchingFiles(const std::string &mask) {
  const fs::path path(mask);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string namePattern = path.filename().string();
  std::vector<std::string> files;
  // A folder that cannot be read ends the loop without raising, and the caller gets what was found
  // so far, possibly nothing. GBAKRestore turns an empty list into an error.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::string name = it->path().filename().string();
    if (platform::MatchesMask(name, namePattern)) files.push_back((folder / name).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The next set name of a folder: past every description file and past every archive volume left
// without one (a copy cut short), so that a new set never mixes with old volumes.
std::string nextFreeSetName(TDSServer_Information &info, const std::string &folder) {
  std::string name = info.NextBackupFileName(folder);
  // Starts from the number the description files give and raises it past each eight-digit archive
  // volume. With "00000013" proposed and 00000015.z01 in the folder, next becomes 16 and the
  // result "00000016". Names of another length or with other characters are passed over.
  long long next = std::atoll(name.c_str());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string stem = fs::path(entry).stem().string();
    const std::string ext = fs::path(entry).extension().string();
    if (stem.size() != 8 || ext.size() < 2 || std::tolower(static_cast<unsigned char>(ext[1])) != 'z' ||
        !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    next = std::max(next, std::atoll(stem.c_str()) + 1);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.8lld", next);
  return text;
}

// Database errors also name the service that raised them, as in "Fehler: RestoreService -->"
// followed by the text; other errors carry their text alone.
std::string reportText(const std::exception &e, const char *service) {
  if (dynamic_cast<const fb::EIBError *>(&e)) return std::string("Fehler: ") + service + " -->" + e.what();
  return std::string("Fehler: ") + e.what();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// gbak requests

std::vector<std::string> TDSServer_CustomDatabaseAction::GBAKBackupFileLines(const std::string &ABackupFile,
                                                                             bool AMultiFile,
                                                                             int32_t ASegmentCount,
                                                                             int32_t AMaxFileSizeMB) {
  // A single file is passed as its bare path, without a size; the limits below apply to segmented
  // backups only.
  if (!AMultiFile) return {ABackupFile};
  // Computed in 64 bits so that the range check sees the true value: 2047 MB is 2146435072 and
  // fits in an int32_t, while 2048 MB is 2147483648 and is refused.
  const int64_t segmentSize = int64_t(AMaxFileSizeMB) * 1048576;
  if (AMaxFileSizeMB < 1 || segmentSize > INT32_MAX)
    throw EDatabaseAction("Die Segmentgröße von " + std::to_string(AMaxFileSizeMB) +
                          " MB ist ungültig (erlaubt sind 1 bis 2047 MB)!");
  if (ASegmentCount < 1) throw EDatabaseAction("Die Anzahl der Sicherungssegmente muss mindestens 1 sein!");
  const fs::path file(ABackupFile);
  const std::string folder =
      file.has_parent_path() ? withDelimiter(file.parent_path().string()) : std::string();
  std::vector<std::string> lines;
  for (int32_t i = 1; i <= ASegmentCount; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "_%.3d", i);
    // For "/w/00000012.gbk" with two segments of 100 MB the lines are "/w/00000012_001.gbk =
    // 104857600" and "/w/00000012_002.gbk = 104857600". GBAKBackup cuts the path off again at " =
    // ".
    lines.push_back(folder + file.stem().string() + number + file.extension().string() + " = " +
                    std::to_string(segmentSize));
  }
  return lines;
}

// Fills FBackupFilesWritten as a side effect: runBackupJob archives exactly these files and
// deletes them at the end. Errors are reported to the client and returned as false, except a
// broken connection, which is raised.
bool TDSServer_CustomDatabaseAction::GBAKBackup(const std::string &ABackupFile) {
  FBackupFilesWritten.clear();
  try {
    TDSServer_Information &info = DSServerInfo();
    TFBDB_BackupAction action(FDatabaseFile, Callback(), info.ServerName(), info.Port());
    action.SetUserName(info.User().GetUserName());
    action.SetPassword(info.User().GetPassWord());
    action.SetVerbose(false);
    const auto &settings = info.BackupRestoreSettings();
    fb::TParamList lines;
    for (const std::string &line : GBAKBackupFileLines(ABackupFile, settings.MultiFileDBS(),
                                                       settings.SegmentCount(), settings.MaxFileSizeMB())) {
      lines.Add(line);
      // Names are noted before gbak runs, so that a backup that raises part-way still leaves the
      // list the final cleanup needs.
      FBackupFilesWritten.push_back(platform::Trim(line.substr(0, line.find(" = "))));
    }
    action.SetBackupFile(lines);
    const bool result = action.ExecAction();
    // gbak leaves out the segments it did not need.
    std::erase_if(FBackupFilesWritten, [](const std::string &f) { return !fileExists(f); });
    return result;
  } catch (const platform::ETcpError &) {
    // Passed on because reporting it would mean writing to the connection that has just failed.
    // runBackupJob catches it and releases the action lock.
    throw;
  } catch (const std::exception &e) {
    DoMessage(e.what());
    return false;
  }
}

// Never restores over the database itself. gbak writes a new file beside it, and SwapDatabaseFiles
// puts that file in its place only after a complete restore, so a failed restore leaves the old
// database untouched. ABackupFile may be a mask that covers several segments. The database is
// disconnected first and connected again whether the restore succeeded or not; only a broken
// connection to the client leaves early.
bool TDSServer_CustomDatabaseAction::GBAKRestore(const std::string &ABackupFile, int32_t APageSize) {
  FDatabaseReplacedPartly = false;
  DisconnectDatabase();
  TDSServer_Information &info = DSServerInfo();
  const fs::path dbFile(FDatabaseFile);
  const std::string folder = withDelimiter(config::NormalizeConnectionPath(dbFile.parent_path().string()));
  // The object's GUID goes between stem and extension, in the database's own folder. Sharing the
  // folder lets the swap use a plain rename instead of copying the whole file.
  const std::string target =
      folder + dbFile.stem().string() + GUID().ToString() + dbFile.extension().string();
  bool result = false;
  std::string record;
  try {
    // Recorded first: a service killed during the restore removes the file at its next start.
    record = TDSServer_JobLeftovers::RecordFile(target);
    TFBDB_RestoreAction action(target, Callback(), info.ServerName(), info.Port());
    action.SetUserName(info.User().GetUserName());
    action.SetPassword(info.User().GetPassWord());
    action.SetVerbose(false);
    action.SetBackupFileServerVersionText(info.RestoreInformation().BackupFile_ServerVersion);
    auto &options = action.GBAKService().Options;
    if (info.RestoreInformation().DisableShadow)
      options.insert(fb::TRestoreOption::NoShadow);
    else
      options.erase(fb::TRestoreOption::NoShadow);
    action.GBAKService().PageSize = APageSize;
    // The files come in name order, which puts the segments _001, _002 and so on in the order in
    // which they were written.
    const std::vector<std::string> files = matchingFiles(ABackupFile);
    if (files.empty()) throw EDatabaseAction("Keine Sicherungsdateien gefunden!");
    fb::TParamList lines;
    for (const auto &f : files)
      lines.Add(f);
    action.SetBackupFile(lines);
    result = action.ExecAction();
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    DoMessage(reportText(e, "RestoreService"));
    DoMessage("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!");
    result = false;
  }
  // The database is replaced only by a complete restore; a failed one leaves it as it was.
  if (result && !fileExists(target)) {
    DoMessage("Die zurückgeschriebene Datenbankdatei \"" + target + "\" fehlt!");
    result = false;
  }
  if (result) result = SwapDatabaseFiles({{target, FDatabaseFile}});
  // After a successful swap the file has already moved away; after a failure it is deleted here.
  // The record is dropped only if RemoveEntry reports success, otherwise it stays for the next
  // service start.
  if (TDSServer_JobLeftovers::RemoveEntry(target) && !record.empty()) TDSServer_JobLeftovers::Forget(record);
  ConnectDatabase();
  return result;
}

namespace {

// A rename is durable only once the folder itself is synced. This is best effort: a folder that
// cannot be opened is passed over and the result of fsync is not reported. An empty name stands
// for the current folder.
void syncFolder(const std::string &folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Sole owner of a descriptor, closed on destruction. The move members rule out copying, so no
// descriptor is closed twice; -1 means empty.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // Swaps instead of closing, so the old descriptor lives as long as the right-hand object.
  // Assigning a temporary closes it at the end of the statement; assigning from a named variable
  // closes it when that variable goes out of scope.
  FileDescriptor &operator=(FileDescriptor &&o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_ = -1;
};

// A regular file of a folder the database server can write, opened without following a link and
// without blocking on a FIFO; empty with the reason when it is anything else.
FileDescriptor openRegularFile(const std::string &path, std::string &why) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // ELOOP is what O_NOFOLLOW reports for a symbolic link, so the user reads "no regular file"
  // instead of the system's text about links.
  if (fd.get() < 0) {
    why = errno == ELOOP ? std::string("keine reguläre Datei") : std::string(std::strerror(errno));
  } else if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "keine reguläre Datei";
    fd = FileDescriptor();
  }
  return fd;
}

// One write may take only part of the data, so the loop goes on from what is done. An interrupted
// call is repeated; a return of 0 counts as failure, which prevents an endless loop.
bool writeAll(int fd, const char *data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// Copies from the start of the source, whatever its current offset, in blocks of 1 MiB. Success
// includes the fsync of the target, so a true result means the data has been handed to the disk.
// On failure errno still holds the reason, which SwapDatabaseFiles puts in its message.
bool copyContent(int from, int to) {
  std::vector<char> buffer(1 << 20);
  if (::lseek(from, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return ::fsync(to) == 0;
    if (!writeAll(to, buffer.data(), size_t(n))) return false;
  }
}

// The database server keeps a shutdown in the header page's flags (multi, single or full).
constexpr uint16_t kHeaderShutdownMask = 0x1080;

// Reads the two flag bytes low byte first: 0x80 followed by 0x00 gives 0x0080, which meets the
// mask. One of the two mask bits is enough. A file that cannot be opened or is too short gives
// false, so the caller then reports the database as in use.
bool databaseShutDown(const std::string &path) {
  std::string why;
  const FileDescriptor fd = openRegularFile(path, why);
  unsigned char header[firebird::HDR_FLAGS_OFFSET + 2];
  if (fd.get() < 0 || ::pread(fd.get(), header, sizeof header, 0) != ssize_t(sizeof header)) return false;
  const uint16_t flags =
      uint16_t(header[firebird::HDR_FLAGS_OFFSET] | (header[firebird::HDR_FLAGS_OFFSET + 1] << 8));
  return (flags & kHeaderShutdownMask) != 0;
}

} // namespace

// Replaces a set of files as one step, as far as a file system allows. It opens every new file and
// copies those from other folders beside their targets, shuts the main database down, then renames
// the files one by one while each old file keeps a second name. If one step fails, the files
// already replaced are put back in reverse order and the database goes online again.
// DatabaseReplacedPartly is true afterwards only if putting back failed too. The first pair must
// be the main database file.
bool TDSServer_CustomDatabaseAction::SwapDatabaseFiles(
    const std::vector<std::pair<std::string, std::string>> &AFiles) {
  FDatabaseReplacedPartly = false;
  DisconnectDatabase();
  if (AFiles.empty()) return false;

  struct Move {
    FileDescriptor fd; // the new file
    std::string from, to;
    std::string kept, keptRecord; // the old file under a second name while the swap runs
    std::string staged, stagedRecord;
    bool done = false;
  };
  std::vector<Move> moves(AFiles.size());
  // Deletes the caller's new files as well as the staged copies: after a failed swap the sources
  // are gone and cannot be used for a second try.
  auto discard = [&]() {
    for (Move &m : moves) {
      m.fd = FileDescriptor();
      if (!m.staged.empty() && TDSServer_JobLeftovers::RemoveEntry(m.staged))
        TDSServer_JobLeftovers::Forget(m.stagedRecord);
    }
    for (const auto &[from, to] : AFiles)
      TDSServer_JobLeftovers::RemoveEntry(from);
  };
  auto fail = [&](const std::string &line) {
    DoMessage(line);
    discard();
    return false;
  };

  try {
    for (size_t i = 0; i < AFiles.size(); ++i) {
      Move &m = moves[i];
      std::tie(m.from, m.to) = AFiles[i];
      std::string why;
      m.fd = openRegularFile(m.from, why);
      if (m.fd.get() < 0) return fail("Die Datei \"" + m.from + "\" ist nicht verwendbar (" + why + ")!");
      // Compares the folder texts only. Two spellings of one folder merely cause an extra copy,
      // never a wrong result.
      if (fs::path(m.from).parent_path() == fs::path(m.to).parent_path()) continue;
      // A rename works only within one file system: a new file from elsewhere is first copied
      // beside its target.
      m.staged = m.to + "." + platform::NewGuidText() + ".tmp";
      // Recorded before the file is created, so that there is no moment at which a killed service
      // leaves a large copy that nobody knows of.
      m.stagedRecord = TDSServer_JobLeftovers::RecordFile(m.staged);
      FileDescriptor staged(platform::CreateServerDataFile(m.staged));
      if (!copyContent(m.fd.get(), staged.get()))
        return fail("Die Datei \"" + m.from + "\" konnte nicht nach \"" + m.staged + "\" kopiert werden (" +
                    std::strerror(errno) + ")!");
      // From here on the copy plays the part of the new file: permissions, sync and rename act on
      // it. The source's descriptor moves into the local variable and is closed at the end of this
      // pass.
      m.fd = std::move(staged);
      m.from = m.staged;
    }
  } catch (const std::exception &e) {
    return fail(std::string("Fehler: ") + e.what());
  }

  const std::string &mainFile = AFiles.front().second;
  struct stat mainStat {};
  // lstat does not follow links, so a symbolic link at the database's path is refused below
  // instead of being replaced by a file. If nothing is there, the shutdown is skipped altogether,
  // as when restoring to a new file.
  const bool hadDatabase = ::lstat(mainFile.c_str(), &mainStat) == 0;
  if (hadDatabase && !S_ISREG(mainStat.st_mode))
    return fail("Die Datei \"" + mainFile + "\" ist keine reguläre Datei und wird nicht ersetzt!");
  fb::TIBConfigService service;
  std::string shutdownRecord;
  if (hadDatabase) {
    // Refused by the server while any attachment is open; from here on nobody new gets in. The
    // shutdown is recorded first, so that a service killed from here on brings it back at start.
    try {
      shutdownRecord = TDSServer_JobLeftovers::RecordShutdown(DSServerInfo().FullServerName(), mainFile);
    } catch (const std::exception &e) {
      DoErrorBanner();
      return fail(std::string("Fehler: ") + e.what() + " - die Datenbank \"" + mainFile +
                  "\" wurde nicht ersetzt und bleibt unverändert!");
    }
    try {
      prepareService(service);
      service.DatabaseName = mainFile;
      service.Attach();
      service.ShutdownDatabase(fb::TShutdownMode::DenyAttachment, 0);
    } catch (const platform::ETcpError &) {
      throw;
    } catch (const std::exception &e) {
      DoErrorBanner();
      DoMessage(std::string("Fehler: ConfigService -->") + e.what());
      if (service.Active()) service.Detach();
      // The shutdown did not take effect through this call, so its record must go; otherwise the
      // next service start would bring online a database that someone else had shut down on
      // purpose.
      TDSServer_JobLeftovers::Forget(shutdownRecord);
      // The server's error alone does not tell the two cases apart, so the header is read: a
      // database that was already shut down gets another message than one still in use.
      if (databaseShutDown(mainFile))
        return fail("Die Datenbank \"" + mainFile +
                    "\" ist heruntergefahren (Shutdown) und wurde nicht ersetzt; die Datenbank bleibt "
                    "unverändert!");
      return fail("Die Datenbank \"" + mainFile +
                  "\" ist noch in Benutzung und wurde nicht ersetzt; die Datenbank bleibt unverändert!");
    }
  }

  // Each old file keeps a second name (a hard link) until every new file is in place, so that a
  // failure part-way puts all the old files back.
  std::string failure;
  for (Move &m : moves) {
    struct stat old {};
    const bool hadOld = ::lstat(m.to.c_str(), &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode)) {
      failure = "Die Datei \"" + m.to + "\" ist keine reguläre Datei und wird nicht ersetzt!";
      break;
    }
    try {
      if (hadOld) {
        // The server opens the file as its own user: the new file gets what the old one had.
        if (::fchown(m.fd.get(), old.st_uid, old.st_gid) != 0 ||
            ::fchmod(m.fd.get(), old.st_mode & 07777) != 0)
          throw std::runtime_error(std::strerror(errno));
      } else {
        platform::MakeServerDataFile(m.fd.get());
      }
      // The content must be on disk before the name changes. Otherwise a power failure could leave
      // the database's name on a file whose data was never written.
      if (::fsync(m.fd.get()) != 0) throw std::runtime_error(std::strerror(errno));
      if (hadOld) {
        const fs::path to(m.to);
        // The second name lies in the same folder, since a hard link cannot cross file systems.
        // "/d/a.fdb" becomes "/d/a" plus a new GUID text plus ".fdb".
        m.kept = (to.parent_path() / (to.stem().string() + platform::NewGuidText() + to.extension().string()))
                     .string();
        m.keptRecord = TDSServer_JobLeftovers::RecordFile(m.kept);
        if (::link(m.to.c_str(), m.kept.c_str()) != 0) throw std::runtime_error(std::strerror(errno));
      }
    } catch (const std::exception &e) {
      failure = "Die Datei \"" + m.to + "\" konnte nicht ersetzt werden (" + e.what() + ")!";
      break;
    }
    // rename replaces the target in one step, so the name refers to either the old or the new file
    // at any time. The old content lives on under the kept name.
    if (::rename(m.from.c_str(), m.to.c_str()) != 0) {
      failure = "Die Datei \"" + m.to + "\" konnte nicht ersetzt werden (" + std::strerror(errno) + ")!";
      break;
    }
    // Marks the point from which undoing is needed. A file that failed earlier in this pass still
    // has its old content under its own name.
    m.done = true;
    syncFolder(fs::path(m.to).parent_path().string());
  }

  bool undone = true;
  if (!failure.empty()) {
    DoMessage(failure);
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
      if (!it->done) continue;
      // An empty kept name means that there was no old file, so undoing means deleting the new
      // one. Otherwise the old file is renamed back over it, which also uses up the second name.
      const bool back = it->kept.empty() ? TDSServer_JobLeftovers::RemoveEntry(it->to)
                                         : ::rename(it->kept.c_str(), it->to.c_str()) == 0;
      if (back) {
        it->kept.clear();
      } else {
        undone = false;
        DoMessage("Die Datei \"" + it->to + "\" konnte nicht wieder hergestellt werden!");
      }
      syncFolder(fs::path(it->to).parent_path().string());
    }
    if (!undone) DoMessage("Die Datenbank \"" + mainFile + "\" wurde nur teilweise ersetzt!");
  }
  for (Move &m : moves) {
    // A kept old file that could not go back is all that is left of it: it stays.
    if (!m.kept.empty() && (failure.empty() || !m.done) && !TDSServer_JobLeftovers::RemoveEntry(m.kept))
      continue;
    // The record is dropped in two cases: the second name is gone, or it holds the only copy of an
    // old file that could not go back. In the latter case a record left behind would make the next
    // service start delete that copy. If a deletion failed, the continue above keeps the record.
    if (!m.keptRecord.empty()) TDSServer_JobLeftovers::Forget(m.keptRecord);
  }

  if (hadDatabase) {
    // The new files are online as the restore made them; after a failure the old files go back
    // online.
    bool online = failure.empty();
    // Only the failure path needs this call, as the files back in place are the ones that were
    // shut down.
    if (!online) {
      try {
        service.BringDatabaseOnline();
        online = true;
      } catch (const platform::ETcpError &) {
        throw;
      } catch (const std::exception &e) {
        DoMessage(std::string("Fehler: ConfigService -->") + e.what());
      }
    }
    if (service.Active()) service.Detach();
    // If the database could not be brought online, the record stays, so that the next service
    // start tries again.
    if (online) TDSServer_JobLeftovers::Forget(shutdownRecord);
  }
  FDatabaseReplacedPartly = !undone;
  if (!failure.empty()) {
    discard();
    return false;
  }
  for (Move &m : moves)
    if (!m.stagedRecord.empty()) TDSServer_JobLeftovers::Forget(m.stagedRecord);
  return true;
}

void TDSServer_CustomDatabaseAction::MakeServerWritableFolder(const std::string &AFolder) {
  // Through the folder's descriptor: a link put in its place is never followed. Failures show up
  // later as the server's own error.
  const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const gid_t group = platform::ServerGroup();
  // The set-group-ID bit makes new files in the folder take over its group, and mode 775 lets that
  // group write. If the group cannot be changed, the mode is left alone, so that no other group
  // gains write access. A group of -1 skips the change of group only.
  if (group == static_cast<gid_t>(-1) || ::fchown(fd, uid_t(-1), group) == 0) ::fchmod(fd, 02775);
  ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Description file, volumes, safety copy

bool TDSServer_CustomDatabaseAction::WriteBackupDescription(const std::string &AFileName,
                                                            const std::string &ATitle,
                                                            const std::string &AName,
                                                            platform::TDateTime ATimeStamp) {
  try {
    const std::string dashes(50, '-');
    std::string text;
    // Each line is a field: a line break in a text from the client would forge the fields after it.
    for (const std::string &line :
         {platform::FormatDateTime("\"Datensicherung vom: \"yyyy-mm-dd hh:mm:ss", ATimeStamp),
          "Datenbank: " + FDatabaseFile, TDSServer_ServerActions::SingleLine(ATitle), dashes,
          TDSServer_ServerActions::SingleLine(AName), dashes})
      text += line + "\r\n";
    // The text is stored in code page 1252 with CRLF line ends. An error from building, converting
    // or writing it ends in the catch below as false, and the caller gives the message.
    const std::string bytes = platform::Utf8ToCp1252(text);
    return platform::WriteServerDataFile(AFileName, bytes);
  } catch (const std::exception &) {
    return false;
  }
}

// Appends to AList without clearing it. For "/w/00000012.zip" the mask is "00000012*.z*", which
// finds 00000012.z01 as well as 00000012.zip; in sorted order the .zip comes last. Names come back
// without a folder if the archive name had none.
void TDSServer_CustomDatabaseAction::ListZipVolumes(const std::string &AZipFile,
                                                    std::vector<std::string> &AList) {
  const fs::path zip(AZipFile);
  const fs::path folder = zip.has_parent_path() ? zip.parent_path() : fs::path(".");
  const std::string mask = zip.stem().string() + "*.z*";
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::string name = it->path().filename().string();
    if (platform::MatchesMask(name, mask))
      found.push_back(zip.has_parent_path() ? (folder / name).string() : name);
  }
  std::sort(found.begin(), found.end());
  AList.insert(AList.end(), found.begin(), found.end());
}

bool TDSServer_CustomDatabaseAction::CopyZipVolumes(const std::string &AZipFile,
                                                    const std::string &ATargetDir) {
  std::vector<std::string> volumes;
  ListZipVolumes(AZipFile, volumes);
  // An archive without volumes counts as failure, so the job cannot go on to copy a description
  // file for a set that does not exist.
  if (volumes.empty()) return false;
  return SHFileCopy(volumes, withDelimiter(ATargetDir), false);
}

bool TDSServer_CustomDatabaseAction::BackupZIP() {
  // No database file means that there is nothing to protect, which counts as success and does not
  // stop the job.
  if (!fileExists(FDatabaseFile)) return true;
  DoMessage("Sicherheitskopie der Datenbank wird erstellt!");
  FBackupZIPFile = DSServerInfo().WorkingDirTempFileName();
  // The archive object is made once per action and used again for the backup set, so list, move
  // flag and name are set anew before each run. The cast gives null if no archive class was
  // registered.
  auto *zip = dynamic_cast<TDS_Server_CustomZipFile *>(GetZipFile());
  if (!zip) throw EDatabaseAction("Kein Archivobjekt vorhanden!");
  zip->SetFilesList(DatabaseFilesList());
  zip->SetMove(false);
  zip->SetZipNameValue(FBackupZIPFile);
  if (!zip->Zip(false)) return false;
  try {
    std::string why;
    const FileDescriptor fd = openRegularFile(FBackupZIPFile, why);
    if (fd.get() < 0) throw EDatabaseAction(why);
    platform::MakeServerDataFile(fd.get());
  } catch (const std::exception &e) {
    DoMessage("Die Sicherheitskopie \"" + FBackupZIPFile + "\" ist nicht verwendbar (" + e.what() + ")!");
    return false;
  }
  return true;
}

// Returns false also when no safety copy was ever made, since the empty name counts as a missing
// file.
bool TDSServer_CustomDatabaseAction::DeleteBackupZIP() {
  if (!fileExists(FBackupZIPFile)) return false;
  return SHFileDelete(FBackupZIPFile, true);
}

// ---------------------------------------------------------------------------------------------
// Full backups

bool TDSServer_CustomDatabaseAction::resolveTargetFolder(const std::string &Alias,
                                                         const std::string &SubStruct, std::string &AFolder) {
  std::string aliasPath;
  // An alias whose path is blank is treated like an unknown one; going on would put the backup in
  // a folder relative to the service.
  if (!TDSServer_ServerActions::TryGetPath(Alias, aliasPath) || platform::Trim(aliasPath).empty()) {
    DoMessage("Alias '" + Alias + "' nicht gefunden!");
    DoErrorBanner();
    return false;
  }
  std::string sub, reached;
  // The subfolder text comes from the client, so it must pass as a relative path and then resolve
  // inside the alias folder. AFolder is written only after both checks, and a false return leaves
  // it unchanged.
  if (!TDSServer_ServerActions::TryRelativePath(platform::Trim(SubStruct), sub) ||
      !TDSServer_ServerActions::ResolveAliasFolder(aliasPath, sub, reached)) {
    DoMessage("Unterverzeichnis \"" + SubStruct + "\" liegt nicht im Sicherungsverzeichnis des Alias '" +
              Alias + "'!");
    DoErrorBanner();
    return false;
  }
  AFolder = withDelimiter(config::NormalizeConnectionPath(platform::Trim(aliasPath))) +
            (sub.empty() ? "" : sub + "/");
  return true;
}

// Proves the backup by restoring it: a child action uses a scratch file in the working folder as
// its database, so the real database is not touched. The child reports through this action, and
// its lines reach the client and the mail. The scratch database is deleted afterwards, whatever
// the outcome.
bool TDSServer_CustomDatabaseAction::verifyBackupFile(const std::string &ABackupFile, int32_t APageSize) {
  DoMessage("Verifiziere Sicherungsdatei!");
  TDSServer_Information &info = DSServerInfo();
  const std::string scratch = config::NormalizeConnectionPath(info.WorkingDirTempFileName());
  bool verified = false;
  {
    TDSServer_DatabaseAction child(this);
    try {
      child.SetActionDatabaseFile(scratch);
      // The settings object belongs to the thread, so the child's GBAKRestore reads the values set
      // here. The flag is put back on each way out, because later restores on this connection read
      // it too.
      info.RestoreInformation().DisableShadow = true;
      info.RestoreInformation().BackupFile_ServerVersion = info.ServerVersion();
      std::string mask = ABackupFile;
      if (FBackupFilesWritten.size() > 1) {
        const fs::path file(ABackupFile);
        mask = withDelimiter(file.parent_path().string()) + file.stem().string() + "_???" +
               file.extension().string();
      }
      verified = child.GBAKRestore(mask, APageSize);
      info.RestoreInformation().DisableShadow = false;
      if (verified) DoMessage("Sicherungsdatei wurde verifiziert!");
    } catch (const platform::ETcpError &) {
      info.RestoreInformation().DisableShadow = false;
      throw;
    } catch (const std::exception &e) {
      info.RestoreInformation().DisableShadow = false;
      DoErrorBanner();
      DoMessage(e.what());
      DoMessage("Fehler beim Verifizieren der Datenbank!");
      verified = false;
    }
  }
  // Runs after the block above has destroyed the child. A file that is missing because the restore
  // failed is no error here.
  std::error_code ec;
  fs::remove(scratch, ec);
  return verified;
}

// Sends nothing if notifications are off, or if the job succeeded and only errors are wanted. High
// priority needs both a failure and its setting.
void TDSServer_CustomDatabaseAction::notify(const std::string &SubjectFormat, bool Success) {
  const auto &settings = DSServerInfo().BackupRestoreSettings();
  if (!settings.Activate_Notification()) return;
  if (Success && settings.ErrorNotificationOnly()) return;
  const std::string outcome = Success ? "erfolgreich" : "nicht erfolgreich";
  char subject[2048];
  // SubjectFormat must hold exactly two %s, first for the database file and then for the outcome,
  // as in: Datensicherung "/d/a.fdb" erfolgreich. A longer subject is cut at 2047 bytes.
  std::snprintf(subject, sizeof subject, SubjectFormat.c_str(), FDatabaseFile.c_str(), outcome.c_str());
  SendNotification(subject, !Success && settings.ErrorNotificationHighPriority());
}

bool TDSServer_CustomDatabaseAction::Backup(const std::string &SaveDir_Alias,
                                            const std::string &SaveDir_SubStruct,
                                            const std::string &BackupName, const std::string &BackupTitle,
                                            bool SimpleMode, bool AIncludeVYR) {
  // The VYR part needs the VYR services; without them it is never wanted.
  (void)AIncludeVYR;
  return runBackupJob(false, SaveDir_Alias, SaveDir_SubStruct, BackupName, BackupTitle, SimpleMode);
}

bool TDSServer_CustomDatabaseAction::BackupReorg(const std::string &SaveDir_Alias,
                                                 const std::string &SaveDir_SubStruct,
                                                 const std::string &BackupName,
                                                 const std::string &BackupTitle, bool SimpleMode,
                                                 bool AIncludeVYR) {
  (void)AIncludeVYR;
  // By the time this returns, the job has connected to the database again and released the action
  // lock. The commit or rollback below therefore acts on the new connection.
  const bool result =
      runBackupJob(true, SaveDir_Alias, SaveDir_SubStruct, BackupName, BackupTitle, SimpleMode);
  if (result)
    CommitRetaining();
  else
    RollbackRetaining();
  return result;
}

// Runs a whole job under the action lock. The lambda does the work and may return early at any
// step, while the code after it reconnects, cleans up, notifies and unlocks for success and
// failure alike. Two results are kept apart: a false return of the lambda means that the job
// stopped, while result set to false inside it means that a defective set is still archived and
// copied, but the job is reported as failed.
bool TDSServer_CustomDatabaseAction::runBackupJob(bool AReorg, const std::string &SaveDir_Alias,
                                                  const std::string &SaveDir_SubStruct,
                                                  const std::string &BackupName,
                                                  const std::string &BackupTitle, bool SimpleMode) {
  bool result = true;
  FSimpleMode = SimpleMode;
  TDSServer_Information &info = DSServerInfo();
  // Declared outside the lambda so that the cleanup knows how far the job came; they stay empty if
  // it stops before the set has a name.
  std::string wdDescription, wdBackup, wdArchive;
  LockBackupServer(false);

  auto body = [&]() -> bool {
    if (!AReorg) DisconnectDatabase();
    SendServerVersion();
    SetProcessPriority();
    if (AReorg) {
      // A reorganisation replaces the database file and must stop here if the check fails. The
      // plain backup further down makes the same call but ignores its result.
      if (!CheckConnectedUsers()) {
        DoMessage("Sicherungsaktion abgebrochen!");
        return false;
      }
      if (!SimpleMode) {
        CheckLimboTransactions();
        const bool nothingToSwap = ReportDocumentsSize(false);
        DBFireEvent("EVN_BEFORE_BACKUP");
        DBFireEvent("EVN_BEFORE_REORG");
        if (!nothingToSwap) ReportDocumentsSize(true);
      }
      DisconnectDatabase();
      // Taken after disconnecting and before anything is changed, because RestoreZIP may need it
      // if the swap stops part-way.
      if (info.BackupRestoreSettings().VerifyBackup() && !BackupZIP()) {
        DoErrorBanner();
        DoMessage("Fehler beim Erstellen der Sicherheitskopie der Datenbank!");
        return false;
      }
    } else {
      CheckConnectedUsers();
      if (!SimpleMode) {
        DBFireEvent("EVN_BEFORE_BACKUP");
        CheckLimboTransactions();
        ReportDocumentsSize(false);
      }
    }

    const bool useEncryption = TDSServer_ServerActions::GetUseEncryption(SaveDir_Alias);
    std::string targetDir;
    if (!resolveTargetFolder(SaveDir_Alias, SaveDir_SubStruct, targetDir)) {
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    // Every copy of the set has one name: the next number that is free in all target folders.
    std::vector<std::string> extraDirs;
    for (const std::string &alias : info.AliasNames()) {
      std::string folder;
      // An alias that cannot be resolved is reported to the client and left out, but does not stop
      // the job; only the main target is required.
      if (resolveTargetFolder(alias, SaveDir_SubStruct, folder)) extraDirs.push_back(folder);
    }
    std::string baseName = nextFreeSetName(info, targetDir);
    // Comparing as text works because the numbers are padded with zeros to eight digits: of
    // "00000012" and "00000015" the latter wins, as it would by value.
    for (const std::string &folder : extraDirs)
      baseName = std::max(baseName, nextFreeSetName(info, folder));
    const std::string workingDir = withDelimiter(info.WorkingDir());
    MakeServerWritableFolder(info.WorkingDir());
    wdDescription = workingDir + baseName + ".bfd";
    wdBackup = workingDir + baseName + ".gbk";
    wdArchive = workingDir + baseName + ".zip";

    DoMessage("Prüfe Schreibzugriff im temporären Verzeichnis!");
    if (!VerifyWriteAccess(workingDir)) {
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Erstelle Sicherungsverzeichnis");
    if (!CreateBackupDirectory(targetDir)) return false;
    DoMessage("Prüfe Schreibzugriff in Sicherungsverzeichnissen!");
    if (!VerifyWriteAccess(targetDir)) {
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }

    // Read before the restore, which needs it to build the new file with the page size of the old
    // one. The archive is given the same value.
    const int32_t pageSize = DatabasePageSize();
    if (!GBAKBackup(wdBackup)) {
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }

    // Stays true if no check is wanted, so it means only that no defect was found.
    bool verified = true;
    if (AReorg) {
      DoMessage("Bitte warten! Reorganisation läuft.");
      try {
        info.RestoreInformation().DisableShadow = true;
        info.RestoreInformation().BackupFile_ServerVersion = info.ServerVersion();
        std::string mask = wdBackup;
        if (FBackupFilesWritten.size() > 1) mask = workingDir + baseName + "_???.gbk";
        verified = GBAKRestore(mask, pageSize);
        info.RestoreInformation().DisableShadow = false;
        DoMessage(verified ? "Reorganisation abgeschlossen!"
                           : "Fehler bei der Reorganisation der Datenbank!");
      } catch (const platform::ETcpError &) {
        throw;
      } catch (const std::exception &e) {
        info.RestoreInformation().DisableShadow = false;
        DoErrorBanner();
        DoMessage(e.what());
        DoMessage("Fehler bei der Reorganisation der Datenbank!");
        verified = false;
      }
    } else if (info.BackupRestoreSettings().VerifyBackup()) {
      verified = verifyBackupFile(wdBackup, pageSize);
    }

    std::string name = BackupName;
    std::string descriptionFile = wdDescription;
    if (!verified) {
      // The job goes on after this: the set is still written, marked as defective, and the client
      // gets a failure at the end.
      result = false;
      // A failed reorganisation leaves the database as it was unless the swap stopped part-way.
      if (AReorg && DatabaseReplacedPartly()) {
        DisconnectDatabase();
        TDSServer_RestoreActions::RestoreZIP(*this);
      }
      DoMessage("Die Sicherungsdatei ist defekt!");
      // Set 00000012 becomes Defekt_00000012.bfd with Defekt_00000012.zip, so the mark shows in
      // the file names as well as in the description text.
      descriptionFile = FileNameAddPrefix(wdDescription, "Defekt_");
      name = "(Defekt) " + BackupName;
    }
    // Both names are updated before the files are created, so the cleanup at the end deletes the
    // renamed ones too.
    wdDescription = descriptionFile;
    wdArchive = fs::path(descriptionFile).replace_extension(".zip").string();

    // Taken once, so that the description file and the archive carry the same time.
    const platform::TDateTime timeStamp = platform::Now();
    if (!WriteBackupDescription(descriptionFile, BackupTitle, name, timeStamp)) {
      DoMessage("Beschreibungsdatei konnte nicht erstellt werden!");
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Beschreibungsdatei wurde erstellt!");

    auto *zip = dynamic_cast<TDS_Server_CustomZipFile *>(GetZipFile());
    if (!zip) throw EDatabaseAction("Kein Archivobjekt vorhanden!");
    // Packs the files found on disk after gbak ran, which for a segmented backup are the numbered
    // parts and not wdBackup itself.
    zip->SetFilesList(FBackupFilesWritten.empty() ? std::vector<std::string>{wdBackup} : FBackupFilesWritten);
    zip->SetMove(false);
    zip->SetZipNameValue(wdArchive);
    zip->SetBackupServerVersion(info.ServerVersion());
    zip->SetBackupTimeStamp(timeStamp);
    zip->SetBackupName(name);
    zip->SetBackupTitle(BackupTitle);
    zip->SetVYRIncluded(false);
    zip->SetBackupDatabaseFile(FDatabaseFile);
    zip->SetBackupDescr(1, name);
    zip->SetBackupDescr(2, BackupTitle);
    zip->SetPageSize(pageSize);

    zip->DoMessage("Sicherungsdatei wird komprimiert!");
    if (!zip->Zip(useEncryption)) {
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Sicherungsdatei wurde komprimiert!");

    // The description file marks a complete set: it follows the volumes, so a set cut short has
    // none.
    DoMessage("Sicherungsdatei wird kopiert!");
    if (!CopyZipVolumes(wdArchive, targetDir)) {
      DoMessage("Sicherungsdatei konnte nicht nach \"" + targetDir + "\" kopiert werden");
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }
    DoMessage("Beschreibungsdatei wird kopiert!");
    if (!SHFileCopy(descriptionFile, targetDir, false)) {
      DoMessage("Beschreibungsdatei konnte nicht kopiert werden");
      DoErrorBanner();
      DoMessage("Sicherungsaktion abgebrochen!");
      return false;
    }

    // Further targets of this connection: best effort, every volume of the archive included.
    for (const std::string &folder : extraDirs) {
      // A failure at one of these targets moves on to the next folder and leaves the job's result
      // as it is.
      if (!CreateBackupDirectory(folder) || !VerifyWriteAccess(folder)) continue;
      DoMessage("Sicherungsdatei wird kopiert!");
      if (!CopyZipVolumes(wdArchive, folder)) continue;
      DoMessage("Beschreibungsdatei wird kopiert!");
      SHFileCopy(descriptionFile, folder, false);
    }
    return true;
  };

  try {
    if (!body()) result = false;
  } catch (const platform::ETcpError &) {
    // Silent, because the usual unlock line would have to go out over the connection that has just
    // broken.
    UnlockBackupServer(true);
    throw;
  } catch (const std::exception &e) {
    DoErrorBanner();
    DoMessage(e.what());
    result = false;
  }

  // The action lock is still held during the cleanup, so no other job starts while these files are
  // being removed.
  ConnectDatabase();
  for (const std::string &file : {wdDescription, wdArchive, wdBackup})
    if (fileExists(file)) SHFileDelete(file, true);
  // Covers the numbered segments, whose names differ from wdBackup. Files deleted by the loop
  // above are skipped by the check.
  for (const std::string &file : FBackupFilesWritten)
    if (fileExists(file)) SHFileDelete(file, true);
  // Without this check an empty name would turn into the mask "*.z*" in the current folder, and
  // the loop would delete archives that have nothing to do with this job.
  if (!wdArchive.empty()) {
    std::vector<std::string> volumes;
    ListZipVolumes(wdArchive, volumes);
    for (const std::string &file : volumes)
      SHFileDelete(file, true);
  }
  info.CleanupWorkingDir();
  // The next job of this connection gets a working folder of its own again.
  info.SetWorkingDir({});

  // In simple mode the events after the job are left out, like those before it, and the dates of
  // the last backup and reorganisation are not updated.
  if (result && !SimpleMode) {
    DBFireEvent("EVN_AFTER_BACKUP");
    if (AReorg) DBFireEvent("EVN_AFTER_REORG");
    UpdateDBInfoProperty(TDSServer_DBInfo_Property::pBackup);
    if (AReorg) UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
  }
  // Comes after the cleanup, so the mail also holds lines reported there. The unlock line follows
  // later and is not part of it.
  notify(AReorg ? "Datensicherung mit Reorganisation \"%s\" %s" : "Datensicherung \"%s\" %s", result);
  UnlockBackupServer(false);
  return result;
}

} // namespace vesk::service
