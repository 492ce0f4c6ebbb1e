/*
 * Turns engine callbacks into coded pushes on one client connection. Most calls encode a push in
 * memory through push(), then queue the bytes in the shared outbox, whose flush() writes them in
 * order. The two file transfers skip the queue: direct() empties it first, then works on the
 * connection under the same write lock. Completed writes stamp a time, which the keep-alive thread
 * of a TKeepAliveScope watches to decide when to push CB_ProcessMessages.
 */
#include "service/protocol/TBackupServer_Callback.h"

#include "base/Prj_Debug.h"
#include "service/VESK_Maintenance.Tools.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace vesk::service {

// Lock order is writeMutex before queueMutex. Once set, failure is never cleared, so the outbox
// stays failed for the rest of its life.
struct TBackupServer_Callback::TOutbox {
  explicit TOutbox(platform::TIOHandler &handler) : io(handler) {}

  // Queues one encoded push; it goes out now, or once the calling thread lets go of the client lock.
  void send(std::string bytes, const std::shared_ptr<TOutbox> &self) {
    {
      std::lock_guard lock(queueMutex);
      if (failure) std::rethrow_exception(failure);
      queue.push_back(std::move(bytes));
    }
    // The lambda holds a shared reference because the flush may run after this call has returned;
    // a bare this would not keep the outbox alive until then.
    TVESK_Maintenance_Tools::WhenClientLockReleased(this, [self] { self->flush(); });
  }

  // Writes what is queued, in order. Raises (and keeps for the next push) what failed the write.
  void flush() {
    // Held from taking a push off the queue until it is written. Otherwise two flushing threads
    // could take A and B and write B first.
    std::lock_guard write(writeMutex);
    for (;;) {
      std::string bytes;
      {
        // Held only to take one entry, so other threads can still queue pushes while the write
        // below blocks.
        std::lock_guard lock(queueMutex);
        if (failure) std::rethrow_exception(failure);
        if (queue.empty()) return;
        bytes = std::move(queue.front());
        queue.pop_front();
      }
      try {
        io.WriteBytes(bytes.data(), bytes.size());
        wrote();
      } catch (...) {
        std::lock_guard lock(queueMutex);
        failure = std::current_exception();
        // Later flushes only rethrow the failure, so the remaining entries could never be written.
        queue.clear();
        throw;
      }
    }
  }

  // Runs a transfer that reads or writes the connection itself (streams of any size) after the
  // queued pushes, under the write lock.
  void direct(const std::function<void()> &transfer) {
    // Must come before the lock below: flush() takes writeMutex itself, and a std::mutex cannot be
    // locked twice by one thread. It also raises an earlier write failure before the transfer
    // starts.
    flush();
    std::lock_guard write(writeMutex);
    transfer();
    // Stamped only when the transfer is complete. A keep-alive that falls due meanwhile waits at
    // the write lock and cannot land among the file's bytes.
    wrote();
  }

  void wrote() { lastWrite.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  std::chrono::steady_clock::duration sinceLastWrite() const {
    return std::chrono::steady_clock::now().time_since_epoch() -
           std::chrono::steady_clock::duration(lastWrite.load());
  }

  platform::TIOHandler &io;
  std::mutex writeMutex; // one writer on the connection at a time
  std::mutex queueMutex;
  std::deque<std::string> queue;
  std::exception_ptr failure;
  // Starts at construction time, so silence is measured from there before the first write.
  std::atomic<std::chrono::steady_clock::rep> lastWrite{
      std::chrono::steady_clock::now().time_since_epoch().count()};
};

namespace {
std::atomic<std::chrono::milliseconds> &keepAliveInterval() {
  static std::atomic<std::chrono::milliseconds> interval{TBackupServer_Callback::KeepAliveInterval};
  return interval;
}
} // namespace

void TBackupServer_Callback::SetKeepAliveInterval(std::chrono::milliseconds AInterval) {
  keepAliveInterval().store(AInterval);
}

struct TBackupServer_Callback::TKeepAliveScope::TState {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

TBackupServer_Callback::TKeepAliveScope::TKeepAliveScope(const IDS_CallbackPtr &ACallback) {
  // Also yields null for a null ACallback; FState then stays empty and the destructor has no
  // thread to join.
  auto callback = std::dynamic_pointer_cast<TBackupServer_Callback>(ACallback);
  if (!callback) return;
  FState = std::make_shared<TState>();
  const auto interval = keepAliveInterval().load();
  FState->thread = std::thread([state = FState, callback, interval] {
    std::unique_lock lock(state->lock);
    for (;;) {
      const auto quiet = callback->FOutbox->sinceLastWrite();
      // With an interval of 20000 ms and 15000 ms of silence the wait is 5000 ms. Silence of 20000
      // ms or more gives a full interval, never a zero or negative wait.
      const auto wait = quiet >= interval ? interval : interval - quiet;
      // The predicate is checked under the lock before sleeping too, so a stop set before the wait
      // begins is not missed.
      if (state->wake.wait_for(lock, wait, [&] { return state->stop; })) return;
      // Another push may have gone out during the wait; the remaining time is then worked out
      // anew.
      if (callback->FOutbox->sinceLastWrite() < interval) continue;
      // Released so that the destructor can set stop while this push blocks on the connection.
      lock.unlock();
      try {
        callback->CB_ProcessMessages();
      } catch (...) {
        // An exception leaving the thread function would terminate the process.
        return; // the connection is gone; the command finds out on its own
      }
      lock.lock();
    }
  });
}

TBackupServer_Callback::TKeepAliveScope::~TKeepAliveScope() {
  if (!FState) return;
  {
    std::lock_guard lock(FState->lock);
    FState->stop = true;
  }
  FState->wake.notify_all();
  // Waits for a keep-alive push already under way. A std::thread destroyed while still joinable
  // would terminate the process.
  FState->thread.join();
}

TBackupServer_Callback::TBackupServer_Callback(platform::TIOHandler &AIOHandler)
    : FIOHandler(AIOHandler), FGUID(platform::TGUID::Create()),
      FOutbox(std::make_shared<TOutbox>(AIOHandler)) {}

// encode runs to its end before anything is queued, so callers may capture arguments by reference
// even if the bytes are written later, and an encode that throws sends nothing. The buffer takes
// over the connection's LargeStream setting.
void TBackupServer_Callback::push(const std::function<void(TIdIOHandlerHelper &)> &encode) {
  platform::TMemoryIOHandler buffer;
  buffer.LargeStream = FIOHandler.LargeStream;
  TIdIOHandlerHelper io(buffer);
  encode(io);
  FOutbox->send(buffer.Output(), FOutbox);
}

void TBackupServer_Callback::CB_EnumAliases(const std::string &Alias) {
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_ENUMALIASES);
    io.WriteString(Alias);
  });
}

void TBackupServer_Callback::CB_ParseFolder(const std::string &Name, int32_t Time, int64_t Size,
                                            int32_t Attr) {
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_PARSEFOLDER);
    io.WriteString(Name);
    // The packed DOS time travels as the same number in a double, not as a calendar date.
    io.WriteDateTime(static_cast<double>(Time));
    io.WriteInt64(Size);
    io.WriteInt32(Attr);
  });
}

void TBackupServer_Callback::CB_GBAK_Progress(const std::string &Line) {
  base::DebugTrace("TBackupServer_Callback.CB_GBAK_Progress --> " + Line);
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_GBAKPROGRESS);
    io.WriteString(Line);
  });
}

int64_t TBackupServer_Callback::PerMille(int64_t Max, int64_t Position) {
  // Wraps like the Int64 product it stands for.
  auto product = static_cast<int64_t>(static_cast<uint64_t>(Position) * 1000u);
  // Position 500 of 2000 gives 500000 / 2000 = 250; position 1 of 5000 gives 0.2, cut to 0 and
  // raised to 1. A product that wrapped negative also ends as 1.
  auto perMille = static_cast<int64_t>(static_cast<double>(product) / static_cast<double>(Max));
  return perMille < 1 ? 1 : perMille;
}

void TBackupServer_Callback::CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) {
  // Keeps PerMille's precondition; such a report is dropped.
  if (Max <= 0) return;
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_ZIPPROGRESS);
    // The maximum sent is fixed at 1000, to match the scaled position: 500 of 2000 travels as 1000
    // and 250.
    io.WriteInt64(1000);
    io.WriteInt64(PerMille(Max, Position));
    io.WriteString(Msg);
  });
}

void TBackupServer_Callback::CB_ProcessMessages() {
  push([](TIdIOHandlerHelper &io) { io.WriteInt64(CB_CODE_PROCESSMESSAGES); });
}

void TBackupServer_Callback::CB_EnumBackupFiles(const std::string &Alias, const std::string &SubStruct,
                                                const std::string &BackupFileName,
                                                const std::string &BackupName, TDateTime FileDate) {
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_ENUMBACKUPFILES);
    io.WriteString(Alias);
    io.WriteString(SubStruct);
    io.WriteString(BackupFileName);
    io.WriteString(BackupName);
    io.WriteDateTime(FileDate);
  });
}

// Same values and order as CB_EnumBackupFiles, with VYRIncluded appended; the separate code tells
// the reader that one more value follows.
void TBackupServer_Callback::CB_EnumBackupFilesExt(const std::string &Alias, const std::string &SubStruct,
                                                   const std::string &BackupFileName,
                                                   const std::string &BackupName, TDateTime FileDate,
                                                   bool VYRIncluded) {
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_ENUMBACKUPFILESEXT);
    io.WriteString(Alias);
    io.WriteString(SubStruct);
    io.WriteString(BackupFileName);
    io.WriteString(BackupName);
    io.WriteDateTime(FileDate);
    io.WriteBoolean(VYRIncluded);
  });
}

void TBackupServer_Callback::CB_EnumLogFiles(const std::string &Alias, const std::string &LogFileName,
                                             TDateTime FileDate, int64_t FileSize) {
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_ENUMLOGFILES);
    io.WriteString(Alias);
    io.WriteString(LogFileName);
    io.WriteDateTime(FileDate);
    io.WriteInt64(FileSize);
  });
}

void TBackupServer_Callback::CB_DBInfo(platform::TStream &DBInfo) {
  // A record of a few kilobytes: encoded like the other pushes.
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_DBINFO);
    io.WriteStream(DBInfo);
  });
}

void TBackupServer_Callback::CB_DBExtendedUserInfo(platform::TStream &DBExtendedUserInfo) {
  // A record of a few kilobytes: encoded like the other pushes.
  push([&](TIdIOHandlerHelper &io) {
    io.WriteInt64(CB_CODE_DBEXTENDEDUSERINFO);
    io.WriteStream(DBExtendedUserInfo);
  });
}

// Streams straight to the connection instead of through push(), which would hold the whole file in
// memory.
void TBackupServer_Callback::CB_ReceiveFile(const std::string &AFileName, platform::TStream &AFileStream,
                                            const TBufferedStream_Progress &AProgressProc) {
  FOutbox->direct([&] {
    TIdIOHandlerHelper io(FIOHandler);
    io.WriteInt64(CB_CODE_RECEIVEFILE);
    io.WriteString(AFileName);
    io.WriteStream(AFileStream, AProgressProc);
  });
}

void TBackupServer_Callback::CB_SendFile(const std::string &AFileID, platform::TStream *&AFileStream,
                                         bool ADeleteOrigin, const TBufferedStream_Progress &AProgressProc) {
  // Returns before the code is sent, so the client is not asked for a file that nothing would
  // receive.
  if (!AFileStream) return;
  FOutbox->direct([&] {
    TIdIOHandlerHelper io(FIOHandler);
    io.WriteInt64(CB_CODE_SENDFILE);
    io.WriteString(AFileID);
    io.WriteBoolean(ADeleteOrigin);
    // Reads the reply under the same write lock as the request, so no other push goes out between
    // the two.
    io.ReadStream(AFileStream, AProgressProc);
  });
}

} // namespace vesk::service
