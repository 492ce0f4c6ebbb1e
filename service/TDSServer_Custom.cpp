/*
 * Relays what a request produces to its client and collects the text lines for a mail. Listing and
 * progress pushes go through underClientLock to the callback, while message lines use virtual
 * methods, so that a child action hands them up the parent chain and the root both pushes and
 * stores them; SendNotification empties that store. The action lock joins a machine-wide named
 * mutex with a nesting depth per thread, so lock and unlock must run on the same thread. The
 * archive factory and the mail sender are process-wide hooks, copied under one mutex before use.
 */
#include "service/TDSServer_Custom.h"

#include "base/qv_VersionInfo.h"
#include "platform/GlobalMutex.h"
#include "service/TDSServer_Information.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/VESK_Maintenance.Tools.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

namespace vesk::service {

namespace {

// Guards both hooks below. As function-local statics they are built on first use, so they can be
// set even while other static objects are still being initialised.
std::mutex &hooksMutex() {
  static std::mutex m;
  return m;
}
TDSServer_CustomAction::TArchiveFactory &archiveFactory() {
  static TDSServer_CustomAction::TArchiveFactory f;
  return f;
}
TDSServer_CustomAction::TNotificationSender &notificationSender() {
  static TDSServer_CustomAction::TNotificationSender s;
  return s;
}

// The action lock of this thread: one handle, nested by depth (a second object of the same name
// would release the first acquisition when dropped).
struct ThreadActionLock {
  std::shared_ptr<platform::GlobalMutex> handle;
  bool owner = false;
  int depth = 0;
};
thread_local ThreadActionLock tActionLock;

thread_local std::unique_ptr<TDSServer_Information> tServerInfo;

} // namespace

TDSServer_Custom::TDSServer_Custom(IDS_CallbackPtr CB)
    : FCB(std::move(CB)), fGUID(platform::TGUID::Create()) {}
TDSServer_Custom::~TDSServer_Custom() = default;

// The catch covers whatever the callback raises, such as a broken connection: without the unlock
// there, the client lock would stay taken for the whole process.
void TDSServer_Custom::underClientLock(const std::function<void()> &push) {
  if (!TVESK_Maintenance_Tools::LockClient()) return;
  try {
    push();
  } catch (...) {
    TVESK_Maintenance_Tools::UnLockClient();
    throw;
  }
  TVESK_Maintenance_Tools::UnLockClient();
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
// Goes straight to the callback and not through DoMessage, so a line pushed here reaches the
// client but is not stored for the mail.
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
// No window messages exist in the daemon, so "processing pending messages" has nothing to do.
void TDSServer_Custom::DoConnectionError(void *) {
  DoErrorBanner();
  DoMessage("Keine Verbindung zum Server!");
}
void TDSServer_Custom::DoAccessDenied(void *, const std::string &Msg) {
  DoErrorBanner();
  DoMessage("Keine Verbindung zum Server! - " + Msg);
}
void TDSServer_Custom::DoReceiveFile(void *, const std::string &, platform::TStream &) {}

void TDSServer_Custom::DoMessage(const std::string &Text) {
  if (FCB) DoCallback(Text, FCB);
}
void TDSServer_Custom::DoPlainMessage(const std::string &Text) {
  if (FCB) DoCallbackPlain(Text, FCB);
}
void TDSServer_Custom::DoErrorBanner() {
  if (FCB) DoCallbackErrorBanner(FCB);
}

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

// Works byte by byte, so each byte of a multi-byte character becomes its own "_". "{FD79-a}" gives
// "Global\_FD79_A_". Names that differ only in case or punctuation share one mutex: "a-b" and
// "A_B" both give "Global\A_B".
std::string TDSServer_Custom::MutexKernelName(const std::string &MutexName) {
  std::string name = MutexName;
  for (char &c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) c = '_';
  }
  return "Global\\" + name;
}

bool TDSServer_Custom::GetMutexHandle(const std::string &MutexName,
                                      std::shared_ptr<platform::GlobalMutex> &MutexHandle, bool &Owner,
                                      const std::function<void()> &OnTimeOut) {
  MutexHandle = std::make_shared<platform::GlobalMutex>(MutexKernelName(MutexName));
  Owner = true;
  // Any result other than Timeout counts as ownership. After the one OnTimeOut call the loop below
  // has no upper limit; it returns only once the mutex is owned.
  if (MutexHandle->Acquire(std::chrono::milliseconds(10)) != platform::WaitResult::Timeout) return true;
  if (OnTimeOut) OnTimeOut();
  while (MutexHandle->Acquire(std::chrono::milliseconds(100)) == platform::WaitResult::Timeout) {
  }
  return true;
}

// The owner flag is ignored: the mutex itself tells whether this thread holds it, so a null handle
// or one held elsewhere is left alone.
void TDSServer_Custom::ReleaseMutexHandle(const std::shared_ptr<platform::GlobalMutex> &MutexHandle, bool) {
  if (MutexHandle && MutexHandle->OwnedByCurrentThread()) MutexHandle->Release();
}

// "/w/00000012.bfd" with "Defekt_" gives "/w/Defekt_00000012.bfd"; the folder part stays as it is.
std::string TDSServer_Custom::FileNameAddPrefix(const std::string &FileName, const std::string &Prefix) {
  auto slash = FileName.find_last_of("/\\");
  if (slash == std::string::npos) return Prefix + FileName;
  return FileName.substr(0, slash + 1) + Prefix + FileName.substr(slash + 1);
}

// A dot counts only behind the last slash: "/a/c.gbk" with "_x" gives "/a/c_x.gbk", but "/a.b/c"
// gives "/a.b/c_x".
std::string TDSServer_Custom::FileNameAddSufix(const std::string &FileName, const std::string &Sufix) {
  auto slash = FileName.find_last_of("/\\");
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  auto dot = FileName.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) return FileName + Sufix;
  return FileName.substr(0, dot) + Sufix + FileName.substr(dot);
}

// Cuts only the last extension: "/a/x.tar.gz" gives "x.tar".
std::string TDSServer_Custom::ExtractFileNameWoE(const std::string &FileName) {
  auto slash = FileName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool TDSServer_Custom::IPsFromHost(const std::string &AHostname, std::vector<std::string> *SL) {
  if (!SL) return false;
  SL->clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo returns the same address once per type. Duplicates that
  // remain are dropped below, keeping the resolver's order.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *result = nullptr;
  if (getaddrinfo(AHostname.c_str(), nullptr, &hints, &result) != 0) return false;
  for (addrinfo *a = result; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
        std::find(SL->begin(), SL->end(), text) == SL->end())
      SL->push_back(text);
  }
  freeaddrinfo(result);
  return !SL->empty();
}

std::string TDSServer_Custom::IpFromHost(const std::string &AHostName) {
  std::vector<std::string> sl;
  return IPsFromHost(AHostName, &sl) ? sl.front() : std::string();
}

// --- TDSServer_CustomAction ---

TDSServer_CustomAction::TDSServer_CustomAction(IDS_CallbackPtr CB) : TDSServer_Custom(std::move(CB)) {}

// The parent is held as a plain pointer and must outlive the child. An archive object meets this
// because its parent owns it through FZIP.
TDSServer_CustomAction::TDSServer_CustomAction(TDSServer_CustomAction *AAction)
    : TDSServer_Custom(AAction ? AAction->FCB : nullptr), FParent(AAction) {}

TDSServer_CustomAction::~TDSServer_CustomAction() = default;

// Only the root stores lines, so one list covers the whole tree of actions. The push comes first:
// if it raises, the line is not stored.
void TDSServer_CustomAction::DoMessage(const std::string &Text) {
  if (FParent) return FParent->DoMessage(Text);
  TDSServer_Custom::DoMessage(Text);
  FMessages.push_back(FormatCallbackLine(Text));
}

void TDSServer_CustomAction::DoPlainMessage(const std::string &Text) {
  if (FParent) return FParent->DoPlainMessage(Text);
  TDSServer_Custom::DoPlainMessage(Text);
  FMessages.push_back(Text);
}

void TDSServer_CustomAction::DoErrorBanner() {
  if (FParent) return FParent->DoErrorBanner();
  TDSServer_Custom::DoErrorBanner();
}

// Only the outermost lock creates the mutex object and may report waiting; nested ones acquire the
// same handle again. Lock, lock, unlock, unlock takes depth through 1, 2, 1, 0, and the last step
// drops the handle.
void TDSServer_CustomAction::LockBackupServer(bool Silent) {
  ThreadActionLock &slot = tActionLock;
  if (slot.depth == 0) {
    GetMutexHandle(ActionLockName, slot.handle, slot.owner,
                   [this] { DoMessage("Backup-Server wird bereits verwendet. Warte auf Freigabe!"); });
  } else {
    slot.handle->Acquire();
  }
  ++slot.depth;
  if (!Silent) DoMessage("Backup-Server wurde gesperrt!");
}

// Each nested acquisition is released singly, before the handle can be dropped. At depth 0 no
// mutex is touched.
void TDSServer_CustomAction::UnlockBackupServer(bool Silent) {
  ThreadActionLock &slot = tActionLock;
  if (slot.depth > 0) {
    ReleaseMutexHandle(slot.handle, slot.owner);
    if (--slot.depth == 0) slot.handle.reset();
  }
  if (!Silent) DoMessage("Backup-Server wurde entsperrt!");
}

void TDSServer_CustomAction::SendServerVersion() {
  DoMessage("Backup-Server Version: " + ServerVersion());
}

void TDSServer_CustomAction::SendNotification(const std::string &Subject, bool HighPriority) {
  if (FParent) return FParent->SendNotification(Subject, HighPriority);
  TNotificationSender sender;
  {
    // The sender is copied so that it runs outside the mutex; a slow mail then does not block
    // other threads that need a hook.
    std::lock_guard lock(hooksMutex());
    sender = notificationSender();
  }
  try {
    if (sender) sender(Subject, FMessages, HighPriority);
  } catch (...) {
    // A mail that cannot go out must not fail the job it reports on.
  }
  FMessages.clear();
}

TDSServer_CustomAction *TDSServer_CustomAction::GetZipFile() {
  if (!FZIP) {
    TArchiveFactory factory;
    {
      std::lock_guard lock(hooksMutex());
      factory = archiveFactory();
    }
    // Without a registered factory the result is a plain TDSServer_Action, so callers that need
    // archive methods must cast and check for null.
    FZIP = factory ? factory(this) : std::make_unique<TDSServer_Action>(this);
  }
  return FZIP.get();
}

void TDSServer_CustomAction::SetArchiveClass(TArchiveFactory factory) {
  std::lock_guard lock(hooksMutex());
  archiveFactory() = std::move(factory);
}

void TDSServer_CustomAction::SetNotificationSender(TNotificationSender sender) {
  std::lock_guard lock(hooksMutex());
  notificationSender() = std::move(sender);
}

} // namespace vesk::service
