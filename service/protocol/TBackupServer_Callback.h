#pragma once
// TBackupServer_Callback: IDS_Callback over one request's connection. Each call encodes its push
// code and payload and writes them on the calling thread, so pushes arrive in call order; one push
// is one write, and writes of several threads never interleave (the object's own write lock).
// CB_SendFile alone reads: the client's Stream after its two values.
//
// The engine takes the process-wide client lock around its pushes. A socket write may block on a
// client that stopped reading, so a push made while the calling thread holds the client lock is
// queued and written as soon as that thread lets go of the lock (TVESK_Maintenance_Tools::
// WhenClientLockReleased); the lock is never held across a blocking write, and one stalled client
// holds up no other. A write that failed there fails the next push of this object.
//
// The I/O handler is not owned and must outlive the object. Raises platform::ETcpError on a broken
// connection.

#include "platform/Guid.h"
#include "platform/IOHandler.h"
#include "service/VESK_Maintenance.Interfaces.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vesk::service {

class TBackupServer_Callback : public IDS_Callback {
public:
  explicit TBackupServer_Callback(platform::TIOHandler &AIOHandler);

  void CB_EnumAliases(const std::string &Alias) override;
  void CB_ParseFolder(const std::string &Name, int32_t Time, int64_t Size, int32_t Attr) override;
  void CB_GBAK_Progress(const std::string &Line) override;
  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override;
  void CB_ProcessMessages() override;
  void CB_EnumBackupFiles(const std::string &Alias, const std::string &SubStruct,
                          const std::string &BackupFileName, const std::string &BackupName,
                          TDateTime FileDate) override;
  void CB_EnumBackupFilesExt(const std::string &Alias, const std::string &SubStruct,
                             const std::string &BackupFileName, const std::string &BackupName,
                             TDateTime FileDate, bool VYRIncluded) override;
  void CB_EnumLogFiles(const std::string &Alias, const std::string &LogFileName, TDateTime FileDate,
                       int64_t FileSize) override;
  void CB_DBInfo(platform::TStream &DBInfo) override;
  void CB_DBExtendedUserInfo(platform::TStream &DBExtendedUserInfo) override;
  void CB_ReceiveFile(const std::string &AFileName, platform::TStream &AFileStream,
                      const TBufferedStream_Progress &AProgressProc) override;
  void CB_SendFile(const std::string &AFileID, platform::TStream *&AFileStream, bool ADeleteOrigin,
                   const TBufferedStream_Progress &AProgressProc) override;

  const platform::TGUID &GUID() const { return FGUID; }

  // The per-mille that push 5006 carries: Trunc(Position * 1000 / Max), at least 1, no upper clamp.
  // Requires: Max > 0.
  static int64_t PerMille(int64_t Max, int64_t Position);

  // The queue of encoded pushes and the write lock of one connection; shared with the work that
  // writes queued pushes after the client lock.
  struct TOutbox;

  // While a command's engine call runs (the frames of CommandFrame.h), a keep-alive push (5005)
  // goes out whenever the connection has carried nothing for KeepAliveInterval, so that a client's
  // reply time-out never ends a job that is silent for a while (a long server step, a wait for a
  // lock). Only where the client reads pushes: never around a bare stream. No-op for callbacks of
  // other kinds. Owned by the command's thread; the keep-alive thread is joined by the destructor.
  class TKeepAliveScope {
  public:
    explicit TKeepAliveScope(const IDS_CallbackPtr &ACallback);
    ~TKeepAliveScope();
    TKeepAliveScope(const TKeepAliveScope &) = delete;
    TKeepAliveScope &operator=(const TKeepAliveScope &) = delete;

  private:
    struct TState;
    std::shared_ptr<TState> FState;
  };
  static constexpr std::chrono::milliseconds KeepAliveInterval{20000};
  // For tests: the interval of scopes that start from now on. Any thread.
  static void SetKeepAliveInterval(std::chrono::milliseconds AInterval);

private:
  // Encodes a push through the wire primitives and hands it to the outbox.
  void push(const std::function<void(TIdIOHandlerHelper &)> &encode);
  platform::TIOHandler &FIOHandler;
  platform::TGUID FGUID;
  std::shared_ptr<TOutbox> FOutbox;
};

} // namespace vesk::service
