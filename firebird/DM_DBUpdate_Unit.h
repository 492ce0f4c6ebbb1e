#pragma once
// TDM_DBUpdate: the database update engine. It applies the version scripts of an update database
// (VERSION_SCRIPTS, parameters from BLOB_DATA) to a product database (the data database), one
// version after another in ascending VERSION_ID, records each applied version in the data
// database's protocol table (DBVERSION, created on first use), and keeps other processes from
// updating at the same time through the update lock (a generator set by a lock procedure).
//
// The lock is taken in one step: GEN_ID(lock generator, 1) in a committed transaction of its own;
// 1 means taken, more means another run holds it (the step is taken back). Every reader counts a
// value of 1 or more as locked; unlocking runs the lock procedure with 0.
//
// DoUpdates answers false when the run failed: the configuration check or the SYSDBA rule
// refused, the lock could not be taken or given back, a flagged script error (exclusive access,
// script or UDF version) or a cancelling script stopped a version, a version failed otherwise (the
// run stops at the first such failure), or an error escaped the loop. It answers true when the
// database is locked, nothing is pending, a run is already in progress, or every version was
// recorded (also with the script errors that scripts tolerate). The messages tell these apart.
//
// Ownership: a component owning its database, transaction and data-set components, the script
// engine IBSQL_Update and the message list ML. The caller gives user name and password with the
// parameter lines. The run happens on the caller's thread and pumps its dispatcher before each
// version. Connect errors propagate as the layer raises them.

#include "base/MessageCntr.h"
#include "base/qv_Classes.h"
#include "firebird/IBSQLScript.h"
#include "firebird/VeskLog2DMUnit.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBQuery.h"

#include <functional>
#include <string>
#include <vector>

namespace vesk::firebird {

enum TUpdMessageType { mtInfo, mtStart, mtReady };
enum TUpdMessageSubType { smtInfo, smtError, smtVersion };

using TUpdateProgressEvent = std::function<void(vesk::base::TComponent *Sender, int Max, int Position)>;
using TUpdateEchoEvent = std::function<void(vesk::base::TComponent *Sender, const std::string &EchoMsg)>;
using TUpdateExceptionEvent =
    std::function<void(vesk::base::TComponent *Sender, TISQLExceptionCode ExceptionCode, int ErrorCode,
                       const std::string &ExceptionData, const std::string &Msg)>;
using TUpdateMessageEvent = std::function<void(vesk::base::TComponent *Sender, TUpdMessageType MsgType,
                                               TUpdMessageSubType MsgSubType, const std::string &Msg)>;
using TUpdateNotifyEvent = std::function<void(vesk::base::TComponent *Sender)>;

class TDM_DBUpdate : public vesk::base::TComponent {
public:
  explicit TDM_DBUpdate(vesk::base::TComponent *AOwner);
  ~TDM_DBUpdate() override;
  std::string ClassName() const override { return "TDM_DBUpdate"; }

  // Components.
  vesk::fb::TIBDatabase IBD_DBUpdate;
  vesk::fb::TIBTransaction IBT_DBUpdate;
  vesk::fb::TIBDataSet IBDS_DBUpdate_Data;
  vesk::fb::TIBDataSet IBDS_DBUpdate_Temp;
  vesk::fb::TIBDatabase IBD_Data;
  vesk::fb::TIBTransaction IBT_Data;
  vesk::fb::TIBDataSet IBDS_Data_Temp;
  vesk::fb::TIBDatabase IBD_Events;
  vesk::fb::TIBTransaction IBT_Events;
  vesk::fb::TIBDataSet IBDS_BLOB_DATA;
  TIBSQLScript *IBSQL_Update = nullptr;   // owned
  vesk::base::TMessageList *ML = nullptr; // owned

  // Pointing the connections: a server name that begins with "LOCAL" or is empty means "127.0.0.1".
  void SetDBDataParams(const std::string &strServer, const std::string &strDatabase,
                       const std::string &strParams);
  void SetDBDataParams(const std::string &strSrvDatabase, const std::string &strParams);
  void SetDBUpdateDataParams(const std::string &strServer, const std::string &strDatabase,
                             const std::string &strParams);
  void SetDBUpdateDataParams(const std::string &strSrvDatabase, const std::string &strParams);

  // False when the data database is locked (a lock once found stays for the module's life).
  bool CanUpdateDatabase();
  // Gives back an update lock that a run of this module left taken (the run was killed): runs the
  // lock procedure with 0 on the data database. False with the error text when that failed.
  bool ReleaseLeftUpdateLock(std::string &error) { return UnlockUpdates(error); }
  virtual bool DoUpdates(); // slot 25
  // The value of a script parameter: DATA of the BLOB_DATA row named by the upper-cased name.
  void QryGetParam(const std::string &AQry, vesk::fb::TIBParam &AParam);

  int GetCurrentDBVersion();
  int MaxUpdateVersion();
  int CountAvailableUpdates();
  int AvUpdatesCount(); // counts now and stores the count
  int CurUpdateCount() const { return fCurUpdateCount; }
  int ErrorsCount() const { return fErrorsCount; }
  int CurrentVersionID() const { return fUpdatesInProgress ? fCurrentVersionID : 0; }
  bool IsUpdateAvailable();
  bool IsSYSDBAConnection() const;
  // The folder of the update database's file (empty when its name tells none): INPUT in the
  // version scripts reads only files in it or below it.
  std::string UpdateDatabaseFolder() const;

  TUpdateProgressEvent OnUpdateProgress, OnUpdateItemProgress;
  TUpdateEchoEvent OnUpdateEcho;
  TUpdateExceptionEvent OnUpdateException;
  TUpdateMessageEvent OnUpdateMessage;
  TProcessEvent LogProcess;
  void SetLogProcess(TProcessEvent value) { LogProcess = std::move(value); }

  std::string DBVersionGeneratorName = "gen_dbversion_id";
  std::string DBVersionTableName = "DBVERSION";
  std::string UpdateLockProcedureName = "VESK$UPD_LOCK";
  std::string UpdateLockGeneratorName = "VESK$UPD_LOCKED";
  bool ReceiveEventsEnabled = true;
  bool FirebirdDBSyntaxChecking = true;
  // The event source of the line logged when a rebuild of the logging triggers counted errors.
  std::string EventSource = "VESK_MaintenanceService";

  // The names of the message texts in ML.
  static constexpr const char *MO_DBVERSION_CREATE = "MO_DBVERSION_CREATE";
  static constexpr const char *MO_VESK_UDF_CHECK_LOAD_CREATE = "MO_VESK_UDF_CHECK_LOAD_CREATE";
  static constexpr const char *MO_DO_VESK_UDF_CHECK_LOAD = "MO_DO_VESK_UDF_CHECK_LOAD";
  static constexpr const char *MO_SCRIPT_CREATE_LOCK = "MO_SCRIPT_CREATE_LOCK";
  std::string MessageText(const char *name) const;

  // The connection string of a server and a database file.
  static std::string ConnectionString(const std::string &strServer, const std::string &strDatabase);

protected:
  // Virtual slots 20 to 24.
  virtual void DoBeforeUpdate();
  virtual void DoAfterUpdate();
  virtual void DoUpdateProgress(int Max, int Position);
  virtual void DoUpdateItemProgress(int Max, int Position);
  virtual void DoLogProcess(int32_t AProgress, int32_t AMaximum, const std::string &AText,
                            TDateTime AStartTime, TDateTime ADurationTime);
  // Around the update lock: called before the run tries to take it (an exception stops the run
  // before the lock is touched) and once this run holds it no longer (also when it was refused).
  virtual void DoUpdateLockTaking() {}
  virtual void DoUpdateLockReleased() {}

  TUpdateNotifyEvent fOnBeforeUpdate, fOnAfterUpdate;

  bool fExclusiveError = false, fScriptVersionError = false, fScriptExecutionCanceled = false,
       fUDFVersionError = false;
  bool fDBUpdateLocked = false;

private:
  enum class TLockResult { Taken, Locked, Failed };

  void SetConnectionParams(vesk::fb::TIBDatabase &db, const std::string &strServer,
                           const std::string &strDatabase, const std::string &strParams);
  void SetConnectionParams(vesk::fb::TIBDatabase &db, const std::string &strSrvDatabase,
                           const std::string &strParams);
  static bool ConnectDatabase(vesk::fb::TIBDatabase &db);
  static void DisconnectDatabase(vesk::fb::TIBDatabase &db);
  void ConnectEvents();
  void DisconnectEvents();
  TLockResult LockUpdates(std::string &error);
  bool UnlockUpdates(std::string &error);
  int64_t stepLockGenerator(int64_t step);
  void runLockProcedure(int value);
  int readMaxVersion();
  int countOnData(const std::string &sql);
  void runMessage(const char *name, bool detachExceptions);
  void PrepareScriptRun();
  void ExecuteNextUpdate();
  void WriteProtocol(int version, const std::string &description);
  void HandleScriptException(TISQLExceptionCode code, int errorCode, const std::string &data,
                             const std::string &msg);
  void HandleHiddenScriptException(const std::string &data, const std::string &msg);
  void IBSQL_UpdateBeforeTableEvent(TSQLEvent event, const std::string &table,
                                    vesk::fb::TIBDatabase *database, vesk::fb::TIBTransaction *transaction);
  void RebuildLogging();
  void DoUpdateMessage(TUpdMessageType type, TUpdMessageSubType subType, const std::string &text);
  void lockedNotice();
  bool flagged() const { return fExclusiveError || fScriptVersionError || fUDFVersionError; }

  bool fFirst = false;
  bool fUpdatesInProgress = false;
  int fAvUpdatesCount = 0;
  int fCurUpdateCount = 0;
  std::vector<std::string> fErrorProtocol, fHiddenErrorProtocol;
  int fErrorsCount = 0;
  int fCurrentVersionID = 0;
  bool FLogUpdateNeeded = false;
};

} // namespace vesk::firebird
