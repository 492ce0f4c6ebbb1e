/*
 * Runs one client call to the maintenance service on its own thread: it connects, agrees on the
 * command, sends the parameters and then reads pushes until the service ends the call or it is
 * terminated. Pushes are decoded here and passed to handlers under the client lock, some of them
 * by way of the main thread. The thread list lets other threads end running calls, and the
 * transfer stream keeps a file's bytes in a folder of its own. Each push must be read in full and
 * in wire order, because the next code follows directly.
 */
#include "service/client/VESK_Maintenance.Service.Client.CallThread.h"
#include "platform/PathNames.h"

#include "base/Prj_Debug.h"
#include "platform/Guid.h"
#include "platform/PathDelimiter.h"
#include "platform/TcpConnection.h"
#include "platform/TextEncoding.h"
#include "service/VESK_Maintenance.Interfaces.h"
#include "service/VESK_Maintenance.Tools.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vesk::service {

namespace fs = std::filesystem;
using TThreadBase = TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread;
using TTools = TVESK_Maintenance_Tools;

namespace {

// A push handler under the client lock; skipped when the lock cannot be had.
void runLocked(const std::function<void()> &handler) {
  TClientLockScope lock;
  if (lock.Taken()) handler();
}

// The event wins over the action reference.
template <class E, class A, class... Args> void fire(const E &event, const A &action, Args &&...args) {
  // With both set only the event runs; with neither the push is dropped, so callers need not test
  // first.
  if (event)
    event(std::forward<Args>(args)...);
  else if (action)
    action(std::forward<Args>(args)...);
}

// The bare name of a pushed name: the part after the last '/' or '\'. Empty for names that are
// nothing but a folder reference.
std::string bareName(const std::string &name) {
  // A pushed "C:\x\a.txt" becomes "a.txt".
  std::string bare = platform::BareName(name);
  return platform::IsNameInFolder(bare) ? bare : std::string();
}

} // namespace

// --- TTransferStream

namespace {
// Each stream gets a new folder named by a GUID, so its destructor can remove the whole folder
// without touching another transfer.
std::string newTransferFolder() {
  std::string root;
  try {
    root = TTools::VeskTempDirectory();
  } catch (const std::exception &) {
    // A client program has no settings file of the service; the system's folder serves it.
    std::error_code ec;
    root = fs::temp_directory_path(ec).string();
    if (ec || root.empty()) root = "/tmp";
  }
  const std::string folder = platform::WithDelimiter(platform::WithDelimiter(root) + platform::NewGuidText());
  std::error_code ec;
  // A failure is not reported here; it shows when the stream's constructor cannot create its file
  // in the folder.
  fs::create_directories(folder, ec);
  // The root may be a temporary folder shared with other users, so only the owner gets access.
  fs::permissions(folder, fs::perms::owner_all, ec);
  return folder;
}
} // namespace

TVESK_MaintenanceServices::TTransferStream::TTransferStream() : TTransferStream(newTransferFolder()) {}

// The folder is made before the file. When the file cannot be made, the handler removes the folder
// again and the error leaves the constructor as it came (a function-try-block rethrows by itself).
// clang-format off
TVESK_MaintenanceServices::TTransferStream::TTransferStream(const std::string &ATempDir)
try
    : base::TqvBufferedFileStream(ATempDir + platform::NewGuidText() + ".tmp", platform::FileMode::CreateNew,
                                  32768, 0600),
      FTempDir(ATempDir) {
} catch (...) {
  // The parameter is used, not FTempDir: in a constructor's function-try-block the members are
  // already gone when the handler runs.
  std::error_code ec;
  fs::remove_all(ATempDir, ec);
}
// clang-format on

TVESK_MaintenanceServices::TTransferStream::~TTransferStream() {
  // Close may raise, and an exception leaving a destructor would end the program.
  try {
    Close();
  } catch (const std::exception &) {
    // the content is thrown away anyway
  }
  // The shell-style delete takes files only; the folder itself goes by hand.
  TTools::SHDelete(FTempDir);
  std::error_code ec;
  fs::remove_all(FTempDir, ec);
}

// --- TVESK_ServiceThreadList

void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Add(TCustom_VESK_MaintenanceServiceThread *AThread) {
  std::lock_guard lock(FLock);
  // The runner recorded is the thread calling Add, not AThread itself; Release uses it to
  // recognise calls started further up its own stack.
  FItems.push_back({AThread, std::this_thread::get_id()});
}

void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Extract(
    TCustom_VESK_MaintenanceServiceThread *AThread) {
  std::lock_guard lock(FLock);
  // Only the pointer is dropped, the thread object is not destroyed; a pointer that is not listed
  // is no error.
  std::erase_if(FItems, [&](const TEntry &e) { return e.Thread == AThread; });
}

void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Delete(
    TCustom_VESK_MaintenanceServiceThread *AThread) {
  // Taken off the list first, so the loops in Clear and Release advance with every Delete. FLock
  // is free again during the wait below.
  Extract(AThread);
  if (AThread->Terminated()) return;
  // The flag comes before the abort: a call still connecting has no FTCP to abort yet and stops at
  // the Terminated test after connect().
  AThread->TerminateCall();
  AThread->AbortConnection();
  AThread->WaitForEnd();
}

void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Clear() {
  for (;;) {
    TCustom_VESK_MaintenanceServiceThread *thread;
    {
      std::lock_guard lock(FLock);
      if (FItems.empty()) return;
      thread = FItems.back().Thread;
    }
    // Called outside the locked block, because Delete takes FLock itself and may then wait for the
    // call.
    Delete(thread);
  }
}

void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Release() {
  FReleased.store(true);
  const auto self = std::this_thread::get_id();
  for (;;) {
    TCustom_VESK_MaintenanceServiceThread *thread = nullptr;
    {
      std::lock_guard lock(FLock);
      // Newest first, one foreign call per pass. With A (other runner), B (own) and C (other), the
      // first pass signals B and deletes C, the second deletes A, and the third finds no foreign
      // call and returns with B still listed. Waiting for B here would never end, since B's
      // handler is what is running.
      for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        if (it->Runner == self) {
          // Our own runner is further up this stack: it ends the call once the handler returns.
          it->Thread->TerminateCall();
          it->Thread->AbortConnection();
        } else if (!thread) {
          thread = it->Thread;
        }
      }
    }
    if (!thread) return;
    Delete(thread);
  }
}

size_t TVESK_MaintenanceServices::TVESK_ServiceThreadList::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

// --- TCustom_VESK_MaintenanceServiceThread

TThreadBase::TCustom_VESK_MaintenanceServiceThread(const std::string &AServer, int32_t APort,
                                                   int32_t AConnectionTimeOut, std::string_view AClassName)
    : base::Tqv_Thread(true, AClassName), FServer(AServer), FPort(APort),
      FConnectionTimeOut(AConnectionTimeOut) {}

// Execute uses the members, so the thread must have ended before they go: the abort breaks a
// blocked read, then the thread is joined, and only then is the connection closed.
TThreadBase::~TCustom_VESK_MaintenanceServiceThread() {
  TerminateCall();
  AbortConnection();
  TerminateAndWait();
  closeConnection();
}
// On the main thread messages are pumped while waiting, because the call may be inside Synchronize
// and need this very thread to run its task; a plain wait would block both. A thread that was
// never started would never finish, so it returns at once.
void TThreadBase::WaitForEnd() {
  if (!Started()) return;
  const auto &main = MainThread;
  while (!Finished()) {
    if (main && main->IsOwnerThread()) {
      main->ProcessMessages();
      main->WaitForMessages(std::chrono::milliseconds(5));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  WaitFor();
}

void TThreadBase::TerminateCall() {
  // The flag is set before the wake, so a woken waiter finds the call terminated.
  Terminate();
  if (Waiter) Waiter->Wake();
}

// Meant for other threads while Execute may be using FIO, which refers to *FTCP; the connection is
// therefore aborted but not freed.
void TThreadBase::AbortConnection() {
  std::lock_guard lock(FTCPLock);
  if (FTCP) FTCP->Abort();
}

void TThreadBase::closeConnection() {
  std::lock_guard lock(FTCPLock);
  if (FTCP) FTCP->Close();
}

// Without a main thread the task runs on the calling thread. Tasks capture locals by reference, so
// they must have run before this returns.
void TThreadBase::Synchronize(const std::function<void()> &task) {
  if (MainThread)
    MainThread->Send(task);
  else
    task();
}

void TThreadBase::connect() {
  // The resolver would take an empty name for this machine.
  if (platform::Trim(FServer).empty())
    throw platform::ETcpError(platform::ETcpError::Reason::Socket, "No server name");
  // Only the low 16 bits are kept: 65541 becomes 5.
  const auto port = static_cast<uint16_t>(static_cast<uint32_t>(FPort) & 0xFFFF);
  auto connection =
      platform::TTcpConnection::Connect(FServer, port, std::chrono::milliseconds(FConnectionTimeOut));
  connection->SetKeepAlive(KeepAliveIdleSeconds, KeepAliveIntervalSeconds, KeepAliveProbeCount);
  // Limits how long a silent service can hold the call; Execute reports the time-out as a
  // connection error.
  connection->SetReadIdleTimeout(ReplyTimeOut);
  connection->SetWriteTimeout(ReplyTimeOut);
  connection->LargeStream = true;
  // The lock covers only the handover, so AbortConnection does not have to wait while a connection
  // is being set up.
  std::lock_guard lock(FTCPLock);
  FTCP = std::move(connection);
  FIO = std::make_unique<platform::TPushbackIOHandler>(*FTCP);
}

void TThreadBase::Execute() {
  try {
    bool connected = false;
    // A separate try, so that any connect failure reaches FOnConnectionError, not just a time-out;
    // the flag then keeps the protocol from starting.
    try {
      connect();
      connected = true;
    } catch (...) {
      if (Handlers.FOnConnectionError)
        Synchronize([this] { Handlers.FOnConnectionError(static_cast<void *>(this)); });
    }
    if (connected && !Terminated()) {
      TIdIOHandlerHelper io(*FIO);
      if (InitConnection(io)) {
        HandleParams(io);
        HandleCallBack(io);
      }
    }
  } catch (const platform::ETcpError &e) {
    // A service that went silent is treated as one that cannot be reached.
    if (std::string_view(e.what()).find("timed out") != std::string_view::npos &&
        Handlers.FOnConnectionError) {
      // The catch below does not cover errors raised in this one, so without this try a raising
      // handler would leave Execute and skip the closing steps.
      try {
        Synchronize([this] { Handlers.FOnConnectionError(static_cast<void *>(this)); });
      } catch (...) {
      }
    }
  } catch (...) {
    // The connection broke or a handler raised: the call ends with its default result.
  }
  // Reached on success and failure alike. The connection is closed before the waiter is woken.
  closeConnection();
  TerminateCall();
}

// Sends the signature, then the command code, and waits for CMD_OK after each. An error reply to
// the signature carries a reason text, which goes to the access-denied handler. False ends the
// call before any parameters are sent.
bool TThreadBase::InitConnection(TIdIOHandlerHelper &io) {
  io.WriteSignature();
  const int64_t reply = io.ReadInt64();
  if (reply == CMD_OK) {
    io.WriteInt64(CommandID());
    return io.ReadInt64() == CMD_OK;
  }
  if (reply == CMD_ERROR) {
    const std::string reason = io.ReadString();
    if (Handlers.FOnAccessDenied || Handlers.FAccessDenied_Action)
      Synchronize([&] { fire(Handlers.FOnAccessDenied, Handlers.FAccessDenied_Action, this, reason); });
  }
  return false;
}

TBufferedStream_Progress TThreadBase::TransferProgress(const std::string &AMsg, bool ALocked) {
  // With nobody listening an empty function is returned, which spares the transfer the trips to
  // the main thread.
  if (!Handlers.FOnZipProgress && !Handlers.FZipProgress_Action) return {};
  return [this, AMsg, ALocked](int64_t Max, int64_t Position) {
    Synchronize([&] {
      auto report = [&] {
        fire(Handlers.FOnZipProgress, Handlers.FZipProgress_Action, this, Max, Position, AMsg);
      };
      // The lock belongs to a thread, so it is taken inside the synchronised task; if the call's
      // thread held it instead, the main thread would have to wait for it.
      if (ALocked)
        runLocked(report);
      else
        report();
    });
  };
}

bool TThreadBase::ServerAnsweredInsteadOfStream() {
  // A Stream starts with its size in network order; the end marker is Int64 3 little-endian. As a
  // size those bytes would be 192 PiB, so the two cannot be confused.
  static constexpr uint8_t endMarker[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  // The cast relies on connect(), which creates FIO as this type.
  auto &io = static_cast<platform::TPushbackIOHandler &>(*FIO);
  uint8_t head[8];
  io.ReadBytes(head, sizeof head);
  // The bytes are put back, so whoever reads next, stream or end marker, starts at the first one.
  io.Unread(head, sizeof head);
  return std::memcmp(head, endMarker, sizeof head) == 0;
}

void TThreadBase::receiveFile(TIdIOHandlerHelper &io) {
  const std::string name = io.ReadString();
  const std::string bare = bareName(name);
  if (bare.empty()) {
    // The content follows even when the name is unusable; left unread, its bytes would be taken
    // for the next push code.
    io.ReadStream(nullptr);
    return;
  }
  auto stream = std::make_unique<TTransferStream>();
  io.ReadStream(stream.get(), TransferProgress(name, true));
  // The stream and its folder vanish when this method returns, so the handler must copy whatever
  // is to be kept.
  runLocked([&] { fire(Handlers.FOnReceiveFile, Handlers.FReceiveFile_Action, this, bare, *stream); });
}

void TThreadBase::sendFile(TIdIOHandlerHelper &io) {
  const std::string id = io.ReadString();
  const bool deleteOrigin = io.ReadBoolean();
  const bool own = std::find(FOwnFiles.begin(), FOwnFiles.end(), id) != FOwnFiles.end();
  // A name of our own request stays as it is; anything else the service made up becomes a bare name.
  const std::string given = own ? id : bareName(id);
  // The handler receives the pointer by reference and may fill this stream, put another in its
  // place or reset it.
  std::unique_ptr<platform::TStream> stream = std::make_unique<TTransferStream>();
  if (!given.empty())
    runLocked([&] { fire(Handlers.FOnSendFile, Handlers.FSendFile_Action, this, given, stream); });
  platform::TMemoryStream nothing;
  // The service expects a stream in any case: a reset pointer sends an empty one, and so does a
  // skipped handler, whose transfer stream was never filled.
  io.WriteStream(stream ? *stream : nothing, TransferProgress(bareName(id), true));
  // The service's wish to delete is honoured only for files named in this call's own request.
  if (deleteOrigin && own) {
    std::error_code ec;
    fs::remove(id, ec);
  }
  stream.reset();
}

void TThreadBase::HandleCallBack(TIdIOHandlerHelper &io) {
  auto &h = Handlers;
  while (!Terminated()) {
    // Termination is noticed only between pushes; a read that is already waiting is ended by
    // AbortConnection or the idle time-out.
    const int64_t code = io.ReadInt64();
    switch (code) {
    case CMD_ERROR: {
      const std::string reason = io.ReadString();
      runLocked([&] { fire(h.FOnAccessDenied, h.FAccessDenied_Action, this, reason); });
      TerminateCall();
      break;
    }
    case CMD_END:
    case CMD_UNSUPPORTED:
      HandleResult(io);
      // Set only after HandleResult has returned, so a reply that broke off does not count as
      // read.
      FReplyRead = true;
      TerminateCall();
      break;
    case CB_CODE_ENUMALIASES: {
      const std::string alias = io.ReadString();
      runLocked([&] { fire(h.FOnEnumAliases, h.FEnumAliases_Action, this, alias); });
      break;
    }
    case CB_CODE_ENUMBACKUPFILES:
    case CB_CODE_ENUMBACKUPFILESEXT: {
      // Separate declarators are evaluated from left to right, which keeps the wire order; as
      // arguments of one call the order of the reads would be open.
      const std::string alias = io.ReadString(), subStruct = io.ReadString(), file = io.ReadString(),
                        name = io.ReadString();
      const TDateTime date = io.ReadDateTime();
      if (code == CB_CODE_ENUMBACKUPFILES) {
        runLocked([&] {
          fire(h.FOnEnumBackupFiles, h.FEnumBackupFiles_Action, this, alias, subStruct, file, name, date);
        });
      } else {
        // The extended form has the same fields plus this Boolean at the end.
        const bool vyr = io.ReadBoolean();
        runLocked([&] {
          fire(h.FOnEnumBackupFilesExt, h.FEnumBackupFilesExt_Action, this, alias, subStruct, file, name,
               date, vyr);
        });
      }
      break;
    }
    case CB_CODE_GBAKPROGRESS: {
      const std::string line = io.ReadString();
      base::DebugTrace("TVESK_MaintenanceServices.TCustom_VESK_MaintenanceServiceThread.DoGBAKProgress -->" +
                       line);
      // The line has already been read, so without a listener only the trip to the main thread is
      // saved.
      if (h.FOnGBAKProgress || h.FGBAKProgress_Action)
        Synchronize([&] { runLocked([&] { fire(h.FOnGBAKProgress, h.FGBAKProgress_Action, this, line); }); });
      break;
    }
    case CB_CODE_PROCESSMESSAGES:
      if (h.FOnProcessMessages || h.FProcessMessages_Action)
        Synchronize([&] { runLocked([&] { fire(h.FOnProcessMessages, h.FProcessMessages_Action, this); }); });
      break;
    case CB_CODE_ZIPPROGRESS: {
      const int64_t max = io.ReadInt64(), position = io.ReadInt64();
      const std::string msg = io.ReadString();
      if (h.FOnZipProgress || h.FZipProgress_Action)
        Synchronize([&] {
          runLocked([&] { fire(h.FOnZipProgress, h.FZipProgress_Action, this, max, position, msg); });
        });
      break;
    }
    case CB_CODE_DBINFO:
    case CB_CODE_DBEXTENDEDUSERINFO: {
      auto stream = std::make_unique<platform::TMemoryStream>();
      io.ReadStream(stream.get());
      // Ownership passes to the handler; if none runs, the stream is freed at the end of this
      // case.
      std::unique_ptr<platform::TStream> info = std::move(stream);
      if (code == CB_CODE_DBINFO)
        runLocked([&] { fire(h.FOnDBInfo, h.FDBInfo_Action, this, std::move(info)); });
      else
        runLocked([&] { fire(h.FOnExtendedUserInfo, h.FExtendedUserInfo_Action, this, std::move(info)); });
      break;
    }
    case CB_CODE_RECEIVEFILE:
      receiveFile(io);
      break;
    case CB_CODE_SENDFILE:
      sendFile(io);
      break;
    case CB_CODE_ENUMLOGFILES: {
      const std::string alias = io.ReadString(), file = io.ReadString();
      const TDateTime date = io.ReadDateTime();
      const int64_t size = io.ReadInt64();
      runLocked([&] { fire(h.FOnEnumLogFiles, h.FEnumLogFiles_Action, this, alias, file, date, size); });
      break;
    }
    case CB_CODE_INCRENUMBACKUPFILES: {
      const std::string file = io.ReadString(), info = io.ReadString();
      // Goes through the main thread like the progress pushes, while the other enumerations call
      // their handlers on the call's own thread.
      if (h.FOnIncrEnumBackupFiles || h.FIncrEnumBackupFiles_Action)
        Synchronize([&] {
          runLocked([&] { fire(h.FOnIncrEnumBackupFiles, h.FIncrEnumBackupFiles_Action, this, file, info); });
        });
      break;
    }
    default:
      break; // unknown codes carry nothing this client could read
    }
  }
}

} // namespace vesk::service
