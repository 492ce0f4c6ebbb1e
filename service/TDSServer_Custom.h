#pragma once
// The bases of every object that serves one client request: TDSServer_Custom (the client callback,
// the relay of progress lines and listing pushes, host lookup, the server version, the machine-wide
// action lock) and TDSServer_CustomAction (the lines the root action of a request collects, child
// actions that report through their parent, the archive object). TDSServer_Action is the action of
// server-level commands.
//
// Threads: an object belongs to the connection thread that serves its request; nothing in it is
// locked. Pushes run under the process-wide client lock, so pushes of different threads never
// interleave. The action lock's handle is per thread. Relay operations raise the connection layer's
// error (platform::ETcpError) when the client's connection breaks; a push whose client lock cannot
// be taken is skipped.

#include "platform/Guid.h"
#include "service/VESK_Maintenance.Interfaces.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform {
class GlobalMutex;
}

namespace vesk::service {

class TDSServer_Information;
class TDSServer_CustomAction;

class TDSServer_Custom {
public:
  explicit TDSServer_Custom(IDS_CallbackPtr CB);
  virtual ~TDSServer_Custom();
  TDSServer_Custom(const TDSServer_Custom &) = delete;
  TDSServer_Custom &operator=(const TDSServer_Custom &) = delete;

  const platform::TGUID &GUID() const { return fGUID; }

  // Listing and progress pushes, each under the client lock. Requires: a callback is assigned.
  virtual void DoParseFolder(void *Sender, const std::string &Name, int32_t Time, int64_t Size, int32_t Attr);
  virtual void DoDBInfo(void *Sender, platform::TStream &DBInfo);
  virtual void DoEnumAliases(void *Sender, const std::string &Alias);
  virtual void DoGBAKProgress(void *Sender, const std::string &Line);
  virtual void DoZipProgress(void *Sender, int64_t Max, int64_t Position, const std::string &Msg);
  virtual void DoEnumBackupFiles(void *Sender, const std::string &Alias, const std::string &SubStruct,
                                 const std::string &BackupFileName, const std::string &BackupName,
                                 TDateTime FileDate);
  virtual void DoProcessMessages(void *Sender);
  virtual void DoConnectionError(void *Sender);
  virtual void DoAccessDenied(void *Sender, const std::string &Msg);
  virtual void DoReceiveFile(void *Sender, const std::string &AFileName, platform::TStream &AFileStream);
  // Progress lines (push 5003); without a callback they do nothing.
  virtual void DoMessage(const std::string &Text);
  virtual void DoPlainMessage(const std::string &Text);
  virtual void DoErrorBanner();

  // The calling thread's settings object, made on first use in that thread.
  static TDSServer_Information &DSServerInfo();
  // The file version of the running program.
  static std::string ServerVersion();
  static std::string GetTempDirectory();

  // The machine-wide named mutex. The name is upper-cased, every character but 0-9 and A-Z becomes
  // "_", and "Global\" goes in front. Waits 10 ms, then calls OnTimeOut once and waits on. Always
  // true once owned. Raises platform::EGlobalMutexError when the mutex cannot be made at all.
  static bool GetMutexHandle(const std::string &MutexName,
                             std::shared_ptr<platform::GlobalMutex> &MutexHandle, bool &Owner,
                             const std::function<void()> &OnTimeOut);
  static void ReleaseMutexHandle(const std::shared_ptr<platform::GlobalMutex> &MutexHandle, bool Owner);
  static std::string MutexKernelName(const std::string &MutexName);

  static std::string FileNameAddPrefix(const std::string &FileName, const std::string &Prefix);
  static std::string FileNameAddSufix(const std::string &FileName, const std::string &Sufix);
  static std::string ExtractFileNameWoE(const std::string &FileName);

  // Every IPv4 address of the host in dotted form; false on any failure or when SL is null.
  static bool IPsFromHost(const std::string &AHostname, std::vector<std::string> *SL);
  static std::string IpFromHost(const std::string &AHostName);

protected:
  // Runs a push under the client lock; skipped when the lock cannot be taken.
  void underClientLock(const std::function<void()> &push);
  IDS_CallbackPtr FCB;

private:
  platform::TGUID fGUID;
};

class TDSServer_CustomAction : public TDSServer_Custom {
public:
  explicit TDSServer_CustomAction(IDS_CallbackPtr CB);
  // A child of AAction: shares its callback and reports through it. A null AAction makes a root
  // without callback.
  explicit TDSServer_CustomAction(TDSServer_CustomAction *AAction);
  ~TDSServer_CustomAction() override;

  const IDS_CallbackPtr &Callback() const { return FCB; }
  TDSServer_CustomAction *Parent() const { return FParent; }
  // The lines the root collected (the body of the notification mail).
  const std::vector<std::string> &Messages() const { return FMessages; }

  void DoMessage(const std::string &Text) override;
  void DoPlainMessage(const std::string &Text) override;
  void DoErrorBanner() override;

  // The machine-wide action lock, nested per thread; each lock is paired with one unlock.
  void LockBackupServer(bool Silent = false);
  void UnlockBackupServer(bool Silent = false);
  void SendServerVersion();
  // Hands Subject and the collected lines to the notification sender (see SetNotificationSender) and
  // clears the lines; a child passes the call to its root. Errors of the sender are swallowed.
  void SendNotification(const std::string &Subject, bool HighPriority);

  // The action's archive object, a child made on first use from the process's archive class.
  TDSServer_CustomAction *GetZipFile();

  using TArchiveFactory =
      std::function<std::unique_ptr<TDSServer_CustomAction>(TDSServer_CustomAction *Parent)>;
  // Set once at program start (the archive unit).
  static void SetArchiveClass(TArchiveFactory factory);
  using TNotificationSender = std::function<void(const std::string &Subject,
                                                 const std::vector<std::string> &Body, bool HighPriority)>;
  // Set once at program start (the mail unit); without one, notifications only clear the lines.
  static void SetNotificationSender(TNotificationSender sender);

  static constexpr const char *ActionLockName = "{FD7979D7-EF86-4FB1-B8A2-384C9C65BBFA}";

private:
  TDSServer_CustomAction *FParent = nullptr;
  std::vector<std::string> FMessages;
  std::unique_ptr<TDSServer_CustomAction> FZIP;
};

class TDSServer_Action : public TDSServer_CustomAction {
public:
  using TDSServer_CustomAction::TDSServer_CustomAction;
};

} // namespace vesk::service
