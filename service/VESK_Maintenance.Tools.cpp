/*
 * Provides the service's shared helpers: file operations, packing in place, encipherment, a folder
 * walk, the machine's identity and the client lock. File work reports through small link objects
 * that turn the progress of different engines into percent for one callback. The client lock is a
 * process-wide recursive mutex with a depth per thread; work handed to WhenClientLockReleased
 * waits until that depth is back at 0. UnLockClient runs this work and keeps its first error for
 * RaiseReleaseFailure on the same thread. TClientLockScope holds the lock for a block, and
 * TClientLockRelease gives up the levels of such scopes for a while.
 */
#include "service/VESK_Maintenance.Tools.h"

#include "base/qv_FileOperations.h"
#include "base/qv_Password_Tools.h"
#include "config/ConnectionStrings.h"
#include "config/SettingsFile.h"
#include "platform/GlobalMutex.h"
#include "platform/Guid.h"
#include "platform/KeyStore.h"
#include "platform/KeyTexts.h"
#include "platform/OleDate.h"
#include "platform/PathDelimiter.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

using TTools = TVESK_Maintenance_Tools;

// Cuts instead of rounding, so 199 of 200 gives 99 and 100 appears only at the end. An unknown or
// empty total gives 0. The division in double avoids the overflow that position * 100 could cause.
int32_t truncPercent(int64_t max, int64_t position) {
  if (max <= 0) return 0;
  return static_cast<int32_t>(static_cast<double>(position) / static_cast<double>(max) * 100.0);
}

// The file beside aFileName whose extension is a new braced GUID.
fs::path guidSibling(const fs::path &file) {
  // Staying in the same folder keeps both names on one file system, where a rename needs no
  // copying. "data.gbk" becomes "data.{...}".
  fs::path p = file;
  p.replace_extension("." + platform::NewGuidText());
  return p;
}

// Runs what queue adds as one file operation. Exceptions become false, so callers of the SH
// methods have just one kind of failure to handle.
bool runOne(const TProgress_Proc &aProgressProc,
            const std::function<void(base::Tqv_FileOperationItems &)> &queue) {
  using namespace base;
  try {
    Tqv_FileOperation op;
    op.Options = {fofAllowUndo, fofFilesOnly, fofNoConfirmation, fofNoConfirmMkDir, fofNoErrorUi, fofSilent};
    // The progress handler refers to this object, so it has to live until Execute returns.
    TTools::TShellProgressLink link(aProgressProc);
    op.OnProgress = [&link](Tqv_FileOperation *, int32_t total, int32_t soFar,
                            const Iqv_FileOperationProgressInfoPtr &) {
      link.ReceiveProgress(&link, total, soFar);
    };
    queue(op.Operations());
    return op.Execute();
  } catch (const std::exception &) {
    return false;
  }
}

std::unique_ptr<base::TRijndaelEncoder> encoderFor(const std::string &aKeyString) {
  return std::make_unique<base::TRijndaelEncoder>(aKeyString,
                                                  std::make_shared<base::TSHA256HashClassProducer>());
}

std::string &settingsFileOverride() {
  static std::string file;
  return file;
}

TTools::TRemoteMachineGUIDReader &remoteReader() {
  static TTools::TRemoteMachineGUIDReader reader;
  return reader;
}

// The client lock: one per process, so an in-process recursive mutex serves as the named mutex of
// the process's own GUID; thread_local depth makes an unpaired UnLockClient harmless.
std::recursive_timed_mutex &clientLock() {
  static std::recursive_timed_mutex m;
  return m;
}
thread_local int clientLockDepth = 0;
// What the thread runs once it no longer holds the client lock (pushes to be written).
thread_local std::vector<std::pair<const void *, std::function<void()>>> afterClientLock;
// The first exception of released work on this thread, kept until RaiseReleaseFailure takes it.
thread_local std::exception_ptr afterClientLockFailure;
// Made once when the process starts, so LockMutexName gives the same text throughout its life.
const std::string lockGuid = platform::NewGuidText();

} // namespace

// --- TGlobals

std::string TGlobals::DSSettingsFile() {
  // A file set by SetDSSettingsFile takes precedence; setting an empty name brings back the path
  // derived from the running executable.
  if (!settingsFileOverride().empty()) return settingsFileOverride();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return config::ParentDirectoryOf(exe.parent_path().string()) + "/" + config::DSSettingsFileName;
}

void TGlobals::SetDSSettingsFile(const std::string &file) {
  settingsFileOverride() = file;
}

std::string TGlobals::MachineGUID() {
  try {
    // Two processes that find no identity at the same moment must not each make their own.
    const platform::GlobalMutexLock lock("VESK_MachineGUID");
    platform::KeyStore store(platform::Hive::Machine);
    if (auto existing = store.ReadString(MachineKey, MachineValue)) return *existing;
    const std::string guid = platform::NewGuidText();
    store.CreateKey(MachineKey);
    store.WriteString(MachineKey, MachineValue, guid);
    // Read back, so that the result is what the store really holds. If the store fails, the result
    // is empty and must not be taken for an identity.
    return store.ReadString(MachineKey, MachineValue).value_or(std::string());
  } catch (const std::exception &) {
    return {};
  }
}

std::string TGlobals::ServerTempDir() {
  platform::TFileStream file(DSSettingsFile(), platform::FileMode::OpenRead);
  // The settings lie one after the other in the stream. These two results are dropped, but the
  // reads move the position to the third block; leaving one out or changing the order would make
  // the last read start at the wrong place.
  config::TBackupPathAliasList::CreateFromStream(&file);
  config::TUserObj::CreateFromStream(&file);
  return config::TBackupRestoreSettings::CreateFromStream(&file)->TempDirectory();
}

// --- progress links

void TTools::TCustomProgressLink::ReportProgress(int64_t Max, int64_t Position) {
  // Whatever the engine's unit, the callback gets 100 as its maximum: 500 of 2000 arrives as 100
  // and 25. Without a callback nothing happens.
  if (FProgress_Proc) FProgress_Proc(this, 100, truncPercent(Max, Position));
}

void TTools::TShellProgressLink::ReceiveProgress(void *, int32_t aWorkTotal, int32_t aWorkSoFar) {
  ReportProgress(aWorkTotal, aWorkSoFar);
}

void TTools::TZipForgeProgressLink::ReceiveProgress(double Progress) {
  ReportProgress(100, static_cast<int64_t>(Progress));
}

void TTools::TZipForgeProgressLink::ProcessFailure(const std::string &FileName, int ErrorCode,
                                                   const std::string &ErrorMessage) {
  // Always throws, so code after a call to this method is not reached.
  throw platform::EZipFileFailure(FileName, ErrorCode, ErrorMessage);
}

void TTools::TEncryptProgressLink::ReceiveProgress(int64_t aMax, int64_t aPosition) {
  ReportProgress(100, truncPercent(aMax, aPosition));
}

// --- single-file operations

bool TTools::SHCopyFile(const std::string &aSource, const std::string &aDestination,
                        const TProgress_Proc &p) {
  return runOne(p, [&](auto &ops) { ops.AddCopyOperation(aSource, aDestination, base::nfLiteral); });
}

bool TTools::SHMoveFile(const std::string &aSource, const std::string &aDestination,
                        const TProgress_Proc &p) {
  return runOne(p, [&](auto &ops) { ops.AddMoveOperation(aSource, aDestination, base::nfLiteral); });
}

bool TTools::SHRenameFile(const std::string &aSource, const std::string &aDestination,
                          const TProgress_Proc &p) {
  // Only the name part of the destination is used: renaming "/a/x" to "/b/y" passes "y" on, and
  // the folder "/b" plays no part.
  const std::string newName = fs::path(aDestination).filename().string();
  return runOne(p, [&](auto &ops) { ops.AddRenameOperation(aSource, newName, base::nfLiteral); });
}

bool TTools::SHDelete(const std::string &aName, const TProgress_Proc &p) {
  return runOne(p, [&](auto &ops) { ops.AddDeleteOperation(aName); });
}

bool TTools::SHCreateDirectory(const std::string &aDirectory, const TProgress_Proc &p) {
  // 16 is the directory attribute; it makes the new item a folder.
  return runOne(p, [&](auto &ops) { ops.AddNewOperation(aDirectory, 16, {}); });
}

bool TTools::DeleteDirectory(const std::string &ADirName) {
  // Folder names often come with their delimiter; the file engine takes "x/" as an empty name.
  std::string name = ADirName;
  // At least one character is kept, so the name cannot become empty.
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
    name.pop_back();
  return SHDelete(name);
}

// --- packing in place

bool TTools::CompressFile(const std::string &aFileName, uint8_t aCompressionMode, const std::string &aComment,
                          const TProgress_Proc &aProgressProc, bool aWithEncryption) {
  // Packs into a neighbouring file and only then puts the archive in the place of the original,
  // under the original's name. Until that rename the original is untouched. A failed rename gives
  // false, errors while packing are thrown.
  const fs::path file(aFileName);
  const fs::path archive = guidSibling(file);
  TZipForgeProgressLink link(aProgressProc);
  platform::TZipWriteOptions options;
  options.CompressionLevel = std::min<int>(aCompressionMode, 9);
  options.VolumeSize = 0;
  // Converted to code page 1252 here and back to UTF-8 by ReadZipComment; both sides must use the
  // same code page.
  if (!platform::Trim(aComment).empty()) options.Comment = platform::Utf8ToCp1252(aComment);
  if (aWithEncryption) options.Password = ProductKeyText();
  options.Progress = [&link](double percent) { link.ReceiveProgress(percent); };
  try {
    platform::TZipArchiveWriter writer(archive, options);
    writer.AddFile(file, file.filename().string());
    // Closing completes the archive, so it has to happen before the rename.
    writer.Close();
  } catch (const platform::EZipFileFailure &e) {
    link.ProcessFailure(e.FileName(), e.ErrorCode(), e.ErrorMessage());
  }
  // One rename replaces the file by its archive, so no moment exists without either.
  std::error_code ec;
  fs::rename(archive, file, ec);
  if (ec) {
    fs::remove(archive, ec);
    return false;
  }
  return true;
}

bool TTools::DecompressFile(const std::string &aFileName, const TProgress_Proc &aProgressProc) {
  const fs::path file(aFileName);
  const fs::path temp = guidSibling(file);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  // The archive must move aside first: CompressFile stores the file under its own name, so
  // extraction writes to the very path the archive has now.
  fs::rename(file, temp, ec);
  if (ec) return false;
  // Puts the archive back under its name. The rename also replaces a partly extracted file that
  // stands there by then.
  auto restore = [&] {
    std::error_code ignored;
    fs::rename(temp, file, ignored);
  };
  std::unique_ptr<platform::TZipArchiveReader> reader;
  try {
    reader = std::make_unique<platform::TZipArchiveReader>(temp, ProductKeyText());
  } catch (const platform::EZipError &) {
    restore();
    return false;
  }
  TZipForgeProgressLink link(aProgressProc);
  try {
    uint64_t total = 0, before = 0;
    for (const auto &e : reader->Entries())
      total += e.Size;
    const fs::path folder = file.parent_path();
    for (size_t i = 0; i < reader->Entries().size(); ++i) {
      const platform::TZipEntry &entry = reader->Entries()[i];
      // The folder part of an entry's name is dropped, so its contents land directly beside the
      // archive.
      const std::string bare = platform::ZipEntryBareName(entry.Name);
      if (entry.IsDirectory || bare.empty()) continue;
      try {
        reader->Extract(i, folder / bare, [&](uint64_t done) {
          // Progress counts bytes over the whole archive: with entries of 300 and 100 bytes, 50
          // bytes into the second give (300 + 50) / 400 = 87.5, reported as 87. Empty contents
          // count as 100 to avoid a division by zero.
          link.ReceiveProgress(
              total == 0 ? 100.0 : 100.0 * static_cast<double>(before + done) / static_cast<double>(total));
        });
      } catch (const platform::EZipFileFailure &e) {
        link.ProcessFailure(e.FileName(), e.ErrorCode(), e.ErrorMessage());
      }
      before += entry.Size;
    }
  } catch (...) {
    // The reader is closed before the archive it reads is moved.
    reader.reset();
    restore();
    throw;
  }
  reader.reset();
  fs::remove(temp, ec);
  return true;
}

std::string TTools::ReadZipComment(const std::string &aZipFileName) {
  std::error_code ec;
  // A missing file gives an empty comment; errors from opening an existing one go to the caller.
  if (!fs::exists(aZipFileName, ec)) return {};
  platform::TZipArchiveReader reader(aZipFileName);
  return platform::Cp1252ToUtf8(reader.Comment());
}

// --- encipherment

std::string TTools::EncryptString(const std::string &aSource, const std::string &aKeyString) {
  // A new encoder per call, so calls share no state and may run on different threads.
  // DecryptString needs the same key string.
  return encoderFor(aKeyString)->Encode(aSource);
}

std::string TTools::DecryptString(const std::string &aSource, const std::string &aKeyString) {
  return encoderFor(aKeyString)->Decode(aSource);
}

void TTools::EncryptFile(const std::string &aFileName, const TProgress_Proc &aProgressProc,
                         const std::string &aKeyString) {
  TEncryptProgressLink link(aProgressProc);
  encoderFor(aKeyString)->EncodeFile(aFileName, [&link](int64_t max, int64_t pos) {
    link.ReceiveProgress(max, pos);
  });
}

void TTools::DecryptFile(const std::string &aFileName, const TProgress_Proc &aProgressProc,
                         const std::string &aKeyString) {
  TEncryptProgressLink link(aProgressProc);
  encoderFor(aKeyString)->DecodeFile(aFileName, [&link](int64_t max, int64_t pos) {
    link.ReceiveProgress(max, pos);
  });
}

// --- folder walk

void TTools::EnumFiles(const std::string &aPath, const std::string &aFileMask, bool aRecurseDirectories,
                       const TFileEnumProc &aEnumProc) {
  std::error_code ec;
  std::vector<fs::path> folders;
  // A folder that is missing or unreadable counts as empty, since ec ends the loop without an
  // exception. Exceptions of aEnumProc do pass through and stop the walk.
  for (fs::directory_iterator it(aPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sec;
    const bool isFolder = fs::is_directory(it->status(sec));
    if (!isFolder && platform::MatchesMask(name, aFileMask)) {
      struct stat st {};
      // For a link without a target stat fails, and lstat then supplies the data of the link
      // itself, so it is still reported.
      if (::stat(it->path().c_str(), &st) != 0 && ::lstat(it->path().c_str(), &st) != 0) continue;
      TSearchRec rec;
      rec.Name = name;
      rec.Size = static_cast<int64_t>(st.st_size);
      rec.LastWrite = st.st_mtime;
      rec.Time = platform::DosDateTime(st.st_mtime);
      // Archive 32, hidden 2, read-only 1: ".x" without write access gives 35.
      rec.Attr = 32 | (name.starts_with(".") ? 2 : 0) | (::access(it->path().c_str(), W_OK) != 0 ? 1 : 0);
      aEnumProc(aPath, rec);
    }
    // symlink_status does not follow links, so a linked folder is not entered and the walk cannot
    // run in a circle. The mask applies to files only.
    if (aRecurseDirectories && fs::is_directory(it->symlink_status(sec)) && !name.starts_with("."))
      folders.push_back(it->path());
  }
  // Subfolders come after the loop, when its iterator is closed; a deep tree therefore keeps no
  // chain of open directories. The files of a folder are reported before those below it.
  for (const fs::path &folder : folders)
    EnumFiles(folder.string(), aFileMask, aRecurseDirectories, aEnumProc);
}

// --- connection strings

std::string TTools::ExtractDatabaseFile(const std::string &s) {
  return config::ConnectionStringDatabase(s);
}
std::string TTools::ExtractServerName(const std::string &s) {
  return config::ConnectionStringServer(s);
}
int32_t TTools::ExtractServerPort(const std::string &s) {
  return config::ConnectionStringPort(s);
}

void TTools::SetRemoteMachineGUIDReader(TRemoteMachineGUIDReader reader) {
  remoteReader() = std::move(reader);
}

std::string TTools::RemoteMachineGUID(const std::string &Host, int32_t Port) {
  // SetRemoteMachineGUIDReader must have been called before; an empty reader is reported as an
  // exception, not as an empty GUID.
  if (!remoteReader()) throw EMaintenanceTools("No client for the maintenance protocol is installed");
  return remoteReader()(Host, Port);
}

// --- client lock

std::string TTools::LockMutexName() {
  return lockGuid;
}

bool TTools::LockClient() {
  // Bounded: a holder that hangs costs the others a skipped push, never their job.
  const auto attemptWait = ClientLockWait / 10;
  for (int attempt = 0; attempt < 10; ++attempt) {
    try {
      if (clientLock().try_lock_for(attemptWait)) {
        ++clientLockDepth;
        return true;
      }
    } catch (const std::system_error &) {
      ::usleep(1000);
    }
  }
  return false;
}

void TTools::UnLockClient() {
  // A thread without the lock returns here, since unlocking a mutex one does not own is undefined.
  if (clientLockDepth == 0) return;
  --clientLockDepth;
  clientLock().unlock();
  if (clientLockDepth > 0) return;
  // The list is moved out first because the work may take and release the lock itself, which leads
  // back into this method. It runs after the unlock, so a slow push does not hold up other
  // threads.
  auto pending = std::move(afterClientLock);
  afterClientLock.clear();
  for (auto &entry : pending) {
    try {
      entry.second();
    } catch (...) {
      // Kept instead of thrown: this method is also called from destructors, where an escaping
      // exception would end the process. The remaining work still runs.
      if (!afterClientLockFailure) afterClientLockFailure = std::current_exception();
    }
  }
}

void TTools::RaiseReleaseFailure() {
  if (!afterClientLockFailure) return;
  // Cleared before it is thrown, so a failure is reported once.
  std::exception_ptr failure = std::exchange(afterClientLockFailure, nullptr);
  std::rethrow_exception(failure);
}

bool TTools::HoldsClientLock() {
  return clientLockDepth > 0;
}

void TTools::WhenClientLockReleased(const void *AKey, std::function<void()> AWork) {
  // Without the lock the work runs at once, and its exceptions go straight to the caller.
  if (clientLockDepth == 0) {
    AWork();
    return;
  }
  for (const auto &entry : afterClientLock)
    if (AKey != nullptr && entry.first == AKey) return;
  afterClientLock.emplace_back(AKey, std::move(AWork));
}

std::string TTools::VeskTempDirectory() {
  return platform::WithDelimiter(TGlobals::ServerTempDir());
}

std::string TTools::ProductKeyText() {
  return platform::GetKeyText(platform::ProtocolKeyText);
}

namespace {
// Levels of the client lock that TClientLockScopes hold on this thread.
thread_local int handlerLockDepth = 0;
} // namespace

// The lock may not be obtained in time; the block then runs without it, and HoldsClientLock tells
// whether the thread has it.
TClientLockScope::TClientLockScope() : taken_(TTools::LockClient()) {
  if (taken_) ++handlerLockDepth;
}

TClientLockScope::~TClientLockScope() {
  if (!taken_) return;
  // Lowered first, because UnLockClient may run waiting work, which should find the count without
  // this scope.
  --handlerLockDepth;
  TTools::UnLockClient();
}

// With two scopes and one direct LockClient the depth falls from 3 to 1, so the mutex stays held
// and waiting work does not run. With the scopes alone it falls to 0, and the work runs here.
TClientLockRelease::TClientLockRelease() : levels_(handlerLockDepth) {
  for (int i = 0; i < levels_; ++i)
    TTools::UnLockClient();
  handlerLockDepth = 0;
}

TClientLockRelease::~TClientLockRelease() {
  for (int i = 0; i < levels_; ++i)
    TTools::LockClient();
  handlerLockDepth = levels_;
}

} // namespace vesk::service
