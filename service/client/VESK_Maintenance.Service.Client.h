#pragma once
// TVESK_MaintenanceServices: the client of the maintenance protocol. Every operation sends one
// command to the maintenance service at Server:Port over a connection of its own, on a call thread
// of its own, and blocks its caller until the reply is in while the caller's dispatcher keeps being
// pumped. A call that fails returns the operation's default (False, 0, 0.0, "", "0.0.0.0" for the
// address lookups, "n/a" for the machine identity and the database identifier) and raises nothing;
// ServerVersionExt is the one operation that raises (on a version text that is no four numbers).
//
// Pushes of the running command reach the component's events or, where an event is unset, its
// action references; each call works on a copy of them taken at its start. Handlers of progress
// lines, zip and transfer progress, keep-alive, incremental listings, the connection error and the
// handshake's refusal run on "the main thread": the installed main dispatcher (a GUI program), else
// the calling thread itself while it waits. The other handlers run on the call thread. Every push
// handler runs under the process-wide client lock, taken by the thread that runs the handler, so
// handlers of calls running at the same time never overlap and a call thread never holds the lock
// while it waits for another thread. While a caller waits for a call, it gives back the levels of
// the client lock that its own running handlers hold, so that a call started from a handler (a
// nested call) can deliver its pushes; the levels are taken again before the operation returns.
//
// File names that the service pushes are reduced to bare names before a handler sees them (a name
// that is nothing but a folder reference is refused: its content is read and dropped), except a
// file id that is one of the names this call sent in its own request. A push asking to delete the
// origin of a sent file deletes it only when it is such a name and its content has just been sent.
// A download of a file that the service cannot open (it answers the end marker and False where the
// content would be) fails the call without touching the target.
//
// Connections switch on TCP keepalive, so that a service whose machine or network vanishes without
// closing the connection ends the call after about two minutes; a service that is alive may stay
// silent for any length of time (a backup of hours).
//
// Ownership: a component handed out by CreateService is owned by its interface references; one made
// with NewComponent belongs to its creator or owner. Destroying it while a call runs tells that call
// to end, wakes it and waits for it.
// Threads: a component is used by its calling threads; the call threads touch none of its fields.

#include "base/qv_Classes.h"
#include "base/qv_Thread.h"
#include "config/VESK_Maintenance.Interfaces.h"
#include "platform/Dispatcher.h"
#include "platform/OleDate.h"
#include "platform/Stream.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::service {

using platform::TDateTime;

// Events. Sender is the call thread (TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread)
// that received the push, or the component itself for OnProcessMessages in the caller's wait.
using TEnumAliases_Event = std::function<void(void *Sender, const std::string &Alias)>;
using TParseFolder_Event =
    std::function<void(void *Sender, const std::string &Name, int32_t Time, int64_t Size, int32_t Attr)>;
using TGBAKProgress_Event = std::function<void(void *Sender, const std::string &Line)>;
using TZipProgress_Event =
    std::function<void(void *Sender, int64_t Max, int64_t Position, const std::string &Msg)>;
using TProcessMessages_Event = std::function<void(void *Sender)>;
using TEnumBackupFiles_Event =
    std::function<void(void *Sender, const std::string &Alias, const std::string &SubStruct,
                       const std::string &BackupFileName, const std::string &BackupName, TDateTime FileDate)>;
using TEnumBackupFilesExt_Event = std::function<void(
    void *Sender, const std::string &Alias, const std::string &SubStruct, const std::string &BackupFileName,
    const std::string &BackupName, TDateTime FileDate, bool VYRIncluded)>;
using TEnumLogFilesEvent =
    std::function<void(void *Sender, const std::string &Alias, const std::string &LogFileName,
                       TDateTime FileDate, int64_t FileSize)>;
// The handler takes over the stream (positioned at its end).
using TDBInfo_Event = std::function<void(void *Sender, std::unique_ptr<platform::TStream> DBInfo)>;
using TNotifyEvent = std::function<void(void *Sender)>;
using TAccessDeniedEvent = std::function<void(void *Sender, const std::string &Msg)>;
// The stream stays the call thread's and is destroyed, with its temporary folder, afterwards.
using TReceiveFileEvent =
    std::function<void(void *Sender, const std::string &AFileName, platform::TStream &AFileStream)>;
// The handler fills the given empty stream or puts another in its place (the given one is then freed).
using TSendFileEvent = std::function<void(void *Sender, const std::string &AFileID,
                                          std::unique_ptr<platform::TStream> &AFileStream)>;
using TIncrEnumBackupFiles_Event =
    std::function<void(void *Sender, const std::string &BackupFileName, const std::string &BackupInfo)>;

// Action references: the same parameters; used only where the matching event is unset.
using TEnumAliases_Action = TEnumAliases_Event;
using TParseFolder_Action = TParseFolder_Event;
using TGBAKProgress_Action = TGBAKProgress_Event;
using TZipProgress_Action = TZipProgress_Event;
using TProcessMessages_Action = TProcessMessages_Event;
using TEnumBackupFiles_Action = TEnumBackupFiles_Event;
using TEnumBackupFilesExt_Action = TEnumBackupFilesExt_Event;
using TEnumLogFilesAction = TEnumLogFilesEvent;
using TDBInfo_Action = TDBInfo_Event;
using TAccessDeniedAction = TAccessDeniedEvent;
using TReceiveFileAction = TReceiveFileEvent;
using TSendFileAction = TSendFileEvent;
using TIncrEnumBackupFiles_Action = TIncrEnumBackupFiles_Event;

// (type, property, field) of the fifteen events and the fourteen action references, in the order of
// the interface's accessors.
#define VESK_CLIENT_EVENTS(X)                                                                                \
  X(TEnumAliases_Event, OnEnumAliases, FOnEnumAliases)                                                       \
  X(TParseFolder_Event, OnParseFolder, FOnParseFolder)                                                       \
  X(TGBAKProgress_Event, OnGBAKProgress, FOnGBAKProgress)                                                    \
  X(TZipProgress_Event, OnZipProgress, FOnZipProgress)                                                       \
  X(TProcessMessages_Event, OnProcessMessages, FOnProcessMessages)                                           \
  X(TEnumBackupFiles_Event, OnEnumBackupFiles, FOnEnumBackupFiles)                                           \
  X(TEnumBackupFilesExt_Event, OnEnumBackupFilesExt, FOnEnumBackupFilesExt)                                  \
  X(TEnumLogFilesEvent, OnEnumLogFiles, FOnEnumLogFiles)                                                     \
  X(TDBInfo_Event, OnDBInfo, FOnDBInfo)                                                                      \
  X(TDBInfo_Event, OnExtendedUserInfo, FOnExtendedUserInfo)                                                  \
  X(TNotifyEvent, OnConnectionError, FOnConnectionError)                                                     \
  X(TAccessDeniedEvent, OnAccessDenied, FOnAccessDenied)                                                     \
  X(TReceiveFileEvent, OnReceiveFile, FOnReceiveFile)                                                        \
  X(TSendFileEvent, OnSendFile, FOnSendFile)                                                                 \
  X(TIncrEnumBackupFiles_Event, OnIncrEnumBackupFiles, FOnIncrEnumBackupFiles)

#define VESK_CLIENT_ACTIONS(X)                                                                               \
  X(TEnumAliases_Action, EnumAliases_Action, FEnumAliases_Action)                                            \
  X(TParseFolder_Action, ParseFolder_Action, FParseFolder_Action)                                            \
  X(TGBAKProgress_Action, GBAKProgress_Action, FGBAKProgress_Action)                                         \
  X(TZipProgress_Action, ZipProgress_Action, FZipProgress_Action)                                            \
  X(TProcessMessages_Action, ProcessMessages_Action, FProcessMessages_Action)                                \
  X(TEnumBackupFiles_Action, EnumBackupFiles_Action, FEnumBackupFiles_Action)                                \
  X(TEnumBackupFilesExt_Action, EnumBackupFilesExt_Action, FEnumBackupFilesExt_Action)                       \
  X(TEnumLogFilesAction, EnumLogFiles_Action, FEnumLogFiles_Action)                                          \
  X(TDBInfo_Action, DBInfo_Action, FDBInfo_Action)                                                           \
  X(TDBInfo_Action, ExtendedUserInfo_Action, FExtendedUserInfo_Action)                                       \
  X(TAccessDeniedAction, AccessDenied_Action, FAccessDenied_Action)                                          \
  X(TReceiveFileAction, ReceiveFile_Action, FReceiveFile_Action)                                             \
  X(TSendFileAction, SendFile_Action, FSendFile_Action)                                                      \
  X(TIncrEnumBackupFiles_Action, IncrEnumBackupFiles_Action, FIncrEnumBackupFiles_Action)

// The handlers of one component; each call thread works on a copy.
struct TVESK_ClientHandlers {
#define VESK_CLIENT_FIELD(Type, Property, Field) Type Field;
  VESK_CLIENT_EVENTS(VESK_CLIENT_FIELD)
  VESK_CLIENT_ACTIONS(VESK_CLIENT_FIELD)
#undef VESK_CLIENT_FIELD
};

class IVESK_MaintenanceServices {
public:
  virtual ~IVESK_MaintenanceServices() = default;

  virtual std::string GetDatabaseIdentifier(const std::string &aDatabase) = 0;
  virtual std::string GetMachineGUID() = 0;
  virtual std::string IPFromHost(const std::string &AHostName) = 0;
  virtual std::string IPFromHostExt(const std::string &AHostName, int64_t APort) = 0;
  virtual bool PreloadUDFLibs(const std::string &ADatabase) = 0;
  virtual bool AddAliasToAliasList(const std::string &AAlias) = 0;
  virtual bool ClearAliasList() = 0;
  virtual bool EnumAliases(bool AWithoutReadOnly) = 0;
  virtual bool Backup(const std::string &ADatabase, const std::string &AAlias, const std::string &ASubstruct,
                      const std::string &ABackupName, const std::string &ABackupTitle, bool ASimpleMode,
                      bool AIncludeVYR) = 0;
  virtual bool BackupAndReceiveBackupFile(const std::string &ADatabase, bool ASimpleMode) = 0;
  virtual bool SendAndRestoreBackupFile(const std::string &ADatabase, const std::string &ABackupFileName,
                                        bool ASimpleMode) = 0;
  virtual bool BackupReorg(const std::string &ADatabase, const std::string &AAlias,
                           const std::string &ASubstruct, const std::string &ABackupName,
                           const std::string &ABackupTitle, bool ASimpleMode, bool AIncludeVYR) = 0;
  virtual bool Reorg(const std::string &ADatabase, bool ASimpleMode) = 0;
  virtual bool Restore(const std::string &ADatabase, const std::string &AAlias, const std::string &ASubstruct,
                       const std::string &ABackupFileName, bool ASimpleMode, bool AIncludeVYR,
                       const std::string &AVYRConnectionString) = 0;
  virtual bool EnumBackupFiles(const std::string &AAlias, const std::string &ASubStruct, bool AExtended) = 0;
  virtual bool Incr_BackupAndReceiveBackupFile(const std::string &ADatabase,
                                               const std::string &aBackupFileName, uint8_t aBackupLevel,
                                               bool aSuppressDatabaseTriggers) = 0;
  virtual bool Incr_SendAndRestoreBackupFile(const std::string &ADatabase,
                                             const std::string &ABackupFileNames) = 0;
  virtual bool Incr_Restore(const std::string &ADatabase, const std::string &ABackupFileName,
                            const std::string &AVYRConnectionString, bool AForceCloseConnections) = 0;
  virtual bool Incr_Backup(const std::string &aDatabase, const std::string &ABackupName,
                           const std::string &ABackupTitle, int32_t aBackupLevel) = 0;
  virtual std::string Incr_GetBackupFilesData(const std::string &aDatabaseIntentifier) = 0;
  virtual bool EnumLogFiles() = 0;
  virtual bool DeleteBackupFile(const std::string &AAlias, const std::string &ASubStruct,
                                const std::string &ABackupFileName) = 0;
  virtual bool DBUpdate(const std::string &ADatabase, const std::string &ADBUpdateDatabase,
                        bool AIncludeVYR) = 0;
  virtual bool SweepDB(const std::string &ADatabase) = 0;
  virtual bool CreateDB(const std::string &ADatabase, bool ASilent) = 0;
  virtual bool CreateVYRDB(const std::string &ADatabase, bool ASilent) = 0;
  virtual bool CreateBilanzDB(const std::string &ADatabase, bool ASilent) = 0;
  virtual bool DBFireEvent(const std::string &ADatabase, const std::string &AEventName) = 0;
  // Credentials: hand them to the database services; never show or log them.
  virtual std::string DBUserName() = 0;
  virtual std::string DBUserPW() = 0;
  virtual std::string WriteAccessPW() = 0;
  virtual std::string ServerVersion() = 0;
  // Raises config's conversion error when the version text is no four numbers (a failed call too).
  virtual std::shared_ptr<config::IServiceVersion> ServerVersionExt() = 0;
  virtual int32_t ConnectedUsersCount(const std::string &ADatabase) = 0;
  virtual bool DBFileExists(const std::string &ADatabase) = 0;
  virtual bool ReadDBInfo(const std::string &ADatabase) = 0;
  virtual bool ReadExtendedUserInfo(const std::string &ADatabase) = 0;
  virtual bool CloseConnection(const std::string &ADatabase, const std::string &AIPAddress,
                               int64_t AProcessID) = 0;
  virtual bool CloseConnections(const std::string &ADatabase) = 0;
  virtual bool SetDBOnline(const std::string &ADatabase, bool ANewValue) = 0;
  virtual bool GetDBOnline(const std::string &ADatabase) = 0;
  virtual bool SetMandanNr(const std::string &ADatabase, int32_t ANewMandantNr) = 0;
  virtual int32_t GetMandanNr(const std::string &ADatabase) = 0;
  // The result is the state read back after writing: switching logging off returns False.
  virtual bool SetLoggingEnabled(const std::string &ADatabase, bool ANewState) = 0;
  virtual bool GetLoggingEnabled(const std::string &ADatabase) = 0;
  virtual bool SetUpdatesDisabled(const std::string &ADatabase, bool ANewValue) = 0;
  virtual bool GetUpdatesDisabled(const std::string &ADatabase) = 0;
  virtual bool SetLastBackupTimeStamp(const std::string &ADatabase, TDateTime ANewValue) = 0;
  virtual TDateTime GetLastBackupTimeStamp(const std::string &ADatabase) = 0;
  virtual bool SetLastRestoreTimeStamp(const std::string &ADatabase, TDateTime ANewValue) = 0;
  virtual TDateTime GetLastRestoreTimeStamp(const std::string &ADatabase) = 0;
  virtual bool SetLastReorgTimeStamp(const std::string &ADatabase, TDateTime ANewValue) = 0;
  virtual TDateTime GetLastReorgTimeStamp(const std::string &ADatabase) = 0;
  virtual int32_t GetLifeTimeCycle(const std::string &ADatabase) = 0;
  virtual bool SetLifeTimeCycle(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual bool SetSWBackupWeekdays(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual int32_t GetSWBackupWeekdays(const std::string &ADatabase) = 0;
  virtual bool SetSWReorgWeekdays(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual int32_t GetSWReorgWeekdays(const std::string &ADatabase) = 0;
  virtual bool SetSweepInterval(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual int32_t GetSweepInterval(const std::string &ADatabase) = 0;
  virtual bool SetForcedWrites(const std::string &ADatabase, bool ANewValue) = 0;
  virtual bool GetForcedWrites(const std::string &ADatabase) = 0;
  virtual bool SetVYRSweepInterval(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual int32_t GetVYRSweepInterval(const std::string &ADatabase) = 0;
  virtual bool SetVYRForcedWrites(const std::string &ADatabase, bool ANewValue) = 0;
  virtual bool GetVYRForcedWrites(const std::string &ADatabase) = 0;
  virtual bool SetKYVLimitUploadKiB(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual int32_t GetKYVLimitUploadKiB(const std::string &ADatabase) = 0;
  virtual bool SetKYVLimitDownloadKiB(const std::string &ADatabase, int32_t ANewValue) = 0;
  virtual int32_t GetKYVLimitDownloadKiB(const std::string &ADatabase) = 0;
  virtual std::string GetVYRConnectionString(const std::string &ADatabase) = 0;
  virtual bool SetVYRConnectionString(const std::string &ADatabase, const std::string &ANewValue) = 0;
  virtual std::string GetTestEmailAddress(const std::string &ADatabase) = 0;
  virtual bool SetTestEmailAddress(const std::string &ADatabase, const std::string &ANewValue) = 0;
  virtual bool UploadFile(const std::string &ASourceFileName, const std::string &ADestinationFileName) = 0;
  // Replaces the local file only once the whole content has arrived.
  virtual bool DownloadFile(const std::string &ASourceFileName, const std::string &ADestinationFileName) = 0;
  // Writes at aStream's position; the stream stays the caller's.
  virtual bool DownloadFile(const std::string &ASourceFileName, platform::TStream &aStream) = 0;
  virtual bool GetFixupRequired(const std::string &ADatabase) = 0;
  virtual bool FixupDatabase(const std::string &ADatabase, bool ASetReadOnly) = 0;
  virtual bool SetBackupMode(const std::string &ADatabase, bool AValue) = 0;

  virtual std::string GetServer() const = 0;
  virtual void SetServer(const std::string &Value) = 0;
  virtual int32_t GetPort() const = 0;
  virtual void SetPort(int32_t Value) = 0;
  virtual int32_t GetConnectionTimeOut() const = 0;
  virtual void SetConnectionTimeOut(int32_t Value) = 0;

#define VESK_CLIENT_ACCESSORS(Type, Property, Field)                                                         \
  virtual Type Get##Property() const = 0;                                                                    \
  virtual void Set##Property(Type Value) = 0;
  VESK_CLIENT_EVENTS(VESK_CLIENT_ACCESSORS)
  VESK_CLIENT_ACTIONS(VESK_CLIENT_ACCESSORS)
#undef VESK_CLIENT_ACCESSORS
};

using IVESK_MaintenanceServicesPtr = std::shared_ptr<IVESK_MaintenanceServices>;

class TVESK_MaintenanceServices : public base::TComponent, public IVESK_MaintenanceServices {
public:
  class TCustom_VESK_MaintenanceServiceThread;
  class TVESK_ServiceThreadList;
  class TTransferStream;

  using TThreadRef = base::TThreadPtr<TCustom_VESK_MaintenanceServiceThread>;
  // Makes a call thread (suspended) for server, port and connect time-out: the "thread class".
  using TThreadClass = std::function<TThreadRef(const std::string &, int32_t, int32_t)>;
  using TThreadProc = std::function<void(TCustom_VESK_MaintenanceServiceThread &)>;

  explicit TVESK_MaintenanceServices(base::TComponent *AOwner);
  ~TVESK_MaintenanceServices() override;
  std::string ClassName() const override { return "TVESK_MaintenanceServices"; }
  void BeforeDestruction() override;

  // A component without owner for aServerName:aPort, owned by the returned interface references.
  static IVESK_MaintenanceServicesPtr CreateService(const std::string &aServerName, int32_t aPort);
  // Makes this component the maintenance tools' reader of another machine's identity
  // (VYRDatabaseIsHere asks the service there). A program calls it once at
  // start, before its other threads run; without it the tools raise that no client is installed.
  static void InstallMachineGUIDReader();

  std::string GetDatabaseIdentifier(const std::string &aDatabase) override;
  std::string GetMachineGUID() override;
  std::string IPFromHost(const std::string &AHostName) override;
  std::string IPFromHostExt(const std::string &AHostName, int64_t APort) override;
  bool PreloadUDFLibs(const std::string &ADatabase) override;
  bool AddAliasToAliasList(const std::string &AAlias) override;
  bool ClearAliasList() override;
  bool EnumAliases(bool AWithoutReadOnly) override;
  bool Backup(const std::string &ADatabase, const std::string &AAlias, const std::string &ASubstruct,
              const std::string &ABackupName, const std::string &ABackupTitle, bool ASimpleMode,
              bool AIncludeVYR) override;
  bool BackupAndReceiveBackupFile(const std::string &ADatabase, bool ASimpleMode) override;
  bool SendAndRestoreBackupFile(const std::string &ADatabase, const std::string &ABackupFileName,
                                bool ASimpleMode) override;
  bool BackupReorg(const std::string &ADatabase, const std::string &AAlias, const std::string &ASubstruct,
                   const std::string &ABackupName, const std::string &ABackupTitle, bool ASimpleMode,
                   bool AIncludeVYR) override;
  bool Reorg(const std::string &ADatabase, bool ASimpleMode) override;
  bool Restore(const std::string &ADatabase, const std::string &AAlias, const std::string &ASubstruct,
               const std::string &ABackupFileName, bool ASimpleMode, bool AIncludeVYR,
               const std::string &AVYRConnectionString) override;
  bool EnumBackupFiles(const std::string &AAlias, const std::string &ASubStruct, bool AExtended) override;
  bool Incr_BackupAndReceiveBackupFile(const std::string &ADatabase, const std::string &aBackupFileName,
                                       uint8_t aBackupLevel, bool aSuppressDatabaseTriggers) override;
  bool Incr_SendAndRestoreBackupFile(const std::string &ADatabase,
                                     const std::string &ABackupFileNames) override;
  bool Incr_Restore(const std::string &ADatabase, const std::string &ABackupFileName,
                    const std::string &AVYRConnectionString, bool AForceCloseConnections) override;
  bool Incr_Backup(const std::string &aDatabase, const std::string &ABackupName,
                   const std::string &ABackupTitle, int32_t aBackupLevel) override;
  std::string Incr_GetBackupFilesData(const std::string &aDatabaseIntentifier) override;
  bool EnumLogFiles() override;
  bool DeleteBackupFile(const std::string &AAlias, const std::string &ASubStruct,
                        const std::string &ABackupFileName) override;
  bool DBUpdate(const std::string &ADatabase, const std::string &ADBUpdateDatabase,
                bool AIncludeVYR) override;
  bool SweepDB(const std::string &ADatabase) override;
  bool CreateDB(const std::string &ADatabase, bool ASilent) override;
  bool CreateVYRDB(const std::string &ADatabase, bool ASilent) override;
  bool CreateBilanzDB(const std::string &ADatabase, bool ASilent) override;
  bool DBFireEvent(const std::string &ADatabase, const std::string &AEventName) override;
  std::string DBUserName() override;
  std::string DBUserPW() override;
  std::string WriteAccessPW() override;
  std::string ServerVersion() override;
  std::shared_ptr<config::IServiceVersion> ServerVersionExt() override;
  int32_t ConnectedUsersCount(const std::string &ADatabase) override;
  bool DBFileExists(const std::string &ADatabase) override;
  bool ReadDBInfo(const std::string &ADatabase) override;
  bool ReadExtendedUserInfo(const std::string &ADatabase) override;
  bool CloseConnection(const std::string &ADatabase, const std::string &AIPAddress,
                       int64_t AProcessID) override;
  bool CloseConnections(const std::string &ADatabase) override;
  bool SetDBOnline(const std::string &ADatabase, bool ANewValue) override;
  bool GetDBOnline(const std::string &ADatabase) override;
  bool SetMandanNr(const std::string &ADatabase, int32_t ANewMandantNr) override;
  int32_t GetMandanNr(const std::string &ADatabase) override;
  bool SetLoggingEnabled(const std::string &ADatabase, bool ANewState) override;
  bool GetLoggingEnabled(const std::string &ADatabase) override;
  bool SetUpdatesDisabled(const std::string &ADatabase, bool ANewValue) override;
  bool GetUpdatesDisabled(const std::string &ADatabase) override;
  bool SetLastBackupTimeStamp(const std::string &ADatabase, TDateTime ANewValue) override;
  TDateTime GetLastBackupTimeStamp(const std::string &ADatabase) override;
  bool SetLastRestoreTimeStamp(const std::string &ADatabase, TDateTime ANewValue) override;
  TDateTime GetLastRestoreTimeStamp(const std::string &ADatabase) override;
  bool SetLastReorgTimeStamp(const std::string &ADatabase, TDateTime ANewValue) override;
  TDateTime GetLastReorgTimeStamp(const std::string &ADatabase) override;
  int32_t GetLifeTimeCycle(const std::string &ADatabase) override;
  bool SetLifeTimeCycle(const std::string &ADatabase, int32_t ANewValue) override;
  bool SetSWBackupWeekdays(const std::string &ADatabase, int32_t ANewValue) override;
  int32_t GetSWBackupWeekdays(const std::string &ADatabase) override;
  bool SetSWReorgWeekdays(const std::string &ADatabase, int32_t ANewValue) override;
  int32_t GetSWReorgWeekdays(const std::string &ADatabase) override;
  bool SetSweepInterval(const std::string &ADatabase, int32_t ANewValue) override;
  int32_t GetSweepInterval(const std::string &ADatabase) override;
  bool SetForcedWrites(const std::string &ADatabase, bool ANewValue) override;
  bool GetForcedWrites(const std::string &ADatabase) override;
  bool SetVYRSweepInterval(const std::string &ADatabase, int32_t ANewValue) override;
  int32_t GetVYRSweepInterval(const std::string &ADatabase) override;
  bool SetVYRForcedWrites(const std::string &ADatabase, bool ANewValue) override;
  bool GetVYRForcedWrites(const std::string &ADatabase) override;
  bool SetKYVLimitUploadKiB(const std::string &ADatabase, int32_t ANewValue) override;
  int32_t GetKYVLimitUploadKiB(const std::string &ADatabase) override;
  bool SetKYVLimitDownloadKiB(const std::string &ADatabase, int32_t ANewValue) override;
  int32_t GetKYVLimitDownloadKiB(const std::string &ADatabase) override;
  std::string GetVYRConnectionString(const std::string &ADatabase) override;
  bool SetVYRConnectionString(const std::string &ADatabase, const std::string &ANewValue) override;
  std::string GetTestEmailAddress(const std::string &ADatabase) override;
  bool SetTestEmailAddress(const std::string &ADatabase, const std::string &ANewValue) override;
  bool UploadFile(const std::string &ASourceFileName, const std::string &ADestinationFileName) override;
  bool DownloadFile(const std::string &ASourceFileName, const std::string &ADestinationFileName) override;
  bool DownloadFile(const std::string &ASourceFileName, platform::TStream &aStream) override;
  bool GetFixupRequired(const std::string &ADatabase) override;
  bool FixupDatabase(const std::string &ADatabase, bool ASetReadOnly) override;
  bool SetBackupMode(const std::string &ADatabase, bool AValue) override;

  std::string GetServer() const override { return fServer; }
  void SetServer(const std::string &Value) override { fServer = Value; }
  int32_t GetPort() const override { return fPort; }
  void SetPort(int32_t Value) override { fPort = Value; }
  int32_t GetConnectionTimeOut() const override { return fConnectionTimeOut; }
  void SetConnectionTimeOut(int32_t Value) override { fConnectionTimeOut = Value; }

#define VESK_CLIENT_ACCESSORS(Type, Property, Field)                                                         \
  Type Get##Property() const override {                                                                      \
    return FHandlers.Field;                                                                                  \
  }                                                                                                          \
  void Set##Property(Type Value) override {                                                                  \
    FHandlers.Field = std::move(Value);                                                                      \
  }
  VESK_CLIENT_EVENTS(VESK_CLIENT_ACCESSORS)
  VESK_CLIENT_ACTIONS(VESK_CLIENT_ACCESSORS)
#undef VESK_CLIENT_ACCESSORS

  // Runs one call: makes the thread, copies the handlers, AInit fills in the request values, starts
  // it, waits (pumping, unless AWaitFor asks for the plain wait), AResult reads the reply, frees the
  // thread. An exception of AInit or of the caller's OnProcessMessages leaves here after the thread
  // has been told to end, awaited and freed. AInit and AResult may be empty.
  void RunServiceThread(const TThreadClass &AThreadClass, const TThreadProc &AInit,
                        const TThreadProc &AResult, bool AWaitFor);

  // Call threads running now (nested calls included).
  size_t RunningCallCount() const;

private:
  std::string fServer;
  int32_t fPort = 0;
  int32_t fConnectionTimeOut = 0;
  std::shared_ptr<TVESK_ServiceThreadList> fThreadList;
  TVESK_ClientHandlers FHandlers;
};

} // namespace vesk::service
