#pragma once
// The call thread of the maintenance client and what it needs around it: the handshake, the reader
// of the service's pushes (HandleCallBack) with its file pushes, the list of a component's running
// calls and the temporary file of a file push. The commands' own threads derive from
// TCustom_VESK_MaintenanceServiceThread.

#include "base/qv_Classes.h"
#include "platform/IOHandler.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "service/client/VESK_Maintenance.Service.Client.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::service {

// A call thread: one connection, the handshake, the request values, the pushes, the reply.
class TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread : public base::Tqv_Thread {
public:
  // TCP keepalive of every call's connection: a vanished peer ends the call after about two minutes.
  static constexpr int KeepAliveIdleSeconds = 60;
  static constexpr int KeepAliveIntervalSeconds = 10;
  static constexpr int KeepAliveProbeCount = 6;
  // A service that accepts and then sends nothing (no push, no keep-alive, no reply) or takes no
  // byte of a request for this long ends the call with the connection error; the service sends a
  // keep-alive while a job is silent, so long jobs are never cut off.
  static constexpr std::chrono::seconds ReplyTimeOut{60};

  // Created suspended. AConnectionTimeOut in milliseconds; 0: no limit of the client's own.
  TCustom_VESK_MaintenanceServiceThread(const std::string &AServer, int32_t APort, int32_t AConnectionTimeOut,
                                        std::string_view AClassName);
  ~TCustom_VESK_MaintenanceServiceThread() override;

  virtual int64_t CommandID() const = 0;

  // Starts the call; a thread never started ends at once when freed.
  void StartCall() {
    FStarted = true;
    Start();
  }
  bool Started() const { return FStarted; }
  // Whether the reply value after the end marker has been read; until then the reply field keeps
  // its default and the operation answers its own.
  bool ReplyRead() const { return FReplyRead; }
  // Tells the thread to terminate and wakes the caller waiting for it. Any thread.
  void TerminateCall();
  // Wakes a read or write blocked on the connection (the call then ends). Any thread.
  void AbortConnection();
  // Waits until a started thread has ended; pumps meanwhile when the thread may be waiting for this
  // very thread's dispatcher (a component destroyed while one of its calls still runs).
  void WaitForEnd();

  // The call's copy of the component's handlers; set before Start.
  TVESK_ClientHandlers Handlers;
  // Where the main-thread handlers run, and the dispatcher that the caller waits on; set before Start.
  std::shared_ptr<platform::TDispatcher> MainThread;
  std::shared_ptr<platform::TDispatcher> Waiter;

protected:
  void Execute() override;
  virtual void HandleResult(TIdIOHandlerHelper &) {}
  virtual void HandleParams(TIdIOHandlerHelper &) {}
  bool InitConnection(TIdIOHandlerHelper &io);
  void HandleCallBack(TIdIOHandlerHelper &io);

  // Runs the task on the main thread and waits for it; its exception comes back here.
  void Synchronize(const std::function<void()> &task);
  // True when the next bytes are the end marker where a Stream was expected (the service could not
  // open the file); nothing is consumed.
  bool ServerAnsweredInsteadOfStream();
  // Progress of a transfer, handed to the zip-progress handler on the main thread (under the client
  // lock when ALocked).
  TBufferedStream_Progress TransferProgress(const std::string &AMsg, bool ALocked);

  // Local files this call named in its request: the only ones a push may ask to delete.
  std::vector<std::string> FOwnFiles;

private:
  void connect();
  void closeConnection();
  void receiveFile(TIdIOHandlerHelper &io);
  void sendFile(TIdIOHandlerHelper &io);

  bool FStarted = false;
  std::atomic<bool> FReplyRead{false};
  std::string FServer;
  int32_t FPort;
  int32_t FConnectionTimeOut;
  std::mutex FTCPLock;
  std::unique_ptr<platform::TIOHandler> FTCP; // the connection
  std::unique_ptr<platform::TIOHandler> FIO;  // FTCP with room to put bytes back
};

// The call threads of a component that run now, each with the thread whose runner waits for it.
// Deleting an entry that is not yet told to terminate tells it to, wakes it and waits until it has
// ended; extracting only removes it. Any thread.
//
// The component and each of its running calls own the list jointly: a handler that runs inside a
// call's wait (on the runner's thread) may release the component, and the runner still finds the
// list after that. Release marks the component gone and ends every call: the calls of other threads
// are awaited at once, those whose runner is the releasing thread itself are told to terminate and
// awaited by that runner when the handler has returned (waiting there would wait for ourselves).
class TVESK_MaintenanceServices::TVESK_ServiceThreadList {
public:
  void Add(TCustom_VESK_MaintenanceServiceThread *AThread);
  void Delete(TCustom_VESK_MaintenanceServiceThread *AThread);
  void Extract(TCustom_VESK_MaintenanceServiceThread *AThread);
  void Clear();
  size_t Count() const;
  void Release();
  bool Released() const { return FReleased.load(); }

private:
  struct TEntry {
    TCustom_VESK_MaintenanceServiceThread *Thread;
    std::thread::id Runner;
  };
  mutable std::mutex FLock;
  std::vector<TEntry> FItems;
  std::atomic<bool> FReleased{false};
};

// The temporary file of one file push: a file "{GUID}.tmp" in a folder "{GUID}" of its own below the
// service's temporary folder (the system's when the settings cannot be read), private to the owner.
// Destroying it closes the file and deletes the folder with everything in it. Raises EFCreateError.
class TVESK_MaintenanceServices::TTransferStream : public base::TqvBufferedFileStream {
public:
  TTransferStream();
  ~TTransferStream() override;
  const std::string &TempDir() const { return FTempDir; }

private:
  explicit TTransferStream(const std::string &ATempDir);
  std::string FTempDir;
};

} // namespace vesk::service
