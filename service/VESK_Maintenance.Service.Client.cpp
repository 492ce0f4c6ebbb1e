/*
 * Client side of a command protocol over TCP, with one connection and one worker thread per call.
 * An operation of TVESK_MaintenanceServices passes a call class and its request values through
 * call() to RunServiceThread, which starts the thread and pumps the caller's dispatcher until the
 * thread reports itself terminated. The thread shakes hands, sends command code and request
 * values, then serves the codes the service pushes until an end code brings the result. A
 * connection that fails, is refused or breaks leaves the caller with the operation's default
 * value, not an exception. Handlers and waiting callers share the client lock, and the thread list
 * outlives the component so that a handler may destroy it.
 */
#include "service/VESK_Maintenance.Service.Client.h"

#include "base/Prj_Debug.h"
#include "config/VESK_Maintenance.Classes.h"
#include "platform/Guid.h"
#include "platform/TcpConnection.h"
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

// How long a waiting caller sleeps when nothing happens; a message or the end of the call wakes it.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Levels of the client lock that push handlers hold on this thread. A caller that waits for a call
// gives them back meanwhile, so that a call started from a handler can deliver its pushes.
thread_local int handlerLockDepth = 0;

// One level of the client lock for the length of a scope. The level is counted in handlerLockDepth
// only when LockClient granted it, so the count equals the number of unlocks this thread still
// owes through these scopes.
class TClientLockScope {
public:
  TClientLockScope() : taken_(TTools::LockClient()) {
    if (taken_) ++handlerLockDepth;
  }
  ~TClientLockScope() {
    if (!taken_) return;
    --handlerLockDepth;
    TTools::UnLockClient();
  }
  // A copy would give back a level that it never took.
  TClientLockScope(const TClientLockScope &) = delete;
  TClientLockScope &operator=(const TClientLockScope &) = delete;
  // Must be asked before doing anything that needs the lock, because the constructor reports a
  // refusal only here.
  bool Taken() const { return taken_; }

private:
  bool taken_;
};

// Gives back the handler levels of the client lock for the length of a wait.
class TClientLockRelease {
public:
  // The lock can be held several levels deep on one thread, so all counted levels have to go
  // before another thread gets it. With a depth of 2 this unlocks twice and the destructor locks
  // twice.
  TClientLockRelease() : levels_(handlerLockDepth) {
    for (int i = 0; i < levels_; ++i)
      TTools::UnLockClient();
    // Handlers that run on this thread during the wait count from zero again. A nested call
    // started by one of them therefore gives back only the levels taken since, not those already
    // returned here.
    handlerLockDepth = 0;
  }
  ~TClientLockRelease() {
    for (int i = 0; i < levels_; ++i)
      TTools::LockClient();
    // Scopes opened during the wait have closed by now and brought the counter back to zero, so
    // the saved value can simply be put back.
    handlerLockDepth = levels_;
  }
  TClientLockRelease(const TClientLockRelease &) = delete;
  TClientLockRelease &operator=(const TClientLockRelease &) = delete;

private:
  // Depth at construction; the destructor needs it because the counter itself is zeroed meanwhile.
  int levels_;
};

// A push handler under the client lock; skipped when the lock cannot be had.
void runLocked(const std::function<void()> &handler) {
  // The scope object frees the lock even when the handler throws; the exception then travels on to
  // the caller.
  TClientLockScope lock;
  if (lock.Taken()) handler();
}

// The event wins over the action reference.
template <class E, class A, class... Args> void fire(const E &event, const A &action, Args &&...args) {
  // At most one of the two receives the arguments, so forwarding an rvalue is sound: the info
  // stream in HandleCallBack is moved into a single receiver. With neither set, nothing is called
  // and the value stays with the caller.
  if (event)
    event(std::forward<Args>(args)...);
  else if (action)
    action(std::forward<Args>(args)...);
}

// The bare name of a pushed name: the part after the last '/' or '\'. Empty for names that are
// nothing but a folder reference.
std::string bareName(const std::string &name) {
  // Both separators count on every platform, since the name comes from another machine.
  // "dir/sub\x.fbk" gives "x.fbk", and "dir/" gives an empty text because nothing follows the last
  // separator.
  const auto cut = name.find_last_of("/\\");
  std::string bare = cut == std::string::npos ? name : name.substr(cut + 1);
  // An embedded zero byte would end the name early wherever it is handed on as a C string, so such
  // a name is refused as a whole instead of being shortened.
  if (bare == "." || bare == ".." || bare.find('\0') != std::string::npos) return {};
  return bare;
}

// Splits a comma list into trimmed names and drops blank pieces: " a.nbk, b.nbk,," gives "a.nbk"
// and "b.nbk". There is no quoting, so a name that contains a comma becomes two entries.
std::vector<std::string> splitFileNames(const std::string &commaText) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound is inclusive so that an empty text or a trailing comma still yields one last, empty
  // piece, which is then dropped. After the final piece start is size + 1 and the loop ends.
  while (start <= commaText.size()) {
    size_t end = commaText.find(',', start);
    if (end == std::string::npos) end = commaText.size();
    std::string name = commaText.substr(start, end - start);
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    // When no visible character was found, both positions are npos, so this test also keeps the
    // length calculation from running on them.
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

// An empty text counts as blank, because all_of is true for an empty range. Control characters
// count too. Taking the byte as unsigned keeps characters from 0x80 up from turning negative and
// passing as blank.
bool isBlank(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

// The connection with room to put bytes back: lets a call look at what comes before deciding how to
// read it.
class TPushbackIOHandler : public platform::TIOHandler {
public:
  // Only a reference is kept, so the inner handler must outlive this one. The buffer sizes are
  // taken over once, here; later changes on the inner handler are not seen.
  explicit TPushbackIOHandler(platform::TIOHandler &inner) : inner_(inner) {
    RecvBufferSize = inner.RecvBufferSize;
    SendBufferSize = inner.SendBufferSize;
    LargeStream = true;
  }
  // Puts bytes in front of everything not yet read, so the next read returns them first. They go
  // in at pos_, not at index 0: after four of eight pending bytes were read, new ones belong
  // before the fifth.
  void Unread(const void *buffer, size_t count) {
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes, bytes + count);
  }
  // Serves put-back bytes first and asks the connection only for the rest. With 8 bytes pending
  // and 12 wanted, 8 are copied from pending_ and 4 are read from the inner handler.
  void ReadBytes(void *buffer, size_t count) override {
    auto *out = static_cast<uint8_t *>(buffer);
    const size_t n = takePending(out, count);
    if (n < count) inner_.ReadBytes(out + n, count - n);
  }
  // Returns what is pending without touching the connection, even if that is less than asked for.
  // Asking the connection as well could block although there is already something to hand over.
  size_t ReadSome(void *buffer, size_t count) override {
    if (count == 0) return 0;
    const size_t n = takePending(static_cast<uint8_t *>(buffer), count);
    return n > 0 ? n : inner_.ReadSome(buffer, count);
  }
  void WriteBytes(const void *buffer, size_t count) override { inner_.WriteBytes(buffer, count); }
  // Counts the put-back bytes too; otherwise a caller that checks for waiting input could overlook
  // what Unread has returned.
  size_t InputBufferSize() const override { return pending_.size() - pos_ + inner_.InputBufferSize(); }
  std::string PeerIP() const override { return inner_.PeerIP(); }
  void Close() override { inner_.Close(); }
  void Abort() override { inner_.Abort(); }

private:
  // Copies up to count pending bytes and advances pos_; a result of 0 means that the connection is
  // next. It keeps pos_ within the size of pending_, which the subtraction here and in
  // InputBufferSize rely on.
  size_t takePending(uint8_t *out, size_t count) {
    const size_t n = std::min(count, pending_.size() - pos_);
    if (n == 0) return 0;
    std::memcpy(out, pending_.data() + pos_, n);
    pos_ += n;
    // Emptying the buffer once it is used up keeps it from growing with each look ahead and brings
    // pos_ back to the start.
    if (pos_ == pending_.size()) {
      pending_.clear();
      pos_ = 0;
    }
    return n;
  }
  // Belongs to someone else; in a call thread this is the object held by FTCP.
  platform::TIOHandler &inner_;
  // Bytes before pos_ have been handed out already, those from pos_ on are still to be read.
  std::vector<uint8_t> pending_;
  size_t pos_ = 0;
};

// Waits until the thread has ended; pumps meanwhile when the thread may be waiting for this very
// thread's dispatcher (a component destroyed while one of its calls still runs).
void waitForEnd(TThreadBase &thread) {
  // A thread that was never started cannot finish, so the loop below would not end. This happens
  // when RunServiceThread fails before StartCall.
  if (!thread.Started()) return;
  const auto &main = thread.MainThread;
  while (!thread.Finished()) {
    // The call thread may be inside Synchronize, waiting for the main thread to run a task. If the
    // main thread just slept here, each would wait for the other.
    if (main && main->IsOwnerThread()) {
      main->ProcessMessages();
      main->WaitForMessages(std::chrono::milliseconds(5));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The thread is past the point where it could still need the dispatcher, so a plain blocking
  // wait is enough now.
  thread.WaitFor();
}

} // namespace

// Gives the tools class a way to ask another machine for its identity through this client. The
// service object is a temporary that lives until the end of the statement, so each query creates
// and frees its own component.
void TVESK_MaintenanceServices::InstallMachineGUIDReader() {
  TTools::SetRemoteMachineGUIDReader([](const std::string &Host, int32_t Port) {
    const std::string guid = TVESK_MaintenanceServices::CreateService(Host, Port)->GetMachineGUID();
    // GetMachineGUID answers "n/a" for a failed call as well as for a blank reply. It is turned
    // into an exception here so that the text is not taken for the identity of a machine.
    if (guid == "n/a")
      throw EMaintenanceTools("The maintenance service of " + Host + " gave no machine identity");
    return guid;
  });
}

// --- TTransferStream

namespace {
// Creates a folder of its own for each stream, named by a new GUID, so parallel transfers do not
// meet. The name is built by plain joining, which is why the root has to end in a separator.
std::string newTransferFolder() {
  std::string root;
  try {
    root = TTools::VeskTempDirectory();
  } catch (const std::exception &) {
    // A client program has no settings file of the service; the system's folder serves it.
    std::error_code ec;
    // The overload with an error code does not throw; a failure shows in ec or as an empty path
    // and leads to the fixed folder below.
    root = fs::temp_directory_path(ec).string();
    if (ec || root.empty()) root = "/tmp";
    if (root.back() != '/') root += '/';
  }
  const std::string folder = root + platform::NewGuidText() + "/";
  std::error_code ec;
  // Errors are not raised here; a missing folder shows up when the constructor opens its file in
  // it.
  fs::create_directories(folder, ec);
  // Only the owner gets access, which goes with the 0600 mode of the file inside.
  fs::permissions(folder, fs::perms::owner_all, ec);
  return folder;
}
} // namespace

// Delegates so that the folder name exists as a parameter before the base class is constructed.
// The base needs it to open the file, and the members are not initialised until after the base.
TVESK_MaintenanceServices::TTransferStream::TTransferStream() : TTransferStream(newTransferFolder()) {}

// The try block covers the initialiser list as well: if the base class cannot open the file, the
// new folder is removed again. The exception still reaches the caller, because the handler of a
// constructor's try block rethrows at its end.
TVESK_MaintenanceServices::TTransferStream::TTransferStream(const std::string &ATempDir) try : base
  ::TqvBufferedFileStream(ATempDir + platform::NewGuidText() + ".tmp", platform::FileMode::CreateNew, 32768,
                          0600),
      FTempDir(ATempDir) {}
catch (...) {
  // Only the parameter is used here, since the members may not be touched once construction has
  // failed.
  std::error_code ec;
  fs::remove_all(ATempDir, ec);
}

// The temporary content lives exactly as long as the stream object, so a handler that wants to
// keep a received file has to copy it. The file is closed before its folder is deleted, and an
// exception from Close is held back because a destructor must not throw.
TVESK_MaintenanceServices::TTransferStream::~TTransferStream() {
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
  // The id of the thread inside RunServiceThread is stored with the call. Release uses it to tell
  // calls that lie further up its own stack from those of other threads.
  FItems.push_back({AThread, std::this_thread::get_id()});
}

// Does nothing when the thread is not in the list, so a call that Release has already taken out
// can safely pass through here again at its own end.
void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Extract(
    TCustom_VESK_MaintenanceServiceThread *AThread) {
  std::lock_guard lock(FLock);
  std::erase_if(FItems, [&](const TEntry &e) { return e.Thread == AThread; });
}

// Ends a call but does not free the object, which stays with the reference held in
// RunServiceThread. The entry goes first, then the stop flag is set and the connection aborted, so
// that a blocked read returns and the wait can end.
void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Delete(
    TCustom_VESK_MaintenanceServiceThread *AThread) {
  Extract(AThread);
  // A call that has ended by itself needs no stopping; its runner waits for it. This is the usual
  // way out when RunServiceThread finishes normally.
  if (AThread->Terminated()) return;
  AThread->TerminateCall();
  AThread->AbortConnection();
  // The list lock is not held here. Other calls must be able to take themselves out of the list
  // while this wait goes on.
  waitForEnd(*AThread);
}

// Ends the calls one after another, the newest first. Delete removes the entry before anything
// else, so the list shrinks with each pass and the loop comes to an end.
void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Clear() {
  for (;;) {
    TCustom_VESK_MaintenanceServiceThread *thread;
    {
      // The lock covers only the look at the list, because Delete takes it again and may then wait
      // for a long time.
      std::lock_guard lock(FLock);
      if (FItems.empty()) return;
      thread = FItems.back().Thread;
    }
    Delete(thread);
  }
}

// Ends all calls before the component goes. With one entry of the calling thread and two of
// others, each of the first two passes stops and awaits one foreign call; the third finds only its
// own entry and returns, leaving that one in the list.
void TVESK_MaintenanceServices::TVESK_ServiceThreadList::Release() {
  // Set before any call is stopped, so that a wait loop in RunServiceThread which sees its call
  // end or wakes up also sees that the component must no longer be used.
  FReleased.store(true);
  const auto self = std::this_thread::get_id();
  for (;;) {
    TCustom_VESK_MaintenanceServiceThread *thread = nullptr;
    {
      std::lock_guard lock(FLock);
      for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        // A call of this very thread is told to stop but not waited for: its RunServiceThread can
        // continue only after this function has returned. The request may be repeated in each
        // pass.
        if (it->Runner == self) {
          // Our own runner is further up this stack: it ends the call once the handler returns.
          it->Thread->TerminateCall();
          it->Thread->AbortConnection();
        } else if (!thread) {
          thread = it->Thread;
        }
      }
    }
    // No foreign call is left; the remaining entries, if there are some, are taken out by their
    // own runners.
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

// Stop flag and abort come first so that a read blocked on the connection returns; otherwise the
// wait could last as long as the service stays silent. The connection is closed after the thread
// has ended, because until then the thread may still use it.
TThreadBase::~TCustom_VESK_MaintenanceServiceThread() {
  TerminateCall();
  AbortConnection();
  TerminateAndWait();
  closeConnection();
}

// Sets the flag before waking the caller. The other way round the caller could wake, find the call
// still running and go back to sleep for a whole slice.
void TThreadBase::TerminateCall() {
  Terminate();
  if (Waiter) Waiter->Wake();
}

// Called from outside to break a blocking read or write of the call thread. Before connect() has
// stored a connection there is nothing to abort; Execute therefore looks at Terminated() once more
// after connecting.
void TThreadBase::AbortConnection() {
  std::lock_guard lock(FTCPLock);
  if (FTCP) FTCP->Abort();
}

// Closes the connection but keeps the object, so the reference that FIO holds to it stays valid.
void TThreadBase::closeConnection() {
  std::lock_guard lock(FTCPLock);
  if (FTCP) FTCP->Close();
}

// Callers pass lambdas that capture their locals by reference, so they depend on the task having
// run by the time this returns. Without a main dispatcher the task runs directly on the call
// thread.
void TThreadBase::Synchronize(const std::function<void()> &task) {
  if (MainThread)
    MainThread->Send(task);
  else
    task();
}

void TThreadBase::connect() {
  // The resolver would take an empty name for this machine.
  if (isBlank(FServer)) throw platform::ETcpError(platform::ETcpError::Reason::Socket, "No server name");
  // Only the low 16 bits are used: 65616 becomes 80, and -1 becomes 65535. Going through uint32_t
  // first gives negative values a defined bit pattern.
  const auto port = static_cast<uint16_t>(static_cast<uint32_t>(FPort) & 0xFFFF);
  // Connecting runs without FTCPLock, because it can take as long as the timeout and
  // AbortConnection would be held up for all that time.
  auto connection =
      platform::TTcpConnection::Connect(FServer, port, std::chrono::milliseconds(FConnectionTimeOut));
  // A long operation may send nothing for a while; keep-alive probes let the system notice
  // meanwhile that the other side is gone, so the blocking read does not wait forever.
  connection->SetKeepAlive(KeepAliveIdleSeconds, KeepAliveIntervalSeconds, KeepAliveProbeCount);
  connection->LargeStream = true;
  std::lock_guard lock(FTCPLock);
  // Stored under the lock because AbortConnection may look at the pointer from another thread at
  // the same moment. FIO is built afterwards, since it refers to the object just stored.
  FTCP = std::move(connection);
  FIO = std::make_unique<TPushbackIOHandler>(*FTCP);
}

// The whole life of a call on its own thread: connect, handshake, request values, then pushes
// until the end. No exception leaves it, so the caller learns of a failure only by FReplyRead
// staying false.
void TThreadBase::Execute() {
  try {
    bool connected = false;
    try {
      connect();
      connected = true;
    } catch (...) {
      // Only a failure to connect is reported this way; the inner try block ends before the
      // conversation starts. An exception from the handler itself is caught by the outer block.
      if (Handlers.FOnConnectionError)
        Synchronize([this] { Handlers.FOnConnectionError(static_cast<void *>(this)); });
    }
    // The call may have been stopped while it was connecting, when there was no connection yet
    // that could be aborted.
    if (connected && !Terminated()) {
      // Works on FIO and not on FTCP itself, so that bytes put back by
      // ServerAnsweredInsteadOfStream are seen by the reads that follow.
      TIdIOHandlerHelper io(*FIO);
      // The order is that of the protocol: the request values may go out only after the service
      // has accepted the command code, and pushes come after them.
      if (InitConnection(io)) {
        HandleParams(io);
        HandleCallBack(io);
      }
    }
  } catch (...) {
    // The connection broke or a handler raised: the call ends with its default result.
  }
  closeConnection();
  // Every path gets here, also those that fail early. This is what ends the wait loop in
  // RunServiceThread when no end code was read.
  TerminateCall();
}

// Two confirmations are needed: one for the signature and one for the command code. On a refusal
// the service adds a reason, which is passed to the access-denied handler; another code ends the
// call quietly. False means that the caller gets its default result.
bool TThreadBase::InitConnection(TIdIOHandlerHelper &io) {
  io.WriteSignature();
  const int64_t reply = io.ReadInt64();
  if (reply == CMD_OK) {
    io.WriteInt64(CommandID());
    return io.ReadInt64() == CMD_OK;
  }
  if (reply == CMD_ERROR) {
    const std::string reason = io.ReadString();
    // Asking first saves a trip to the main thread. The reason has been read by then, so nothing
    // is left over in the stream if nobody listens.
    if (Handlers.FOnAccessDenied || Handlers.FAccessDenied_Action)
      Synchronize([&] { fire(Handlers.FOnAccessDenied, Handlers.FAccessDenied_Action, this, reason); });
  }
  return false;
}

TBufferedStream_Progress TThreadBase::TransferProgress(const std::string &AMsg, bool ALocked) {
  // An empty function tells the transfer that there is nobody to report to, so no block of data
  // costs a switch to the main thread.
  if (!Handlers.FOnZipProgress && !Handlers.FZipProgress_Action) return {};
  // The message is captured by value because the returned function is used after the argument's
  // life may have ended. It also keeps the thread pointer, so it must not be kept beyond the call.
  return [this, AMsg, ALocked](int64_t Max, int64_t Position) {
    Synchronize([&] {
      auto report = [&] {
        fire(Handlers.FOnZipProgress, Handlers.FZipProgress_Action, this, Max, Position, AMsg);
      };
      // The lock is taken inside Synchronize, on the thread that runs the handler, because
      // handlerLockDepth is counted per thread. File pushes ask for the lock; the upload of a
      // request does not.
      if (ALocked)
        runLocked(report);
      else
        report();
    });
  };
}

// Tells whether the service has sent its final answer in place of a file, without using up a byte.
// A file of 3 bytes starts with seven zeros and then 3, while the end marker starts with 3. The
// call blocks until eight bytes have arrived.
bool TThreadBase::ServerAnsweredInsteadOfStream() {
  // A Stream starts with its size in network order; the end marker is Int64 3 little-endian. As a
  // size those bytes would be 192 PiB, so the two cannot be confused.
  static constexpr uint8_t endMarker[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  // The cast holds because connect() is what fills FIO, and it puts in this class.
  auto &io = static_cast<TPushbackIOHandler &>(*FIO);
  uint8_t head[8];
  io.ReadBytes(head, sizeof head);
  // Whoever reads next, the stream reader or HandleCallBack, must find the eight bytes as if they
  // had not been touched.
  io.Unread(head, sizeof head);
  return std::memcmp(head, endMarker, sizeof head) == 0;
}

// Takes one pushed file into a temporary stream and hands it to the receive handler. The client
// lock is not held during the transfer, only for progress reports and for the handler at the end.
void TThreadBase::receiveFile(TIdIOHandlerHelper &io) {
  const std::string name = io.ReadString();
  const std::string bare = bareName(name);
  if (bare.empty()) {
    // Even a file that is not wanted has to be read off the connection; otherwise its bytes would
    // be taken for the next push code.
    io.ReadStream(nullptr);
    return;
  }
  auto stream = std::make_unique<TTransferStream>();
  io.ReadStream(stream.get(), TransferProgress(name, true));
  // The handler is called once the file is complete and gets its bare name without the folder sent
  // along. Stream and temporary folder vanish when this method returns.
  runLocked([&] { fire(Handlers.FOnReceiveFile, Handlers.FReceiveFile_Action, this, bare, *stream); });
}

// Answers a request of the service for a file. What is sent comes from the send handler; the call
// itself does not open the named file.
void TThreadBase::sendFile(TIdIOHandlerHelper &io) {
  const std::string id = io.ReadString();
  const bool deleteOrigin = io.ReadBoolean();
  // FOwnFiles was filled from the request by HandleParams, so the comparison is an exact match
  // with a name the caller has given. It stays empty for calls that offer no files.
  const bool own = std::find(FOwnFiles.begin(), FOwnFiles.end(), id) != FOwnFiles.end();
  // A name of our own request stays as it is; anything else the service made up becomes a bare name.
  const std::string given = own ? id : bareName(id);
  // The handler gets the pointer itself by reference, so it can fill the prepared temporary
  // stream, put another one in its place or clear it.
  std::unique_ptr<platform::TStream> stream = std::make_unique<TTransferStream>();
  if (!given.empty())
    runLocked([&] { fire(Handlers.FOnSendFile, Handlers.FSendFile_Action, this, given, stream); });
  platform::TMemoryStream nothing;
  // The service waits for a stream in any case, so a cleared pointer is answered with an empty
  // one. Sending nothing would leave both sides waiting.
  io.WriteStream(stream ? *stream : nothing, TransferProgress(bareName(id), true));
  // The local file goes only after it has been sent in full, as a broken transfer leaves by
  // exception. The request of the service alone is not enough: the name must also be one that the
  // caller offered.
  if (deleteOrigin && own) {
    std::error_code ec;
    fs::remove(id, ec);
  }
  stream.reset();
}

// Reads one code after another until the call is over. The values of a known code are read in full
// before asking for a handler, for an unread value would be taken for the next code. Data handlers
// run on the call thread under the client lock; progress and message handlers go to the main
// thread first.
void TThreadBase::HandleCallBack(TIdIOHandlerHelper &io) {
  auto &h = Handlers;
  while (!Terminated()) {
    const int64_t code = io.ReadInt64();
    switch (code) {
    // An error ends the call without setting FReplyRead, so the operation returns its default
    // value.
    case CMD_ERROR: {
      const std::string reason = io.ReadString();
      runLocked([&] { fire(h.FOnAccessDenied, h.FAccessDenied_Action, this, reason); });
      TerminateCall();
      break;
    }
    // Both codes are followed by a result value, which HandleResult of the concrete call class
    // reads in its own format.
    case CMD_END:
    case CMD_UNSUPPORTED:
      HandleResult(io);
      // Set after the result has been read completely. If the connection breaks in the middle of
      // the value, the flag stays false and the caller does not see a half-read result.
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
      // The declarators of one declaration are evaluated from left to right, which keeps the order
      // on the wire. Written as arguments of a single function call, the reads could take place in
      // another order.
      const std::string alias = io.ReadString(), subStruct = io.ReadString(), file = io.ReadString(),
                        name = io.ReadString();
      const TDateTime date = io.ReadDateTime();
      if (code == CB_CODE_ENUMBACKUPFILES) {
        runLocked([&] {
          fire(h.FOnEnumBackupFiles, h.FEnumBackupFiles_Action, this, alias, subStruct, file, name, date);
        });
      } else {
        // Only the extended code carries this further value. Reading it for the plain code too
        // would swallow the start of the next push.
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
      // Crossing to the main thread comes first and the lock second. The other way round the call
      // thread would hold the lock while waiting for the main thread, which may itself be waiting
      // for that lock.
      if (h.FOnGBAKProgress || h.FGBAKProgress_Action)
        Synchronize([&] { runLocked([&] { fire(h.FOnGBAKProgress, h.FGBAKProgress_Action, this, line); }); });
      break;
    }
    case CB_CODE_PROCESSMESSAGES:
      if (h.FOnProcessMessages || h.FProcessMessages_Action)
        Synchronize([&] { runLocked([&] { fire(h.FOnProcessMessages, h.FProcessMessages_Action, this); }); });
      break;
    case CB_CODE_ZIPPROGRESS: {
      // Three values have to be taken even when nobody wants the progress, as with the other
      // pushes.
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
      // Converted to the base type because the handler takes over a general stream. It becomes the
      // owner through the move below; with no handler the data is freed at the end of this case.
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

// --- the call thread classes

namespace {

// Makes a finished call class from a base that knows the request and reply format: it adds the
// command code and the class name that threadClass passes on. A new command with a known format
// thus needs one line. The codes are agreed with the service and cannot be renumbered on this side
// alone.
#define VESK_CALL_THREAD(Name, Base, Code)                                                                   \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
    static constexpr std::string_view ClassNameText = #Name;                                                 \
    int64_t CommandID() const override { return Code; }                                                      \
  };

// Base of the calls whose request starts with the database. Derived classes that send more must
// call this HandleParams first and then append, because the position of a value is its only mark
// on the wire.
class TCustom_VESK_Database_Thread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  std::string fDatabase;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(fDatabase); }
};

// Getters: the database, then the reply into FResult.
template <class T> T readValue(TIdIOHandlerHelper &io);
// One specialisation for each value type a getter can return. The general template is only
// declared, so a getter for another type does not build until its reading is defined here.
template <> bool readValue<bool>(TIdIOHandlerHelper &io) {
  return io.ReadBoolean();
}
template <> int32_t readValue<int32_t>(TIdIOHandlerHelper &io) {
  return io.ReadInt32();
}
// A point in time is held as a double here but has a reader of its own, so double is reserved for
// dates in these templates.
template <> double readValue<double>(TIdIOHandlerHelper &io) {
  return io.ReadDateTime();
}
template <> std::string readValue<std::string>(TIdIOHandlerHelper &io) {
  return io.ReadString();
}
// The overload follows from the type of FNewValue. A string literal passed directly would choose
// this one, since a pointer converts to bool before a std::string is built, so values should come
// in as typed variables.
void writeValue(TIdIOHandlerHelper &io, bool v) {
  io.WriteBoolean(v);
}
void writeValue(TIdIOHandlerHelper &io, int32_t v) {
  io.WriteInt32(v);
}
void writeValue(TIdIOHandlerHelper &io, double v) {
  io.WriteDateTime(v);
}
void writeValue(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteString(v);
}

// Sends the database and reads back one value of type T. The calls with a Boolean reply build on
// it as well, even when they start an action and do not read a property.
template <class T> class TGetPropertyThread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  // The braces give numbers and bool a defined zero. This value does not reach the caller without
  // a reply; call() then keeps the default passed to it.
  T FResult{};

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = readValue<T>(io); }
};

// Sends the database and then the new value. The reply is a Boolean whatever T is, so FResult and
// FNewValue can differ in type.
template <class T> class TSetPropertyThread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  bool FResult = false;
  T FNewValue{};

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    // The database has to go out before the value; the service gets no names or tags to tell them
    // apart.
    TCustom_VESK_Database_Thread::HandleParams(io);
    writeValue(io, FNewValue);
  }
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// These named classes fix the value type, so that the long list of property commands further down
// can be read by type.
class TCustom_VESK_GetBooleanProperty_Thread : public TGetPropertyThread<bool> {
public:
  using TGetPropertyThread<bool>::TGetPropertyThread;
};
class TCustom_VESK_GetIntegerProperty_Thread : public TGetPropertyThread<int32_t> {
public:
  using TGetPropertyThread<int32_t>::TGetPropertyThread;
};
class TCustom_VESK_GetDateTimeProperty_Thread : public TGetPropertyThread<double> {
public:
  using TGetPropertyThread<double>::TGetPropertyThread;
};
class TCustom_VESK_GetStringProperty_Thread : public TGetPropertyThread<std::string> {
public:
  using TGetPropertyThread<std::string>::TGetPropertyThread;
};
class TCustom_VESK_SetBooleanProperty_Thread : public TSetPropertyThread<bool> {
public:
  using TSetPropertyThread<bool>::TSetPropertyThread;
};
class TCustom_VESK_SetIntegerProperty_Thread : public TSetPropertyThread<int32_t> {
public:
  using TSetPropertyThread<int32_t>::TSetPropertyThread;
};
class TCustom_VESK_SetDateTimeProperty_Thread : public TSetPropertyThread<double> {
public:
  using TSetPropertyThread<double>::TSetPropertyThread;
};
class TCustom_VESK_SetStringProperty_Thread : public TSetPropertyThread<std::string> {
public:
  using TSetPropertyThread<std::string>::TSetPropertyThread;
};

// Reads a Bool reply into FResult.
class TBoolReplyThread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  bool FResult = false;

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// Reads a Str reply into FResult.
class TStringReplyThread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  std::string FResult;

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadString(); }
};

// Bool reply of a command on the database only.
class TDatabaseBoolThread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  // On the wire this equals a Boolean getter: the database out, a Boolean back. Both bases can
  // therefore be used with getProperty.
  bool FResult = false;

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// --- commands with their own request values

class TVESK_EnumAliases_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  // The single request value; this call names no database, as it asks about the aliases of the
  // service itself.
  bool FWithoutReadOnly = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteBoolean(FWithoutReadOnly); }
};
VESK_CALL_THREAD(TVESK_EnumAliases_Thread, TVESK_EnumAliases_Thread_Base, 1)

class TVESK_EnumBackupFiles_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string FAlias, FSubStruct;

protected:
  // Alias first, then the substructure; both commands built on this class share that order.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
  }
};
// The extended variant below derives from this finished class and replaces the command code and
// the class name, so a change to the request here changes both commands.
VESK_CALL_THREAD(TVESK_EnumBackupFiles_Thread, TVESK_EnumBackupFiles_Thread_Base, 3)
VESK_CALL_THREAD(TVESK_EnumBackupFilesExt_Thread, TVESK_EnumBackupFiles_Thread, 22)

class TVESK_DeleteBackupFile_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string FSaveDirAlias, FSaveDir_SubStruct, FBackupFileName;

protected:
  // Three texts in a row, which the service can tell apart only by their order.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(FSaveDirAlias);
    io.WriteString(FSaveDir_SubStruct);
    io.WriteString(FBackupFileName);
  }
};
VESK_CALL_THREAD(TVESK_DeleteBackupFile_Thread, TVESK_DeleteBackupFile_Thread_Base, 4)

VESK_CALL_THREAD(TVESK_ClearAliasList_Thread, TBoolReplyThread, 5)

class TVESK_AddAliasToAliasList_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fAlias;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(fAlias); }
};
VESK_CALL_THREAD(TVESK_AddAliasToAliasList_Thread, TVESK_AddAliasToAliasList_Thread_Base, 6)

class TVESK_DBUpdate_Thread_Base : public TDatabaseBoolThread {
public:
  using TDatabaseBoolThread::TDatabaseBoolThread;
  std::string FUpdateDB;

protected:
  // The database to be updated goes first, the one that supplies the update second.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TDatabaseBoolThread::HandleParams(io);
    io.WriteString(FUpdateDB);
  }
};
VESK_CALL_THREAD(TVESK_DBUpdate_Thread, TVESK_DBUpdate_Thread_Base, 7)

class TVESK_DBUpdateInclVYR_Thread_Base : public TVESK_DBUpdate_Thread_Base {
public:
  using TVESK_DBUpdate_Thread_Base::TVESK_DBUpdate_Thread_Base;

protected:
  // Appends a fixed true to the plain update request. It is no setting of the call: the choice is
  // made in DBUpdate, by picking this class or the plain one.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TVESK_DBUpdate_Thread_Base::HandleParams(io);
    io.WriteBoolean(true);
  }
};
VESK_CALL_THREAD(TVESK_DBUpdateInclVYR_Thread, TVESK_DBUpdateInclVYR_Thread_Base, 21)

VESK_CALL_THREAD(TVESK_SweepDB_Thread, TDatabaseBoolThread, 8)

// A Boolean getter base with one Bool request value after the database.
class TSilentThread : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  // Follows the database in the request; the three commands that create a database share this
  // format.
  bool FSilent = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FSilent);
  }
};
VESK_CALL_THREAD(TVESK_CreateDB_Thread, TSilentThread, 9)
VESK_CALL_THREAD(TVESK_Create_VYR_DB_Thread, TSilentThread, 23)
VESK_CALL_THREAD(TVESK_Create_Bilanz_DB_Thread, TSilentThread, 27)

class TVESK_FireEvent_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FEventName;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FEventName);
  }
};
VESK_CALL_THREAD(TVESK_FireEvent_Thread, TVESK_FireEvent_Thread_Base, 10)

class TVESK_Backup_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  // The fields are shared by four commands with the codes 11, 14, 20 and 29, which backupCall
  // fills in the same way.
  std::string FAlias, FSubStruct, FBackupName, FBackupTitle;
  bool FSimpleMode = false;

protected:
  // Order on the wire: database, alias, substructure, backup name, title, simple mode. The title
  // and name are both texts, so swapping them here would go unnoticed by the compiler.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
    io.WriteString(FBackupName);
    io.WriteString(FBackupTitle);
    io.WriteBoolean(FSimpleMode);
  }
};
VESK_CALL_THREAD(TVESK_Backup_Thread, TVESK_Backup_Thread_Base, 11)
VESK_CALL_THREAD(TVESK_BackupReorg_Thread, TVESK_Backup_Thread, 14)

class TVESK_BackupInclVYR_Thread_Base : public TVESK_Backup_Thread {
public:
  using TVESK_Backup_Thread::TVESK_Backup_Thread;

protected:
  // Six values come from the base, and the constant true follows as the seventh.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TVESK_Backup_Thread::HandleParams(io);
    io.WriteBoolean(true);
  }
};
// The reorganising variant below derives from this class and not from the plain backup, so it
// keeps the trailing true.
VESK_CALL_THREAD(TVESK_BackupInclVYR_Thread, TVESK_BackupInclVYR_Thread_Base, 20)
VESK_CALL_THREAD(TVESK_BackupReorgInclVYR_Thread, TVESK_BackupInclVYR_Thread, 29)

class TVESK_Restore_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FAlias, FSubStruct, FBackupFileName;
  bool FSimpleMode = false;

protected:
  // Like the backup request but without a title: database, alias, substructure, file name, simple
  // mode.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
    io.WriteString(FBackupFileName);
    io.WriteBoolean(FSimpleMode);
  }
};
VESK_CALL_THREAD(TVESK_Restore_Thread, TVESK_Restore_Thread_Base, 12)

class TVESK_RestoreInclVYR_Thread_Base : public TVESK_Restore_Thread_Base {
public:
  using TVESK_Restore_Thread_Base::TVESK_Restore_Thread_Base;
  std::string FVYRConnectionString;

protected:
  // Sends the connection string last, after the five values of the plain restore.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TVESK_Restore_Thread_Base::HandleParams(io);
    io.WriteString(FVYRConnectionString);
  }
};
VESK_CALL_THREAD(TVESK_RestoreInclVYR_Thread, TVESK_RestoreInclVYR_Thread_Base, 24)

class TSimpleModeThread : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FSimpleMode = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FSimpleMode);
  }
};
VESK_CALL_THREAD(TVESK_Reorg_Thread, TSimpleModeThread, 13)
VESK_CALL_THREAD(TVESK_BackupAndReceiveBackupFile_Thread, TSimpleModeThread, 19)

// 15 into a local file. The content goes into a temporary file beside the destination, which
// replaces the destination only once it is complete.
class TVESK_DownloadFile_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fSourceFileName, fDestinationFileName;

protected:
  // Unlike other calls, the answer starts here: the file content follows the request directly,
  // before any push code. HandleCallBack then reads only the closing result.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fSourceFileName);
    // Without a file the service goes straight to its end code. The bytes have been put back, so
    // HandleCallBack can read that answer in the normal way.
    if (ServerAnsweredInsteadOfStream()) {
      FNoFile = true;
      return;
    }
    // The GUID keeps two downloads to the same destination apart. As the temporary file lies in
    // the same folder, the rename stays within one file system and no copying is needed.
    const std::string part = fDestinationFileName + "." + platform::NewGuidText() + ".part";
    try {
      io.ReadFile(part);
      fs::rename(part, fDestinationFileName);
    } catch (...) {
      // Covers a broken transfer as well as a failed rename; in both cases an old destination file
      // has not been replaced. The exception goes on to Execute, which ends the call with the
      // default result.
      std::error_code ec;
      fs::remove(part, ec);
      throw;
    }
  }
  // The reply is read even when there was no file, because it has to leave the stream. Then the
  // result is set to false, since the destination was not written.
  void HandleResult(TIdIOHandlerHelper &io) override {
    TBoolReplyThread::HandleResult(io);
    if (FNoFile) FResult = false;
  }

private:
  // Carries the finding from HandleParams to HandleResult; both run on the call thread, so it
  // needs no lock.
  bool FNoFile = false;
};
VESK_CALL_THREAD(TVESK_DownloadFile_Thread, TVESK_DownloadFile_Thread_Base, 15)

class TVESK_DownloadFileStream_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fSourceFileName;
  // Belongs to the caller and must live until the call has ended. This holds because
  // RunServiceThread does not return before the thread is done.
  platform::TStream *fStream = nullptr;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fSourceFileName);
    if (ServerAnsweredInsteadOfStream()) {
      FNoFile = true;
      return;
    }
    // Writes directly to the caller's stream, with no temporary step in between. After a broken
    // transfer the stream may already contain part of the file.
    io.ReadStream(fStream);
  }
  void HandleResult(TIdIOHandlerHelper &io) override {
    TBoolReplyThread::HandleResult(io);
    if (FNoFile) FResult = false;
  }

private:
  bool FNoFile = false;
};
VESK_CALL_THREAD(TVESK_DownloadFileStream_Thread, TVESK_DownloadFileStream_Thread_Base, 15)

class TVESK_UploadFile_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fSourceFileName, fDestinationFileName;

protected:
  // Only the destination name is sent; the source name opens the local file and serves as the
  // message of the progress reports. The content goes out as part of the request, before the first
  // push code is read.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fDestinationFileName);
    io.WriteFile(fSourceFileName, TransferProgress(fSourceFileName, false));
  }
};
VESK_CALL_THREAD(TVESK_UploadFile_Thread, TVESK_UploadFile_Thread_Base, 16)

VESK_CALL_THREAD(TVESK_PreloadUDFLibs_Thread, TCustom_VESK_GetBooleanProperty_Thread, 18)

class TVESK_SendAndRestoreBackupFile_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupFileName;
  bool FSimpleMode = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupFileName);
    io.WriteBoolean(FSimpleMode);
    // Filled on the call thread before HandleCallBack starts, so the list is complete when the
    // service asks for the first file. Without it sendFile would cut the names to their bare part
    // and would not delete an original.
    FOwnFiles = splitFileNames(FBackupFileName);
  }
};
VESK_CALL_THREAD(TVESK_SendAndRestoreBackupFile_Thread, TVESK_SendAndRestoreBackupFile_Thread_Base, 25)

class TVESK_GetIpFromHost_Thread_Base : public TStringReplyThread {
public:
  using TStringReplyThread::TStringReplyThread;
  std::string fHostName;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(fHostName); }
};
VESK_CALL_THREAD(TVESK_GetIpFromHost_Thread, TVESK_GetIpFromHost_Thread_Base, 26)

class TVESK_GetIpFromHostExt_Thread_Base : public TStringReplyThread {
public:
  using TStringReplyThread::TStringReplyThread;
  std::string fHostName;
  // Sent as a 64-bit value, so the width here must not be changed to that of the component's own
  // port.
  int64_t fPort = 0;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fHostName);
    io.WriteInt64(fPort);
  }
};
VESK_CALL_THREAD(TVESK_GetIpFromHostExt_Thread, TVESK_GetIpFromHostExt_Thread_Base, 28)

VESK_CALL_THREAD(TVESK_EnumLogFiles_Thread, TBoolReplyThread, 30)

class TVESK_DBCloseConnections_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  // CloseConnections sets only the database, so this default and the one below are what it sends.
  // CloseConnection replaces both.
  std::string FIPAddress = "*";
  int64_t FProcessID = -1;

protected:
  // The address goes before the process id, both after the database.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FIPAddress);
    io.WriteInt64(FProcessID);
  }
};
VESK_CALL_THREAD(TVESK_DBCloseConnections_Thread, TVESK_DBCloseConnections_Thread_Base, 31)

class TVESK_Fixup_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FSetReadOnly = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FSetReadOnly);
  }
};
VESK_CALL_THREAD(TVESK_Fixup_Thread, TVESK_Fixup_Thread_Base, 32)

class TVESK_Incr_Backup_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupName, FBackupTitle;
  // Sent as Int32, directly from the field.
  int32_t FBackupLevel = 0;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupName);
    io.WriteString(FBackupTitle);
    io.WriteInt32(FBackupLevel);
  }
};
VESK_CALL_THREAD(TVESK_Incr_Backup_Thread, TVESK_Incr_Backup_Thread_Base, 40)

class TVESK_Incr_Restore_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupFileName, FVYRConnectionString;
  bool FForceCloseConnections = false;

protected:
  // After the database come the file names, the connection string and the flag, in this order.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupFileName);
    io.WriteString(FVYRConnectionString);
    io.WriteBoolean(FForceCloseConnections);
  }
};
VESK_CALL_THREAD(TVESK_Incr_Restore_Thread, TVESK_Incr_Restore_Thread_Base, 41)

class TVESK_Incr_BackupAndReceiveBackupFile_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string fBackupFileName;
  // Eight bits on the caller's side, but widened to an Int32 when sent. The level thus has the
  // same size on the wire as in the plain incremental backup.
  uint8_t fBackupLevel = 0;
  bool FSuppressDatabaseTriggers = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(fBackupFileName);
    io.WriteInt32(fBackupLevel);
    io.WriteBoolean(FSuppressDatabaseTriggers);
  }
};
VESK_CALL_THREAD(TVESK_Incr_BackupAndReceiveBackupFile_Thread,
                 TVESK_Incr_BackupAndReceiveBackupFile_Thread_Base, 42)

class TVESK_Incr_SendAndRestoreBackupFile_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupFileNames;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupFileNames);
    // The list goes to the service as one text and is split here only to recognise the single
    // names when they are asked for. "full.nbk, inc1.nbk" gives two entries without the blank.
    FOwnFiles = splitFileNames(FBackupFileNames);
  }
};
VESK_CALL_THREAD(TVESK_Incr_SendAndRestoreBackupFile_Thread, TVESK_Incr_SendAndRestoreBackupFile_Thread_Base,
                 43)

class TVESK_Incr_GetBackupFilesData_Thread_Base : public TStringReplyThread {
public:
  using TStringReplyThread::TStringReplyThread;
  // Goes out in the place where other calls send a database, but it is an identifier as returned
  // by GetDatabaseIdentifier.
  std::string FDatabaseIdentifier;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(FDatabaseIdentifier); }
};
VESK_CALL_THREAD(TVESK_Incr_GetBackupFilesData_Thread, TVESK_Incr_GetBackupFilesData_Thread_Base, 44)

VESK_CALL_THREAD(TVESK_GetVersion_Thread, TStringReplyThread, 51)
VESK_CALL_THREAD(TVESK_ConnectedUserCount_Thread, TCustom_VESK_GetIntegerProperty_Thread, 52)
VESK_CALL_THREAD(TVESK_DBInfo_Thread, TCustom_VESK_GetBooleanProperty_Thread, 53)
VESK_CALL_THREAD(TVESK_GetMachineGUID_Thread, TStringReplyThread, 1000)

enum class TVESK_GetUserNamePW_Thread_ExecParam { epUserName, epUserPW, epWriteAccessPW };

// One class for three commands that differ only in their code. It is written by hand because the
// macro fixes the code at compile time, while here it depends on FExecParam.
class TVESK_GetUserNamePW_Thread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  // threadClass reads this member from each call class, so one written without the macro has to
  // supply it too.
  static constexpr std::string_view ClassNameText = "TVESK_GetUserNamePW_Thread";
  TVESK_GetUserNamePW_Thread_ExecParam FExecParam = TVESK_GetUserNamePW_Thread_ExecParam::epUserName;
  std::string FResult;
  // Asked during the handshake, so FExecParam must be set before the thread starts; the init
  // function passed to call() does that.
  int64_t CommandID() const override {
    switch (FExecParam) {
    case TVESK_GetUserNamePW_Thread_ExecParam::epUserPW:
      return 55;
    case TVESK_GetUserNamePW_Thread_ExecParam::epWriteAccessPW:
      return 56;
    default:
      return 54;
    }
  }

protected:
  // The reply is read with the encrypted variant for all three values, the user name included.
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadEncryptedString(); }
};

VESK_CALL_THREAD(TVESK_DBFileExists_Thread, TCustom_VESK_GetBooleanProperty_Thread, 57)

enum class TVESK_LoggingState { lsRead, lsOn, lsOff };

// Reads or sets the logging state, depending on FNewLoggingState: 61 with the database alone
// reads, 60 with a Boolean after it sets. Code and request depend on the same field and must stay
// in step.
class TVESK_LoggingState_Thread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  static constexpr std::string_view ClassNameText = "TVESK_LoggingState_Thread";
  // Reading is the default, so GetLoggingEnabled can go through getProperty, which sets nothing
  // but the database.
  TVESK_LoggingState FNewLoggingState = TVESK_LoggingState::lsRead;
  bool FResult = false;
  int64_t CommandID() const override { return FNewLoggingState == TVESK_LoggingState::lsRead ? 61 : 60; }

protected:
  // For reading no Boolean may follow, as the service would not expect one after command 61.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_Database_Thread::HandleParams(io);
    if (FNewLoggingState != TVESK_LoggingState::lsRead)
      io.WriteBoolean(FNewLoggingState == TVESK_LoggingState::lsOn);
  }
  // Both commands answer with a Boolean, so one reader serves them.
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// Property commands.
VESK_CALL_THREAD(TVESK_SetMandantNr_Thread, TCustom_VESK_SetIntegerProperty_Thread, 58)
VESK_CALL_THREAD(TVESK_GetMandantNr_Thread, TCustom_VESK_GetIntegerProperty_Thread, 59)
VESK_CALL_THREAD(TVESK_SetUpdatesDisabled_Thread, TCustom_VESK_SetBooleanProperty_Thread, 62)
VESK_CALL_THREAD(TVESK_GetUpdatesDisabled_Thread, TCustom_VESK_GetBooleanProperty_Thread, 63)
VESK_CALL_THREAD(TVESK_SetLastBackup_Thread, TCustom_VESK_SetDateTimeProperty_Thread, 64)
VESK_CALL_THREAD(TVESK_GetLastBackup_Thread, TCustom_VESK_GetDateTimeProperty_Thread, 65)
VESK_CALL_THREAD(TVESK_SetLastReorg_Thread, TCustom_VESK_SetDateTimeProperty_Thread, 66)
VESK_CALL_THREAD(TVESK_GetLastReorg_Thread, TCustom_VESK_GetDateTimeProperty_Thread, 67)
VESK_CALL_THREAD(TVESK_SetLastRestore_Thread, TCustom_VESK_SetDateTimeProperty_Thread, 68)
VESK_CALL_THREAD(TVESK_GetLastRestore_Thread, TCustom_VESK_GetDateTimeProperty_Thread, 69)
VESK_CALL_THREAD(TVESK_SetDBOnline_Thread, TCustom_VESK_SetBooleanProperty_Thread, 70)
VESK_CALL_THREAD(TVESK_GetDBOnline_Thread, TCustom_VESK_GetBooleanProperty_Thread, 71)
VESK_CALL_THREAD(TVESK_SetSWBackupWeekdays_Thread, TCustom_VESK_SetIntegerProperty_Thread, 72)
VESK_CALL_THREAD(TVESK_GetSWBackupWeekdays_Thread, TCustom_VESK_GetIntegerProperty_Thread, 73)
VESK_CALL_THREAD(TVESK_SetSWReorgWeekdays_Thread, TCustom_VESK_SetIntegerProperty_Thread, 74)
VESK_CALL_THREAD(TVESK_GetSWReorgWeekdays_Thread, TCustom_VESK_GetIntegerProperty_Thread, 75)
VESK_CALL_THREAD(TVESK_SetForcedWrites_Thread, TCustom_VESK_SetBooleanProperty_Thread, 76)
VESK_CALL_THREAD(TVESK_GetForcedWrites_Thread, TCustom_VESK_GetBooleanProperty_Thread, 77)
VESK_CALL_THREAD(TVESK_SetLifeTimeCycle_Thread, TCustom_VESK_SetIntegerProperty_Thread, 78)
VESK_CALL_THREAD(TVESK_GetLifeTimeCycle_Thread, TCustom_VESK_GetIntegerProperty_Thread, 79)
VESK_CALL_THREAD(TVESK_SetSweepInterval_Thread, TCustom_VESK_SetIntegerProperty_Thread, 80)
VESK_CALL_THREAD(TVESK_GetSweepInterval_Thread, TCustom_VESK_GetIntegerProperty_Thread, 81)
VESK_CALL_THREAD(TVESK_GetKYVLimitUploadKiB_Thread, TCustom_VESK_GetIntegerProperty_Thread, 82)
VESK_CALL_THREAD(TVESK_SetKYVLimitUploadKiB_Thread, TCustom_VESK_SetIntegerProperty_Thread, 83)
VESK_CALL_THREAD(TVESK_GetKYVLimitDownloadKiB_Thread, TCustom_VESK_GetIntegerProperty_Thread, 84)
VESK_CALL_THREAD(TVESK_SetKYVLimitDownloadKiB_Thread, TCustom_VESK_SetIntegerProperty_Thread, 85)
VESK_CALL_THREAD(TVESK_GetVYRConnectionString_Thread, TCustom_VESK_GetStringProperty_Thread, 86)
VESK_CALL_THREAD(TVESK_SetVYRConnectionString_Thread, TCustom_VESK_SetStringProperty_Thread, 87)
VESK_CALL_THREAD(TVESK_DBExtendedUserInfo_Thread, TCustom_VESK_GetBooleanProperty_Thread, 88)
VESK_CALL_THREAD(TVESK_SetVYRForcedWrites_Thread, TCustom_VESK_SetBooleanProperty_Thread, 90)
VESK_CALL_THREAD(TVESK_GetVYRForcedWrites_Thread, TCustom_VESK_GetBooleanProperty_Thread, 91)
VESK_CALL_THREAD(TVESK_SetVYRSweepInterval_Thread, TCustom_VESK_SetIntegerProperty_Thread, 92)
VESK_CALL_THREAD(TVESK_GetVYRSweepInterval_Thread, TCustom_VESK_GetIntegerProperty_Thread, 93)
VESK_CALL_THREAD(TVESK_GetTestEmailAddress_Thread, TCustom_VESK_GetStringProperty_Thread, 94)
VESK_CALL_THREAD(TVESK_SetTestEmailAddress_Thread, TCustom_VESK_SetStringProperty_Thread, 95)
VESK_CALL_THREAD(TVESK_GetFixupRequired_Thread, TCustom_VESK_GetBooleanProperty_Thread, 96)
VESK_CALL_THREAD(TVESK_GetDatabaseIdentifier_Thread, TCustom_VESK_GetStringProperty_Thread, 98)

class TVESK_SetBackupMode_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FBackupMode = false;

protected:
  // Looks like a property setter on the wire, the database and then a Boolean, and gets a Boolean
  // back.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FBackupMode);
  }
};
VESK_CALL_THREAD(TVESK_SetBackupMode_Thread, TVESK_SetBackupMode_Thread_Base, 97)

#undef VESK_CALL_THREAD

// The "thread class" of RunServiceThread for T.
template <class T> TVESK_MaintenanceServices::TThreadClass threadClass() {
  // The returned function is all that RunServiceThread knows of the concrete class, so it need not
  // be a template itself. The lambda captures nothing and can be stored or called at will.
  return
      [](const std::string &server, int32_t port, int32_t timeout) -> TVESK_MaintenanceServices::TThreadRef {
        return base::NewThread<T>(server, port, timeout, T::ClassNameText);
      };
}

// One operation: the result starts at its default; init stores the request values; the reply comes
// from the thread's FResult.
template <class T, class R, class Init> R call(TVESK_MaintenanceServices &c, R result, const Init &init) {
  c.RunServiceThread(
      threadClass<T>(), [&](TThreadBase &t) { init(static_cast<T &>(t)); },
      [&](TThreadBase &t) {
        // Without this test a failed call would hand out the start value of FResult, for instance
        // an empty text in place of "n/a". The cast is valid because threadClass<T> created the
        // object.
        if (t.ReplyRead()) result = static_cast<T &>(t).FResult;
      },
      false);
  return result;
}

// For calls whose only request value is the database. R follows from the type of the default, so
// callers write std::string("n/a") or int32_t{0}; a bare literal would make R a character pointer
// that cannot take the reply.
template <class T, class R> R getProperty(TVESK_MaintenanceServices &c, const std::string &db, R def) {
  return call<T>(c, def, [&](T &t) { t.fDatabase = db; });
}

template <class T, class V>
bool setProperty(TVESK_MaintenanceServices &c, const std::string &db, const V &value) {
  // False stands for a failed call as well as for a refusal by the service; the two can be told
  // apart only through the handlers.
  return call<T>(c, false, [&](T &t) {
    t.fDatabase = db;
    t.FNewValue = value;
  });
}

// A reply that is empty or consists of blanks becomes the same marker that a failed call gives, so
// callers have one value to test for.
std::string naWhenBlank(const std::string &text) {
  return isBlank(text) ? "n/a" : text;
}

} // namespace

// --- TVESK_MaintenanceServices

TVESK_MaintenanceServices::TVESK_MaintenanceServices(base::TComponent *AOwner)
    : base::TComponent(AOwner), fThreadList(std::make_shared<TVESK_ServiceThreadList>()) {
  SetConnectionTimeOut(0);
}

// Covers a destruction that did not come through BeforeDestruction. After one that did, Release
// finds at most calls further up its own stack and only repeats their stop request.
TVESK_MaintenanceServices::~TVESK_MaintenanceServices() {
  if (fThreadList) fThreadList->Release();
}

// The calls are ended while the component is still whole, because their handlers may still use it.
void TVESK_MaintenanceServices::BeforeDestruction() {
  fThreadList->Release();
  base::TComponent::BeforeDestruction();
}

// Returns a component without an owner whose life depends on the references alone. It is freed
// through TComponentFree and not by a plain delete, so it takes the way of a component.
IVESK_MaintenanceServicesPtr TVESK_MaintenanceServices::CreateService(const std::string &aServerName,
                                                                      int32_t aPort) {
  std::shared_ptr<TVESK_MaintenanceServices> component(base::NewComponent<TVESK_MaintenanceServices>(nullptr),
                                                       base::TComponentFree{});
  IVESK_MaintenanceServicesPtr service = component;
  service->SetServer(aServerName);
  service->SetPort(aPort);
  return service;
}

// Counts calls of all threads from their entry in RunServiceThread until they are taken out of the
// list, not only connected ones.
size_t TVESK_MaintenanceServices::RunningCallCount() const {
  return fThreadList->Count();
}

void TVESK_MaintenanceServices::RunServiceThread(const TThreadClass &AThreadClass, const TThreadProc &AInit,
                                                 const TThreadProc &AResult, bool AWaitFor) {
  // Copied once at the start, so a handler that changes the server or port during the call affects
  // only later calls.
  const std::string server = fServer;
  const int32_t port = fPort;
  const int32_t timeout = fConnectionTimeOut;
  TThreadRef thread = AThreadClass(server, port, timeout);
  auto current = platform::TDispatcher::Current();
  auto main = platform::TDispatcher::Main();
  // Synchronize sends its tasks here. Without a main dispatcher the caller's own is used, which
  // the wait loop below serves.
  thread->MainThread = main ? main : current;
  // A GUI thread that calls waits on its GUI loop; any other caller on its own queue.
  thread->Waiter = main && main->IsOwnerThread() ? main : current;
  // A handler inside the wait may release this component: from then on only locals are used.
  const std::shared_ptr<TVESK_ServiceThreadList> list = fThreadList;
  // Entered after Waiter is set, because a Release from elsewhere may call TerminateCall on the
  // entry at once, and that wakes the waiter.
  list->Add(thread.get());
  try {
    // The call gets its own copy of the handlers and so keeps them even if the component is
    // changed or freed meanwhile. They and the request values must be in place before StartCall,
    // since the thread reads them without a lock.
    thread->Handlers = FHandlers;
    if (AInit) AInit(*thread);
    thread->StartCall();
    {
      // Lives to the end of this block, so the caller has its levels of the client lock back
      // before the result is taken.
      TClientLockRelease release;
      const auto &waiter = thread->Waiter;
      // This way only waits for the end: the process-messages handler is not called, and messages
      // are pumped only if the caller is the main thread.
      if (AWaitFor) {
        waitForEnd(*thread);
      } else {
        while (!thread->Terminated()) {
          // Must stand before the next line: after a release the component may be gone, and
          // FHandlers is one of its members.
          if (list->Released()) break;
          if (FHandlers.FOnProcessMessages) FHandlers.FOnProcessMessages(static_cast<void *>(this));
          // Runs the tasks that the call thread has sent through Synchronize, if this is the
          // dispatcher they were sent to. One of them may free the component; that also terminates
          // this call, so the next test leaves the loop.
          waiter->ProcessMessages();
          // The call may have ended while messages were processed; without this second look the
          // caller would sleep once more for nothing.
          if (thread->Terminated()) break;
          waiter->WaitForMessages(kWaitSlice);
        }
      }
    }
    // The thread has nothing left to do but close its connection.
    thread->WaitFor();
    // Runs on the caller's thread after the worker has ended, so FResult can be read without a
    // lock.
    if (AResult) AResult(*thread);
  } catch (...) {
    // If setting up failed, the thread may be running or not started at all. Delete handles both:
    // it stops and awaits a running one and returns at once for the other. The exception then goes
    // to the caller.
    list->Delete(thread.get());
    throw;
  }
  // Normally the call has terminated by itself and this only removes the entry. The thread object
  // is freed when the local reference goes.
  list->Delete(thread.get());
}

// --- operations

std::string TVESK_MaintenanceServices::GetDatabaseIdentifier(const std::string &aDatabase) {
  // The default and the blank check yield the same "n/a", so a failed call cannot be told from a
  // database without an identifier.
  return naWhenBlank(getProperty<TVESK_GetDatabaseIdentifier_Thread>(*this, aDatabase, std::string("n/a")));
}

std::string TVESK_MaintenanceServices::GetMachineGUID() {
  // InstallMachineGUIDReader compares the result with "n/a", so the marker must be changed in both
  // places together.
  return naWhenBlank(call<TVESK_GetMachineGUID_Thread>(*this, std::string("n/a"), [](auto &) {}));
}

std::string TVESK_MaintenanceServices::IPFromHost(const std::string &AHostName) {
  // The default address means that no reply was read. A reply is passed on unchanged, without a
  // check of its form.
  return call<TVESK_GetIpFromHost_Thread>(*this, std::string("0.0.0.0"),
                                          [&](auto &t) { t.fHostName = AHostName; });
}

std::string TVESK_MaintenanceServices::IPFromHostExt(const std::string &AHostName, int64_t APort) {
  return call<TVESK_GetIpFromHostExt_Thread>(*this, std::string("0.0.0.0"), [&](auto &t) {
    t.fHostName = AHostName;
    t.fPort = APort;
  });
}

bool TVESK_MaintenanceServices::PreloadUDFLibs(const std::string &ADatabase) {
  // Not a property, but the request is a database alone and the reply a Boolean, which is all that
  // getProperty needs.
  return getProperty<TVESK_PreloadUDFLibs_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::AddAliasToAliasList(const std::string &AAlias) {
  return call<TVESK_AddAliasToAliasList_Thread>(*this, false, [&](auto &t) { t.fAlias = AAlias; });
}

bool TVESK_MaintenanceServices::ClearAliasList() {
  return call<TVESK_ClearAliasList_Thread>(*this, false, [](auto &) {});
}

bool TVESK_MaintenanceServices::EnumAliases(bool AWithoutReadOnly) {
  // The aliases themselves arrive during the call, one by one, at the enum-aliases handler. The
  // Boolean returned is just the closing reply.
  return call<TVESK_EnumAliases_Thread>(*this, false,
                                        [&](auto &t) { t.FWithoutReadOnly = AWithoutReadOnly; });
}

namespace {
// Fills the request of the four backup commands. T must have the fields of
// TVESK_Backup_Thread_Base; two different texts in the wrong order would compile, so the argument
// order deserves care.
template <class T>
bool backupCall(TVESK_MaintenanceServices &c, const std::string &db, const std::string &alias,
                const std::string &subStruct, const std::string &name, const std::string &title,
                bool simple) {
  return call<T>(c, false, [&](T &t) {
    t.fDatabase = db;
    t.FAlias = alias;
    t.FSubStruct = subStruct;
    t.FBackupName = name;
    t.FBackupTitle = title;
    t.FSimpleMode = simple;
  });
}
} // namespace

bool TVESK_MaintenanceServices::Backup(const std::string &ADatabase, const std::string &AAlias,
                                       const std::string &ASubstruct, const std::string &ABackupName,
                                       const std::string &ABackupTitle, bool ASimpleMode, bool AIncludeVYR) {
  // The flag is not sent as such but chooses the command: 20 with the fixed true at the end, or 11
  // without it.
  return AIncludeVYR ? backupCall<TVESK_BackupInclVYR_Thread>(*this, ADatabase, AAlias, ASubstruct,
                                                              ABackupName, ABackupTitle, ASimpleMode)
                     : backupCall<TVESK_Backup_Thread>(*this, ADatabase, AAlias, ASubstruct, ABackupName,
                                                       ABackupTitle, ASimpleMode);
}

bool TVESK_MaintenanceServices::BackupAndReceiveBackupFile(const std::string &ADatabase, bool ASimpleMode) {
  // Files that the service pushes during this call go to the receive handler. Without one they are
  // still read and then thrown away with their temporary folder, while the return value can be
  // true.
  return call<TVESK_BackupAndReceiveBackupFile_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FSimpleMode = ASimpleMode;
  });
}

bool TVESK_MaintenanceServices::SendAndRestoreBackupFile(const std::string &ADatabase,
                                                         const std::string &ABackupFileName,
                                                         bool ASimpleMode) {
  // The content has to come from the send handler, which gets each asked name and the stream to
  // fill. Without a handler the service receives an empty stream for it.
  return call<TVESK_SendAndRestoreBackupFile_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FBackupFileName = ABackupFileName;
    t.FSimpleMode = ASimpleMode;
  });
}

bool TVESK_MaintenanceServices::BackupReorg(const std::string &ADatabase, const std::string &AAlias,
                                            const std::string &ASubstruct, const std::string &ABackupName,
                                            const std::string &ABackupTitle, bool ASimpleMode,
                                            bool AIncludeVYR) {
  // As in Backup, the flag chooses the command: 29 or 14.
  return AIncludeVYR ? backupCall<TVESK_BackupReorgInclVYR_Thread>(*this, ADatabase, AAlias, ASubstruct,
                                                                   ABackupName, ABackupTitle, ASimpleMode)
                     : backupCall<TVESK_BackupReorg_Thread>(*this, ADatabase, AAlias, ASubstruct, ABackupName,
                                                            ABackupTitle, ASimpleMode);
}

bool TVESK_MaintenanceServices::Reorg(const std::string &ADatabase, bool ASimpleMode) {
  return call<TVESK_Reorg_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FSimpleMode = ASimpleMode;
  });
}

bool TVESK_MaintenanceServices::Restore(const std::string &ADatabase, const std::string &AAlias,
                                        const std::string &ASubstruct, const std::string &ABackupFileName,
                                        bool ASimpleMode, bool AIncludeVYR,
                                        const std::string &AVYRConnectionString) {
  // A generic lambda, because both restore classes have these fields through their common base but
  // are different types.
  auto fill = [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FAlias = AAlias;
    t.FSubStruct = ASubstruct;
    t.FBackupFileName = ABackupFileName;
    t.FSimpleMode = ASimpleMode;
  };
  // AVYRConnectionString is ignored on this path, as command 12 has no place for it.
  if (!AIncludeVYR) return call<TVESK_Restore_Thread>(*this, false, fill);
  return call<TVESK_RestoreInclVYR_Thread>(*this, false, [&](auto &t) {
    fill(t);
    t.FVYRConnectionString = AVYRConnectionString;
  });
}

bool TVESK_MaintenanceServices::EnumBackupFiles(const std::string &AAlias, const std::string &ASubStruct,
                                                bool AExtended) {
  auto fill = [&](auto &t) {
    t.FAlias = AAlias;
    t.FSubStruct = ASubStruct;
  };
  // Both commands take the same request. The answers come as pushes, and the extended push goes to
  // a handler of its own, so the caller must set the one that fits.
  return AExtended ? call<TVESK_EnumBackupFilesExt_Thread>(*this, false, fill)
                   : call<TVESK_EnumBackupFiles_Thread>(*this, false, fill);
}

bool TVESK_MaintenanceServices::Incr_BackupAndReceiveBackupFile(const std::string &ADatabase,
                                                                const std::string &aBackupFileName,
                                                                uint8_t aBackupLevel,
                                                                bool aSuppressDatabaseTriggers) {
  // The level is given as one byte and widened when it is sent.
  return call<TVESK_Incr_BackupAndReceiveBackupFile_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.fBackupFileName = aBackupFileName;
    t.fBackupLevel = aBackupLevel;
    t.FSuppressDatabaseTriggers = aSuppressDatabaseTriggers;
  });
}

bool TVESK_MaintenanceServices::Incr_SendAndRestoreBackupFile(const std::string &ADatabase,
                                                              const std::string &ABackupFileNames) {
  // Several names are separated by commas; splitFileNames cuts the same text again to recognise
  // the files when the service asks for them.
  return call<TVESK_Incr_SendAndRestoreBackupFile_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FBackupFileNames = ABackupFileNames;
  });
}

bool TVESK_MaintenanceServices::Incr_Restore(const std::string &ADatabase, const std::string &ABackupFileName,
                                             const std::string &AVYRConnectionString,
                                             bool AForceCloseConnections) {
  // Both texts are sent in any case, also when they are empty, so that the positions of the values
  // stay fixed.
  return call<TVESK_Incr_Restore_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FBackupFileName = ABackupFileName;
    t.FVYRConnectionString = AVYRConnectionString;
    t.FForceCloseConnections = AForceCloseConnections;
  });
}

bool TVESK_MaintenanceServices::Incr_Backup(const std::string &aDatabase, const std::string &ABackupName,
                                            const std::string &ABackupTitle, int32_t aBackupLevel) {
  return call<TVESK_Incr_Backup_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = aDatabase;
    t.FBackupName = ABackupName;
    t.FBackupTitle = ABackupTitle;
    t.FBackupLevel = aBackupLevel;
  });
}

std::string TVESK_MaintenanceServices::Incr_GetBackupFilesData(const std::string &aDatabaseIntentifier) {
  // An empty result can mean a failed call or an empty reply.
  return call<TVESK_Incr_GetBackupFilesData_Thread>(
      *this, std::string(), [&](auto &t) { t.FDatabaseIdentifier = aDatabaseIntentifier; });
}

bool TVESK_MaintenanceServices::EnumLogFiles() {
  // Delivers the files through the enum-log-files handler during the call; the return value says
  // only how the call ended.
  return call<TVESK_EnumLogFiles_Thread>(*this, false, [](auto &) {});
}

bool TVESK_MaintenanceServices::DeleteBackupFile(const std::string &AAlias, const std::string &ASubStruct,
                                                 const std::string &ABackupFileName) {
  return call<TVESK_DeleteBackupFile_Thread>(*this, false, [&](auto &t) {
    t.FSaveDirAlias = AAlias;
    t.FSaveDir_SubStruct = ASubStruct;
    t.FBackupFileName = ABackupFileName;
  });
}

bool TVESK_MaintenanceServices::DBUpdate(const std::string &ADatabase, const std::string &ADBUpdateDatabase,
                                         bool AIncludeVYR) {
  auto fill = [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FUpdateDB = ADBUpdateDatabase;
  };
  // Picks command 21 or 7. The first adds a true at the end of the request, while the fields to
  // fill are the same.
  return AIncludeVYR ? call<TVESK_DBUpdateInclVYR_Thread>(*this, false, fill)
                     : call<TVESK_DBUpdate_Thread>(*this, false, fill);
}

bool TVESK_MaintenanceServices::SweepDB(const std::string &ADatabase) {
  // Uses getProperty for its shape only: the database goes out and a Boolean comes back.
  return getProperty<TVESK_SweepDB_Thread>(*this, ADatabase, false);
}

namespace {
// Shared by the three create commands, whose classes differ in nothing but their code and name.
template <class T> bool silentCall(TVESK_MaintenanceServices &c, const std::string &db, bool silent) {
  return call<T>(c, false, [&](T &t) {
    t.fDatabase = db;
    t.FSilent = silent;
  });
}
} // namespace

bool TVESK_MaintenanceServices::CreateDB(const std::string &ADatabase, bool ASilent) {
  return silentCall<TVESK_CreateDB_Thread>(*this, ADatabase, ASilent);
}

bool TVESK_MaintenanceServices::CreateVYRDB(const std::string &ADatabase, bool ASilent) {
  return silentCall<TVESK_Create_VYR_DB_Thread>(*this, ADatabase, ASilent);
}

bool TVESK_MaintenanceServices::CreateBilanzDB(const std::string &ADatabase, bool ASilent) {
  return silentCall<TVESK_Create_Bilanz_DB_Thread>(*this, ADatabase, ASilent);
}

bool TVESK_MaintenanceServices::DBFireEvent(const std::string &ADatabase, const std::string &AEventName) {
  return call<TVESK_FireEvent_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FEventName = AEventName;
  });
}

namespace {
// Sets the choice before the thread starts; CommandID turns it into 54, 55 or 56.
std::string userNamePW(TVESK_MaintenanceServices &c, TVESK_GetUserNamePW_Thread_ExecParam param) {
  return call<TVESK_GetUserNamePW_Thread>(c, std::string(), [&](auto &t) { t.FExecParam = param; });
}
} // namespace

std::string TVESK_MaintenanceServices::DBUserName() {
  return userNamePW(*this, TVESK_GetUserNamePW_Thread_ExecParam::epUserName);
}

std::string TVESK_MaintenanceServices::DBUserPW() {
  return userNamePW(*this, TVESK_GetUserNamePW_Thread_ExecParam::epUserPW);
}

std::string TVESK_MaintenanceServices::WriteAccessPW() {
  return userNamePW(*this, TVESK_GetUserNamePW_Thread_ExecParam::epWriteAccessPW);
}

std::string TVESK_MaintenanceServices::ServerVersion() {
  return call<TVESK_GetVersion_Thread>(*this, std::string(), [](auto &) {});
}

std::shared_ptr<config::IServiceVersion> TVESK_MaintenanceServices::ServerVersionExt() {
  // After a failed call the version object is built from an empty text, so no separate failure is
  // reported here.
  return config::TServiceVersion::Create(ServerVersion());
}

int32_t TVESK_MaintenanceServices::ConnectedUsersCount(const std::string &ADatabase) {
  // Zero can mean that nobody is connected or that no reply came; a caller who must know has to
  // watch the error handlers.
  return getProperty<TVESK_ConnectedUserCount_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::DBFileExists(const std::string &ADatabase) {
  return getProperty<TVESK_DBFileExists_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::ReadDBInfo(const std::string &ADatabase) {
  // The information itself goes as a stream to the DB-info handler, which becomes its owner. The
  // Boolean does not tell whether a handler was there to take it.
  return getProperty<TVESK_DBInfo_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::ReadExtendedUserInfo(const std::string &ADatabase) {
  // Works like ReadDBInfo but has its own push code and its own handler.
  return getProperty<TVESK_DBExtendedUserInfo_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::CloseConnection(const std::string &ADatabase, const std::string &AIPAddress,
                                                int64_t AProcessID) {
  // Sets both values that CloseConnections leaves at their defaults; the command is the same.
  return call<TVESK_DBCloseConnections_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FIPAddress = AIPAddress;
    t.FProcessID = AProcessID;
  });
}

bool TVESK_MaintenanceServices::CloseConnections(const std::string &ADatabase) {
  // Sends "*" and -1 from the field defaults of the call class, so changing those defaults changes
  // what this method asks for.
  return getProperty<TVESK_DBCloseConnections_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::SetDBOnline(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetDBOnline_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetDBOnline(const std::string &ADatabase) {
  return getProperty<TVESK_GetDBOnline_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::SetMandanNr(const std::string &ADatabase, int32_t ANewMandantNr) {
  return setProperty<TVESK_SetMandantNr_Thread>(*this, ADatabase, ANewMandantNr);
}

int32_t TVESK_MaintenanceServices::GetMandanNr(const std::string &ADatabase) {
  return getProperty<TVESK_GetMandantNr_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetLoggingEnabled(const std::string &ADatabase, bool ANewState) {
  return call<TVESK_LoggingState_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    // Only the two setting states are used here, so command 60 goes out together with its Boolean.
    t.FNewLoggingState = ANewState ? TVESK_LoggingState::lsOn : TVESK_LoggingState::lsOff;
  });
}

bool TVESK_MaintenanceServices::GetLoggingEnabled(const std::string &ADatabase) {
  // Leaves FNewLoggingState at lsRead, which makes the same class send command 61. False also
  // stands for a failed call.
  return getProperty<TVESK_LoggingState_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::SetUpdatesDisabled(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetUpdatesDisabled_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetUpdatesDisabled(const std::string &ADatabase) {
  return getProperty<TVESK_GetUpdatesDisabled_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::SetLastBackupTimeStamp(const std::string &ADatabase, TDateTime ANewValue) {
  return setProperty<TVESK_SetLastBackup_Thread>(*this, ADatabase, ANewValue);
}

TDateTime TVESK_MaintenanceServices::GetLastBackupTimeStamp(const std::string &ADatabase) {
  // A failed call gives 0.0, which a caller cannot tell from a stored zero date.
  return getProperty<TVESK_GetLastBackup_Thread>(*this, ADatabase, 0.0);
}

bool TVESK_MaintenanceServices::SetLastRestoreTimeStamp(const std::string &ADatabase, TDateTime ANewValue) {
  return setProperty<TVESK_SetLastRestore_Thread>(*this, ADatabase, ANewValue);
}

TDateTime TVESK_MaintenanceServices::GetLastRestoreTimeStamp(const std::string &ADatabase) {
  return getProperty<TVESK_GetLastRestore_Thread>(*this, ADatabase, 0.0);
}

bool TVESK_MaintenanceServices::SetLastReorgTimeStamp(const std::string &ADatabase, TDateTime ANewValue) {
  return setProperty<TVESK_SetLastReorg_Thread>(*this, ADatabase, ANewValue);
}

TDateTime TVESK_MaintenanceServices::GetLastReorgTimeStamp(const std::string &ADatabase) {
  return getProperty<TVESK_GetLastReorg_Thread>(*this, ADatabase, 0.0);
}

int32_t TVESK_MaintenanceServices::GetLifeTimeCycle(const std::string &ADatabase) {
  return getProperty<TVESK_GetLifeTimeCycle_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetLifeTimeCycle(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetLifeTimeCycle_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::SetSWBackupWeekdays(const std::string &ADatabase, int32_t ANewValue) {
  // The value is passed on as a plain number; nothing on this side checks its range.
  return setProperty<TVESK_SetSWBackupWeekdays_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetSWBackupWeekdays(const std::string &ADatabase) {
  return getProperty<TVESK_GetSWBackupWeekdays_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetSWReorgWeekdays(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetSWReorgWeekdays_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetSWReorgWeekdays(const std::string &ADatabase) {
  return getProperty<TVESK_GetSWReorgWeekdays_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetSweepInterval(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetSweepInterval_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetSweepInterval(const std::string &ADatabase) {
  return getProperty<TVESK_GetSweepInterval_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetForcedWrites(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetForcedWrites_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetForcedWrites(const std::string &ADatabase) {
  return getProperty<TVESK_GetForcedWrites_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::SetVYRSweepInterval(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetVYRSweepInterval_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetVYRSweepInterval(const std::string &ADatabase) {
  return getProperty<TVESK_GetVYRSweepInterval_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetVYRForcedWrites(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetVYRForcedWrites_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetVYRForcedWrites(const std::string &ADatabase) {
  return getProperty<TVESK_GetVYRForcedWrites_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::SetKYVLimitUploadKiB(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetKYVLimitUploadKiB_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetKYVLimitUploadKiB(const std::string &ADatabase) {
  return getProperty<TVESK_GetKYVLimitUploadKiB_Thread>(*this, ADatabase, int32_t{0});
}

bool TVESK_MaintenanceServices::SetKYVLimitDownloadKiB(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetKYVLimitDownloadKiB_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetKYVLimitDownloadKiB(const std::string &ADatabase) {
  return getProperty<TVESK_GetKYVLimitDownloadKiB_Thread>(*this, ADatabase, int32_t{0});
}

std::string TVESK_MaintenanceServices::GetVYRConnectionString(const std::string &ADatabase) {
  // An empty text is the default, so it can also mean that the service was not reached.
  return getProperty<TVESK_GetVYRConnectionString_Thread>(*this, ADatabase, std::string());
}

bool TVESK_MaintenanceServices::SetVYRConnectionString(const std::string &ADatabase,
                                                       const std::string &ANewValue) {
  return setProperty<TVESK_SetVYRConnectionString_Thread>(*this, ADatabase, ANewValue);
}

std::string TVESK_MaintenanceServices::GetTestEmailAddress(const std::string &ADatabase) {
  return getProperty<TVESK_GetTestEmailAddress_Thread>(*this, ADatabase, std::string());
}

bool TVESK_MaintenanceServices::SetTestEmailAddress(const std::string &ADatabase,
                                                    const std::string &ANewValue) {
  return setProperty<TVESK_SetTestEmailAddress_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::UploadFile(const std::string &ASourceFileName,
                                           const std::string &ADestinationFileName) {
  // The source file is opened on the call thread after the handshake. If that fails, the exception
  // ends the call and the caller just gets false.
  return call<TVESK_UploadFile_Thread>(*this, false, [&](auto &t) {
    t.fSourceFileName = ASourceFileName;
    t.fDestinationFileName = ADestinationFileName;
  });
}

bool TVESK_MaintenanceServices::DownloadFile(const std::string &ASourceFileName,
                                             const std::string &ADestinationFileName) {
  // An existing destination is replaced only after a complete transfer. If the service has no file
  // to send, the result is false and the destination is left as it was.
  return call<TVESK_DownloadFile_Thread>(*this, false, [&](auto &t) {
    t.fSourceFileName = ASourceFileName;
    t.fDestinationFileName = ADestinationFileName;
  });
}

bool TVESK_MaintenanceServices::DownloadFile(const std::string &ASourceFileName, platform::TStream &aStream) {
  // Only the address of the stream is stored. The call thread writes to it while this method
  // waits, so handlers that run meanwhile should leave the stream alone.
  return call<TVESK_DownloadFileStream_Thread>(*this, false, [&](auto &t) {
    t.fSourceFileName = ASourceFileName;
    t.fStream = &aStream;
  });
}

bool TVESK_MaintenanceServices::GetFixupRequired(const std::string &ADatabase) {
  // False can mean that no fixup is needed or that the call failed, so it should not be taken as
  // proof of the first.
  return getProperty<TVESK_GetFixupRequired_Thread>(*this, ADatabase, false);
}

bool TVESK_MaintenanceServices::FixupDatabase(const std::string &ADatabase, bool ASetReadOnly) {
  // The read-only flag follows the database in the request; the reply arrives after whatever the
  // service pushes meanwhile.
  return call<TVESK_Fixup_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FSetReadOnly = ASetReadOnly;
  });
}

bool TVESK_MaintenanceServices::SetBackupMode(const std::string &ADatabase, bool AValue) {
  return call<TVESK_SetBackupMode_Thread>(*this, false, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FBackupMode = AValue;
  });
}

} // namespace vesk::service
