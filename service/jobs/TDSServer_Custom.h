#pragma once
// The bases of every object that serves one client request: TDSServer_Custom (the client callback,
// the relay of progress lines and listing pushes, host lookup, the server version, the machine-wide
// action lock) and TDSServer_CustomAction (the lines the root action of a request collects, child
// actions that report through their parent, the archive object). TDSServer_Action is the action of
// server-level commands.
//
// File operations (SHFileCopy, SHFileDelete, SHFileRename, SHFilesDelete) run on the object's own
// batch of base::Tqv_FileOperation and never raise: failures become progress lines and a false
// result. A name is taken literally (exactly one entry, '*' and '?' plain characters) unless the
// caller passes base::nfMask on purpose, so a name from a client never widens an operation.
//
// Threads: an object belongs to the connection thread that serves its request; nothing in it is
// locked. Pushes run under the process-wide client lock, so pushes of different threads never
// interleave. The action lock's handle is per thread. Relay operations raise the connection layer's
// error (platform::ETcpError) when the client's connection breaks; a push whose client lock cannot
// be taken is skipped.

#include "base/qv_FileOperations.h"
#include "platform/Guid.h"
#include "platform/IOHandler.h"
#include "service/VESK_Maintenance.Interfaces.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::platform {
class GlobalMutex;
}
namespace vesk::config {
class TSHFileOperation;
}

namespace vesk::service {

class TDSServer_Information;
class TDSServer_CustomAction;
class TDS_Server_CustomZipFile;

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

  // The system's text of a Windows error code (an HRESULT of the Win32 facility gives the text of
  // its code), trimmed, at most 512 characters; empty when there is none.
  static std::string GetErrorstring(uint32_t ErrorCode);
  // "(Fehlercode %d - %s)" of the calling thread's last system error (errno, as its Windows code);
  // empty when there is none.
  static std::string GetLastErrorMessage();

  static std::string FileNameAddPrefix(const std::string &FileName, const std::string &Prefix);
  static std::string FileNameAddSufix(const std::string &FileName, const std::string &Sufix);
  static std::string ExtractFileNameWoE(const std::string &FileName);

  // Every IPv4 address of the host in dotted form; false on any failure or when SL is null.
  static bool IPsFromHost(const std::string &AHostname, std::vector<std::string> *SL);
  static std::string IpFromHost(const std::string &AHostName);

  // Each clears the batch, queues its operations, announces each with a line unless Silent, and
  // answers the batch's result. A copy's Destination is a folder when it ends in a delimiter,
  // otherwise the new file's full name; the list form copies every entry into the folder
  // Destination. A rename keeps the file in its folder and takes the name part of Destination.
  // Deleting a literal name that does not exist succeeds.
  bool SHFileCopy(const std::string &Source, const std::string &Destination, bool Silent = false,
                  base::Tqv_NameForm Form = base::nfLiteral);
  bool SHFileCopy(const std::vector<std::string> &Source, const std::string &Destination,
                  bool Silent = false);
  bool SHFileDelete(const std::string &FileName, bool Silent = false,
                    base::Tqv_NameForm Form = base::nfLiteral);
  bool SHFileRename(const std::string &Source, const std::string &Destination, bool Silent = false);
  // Deletes entry by entry (each literally) and stops at the first that fails.
  bool SHFilesDelete(const std::vector<std::string> &FileNames, bool Silent = false);

protected:
  // Runs a push under the client lock; skipped when the lock cannot be taken.
  void underClientLock(const std::function<void()> &push);
  IDS_CallbackPtr FCB;
  // The batch of the file operations above; its progress goes to the client as push 5006, its
  // errors and aborts as lines.
  std::unique_ptr<base::Tqv_FileOperation> FFileOperation;
  // A second file-operation component, wired for error and abort lines like the first.
  std::unique_ptr<config::TSHFileOperation> FSHFileOperation;

private:
  void wireFileOperations();
  void reportFileOperationError(int32_t ErrorCode);
  // Runs the queued batch; an exception becomes the banner and its text, and false.
  bool executeFileOperation();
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

  // The machine-wide action lock, nested per thread; each lock is paired with one unlock (a job
  // holds it through a TActionLockScope).
  void LockBackupServer(bool Silent = false);
  void UnlockBackupServer(bool Silent = false);
  void SendServerVersion();
  // Sets the scheduling priority of every thread of the service process from the settings'
  // ProcessPriorityClass ("Echtzeit", "Hoch", "Normal", "Niedrig"); errors are reported as lines
  // and the job goes on.
  void SetProcessPriority();
  // Whether a fresh file can be created in Directory (made with a unique "IBDS" name, never
  // replacing an entry, and deleted again). ErrorCode: 0, or the Windows code of the failure.
  // An empty Directory fails with ERROR_PATH_NOT_FOUND.
  static bool CheckWriteAccess(const std::string &Directory, uint32_t &ErrorCode);
  // CheckWriteAccess with the banner and the line "Im Verzeichnis ... kann nicht geschrieben
  // werden" on failure; the job must fail when this answers false.
  bool VerifyWriteAccess(const std::string &Directory);
  // Gives the owner write permission when it lacks it (the read-only attribute); true when the
  // file is writable by its owner afterwards, false for a missing file, a link or any other
  // non-regular entry (never followed).
  static bool MakeFileWriteable(const std::string &AFileName);
  // Hands Subject and the collected lines to the notification sender (see SetNotificationSender) and
  // clears the lines; a child passes the call to its root. Errors of the sender are swallowed.
  void SendNotification(const std::string &Subject, bool HighPriority);

  // The action's archive object, a child made on first use from the process's archive class (the
  // platform's ZIP layer, TDS_Server_ZipForgeFile, unless another is set); never null.
  TDS_Server_CustomZipFile *GetZipFile();

  using TArchiveFactory =
      std::function<std::unique_ptr<TDS_Server_CustomZipFile>(TDSServer_CustomAction *Parent)>;
  // Set once at program start (the archive unit).
  static void SetArchiveClass(TArchiveFactory factory);
  using TNotificationSender = std::function<void(const std::string &Subject,
                                                 const std::vector<std::string> &Body, bool HighPriority)>;
  // Set once at program start (the mail unit); without one, notifications only clear the lines.
  static void SetNotificationSender(TNotificationSender sender);

  static constexpr const char *ActionLockName = "{FD7979D7-EF86-4FB1-B8A2-384C9C65BBFA}";

private:
  void reportPriorityError(const std::string &Text);
  TDSServer_CustomAction *FParent = nullptr;
  std::vector<std::string> FMessages;
  std::unique_ptr<TDS_Server_CustomZipFile> FZIP;
};

// Holds the machine-wide action lock of AAction's thread from construction ("Backup-Server wurde
// gesperrt!") until Release, or until the scope ends ("Backup-Server wurde entsperrt!"). A job calls
// Release where its unlock line belongs among its last lines, silently where the client is gone.
class TActionLockScope {
public:
  explicit TActionLockScope(TDSServer_CustomAction &AAction) : FAction(AAction) {
    FAction.LockBackupServer(false);
  }
  ~TActionLockScope() {
    try {
      Release(false);
    } catch (...) {
    }
  }
  TActionLockScope(const TActionLockScope &) = delete;
  TActionLockScope &operator=(const TActionLockScope &) = delete;
  // Lets the lock go once; later calls do nothing.
  void Release(bool Silent = false) {
    if (!FHeld) return;
    FHeld = false;
    FAction.UnlockBackupServer(Silent);
  }

private:
  TDSServer_CustomAction &FAction;
  bool FHeld = true;
};

// The reporting frame of a job's step: a connection error (the client has gone) always goes on to
// the session, which ends; any other error is handed to AReport, called inside the handler (so it
// may rethrow with `throw;`), and the step answers AOnFailure.
template <class TResult, class TBody, class TReport>
TResult ReportFailures(TResult AOnFailure, TBody &&ABody, TReport &&AReport) {
  try {
    return ABody();
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    AReport(e);
    return AOnFailure;
  }
}

// The same for a step without an answer.
template <class TBody, class TReport> void ReportFailures(TBody &&ABody, TReport &&AReport) {
  try {
    ABody();
  } catch (const platform::ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    AReport(e);
  }
}

class TDSServer_Action : public TDSServer_CustomAction {
public:
  using TDSServer_CustomAction::TDSServer_CustomAction;
};

} // namespace vesk::service
