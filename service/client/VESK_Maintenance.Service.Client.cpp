/*
 * Turns each operation of the maintenance protocol into one short-lived call thread and a blocking
 * wait for its answer. The operations lead to the template call, some by way of small helpers that
 * fill in common request fields. It takes the thread's default as the result, hands
 * RunServiceThread a factory and two callbacks, and overwrites the result only when a reply was
 * read. RunServiceThread makes, registers, starts and awaits the thread while it keeps the
 * caller's messages moving. The thread list, shared by the component and its running calls, is
 * what lets a call notice that the component has been destroyed beneath it. Server, port, time-out
 * and handlers must be set before an operation starts, as each call copies them.
 */
#include "service/client/VESK_Maintenance.Service.Client.h"

#include "config/VESK_Maintenance.Classes.h"
#include "platform/TextEncoding.h"
#include "service/client/VESK_Maintenance.Service.Client.CommandThreads.h"
#include "service/VESK_Maintenance.Tools.h"

#include <thread>

namespace vesk::service {

using TThreadBase = TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread;
using TTools = TVESK_Maintenance_Tools;
using namespace client_threads;

namespace {

// How long a waiting caller sleeps when nothing happens; a message or the end of the call wakes it.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// The "thread class" of RunServiceThread for T.
template <class T> TVESK_MaintenanceServices::TThreadClass threadClass() {
  // The lambda captures nothing: the thread type is fixed by T alone, so the same factory can
  // serve any number of calls. T must have a constructor for server, port, time-out and class
  // name.
  return
      [](const std::string &server, int32_t port, int32_t timeout) -> TVESK_MaintenanceServices::TThreadRef {
        return base::NewThread<T>(server, port, timeout, T::ClassNameText);
      };
}

// One operation: the result starts at the thread's default; init stores the request values; the
// reply comes from the thread's FResult.
template <class T, class Init> auto call(TVESK_MaintenanceServices &c, const Init &init) {
  // The result type of call is whatever DefaultResult returns, so T alone decides whether an
  // operation yields a bool, a number, a date or a text. FResult must be assignable to that type.
  auto result = T::DefaultResult();
  // Both callbacks capture locals of this frame by reference. That holds because RunServiceThread
  // runs them on this thread and returns only after them. c is not used after this statement,
  // since the component may be gone by then.
  c.RunServiceThread(
      threadClass<T>(), [&](TThreadBase &t) { init(static_cast<T &>(t)); },
      [&](TThreadBase &t) {
        // Without this test a broken call would hand out whatever FResult happens to hold instead
        // of the documented default. The cast down to T is valid because threadClass made exactly
        // a T.
        if (t.ReplyRead()) result = static_cast<T &>(t).FResult;
      },
      false);
  return result;
}

// For requests whose only value is the database. Commands such as SweepDB and PreloadUDFLibs use
// it as well as the getters, so a call through it is not necessarily a mere query.
template <class T> auto getProperty(TVESK_MaintenanceServices &c, const std::string &db) {
  return call<T>(c, [&](T &t) { t.fDatabase = db; });
}

// V is deduced from the caller's argument, and a conversion to the type of FNewValue happens only
// at the assignment. The return type is bool, so it suits only threads whose result converts to
// bool sensibly.
template <class T, class V>
bool setProperty(TVESK_MaintenanceServices &c, const std::string &db, const V &value) {
  return call<T>(c, [&](T &t) {
    t.fDatabase = db;
    t.FNewValue = value;
  });
}

// Only the test uses the trimmed text; a text that is not blank comes back with its outer spaces.
// So "  " gives "n/a", while " A1 " stays " A1 ".
std::string naWhenBlank(const std::string &text) {
  return platform::Trim(text).empty() ? "n/a" : text;
}

} // namespace

void TVESK_MaintenanceServices::InstallMachineGUIDReader() {
  // The reader makes a new component for each question, with no handlers and the constructor's
  // connection time-out of 0. Nothing is kept between questions, so each one costs a full call.
  TTools::SetRemoteMachineGUIDReader([](const std::string &Host, int32_t Port) {
    // The temporary interface reference lives until the end of this statement. The call blocks, so
    // the component is released only after the text has been copied into guid.
    const std::string guid = TVESK_MaintenanceServices::CreateService(Host, Port)->GetMachineGUID();
    // GetMachineGUID raises nothing itself, so its marker is turned into an exception here. The
    // literal must stay equal to the one in naWhenBlank, or a failed question would pass for a
    // real identity.
    if (guid == "n/a") throw EMaintenanceTools("Keine Verbindung zum Wartungsdienst auf \"" + Host + "\"!");
    return guid;
  });
}

// --- TVESK_MaintenanceServices

TVESK_MaintenanceServices::TVESK_MaintenanceServices(base::TComponent *AOwner)
    : base::TComponent(AOwner), fThreadList(std::make_shared<TVESK_ServiceThreadList>()) {
  SetConnectionTimeOut(0);
}

// After a normal destruction BeforeDestruction has already released the list, so Release must
// stand being called twice.
TVESK_MaintenanceServices::~TVESK_MaintenanceServices() {
  if (fThreadList) fThreadList->Release();
}

// Releasing comes before the base class step, so running calls are told to end while the handlers
// and other fields still exist. In the opposite order a waiting call could reach for members that
// are already being taken down.
void TVESK_MaintenanceServices::BeforeDestruction() {
  fThreadList->Release();
  base::TComponent::BeforeDestruction();
}

IVESK_MaintenanceServicesPtr TVESK_MaintenanceServices::CreateService(const std::string &aServerName,
                                                                      int32_t aPort) {
  // The shared pointer is given TComponentFree, so the last reference frees the component the way
  // components need rather than by a plain delete. There is no owner, which leaves the references
  // as the only ones to free it.
  std::shared_ptr<TVESK_MaintenanceServices> component(base::NewComponent<TVESK_MaintenanceServices>(nullptr),
                                                       base::TComponentFree{});
  // The conversion to the interface shares the same count and deleter. The local component
  // reference ends with this function, and the caller's is then the only one.
  IVESK_MaintenanceServicesPtr service = component;
  service->SetServer(aServerName);
  service->SetPort(aPort);
  return service;
}

// A call counts from its Add until its Delete in RunServiceThread. One whose thread has ended but
// whose result is still being read is therefore included.
size_t TVESK_MaintenanceServices::RunningCallCount() const {
  return fThreadList->Count();
}

void TVESK_MaintenanceServices::RunServiceThread(const TThreadClass &AThreadClass, const TThreadProc &AInit,
                                                 const TThreadProc &AResult, bool AWaitFor) {
  // The connection values are copied once. A handler that sets another server or port during the
  // wait affects only later calls.
  const std::string server = fServer;
  const int32_t port = fPort;
  const int32_t timeout = fConnectionTimeOut;
  // The thread does not run yet. Everything it needs, from the dispatchers to the request values,
  // has to be in place before StartCall, because from then on it works in parallel.
  TThreadRef thread = AThreadClass(server, port, timeout);
  auto current = platform::TDispatcher::Current();
  auto main = platform::TDispatcher::Main();
  // Three cases follow from these assignments. With no main dispatcher, both MainThread and Waiter
  // are the caller's own. When the GUI thread calls, both are the main one. When a worker of a GUI
  // program calls, MainThread is the main one but Waiter is the worker's, so the worker never
  // pumps the GUI queue.
  thread->MainThread = main ? main : current;
  // A GUI thread that calls waits on its GUI loop; any other caller on its own queue.
  thread->Waiter = main && main->IsOwnerThread() ? main : current;
  // A handler inside the wait may release this component: from then on only locals are used.
  const std::shared_ptr<TVESK_ServiceThreadList> list = fThreadList;
  // The thread is listed before it starts, so a destruction of the component can reach it from its
  // first moment. The list holds a bare pointer; each way out of the try block must therefore take
  // it off again before thread goes out of scope.
  list->Add(thread.get());
  try {
    thread->Handlers = FHandlers;
    if (AInit) AInit(*thread);
    thread->StartCall();
    {
      // A handler that starts a nested call holds the client lock. If it kept the lock here, the
      // nested thread's handlers would wait for the lock while this caller waited for the thread,
      // and neither would move. The inner block ends before the result is read, so the levels are
      // held again by then, and also when an exception leaves the loop.
      TClientLockRelease release;
      const auto &waiter = thread->Waiter;
      if (AWaitFor) {
        // The plain wait: OnProcessMessages is not called and the list is not asked whether it was
        // released. The operations of this component do not use it, as call passes false.
        thread->WaitForEnd();
      } else {
        while (!thread->Terminated()) {
          // This test must come before the next line. The pumping of the previous round may have
          // run a handler that destroyed the component, and FHandlers and this may be touched only
          // while the list is not released. The list itself is still there because of the local
          // reference.
          if (list->Released()) break;
          // Runs once per round. An idle wait makes a round about every 20 ms, so a command of 100
          // ms without messages calls it roughly five times. An exception from it ends the call
          // and goes on to the caller.
          if (FHandlers.FOnProcessMessages) FHandlers.FOnProcessMessages(static_cast<void *>(this));
          waiter->ProcessMessages();
          // The call may have ended while messages were handled. Asking again here avoids going to
          // sleep once more for a call that is already over.
          if (thread->Terminated()) break;
          waiter->WaitForMessages(kWaitSlice);
        }
      }
    }
    // The thread has nothing left to do but close its connection.
    thread->WaitFor();
    // Runs on the caller's thread after the call thread has finished, so the reply fields can be
    // read without a lock.
    if (AResult) AResult(*thread);
  } catch (...) {
    // The thread was declared outside the try block and so still exists here. It is taken off the
    // list first; its reference is let go only as the exception leaves the function.
    list->Delete(thread.get());
    throw;
  }
  list->Delete(thread.get());
}

// --- operations

std::string TVESK_MaintenanceServices::GetDatabaseIdentifier(const std::string &aDatabase) {
  return naWhenBlank(getProperty<TVESK_GetDatabaseIdentifier_Thread>(*this, aDatabase));
}

std::string TVESK_MaintenanceServices::GetMachineGUID() {
  // There is no request value to fill in, hence the empty init.
  return naWhenBlank(call<TVESK_GetMachineGUID_Thread>(*this, [](auto &) {}));
}

std::string TVESK_MaintenanceServices::IPFromHost(const std::string &AHostName) {
  return call<TVESK_GetIpFromHost_Thread>(*this, [&](auto &t) { t.fHostName = AHostName; });
}

std::string TVESK_MaintenanceServices::IPFromHostExt(const std::string &AHostName, int64_t APort) {
  return call<TVESK_GetIpFromHostExt_Thread>(*this, [&](auto &t) {
    t.fHostName = AHostName;
    t.fPort = APort;
  });
}

bool TVESK_MaintenanceServices::PreloadUDFLibs(const std::string &ADatabase) {
  return getProperty<TVESK_PreloadUDFLibs_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::AddAliasToAliasList(const std::string &AAlias) {
  return call<TVESK_AddAliasToAliasList_Thread>(*this, [&](auto &t) { t.fAlias = AAlias; });
}

bool TVESK_MaintenanceServices::ClearAliasList() {
  return call<TVESK_ClearAliasList_Thread>(*this, [](auto &) {});
}

// The result carries no names; the listing arrives through the handlers while the call waits. They
// must be set beforehand, since a handler set during the call misses that call's copy.
bool TVESK_MaintenanceServices::EnumAliases(bool AWithoutReadOnly) {
  return call<TVESK_EnumAliases_Thread>(*this, [&](auto &t) { t.FWithoutReadOnly = AWithoutReadOnly; });
}

namespace {
// Shared by the four backup and reorganisation threads, which need the same six fields. The five
// texts stand side by side with the same type, so two swapped arguments compile without a warning;
// keep the order when adding a caller.
template <class T>
bool backupCall(TVESK_MaintenanceServices &c, const std::string &db, const std::string &alias,
                const std::string &subStruct, const std::string &name, const std::string &title,
                bool simple) {
  return call<T>(c, [&](T &t) {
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
  // AIncludeVYR is not sent as a field: it picks the thread class. The request values are the same
  // on both sides.
  return AIncludeVYR ? backupCall<TVESK_BackupInclVYR_Thread>(*this, ADatabase, AAlias, ASubstruct,
                                                              ABackupName, ABackupTitle, ASimpleMode)
                     : backupCall<TVESK_Backup_Thread>(*this, ADatabase, AAlias, ASubstruct, ABackupName,
                                                       ABackupTitle, ASimpleMode);
}

bool TVESK_MaintenanceServices::BackupAndReceiveBackupFile(const std::string &ADatabase, bool ASimpleMode) {
  return call<TVESK_BackupAndReceiveBackupFile_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FSimpleMode = ASimpleMode;
  });
}

bool TVESK_MaintenanceServices::SendAndRestoreBackupFile(const std::string &ADatabase,
                                                         const std::string &ABackupFileName,
                                                         bool ASimpleMode) {
  return call<TVESK_SendAndRestoreBackupFile_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FBackupFileName = ABackupFileName;
    t.FSimpleMode = ASimpleMode;
  });
}

bool TVESK_MaintenanceServices::BackupReorg(const std::string &ADatabase, const std::string &AAlias,
                                            const std::string &ASubstruct, const std::string &ABackupName,
                                            const std::string &ABackupTitle, bool ASimpleMode,
                                            bool AIncludeVYR) {
  return AIncludeVYR ? backupCall<TVESK_BackupReorgInclVYR_Thread>(*this, ADatabase, AAlias, ASubstruct,
                                                                   ABackupName, ABackupTitle, ASimpleMode)
                     : backupCall<TVESK_BackupReorg_Thread>(*this, ADatabase, AAlias, ASubstruct, ABackupName,
                                                            ABackupTitle, ASimpleMode);
}

bool TVESK_MaintenanceServices::Reorg(const std::string &ADatabase, bool ASimpleMode) {
  return call<TVESK_Reorg_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FSimpleMode = ASimpleMode;
  });
}

bool TVESK_MaintenanceServices::Restore(const std::string &ADatabase, const std::string &AAlias,
                                        const std::string &ASubstruct, const std::string &ABackupFileName,
                                        bool ASimpleMode, bool AIncludeVYR,
                                        const std::string &AVYRConnectionString) {
  // The parameter is auto because the two restore threads are different types that share these
  // field names. The captures by reference are good for the whole call, since it blocks.
  auto fill = [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FAlias = AAlias;
    t.FSubStruct = ASubstruct;
    t.FBackupFileName = ABackupFileName;
    t.FSimpleMode = ASimpleMode;
  };
  // Without AIncludeVYR the connection string is dropped silently; only the other thread class has
  // a field for it.
  if (!AIncludeVYR) return call<TVESK_Restore_Thread>(*this, fill);
  return call<TVESK_RestoreInclVYR_Thread>(*this, [&](auto &t) {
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
  // The two classes match two event types: the extended one also reports VYRIncluded for a file.
  // The caller should set the handler that fits AExtended.
  return AExtended ? call<TVESK_EnumBackupFilesExt_Thread>(*this, fill)
                   : call<TVESK_EnumBackupFiles_Thread>(*this, fill);
}

bool TVESK_MaintenanceServices::Incr_BackupAndReceiveBackupFile(const std::string &ADatabase,
                                                                const std::string &aBackupFileName,
                                                                uint8_t aBackupLevel,
                                                                bool aSuppressDatabaseTriggers) {
  return call<TVESK_Incr_BackupAndReceiveBackupFile_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.fBackupFileName = aBackupFileName;
    // The level is a uint8_t here but an int32_t in Incr_Backup. A larger number is cut down
    // before it gets here: 256 arrives as 0 and 257 as 1.
    t.fBackupLevel = aBackupLevel;
    t.FSuppressDatabaseTriggers = aSuppressDatabaseTriggers;
  });
}

bool TVESK_MaintenanceServices::Incr_SendAndRestoreBackupFile(const std::string &ADatabase,
                                                              const std::string &ABackupFileNames) {
  return call<TVESK_Incr_SendAndRestoreBackupFile_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    // Several names travel in this one text, which is passed on unchanged: it is neither split nor
    // checked here.
    t.FBackupFileNames = ABackupFileNames;
  });
}

bool TVESK_MaintenanceServices::Incr_Restore(const std::string &ADatabase, const std::string &ABackupFileName,
                                             const std::string &AVYRConnectionString,
                                             bool AForceCloseConnections) {
  return call<TVESK_Incr_Restore_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FBackupFileName = ABackupFileName;
    t.FVYRConnectionString = AVYRConnectionString;
    t.FForceCloseConnections = AForceCloseConnections;
  });
}

bool TVESK_MaintenanceServices::Incr_Backup(const std::string &aDatabase, const std::string &ABackupName,
                                            const std::string &ABackupTitle, int32_t aBackupLevel) {
  return call<TVESK_Incr_Backup_Thread>(*this, [&](auto &t) {
    t.fDatabase = aDatabase;
    t.FBackupName = ABackupName;
    t.FBackupTitle = ABackupTitle;
    t.FBackupLevel = aBackupLevel;
  });
}

// Takes the identifier, not the database name. GetDatabaseIdentifier answers "n/a" when it fails,
// and that text would be sent on like a real one, so check it first. The result is not put through
// naWhenBlank: an empty text may be an empty reply or a failed call.
std::string TVESK_MaintenanceServices::Incr_GetBackupFilesData(const std::string &aDatabaseIntentifier) {
  return call<TVESK_Incr_GetBackupFilesData_Thread>(
      *this, [&](auto &t) { t.FDatabaseIdentifier = aDatabaseIntentifier; });
}

bool TVESK_MaintenanceServices::EnumLogFiles() {
  return call<TVESK_EnumLogFiles_Thread>(*this, [](auto &) {});
}

bool TVESK_MaintenanceServices::DeleteBackupFile(const std::string &AAlias, const std::string &ASubStruct,
                                                 const std::string &ABackupFileName) {
  return call<TVESK_DeleteBackupFile_Thread>(*this, [&](auto &t) {
    t.FSaveDirAlias = AAlias;
    t.FSaveDir_SubStruct = ASubStruct;
    t.FBackupFileName = ABackupFileName;
  });
}

bool TVESK_MaintenanceServices::DBUpdate(const std::string &ADatabase, const std::string &ADBUpdateDatabase,
                                         bool AIncludeVYR) {
  // One fill for both update threads, which differ in type but not in the fields set here.
  auto fill = [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FUpdateDB = ADBUpdateDatabase;
  };
  return AIncludeVYR ? call<TVESK_DBUpdateInclVYR_Thread>(*this, fill)
                     : call<TVESK_DBUpdate_Thread>(*this, fill);
}

bool TVESK_MaintenanceServices::SweepDB(const std::string &ADatabase) {
  return getProperty<TVESK_SweepDB_Thread>(*this, ADatabase);
}

namespace {
// The three create operations differ only in their thread class, so T is all they choose.
template <class T> bool silentCall(TVESK_MaintenanceServices &c, const std::string &db, bool silent) {
  return call<T>(c, [&](T &t) {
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
  return call<TVESK_FireEvent_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FEventName = AEventName;
  });
}

namespace {
// One thread class answers for all three texts, and the parameter tells it which one. A failed
// call gives an empty text, so callers should not take an empty result for a blank name or
// password.
std::string userNamePW(TVESK_MaintenanceServices &c, TVESK_GetUserNamePW_Thread_ExecParam param) {
  return call<TVESK_GetUserNamePW_Thread>(c, [&](auto &t) { t.FExecParam = param; });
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
  return call<TVESK_GetVersion_Thread>(*this, [](auto &) {});
}

std::shared_ptr<config::IServiceVersion> TVESK_MaintenanceServices::ServerVersionExt() {
  // The version text is parsed after the call is over and its thread is freed, so an exception
  // from Create leaves nothing running.
  return config::TServiceVersion::Create(ServerVersion());
}

// 0 means either that nobody is connected or that the call failed. Do not take it alone as proof
// that a database is unused.
int32_t TVESK_MaintenanceServices::ConnectedUsersCount(const std::string &ADatabase) {
  return getProperty<TVESK_ConnectedUserCount_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::DBFileExists(const std::string &ADatabase) {
  return getProperty<TVESK_DBFileExists_Thread>(*this, ADatabase);
}

// The result tells only how the call went; the information itself is handed to the OnDBInfo
// handler or its action as a stream that the handler then owns.
bool TVESK_MaintenanceServices::ReadDBInfo(const std::string &ADatabase) {
  return getProperty<TVESK_DBInfo_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::ReadExtendedUserInfo(const std::string &ADatabase) {
  return getProperty<TVESK_DBExtendedUserInfo_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::CloseConnection(const std::string &ADatabase, const std::string &AIPAddress,
                                                int64_t AProcessID) {
  return call<TVESK_DBCloseConnections_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FIPAddress = AIPAddress;
    t.FProcessID = AProcessID;
  });
}

// Uses the same thread class as CloseConnection but leaves address and process id at the thread's
// defaults. Those defaults are all that sets the wider request apart, so changing them changes
// what this operation asks for.
bool TVESK_MaintenanceServices::CloseConnections(const std::string &ADatabase) {
  return getProperty<TVESK_DBCloseConnections_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetDBOnline(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetDBOnline_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetDBOnline(const std::string &ADatabase) {
  return getProperty<TVESK_GetDBOnline_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetMandanNr(const std::string &ADatabase, int32_t ANewMandantNr) {
  return setProperty<TVESK_SetMandantNr_Thread>(*this, ADatabase, ANewMandantNr);
}

int32_t TVESK_MaintenanceServices::GetMandanNr(const std::string &ADatabase) {
  return getProperty<TVESK_GetMandantNr_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetLoggingEnabled(const std::string &ADatabase, bool ANewState) {
  return call<TVESK_LoggingState_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    // The plain bool becomes an explicit on or off. GetLoggingEnabled runs the same thread class
    // without touching this field, and its default is what makes the request a query. Switching
    // off gives False whether it worked or the call failed, so the result cannot tell the two
    // apart.
    t.FNewLoggingState = ANewState ? TVESK_LoggingState::lsOn : TVESK_LoggingState::lsOff;
  });
}

bool TVESK_MaintenanceServices::GetLoggingEnabled(const std::string &ADatabase) {
  return getProperty<TVESK_LoggingState_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetUpdatesDisabled(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetUpdatesDisabled_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetUpdatesDisabled(const std::string &ADatabase) {
  return getProperty<TVESK_GetUpdatesDisabled_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetLastBackupTimeStamp(const std::string &ADatabase, TDateTime ANewValue) {
  return setProperty<TVESK_SetLastBackup_Thread>(*this, ADatabase, ANewValue);
}

// A failed call gives 0.0, which as an OLE date is 30 December 1899. Test for 0 before showing or
// comparing the value; the restore and reorganisation getters behave alike.
TDateTime TVESK_MaintenanceServices::GetLastBackupTimeStamp(const std::string &ADatabase) {
  return getProperty<TVESK_GetLastBackup_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetLastRestoreTimeStamp(const std::string &ADatabase, TDateTime ANewValue) {
  return setProperty<TVESK_SetLastRestore_Thread>(*this, ADatabase, ANewValue);
}

TDateTime TVESK_MaintenanceServices::GetLastRestoreTimeStamp(const std::string &ADatabase) {
  return getProperty<TVESK_GetLastRestore_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetLastReorgTimeStamp(const std::string &ADatabase, TDateTime ANewValue) {
  return setProperty<TVESK_SetLastReorg_Thread>(*this, ADatabase, ANewValue);
}

TDateTime TVESK_MaintenanceServices::GetLastReorgTimeStamp(const std::string &ADatabase) {
  return getProperty<TVESK_GetLastReorg_Thread>(*this, ADatabase);
}

// As with the other numeric getters here, a 0 may be the stored value or the default of a failed
// call. Code that reads a value, changes it and writes it back should keep that in mind.
int32_t TVESK_MaintenanceServices::GetLifeTimeCycle(const std::string &ADatabase) {
  return getProperty<TVESK_GetLifeTimeCycle_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetLifeTimeCycle(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetLifeTimeCycle_Thread>(*this, ADatabase, ANewValue);
}

// The number is handed on as it is, with no range check on this side.
bool TVESK_MaintenanceServices::SetSWBackupWeekdays(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetSWBackupWeekdays_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetSWBackupWeekdays(const std::string &ADatabase) {
  return getProperty<TVESK_GetSWBackupWeekdays_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetSWReorgWeekdays(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetSWReorgWeekdays_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetSWReorgWeekdays(const std::string &ADatabase) {
  return getProperty<TVESK_GetSWReorgWeekdays_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetSweepInterval(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetSweepInterval_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetSweepInterval(const std::string &ADatabase) {
  return getProperty<TVESK_GetSweepInterval_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetForcedWrites(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetForcedWrites_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetForcedWrites(const std::string &ADatabase) {
  return getProperty<TVESK_GetForcedWrites_Thread>(*this, ADatabase);
}

// The database argument is handled just as in SetSweepInterval; only the thread class makes this
// the VYR setting.
bool TVESK_MaintenanceServices::SetVYRSweepInterval(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetVYRSweepInterval_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetVYRSweepInterval(const std::string &ADatabase) {
  return getProperty<TVESK_GetVYRSweepInterval_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetVYRForcedWrites(const std::string &ADatabase, bool ANewValue) {
  return setProperty<TVESK_SetVYRForcedWrites_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::GetVYRForcedWrites(const std::string &ADatabase) {
  return getProperty<TVESK_GetVYRForcedWrites_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetKYVLimitUploadKiB(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetKYVLimitUploadKiB_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetKYVLimitUploadKiB(const std::string &ADatabase) {
  return getProperty<TVESK_GetKYVLimitUploadKiB_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetKYVLimitDownloadKiB(const std::string &ADatabase, int32_t ANewValue) {
  return setProperty<TVESK_SetKYVLimitDownloadKiB_Thread>(*this, ADatabase, ANewValue);
}

int32_t TVESK_MaintenanceServices::GetKYVLimitDownloadKiB(const std::string &ADatabase) {
  return getProperty<TVESK_GetKYVLimitDownloadKiB_Thread>(*this, ADatabase);
}

std::string TVESK_MaintenanceServices::GetVYRConnectionString(const std::string &ADatabase) {
  return getProperty<TVESK_GetVYRConnectionString_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetVYRConnectionString(const std::string &ADatabase,
                                                       const std::string &ANewValue) {
  return setProperty<TVESK_SetVYRConnectionString_Thread>(*this, ADatabase, ANewValue);
}

std::string TVESK_MaintenanceServices::GetTestEmailAddress(const std::string &ADatabase) {
  return getProperty<TVESK_GetTestEmailAddress_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::SetTestEmailAddress(const std::string &ADatabase,
                                                    const std::string &ANewValue) {
  return setProperty<TVESK_SetTestEmailAddress_Thread>(*this, ADatabase, ANewValue);
}

bool TVESK_MaintenanceServices::UploadFile(const std::string &ASourceFileName,
                                           const std::string &ADestinationFileName) {
  return call<TVESK_UploadFile_Thread>(*this, [&](auto &t) {
    t.fSourceFileName = ASourceFileName;
    t.fDestinationFileName = ADestinationFileName;
  });
}

// The roles of the two names are reversed against UploadFile: here the source is the service's
// file and the destination the local one.
bool TVESK_MaintenanceServices::DownloadFile(const std::string &ASourceFileName,
                                             const std::string &ADestinationFileName) {
  return call<TVESK_DownloadFile_Thread>(*this, [&](auto &t) {
    t.fSourceFileName = ASourceFileName;
    t.fDestinationFileName = ADestinationFileName;
  });
}

bool TVESK_MaintenanceServices::DownloadFile(const std::string &ASourceFileName, platform::TStream &aStream) {
  return call<TVESK_DownloadFileStream_Thread>(*this, [&](auto &t) {
    t.fSourceFileName = ASourceFileName;
    // The thread gets only the address of the caller's stream. That is enough because the call
    // does not return before the thread has finished, but handlers that run during the wait must
    // leave the stream alone.
    t.fStream = &aStream;
  });
}

// False is also the answer of a failed call, so it does not prove that no fixup is needed.
bool TVESK_MaintenanceServices::GetFixupRequired(const std::string &ADatabase) {
  return getProperty<TVESK_GetFixupRequired_Thread>(*this, ADatabase);
}

bool TVESK_MaintenanceServices::FixupDatabase(const std::string &ADatabase, bool ASetReadOnly) {
  return call<TVESK_Fixup_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    t.FSetReadOnly = ASetReadOnly;
  });
}

bool TVESK_MaintenanceServices::SetBackupMode(const std::string &ADatabase, bool AValue) {
  return call<TVESK_SetBackupMode_Thread>(*this, [&](auto &t) {
    t.fDatabase = ADatabase;
    // The value goes to a field of its own name rather than FNewValue, which is why setProperty
    // does not fit here.
    t.FBackupMode = AValue;
  });
}

} // namespace vesk::service
