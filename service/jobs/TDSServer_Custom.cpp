/*
 * Relays the lines and listing pushes of a request to its client, runs its file operations and
 * provides the machine-wide action lock. A line given to DoMessage on an action climbs the parent
 * chain to the root, is sent there and then kept until SendNotification hands the kept lines to
 * the notification hook and clears them. File operations go through one batch per object, whose
 * handlers, wired in the constructor, turn progress and errors into pushes and lines. The action
 * lock's slot and the settings object live per thread, while the archive and notification hooks
 * belong to the process, share one mutex and take effect for uses after they are set.
 */
#include "service/jobs/TDSServer_Custom.h"

#include "base/qv_VersionInfo.h"
#include "config/ShellFileOperation.h"
#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "platform/Dispatcher.h"
#include "platform/GlobalMutex.h"
#include "platform/PathDelimiter.h"
#include "platform/Win32Error.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vesk::service {

namespace {

// Guards the two hooks below. Users copy a hook under this mutex and call the copy after letting
// go, so a slow sender does not block other threads. A function-local static is built at first
// use, so a setter may run during static initialisation.
std::mutex &hooksMutex() {
  static std::mutex m;
  return m;
}
// Gives out a reference to the shared object itself, so the caller must hold hooksMutex while
// reading or replacing it. Empty until SetArchiveClass is called.
TDSServer_CustomAction::TArchiveFactory &archiveFactory() {
  static TDSServer_CustomAction::TArchiveFactory f;
  return f;
}
// Same rule as archiveFactory: touch the reference only under hooksMutex. Empty means that no
// notification goes out.
TDSServer_CustomAction::TNotificationSender &notificationSender() {
  static TDSServer_CustomAction::TNotificationSender s;
  return s;
}

// The action lock of this thread: one handle, nested by depth (a second object of the same name
// would release the first acquisition when dropped).
struct ThreadActionLock {
  // Set while depth is above 0 and dropped when it returns to 0, so the next outermost lock makes
  // a new handle.
  std::shared_ptr<platform::GlobalMutex> handle;
  bool owner = false;
  // Number of locks this thread has taken and not yet given back, counted across all its action
  // objects.
  int depth = 0;
};
thread_local ThreadActionLock tActionLock;

// Built by DSServerInfo and destroyed when its thread ends. Since no other thread sees it through
// this variable, it needs no lock.
thread_local std::unique_ptr<TDSServer_Information> tServerInfo;

// Pending work for this thread (what window messages were), run while it waits or reports.
void processPendingMessages() {
  platform::TDispatcher::Current()->ProcessMessages();
}

// Formats in two passes: the first only measures, the second writes. The measured length leaves
// out the terminating zero, so "(Fehlercode 5 - x)" measures 18, gets a buffer of 19 and is cut
// back to 18. The arguments are plain printf arguments, so a std::string must be passed as
// c_str(). A failed or empty format gives an empty string.
std::string formatted(const char *format, auto... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

// No recycle bin on a server: deletes drop fofAllowUndo, which changes nothing here either.
constexpr base::Tqv_FileOperationOptions kCopyOptions{base::fofAllowUndo,      base::fofFilesOnly,
                                                      base::fofNoConfirmation, base::fofNoConfirmMkDir,
                                                      base::fofNoErrorUi,      base::fofSilent};
constexpr base::Tqv_FileOperationOptions kDeleteOptions{base::fofFilesOnly, base::fofNoConfirmation,
                                                        base::fofNoConfirmMkDir, base::fofNoErrorUi,
                                                        base::fofSilent};

} // namespace

TDSServer_Custom::TDSServer_Custom(IDS_CallbackPtr CB)
    : FCB(std::move(CB)), FFileOperation(std::make_unique<base::Tqv_FileOperation>()),
      FSHFileOperation(std::make_unique<config::TSHFileOperation>(nullptr)),
      fGUID(platform::TGUID::Create()) {
  // Last step, because the handlers are attached to both file-operation objects, which must exist
  // by then.
  wireFileOperations();
}

TDSServer_Custom::~TDSServer_Custom() {
  // The handlers capture this. They are detached before the members are destroyed, so nothing the
  // two components still report on their way out can reach a half-destroyed object.
  FFileOperation->OnProgress = nullptr;
  FFileOperation->OnError = nullptr;
  FFileOperation->OnAborted = nullptr;
  FSHFileOperation->OnError = nullptr;
  FSHFileOperation->OnAborted = nullptr;
}

void TDSServer_Custom::wireFileOperations() {
  FFileOperation->OnProgress = [this](base::Tqv_FileOperation *, int32_t aWorkTotal, int32_t aWorkSoFar,
                                      const base::Iqv_FileOperationProgressInfoPtr &aInfo) {
    // Unlike the listing pushes, a file operation may run on an object without a callback, so
    // progress is dropped here instead of going through a null pointer.
    if (!FCB) return;
    std::string name;
    // The name stays empty when the batch reports progress without a current source; the totals
    // are still pushed.
    if (aInfo && aInfo->Source()) name = aInfo->Source()->Name();
    underClientLock([&] { FCB->CB_ZipProgress(aWorkTotal, aWorkSoFar, name); });
  };
  FFileOperation->OnError = [this](base::Tqv_FileOperation *, base::HRESULT ErrorCode) {
    reportFileOperationError(ErrorCode);
  };
  // DoMessage is virtual, so in a child action this line, like the error lines, goes up to the
  // root and is collected there.
  FFileOperation->OnAborted = [this](base::Tqv_FileOperation *) { DoMessage("Operation abgebrochen!"); };
  FSHFileOperation->OnError = [this](config::TSHFileOperation *, int32_t ErrorCode) {
    reportFileOperationError(ErrorCode);
  };
  FSHFileOperation->OnAborted = [this](config::TSHFileOperation *) { DoMessage("Operation abgebrochen!"); };
}

void TDSServer_Custom::reportFileOperationError(int32_t ErrorCode) {
  // The cast to unsigned keeps the bits, so a wrapped code arrives as -2147024891, is printed as
  // that number, and is looked up as 0x80070005, which GetErrorstring reduces to 5.
  DoMessage(
      formatted("(Fehlercode %d - %s)", ErrorCode, GetErrorstring(static_cast<uint32_t>(ErrorCode)).c_str()));
  DoErrorBanner();
}

void TDSServer_Custom::underClientLock(const std::function<void()> &push) {
  // Without the lock the push is not run at all, and the caller gets no sign of it.
  if (!TVESK_Maintenance_Tools::LockClient()) return;
  try {
    push();
  } catch (...) {
    // When the push itself fails, the lock is let go and the push's own error goes on. A failure
    // of the release is not raised here, since it would hide the first one.
    TVESK_Maintenance_Tools::UnLockClient();
    throw;
  }
  // The push goes to the socket when the lock is let go; a broken connection shows here.
  TVESK_Maintenance_Tools::UnLockClient();
  // Must follow the unlock, because the release is what produces the failure. This is how a relay
  // operation learns that its client is gone.
  TVESK_Maintenance_Tools::RaiseReleaseFailure();
}

void TDSServer_Custom::DoParseFolder(void *, const std::string &Name, int32_t Time, int64_t Size,
                                     int32_t Attr) {
  underClientLock([&] { FCB->CB_ParseFolder(Name, Time, Size, Attr); });
}
void TDSServer_Custom::DoDBInfo(void *, platform::TStream &DBInfo) {
  underClientLock([&] { FCB->CB_DBInfo(DBInfo); });
}
void TDSServer_Custom::DoEnumAliases(void *, const std::string &Alias) {
  underClientLock([&] { FCB->CB_EnumAliases(Alias); });
}
void TDSServer_Custom::DoGBAKProgress(void *, const std::string &Line) {
  underClientLock([&] { FCB->CB_GBAK_Progress(Line); });
}
void TDSServer_Custom::DoZipProgress(void *, int64_t Max, int64_t Position, const std::string &Msg) {
  underClientLock([&] { FCB->CB_ZipProgress(Max, Position, Msg); });
}
void TDSServer_Custom::DoEnumBackupFiles(void *, const std::string &Alias, const std::string &SubStruct,
                                         const std::string &BackupFileName, const std::string &BackupName,
                                         TDateTime FileDate) {
  underClientLock([&] { FCB->CB_EnumBackupFiles(Alias, SubStruct, BackupFileName, BackupName, FileDate); });
}
void TDSServer_Custom::DoProcessMessages(void *) {
  underClientLock([&] { FCB->CB_ProcessMessages(); });
}
void TDSServer_Custom::DoConnectionError(void *) {
  DoErrorBanner();
  DoMessage("Keine Verbindung zum Server!");
  // Runs after both lines have been handed over, so work waiting for this thread gets its turn
  // even though the request has just failed.
  processPendingMessages();
}
void TDSServer_Custom::DoAccessDenied(void *, const std::string &Msg) {
  DoErrorBanner();
  DoMessage("Keine Verbindung zum Server! - " + Msg);
  processPendingMessages();
}
void TDSServer_Custom::DoReceiveFile(void *, const std::string &, platform::TStream &) {
  processPendingMessages();
}

void TDSServer_Custom::DoMessage(const std::string &Text) {
  if (FCB) DoCallback(Text, FCB);
}
void TDSServer_Custom::DoPlainMessage(const std::string &Text) {
  if (FCB) DoCallbackPlain(Text, FCB);
}
void TDSServer_Custom::DoErrorBanner() {
  if (FCB) DoCallbackErrorBanner(FCB);
}

// The reference belongs to the calling thread: it must not be handed to another thread or kept
// beyond the end of this one.
TDSServer_Information &TDSServer_Custom::DSServerInfo() {
  if (!tServerInfo) tServerInfo = std::make_unique<TDSServer_Information>();
  return *tServerInfo;
}

std::string TDSServer_Custom::ServerVersion() {
  return base::TVersionInfo().FileVersion();
}

std::string TDSServer_Custom::GetTempDirectory() {
  return TVESK_Maintenance_Tools::VeskTempDirectory();
}

// Works byte by byte: "a-b" becomes "Global\A_B", and a character of two UTF-8 bytes becomes two
// underscores. Different names can therefore meet in one mutex, as "a-b" and "A_B" do. Every
// process that shares a lock must derive its name by this same rule.
std::string TDSServer_Custom::MutexKernelName(const std::string &MutexName) {
  std::string name = MutexName;
  for (char &c : name) {
    // toupper is undefined for negative values, which a plain char above 127 may have, hence the
    // detour through unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) c = '_';
  }
  return "Global\\" + name;
}

// Any result other than Timeout counts as acquired. The wait has no upper limit: the function
// comes back owning the mutex or leaves by an exception.
bool TDSServer_Custom::GetMutexHandle(const std::string &MutexName,
                                      std::shared_ptr<platform::GlobalMutex> &MutexHandle, bool &Owner,
                                      const std::function<void()> &OnTimeOut) {
  MutexHandle = std::make_shared<platform::GlobalMutex>(MutexKernelName(MutexName));
  Owner = true;
  if (MutexHandle->Acquire(std::chrono::milliseconds(10)) != platform::WaitResult::Timeout) return true;
  // Called once, after the short first attempt, so an uncontended lock produces no waiting line.
  if (OnTimeOut) OnTimeOut();
  // Waits in slices of 100 ms instead of one long wait, so that this thread's pending work runs
  // between the attempts.
  while (MutexHandle->Acquire(std::chrono::milliseconds(100)) == platform::WaitResult::Timeout)
    processPendingMessages();
  return true;
}

void TDSServer_Custom::ReleaseMutexHandle(const std::shared_ptr<platform::GlobalMutex> &MutexHandle, bool) {
  // Asks the mutex itself who owns it and ignores the caller's flag. A null handle, or a call from
  // a thread that does not own the mutex, does nothing.
  if (MutexHandle && MutexHandle->OwnedByCurrentThread()) MutexHandle->Release();
}

std::string TDSServer_Custom::GetErrorstring(uint32_t ErrorCode) {
  // The shell's results wrap Windows codes as HRESULTs of the Win32 facility.
  if ((ErrorCode >> 16) == 0x8007u) ErrorCode &= 0xFFFFu;
  // At this point 0x80070005 has become 5, while a code with any other upper half is looked up
  // unchanged.
  std::string text = platform::Win32ErrorMessage(ErrorCode);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back()))
    text.pop_back();
  size_t start = 0;
  while (start < text.size() && blank(text[start]))
    ++start;
  text.erase(0, start);
  // Counts characters, not bytes, so that the limit never cuts a UTF-8 sequence in two.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue; // continuation byte
    // Reached at the first byte of character 513; cutting at i keeps the 512 before it whole. A
    // two-byte "ä" has counted once, so the result may be longer than 512 bytes.
    if (++chars > 512) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::string TDSServer_Custom::GetLastErrorMessage() {
  // Copied before anything else, because the calls that follow may change errno.
  const int err = errno;
  if (err == 0) return {};
  const uint32_t code = platform::Win32ErrorFromErrno(err);
  return formatted("(Fehlercode %d - %s)", static_cast<int32_t>(code), GetErrorstring(code).c_str());
}

// Last step of every file operation here. Whatever Execute throws ends in false, a broken client
// connection included, so callers must check the result.
bool TDSServer_Custom::executeFileOperation() {
  try {
    return FFileOperation->Execute();
  } catch (const std::exception &e) {
    // Reporting can throw as well when the connection is broken. The inner try keeps that from
    // escaping, which would break the promise that file operations do not raise.
    try {
      DoErrorBanner();
      DoMessage(e.what());
    } catch (...) {
      // The client is gone; the false result is all that is left to tell.
    }
  } catch (...) {
    try {
      DoErrorBanner();
    } catch (...) {
    }
  }
  return false;
}

bool TDSServer_Custom::SHFileCopy(const std::string &Source, const std::string &Destination, bool Silent,
                                  base::Tqv_NameForm Form) {
  try {
    // The batch object is reused by every file operation, so entries left from the previous one
    // must go first, or they would be run again.
    FFileOperation->Operations().Clear();
    FFileOperation->Options = kCopyOptions;
    FFileOperation->Operations().AddCopyOperation(Source, Destination, Form);
    // Announced before the batch runs. If sending the line fails, the catch below answers false
    // and nothing has been copied.
    if (!Silent) DoMessage("Kopiere " + Source + " nach " + Destination);
  } catch (...) {
    return false;
  }
  return executeFileOperation();
}

bool TDSServer_Custom::SHFileCopy(const std::vector<std::string> &Source, const std::string &Destination,
                                  bool Silent) {
  // Every entry goes into the folder; without the delimiter the engine would take the folder's
  // name as the new name of each file.
  const std::string folder = Destination.empty() ? Destination : platform::WithDelimiter(Destination);
  try {
    FFileOperation->Operations().Clear();
    FFileOperation->Options = kCopyOptions;
    // All entries are queued, and their lines sent, before the single Execute. A failure inside
    // this loop therefore leaves every file uncopied.
    for (const auto &entry : Source) {
      FFileOperation->Operations().AddCopyOperation(entry, folder, base::nfLiteral);
      if (!Silent) DoMessage("Kopiere " + entry + " nach " + Destination);
    }
  } catch (...) {
    return false;
  }
  return executeFileOperation();
}

bool TDSServer_Custom::SHFileDelete(const std::string &FileName, bool Silent, base::Tqv_NameForm Form) {
  try {
    FFileOperation->Operations().Clear();
    FFileOperation->Options = kDeleteOptions;
    // With base::nfMask one call can remove many entries; the default form touches just the named
    // one.
    FFileOperation->Operations().AddDeleteOperation(FileName, Form);
    if (!Silent) DoMessage("Lösche " + FileName + "!");
  } catch (...) {
    return false;
  }
  return executeFileOperation();
}

bool TDSServer_Custom::SHFileRename(const std::string &Source, const std::string &Destination, bool Silent) {
  try {
    FFileOperation->Operations().Clear();
    FFileOperation->Options = kCopyOptions;
    FFileOperation->Operations().AddRenameOperation(Source, Destination, base::nfLiteral);
    if (!Silent) DoMessage("Benenne " + Source + " um in " + Destination);
  } catch (...) {
    return false;
  }
  return executeFileOperation();
}

// Each name is a batch of its own, so files deleted before a failure stay deleted and the later
// names are not tried. An empty list answers true.
bool TDSServer_Custom::SHFilesDelete(const std::vector<std::string> &FileNames, bool Silent) {
  for (const auto &name : FileNames)
    if (!SHFileDelete(name, Silent, base::nfLiteral)) return false;
  return true;
}

// "/data/a.gbk" with "x_" gives "/data/x_a.gbk". Both slash and backslash end the folder part;
// without either, the prefix goes in front of the whole string.
std::string TDSServer_Custom::FileNameAddPrefix(const std::string &FileName, const std::string &Prefix) {
  auto slash = FileName.find_last_of("/\\");
  if (slash == std::string::npos) return Prefix + FileName;
  return FileName.substr(0, slash + 1) + Prefix + FileName.substr(slash + 1);
}

// Inserts before the last dot: "/data/a.gbk" with "_1" gives "/data/a_1.gbk".
std::string TDSServer_Custom::FileNameAddSufix(const std::string &FileName, const std::string &Sufix) {
  auto slash = FileName.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  auto dot = FileName.find_last_of('.');
  // A dot in the folder part is no extension. In "/data.d/file" the last dot is at 5 and the name
  // starts at 8, so the suffix goes to the end.
  if (dot == std::string::npos || dot < nameStart) return FileName + Sufix;
  return FileName.substr(0, dot) + Sufix + FileName.substr(dot);
}

// Removes the last extension only: "/data/a.tar.gz" gives "a.tar". A name whose single dot comes
// first, such as ".cfg", gives an empty string.
std::string TDSServer_Custom::ExtractFileNameWoE(const std::string &FileName) {
  auto slash = FileName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool TDSServer_Custom::IPsFromHost(const std::string &AHostname, std::vector<std::string> *SL) {
  if (!SL) return false;
  // Cleared before the lookup, so after a failure the list is empty and holds no addresses from an
  // earlier call.
  SL->clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may return the same address once for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *result = nullptr;
  if (getaddrinfo(AHostname.c_str(), nullptr, &hints, &result) != 0) return false;
  for (addrinfo *a = result; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
    // An address is added only if it converts and is not yet in the list, which keeps the
    // resolver's order.
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
        std::find(SL->begin(), SL->end(), text) == SL->end())
      SL->push_back(text);
  }
  // The list belongs to the resolver's allocation and is released here on the one path on which it
  // was obtained.
  freeaddrinfo(result);
  return !SL->empty();
}

std::string TDSServer_Custom::IpFromHost(const std::string &AHostName) {
  std::vector<std::string> sl;
  // front() needs a filled list, and IPsFromHost answers true only for one. The result is the
  // resolver's first IPv4 address.
  return IPsFromHost(AHostName, &sl) ? sl.front() : std::string();
}

// --- TDSServer_CustomAction ---

TDSServer_CustomAction::TDSServer_CustomAction(IDS_CallbackPtr CB) : TDSServer_Custom(std::move(CB)) {}

// The parent is kept as a plain pointer and used for every line, so it must outlive the child. The
// child still has file-operation batches of its own; their progress goes straight to the shared
// callback, their error lines through the parent.
TDSServer_CustomAction::TDSServer_CustomAction(TDSServer_CustomAction *AAction)
    : TDSServer_Custom(AAction ? AAction->FCB : nullptr), FParent(AAction) {}

// Defined here and not in the header, because destroying FZIP needs the complete archive type,
// which the header only declares.
TDSServer_CustomAction::~TDSServer_CustomAction() = default;

void TDSServer_CustomAction::DoMessage(const std::string &Text) {
  // A child neither sends nor keeps the line. Only the root does both, so a line appears once
  // however deep the chain of children is.
  if (FParent) return FParent->DoMessage(Text);
  TDSServer_Custom::DoMessage(Text);
  // Stored after sending: a line that could not be sent is not collected. A root without a
  // callback sends nothing but still collects.
  FMessages.push_back(FormatCallbackLine(Text));
}

void TDSServer_CustomAction::DoPlainMessage(const std::string &Text) {
  if (FParent) return FParent->DoPlainMessage(Text);
  TDSServer_Custom::DoPlainMessage(Text);
  // Kept exactly as given, without the formatting DoMessage applies.
  FMessages.push_back(Text);
}

void TDSServer_CustomAction::DoErrorBanner() {
  if (FParent) return FParent->DoErrorBanner();
  // The banner is only sent; it leaves no entry in the collected lines.
  TDSServer_Custom::DoErrorBanner();
}

// The first lock of a thread opens the named mutex and may wait; a nested one acquires the same
// handle again. Two locks leave depth at 2, and two unlocks are needed before other processes get
// their turn.
void TDSServer_CustomAction::LockBackupServer(bool Silent) {
  ThreadActionLock &slot = tActionLock;
  if (slot.depth == 0) {
    GetMutexHandle(ActionLockName, slot.handle, slot.owner,
                   [this] { DoMessage("Backup-Server wird bereits verwendet. Warte auf Freigabe!"); });
  } else {
    // This thread already owns the mutex, so the call only adds a level that a later unlock
    // releases again.
    slot.handle->Acquire();
  }
  // Counted only after the acquisition, so an exception while waiting leaves the depth as it was.
  ++slot.depth;
  if (!Silent) DoMessage("Backup-Server wurde gesperrt!");
}

void TDSServer_CustomAction::UnlockBackupServer(bool Silent) {
  ThreadActionLock &slot = tActionLock;
  if (slot.depth > 0) {
    // Released once per level, in step with the acquisitions, and before the handle can be dropped
    // below.
    ReleaseMutexHandle(slot.handle, slot.owner);
    if (--slot.depth == 0) slot.handle.reset();
  }
  if (!Silent) DoMessage("Backup-Server wurde entsperrt!");
}

void TDSServer_CustomAction::SendServerVersion() {
  DoMessage("Backup-Server Version: " + ServerVersion());
}

namespace {
// Nice values standing for the priority classes "Echtzeit", "Hoch", "Normal", "Niedrig".
constexpr int kNiceOfPriorityClass[4] = {-20, -10, 0, 19};

// A priority class holds for every thread of a process, and new threads inherit it from the
// thread that starts them; Linux keeps the nice value per thread, so every thread gets it.
int setNiceOfProcess(int nice) {
  // The first error is remembered while the remaining threads are still set, so one refusal does
  // not leave the others at the old priority. The result is 0 or that errno value.
  int firstError = 0;
  std::error_code ec;
  bool any = false;
  // Each entry of this folder is named after the id of one thread. The error_code forms keep an
  // unreadable folder from throwing; the loop then simply ends.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    char *tail = nullptr;
    const std::string name = it->path().filename().string();
    const long tid = std::strtol(name.c_str(), &tail, 10);
    // Skips names that are not a number from start to end.
    if (tail == name.c_str() || *tail != '\0') continue;
    any = true;
    // A thread that ended meanwhile is no failure.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH && firstError == 0)
      firstError = errno;
  }
  // Reached when no thread could be listed. An id of 0 stands for the calling thread on Linux, so
  // at least that one gets the value.
  if (!any && setpriority(PRIO_PROCESS, 0, nice) != 0) firstError = errno;
  return firstError;
}
} // namespace

void TDSServer_CustomAction::SetProcessPriority() {
  try {
    int index = DSServerInfo().BackupRestoreSettings().ProcessPriorityClass();
    if (index < 0 || index > 3) index = 3; // the settings' own fallback
    DoMessage(std::string("Setze Priorität des Backup-Servers auf \"") + config::PriorityClassNames[index] +
              "\"");
    // Moving a priority up normally needs a privilege on Linux, so a refusal is to be expected. It
    // is thrown to share the reporting with errors from the settings.
    if (int err = setNiceOfProcess(kNiceOfPriorityClass[index]))
      throw std::system_error(err, std::generic_category());
  } catch (const std::system_error &e) {
    // This handler must stand before the general one, because system_error is itself a
    // std::exception and would otherwise lose its code.
    reportPriorityError(GetErrorstring(platform::Win32ErrorFromErrno(e.code().value())));
  } catch (const std::exception &e) {
    reportPriorityError(e.what());
  }
}

void TDSServer_CustomAction::reportPriorityError(const std::string &Text) {
  try {
    DoErrorBanner();
    DoMessage("SetProcessPriority");
    DoMessage(Text);
  } catch (...) {
    // The job goes on; a broken client connection shows itself at its next line.
  }
}

bool TDSServer_CustomAction::CheckWriteAccess(const std::string &Directory, uint32_t &ErrorCode) {
  ErrorCode = 0;
  if (Directory.empty()) {
    ErrorCode = platform::win32::ERROR_PATH_NOT_FOUND;
    return false;
  }
  // mkstemp replaces the six X in this string with the name it chose, so the same variable later
  // names the file to delete.
  std::string pattern = platform::WithDelimiter(Directory) + "IBDSXXXXXX";
  // mkstemp creates with O_EXCL: never through a planted link, never over an existing entry.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    ErrorCode = platform::Win32ErrorForPath(errno, pattern, platform::ErrnoContext::CreateFile);
    // Zero means success to the caller, so a failure without a matching Windows code is given a
    // general one.
    if (ErrorCode == 0) ErrorCode = platform::win32::ERROR_CAN_NOT_COMPLETE;
    return false;
  }
  ::close(fd);
  ::unlink(pattern.c_str());
  return true;
}

bool TDSServer_CustomAction::VerifyWriteAccess(const std::string &Directory) {
  uint32_t code = 0;
  if (CheckWriteAccess(Directory, code)) return true;
  DoErrorBanner();
  DoMessage(formatted("Im Verzeichnis \"%s\" kann nicht geschrieben werden (Fehlercode %d - %s)!",
                      Directory.c_str(), static_cast<int32_t>(code), GetErrorstring(code).c_str()));
  // A second banner closes the frame around the error line.
  DoErrorBanner();
  return false;
}

bool TDSServer_CustomAction::MakeFileWriteable(const std::string &AFileName) {
  // The file lies in a folder the database server can write: changed through its descriptor, never
  // through a link, and only when it is a regular file.
  if (AFileName.empty()) return false;
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // hanging on a pipe without a writer. Opening for reading also means that a file the service may
  // not read answers false.
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool writable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Works on the descriptor just checked, so a swap of the name in between cannot redirect the
  // change. The mask drops the file type and keeps all permission bits: mode 0444 becomes 0644. A
  // file that already has the bit is left untouched.
  if (writable && !(st.st_mode & S_IWUSR)) writable = ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0;
  ::close(fd);
  return writable;
}

void TDSServer_CustomAction::SendNotification(const std::string &Subject, bool HighPriority) {
  if (FParent) return FParent->SendNotification(Subject, HighPriority);
  TNotificationSender sender;
  {
    std::lock_guard lock(hooksMutex());
    // Copied so that the sending below runs without the mutex.
    sender = notificationSender();
  }
  try {
    if (sender) sender(Subject, FMessages, HighPriority);
  } catch (...) {
    // A mail that cannot go out must not fail the job it reports on.
  }
  // Done even when sending failed or no sender is set, so the next notification of this action
  // starts with its own lines only.
  FMessages.clear();
}

TDS_Server_CustomZipFile *TDSServer_CustomAction::GetZipFile() {
  // The archive object is made once per action. A factory set later does not change an archive
  // that already exists.
  if (!FZIP) {
    TArchiveFactory factory;
    {
      std::lock_guard lock(hooksMutex());
      factory = archiveFactory();
    }
    // The archive gets this action as its parent, so its lines take the same way to the root. It
    // stays owned by the action, and the returned pointer is valid as long as the action lives.
    FZIP = factory ? factory(this) : std::make_unique<TDS_Server_ZipForgeFile>(this);
  }
  return FZIP.get();
}

void TDSServer_CustomAction::SetArchiveClass(TArchiveFactory factory) {
  std::lock_guard lock(hooksMutex());
  // An empty factory brings back the built-in ZIP archive for actions that have not made theirs
  // yet.
  archiveFactory() = std::move(factory);
}

void TDSServer_CustomAction::SetNotificationSender(TNotificationSender sender) {
  std::lock_guard lock(hooksMutex());
  // A notification already under way keeps using the copy it took; the new sender serves the ones
  // after it.
  notificationSender() = std::move(sender);
}

} // namespace vesk::service
