/*
 * Brings a data database up to the newest version by running the numbered scripts kept in a
 * second, update database. DoUpdates takes a lock held in a generator of the data database, then
 * calls ExecuteNextUpdate until no higher version is left. That method picks the lowest version
 * above the recorded one, runs its script through IBSQL_Update and adds a row to the version
 * table, and this row is what moves the loop forward. The script engine reports errors through
 * events, which fill the protocols, counters and flags that ExecuteNextUpdate and DoUpdates read
 * after the run. A third connection serves database events and is closed while scripts run.
 */
#include "firebird/DM_DBUpdate_Unit.h"

#include "firebird/FBIB_Utils.h"
#include "firebird/IBSQLScript_Logging_Progress_Unit.h"
#include "firebird/qv_Firebird.CheckSyntax.h"
#include "firebird/qv_SQLFormat.h"
#include "firebird/qv_TransactionHelper.h"
#include "platform/Dispatcher.h"
#include "platform/EventLog.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBStoredProc.h"
#include "platform/fb/SQLIdentifier.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vesk::firebird {

using namespace vesk::fb;
using vesk::platform::Trim;

namespace {

// Compared with the version recorded in the data database, whereas the next constant is compared
// with the number of the script being run. With 1514 recorded, script 1515 meets both conditions.
constexpr int kFirstLoggingVersion = 1514;      // databases from here on have change-logging triggers
constexpr int kFirstLogDirectiveVersion = 1515; // scripts from here on may use LOG directives

// Scripts that runMessage looks up by name. SET TERM switches the terminator to ^ round trigger
// and procedure bodies, because the semicolons inside them would otherwise end the statement.
// VESK$UPD_LOCK limits its argument to 0 or 1 and steps the generator by the difference to its
// present value, so it lands exactly there: with the generator at 3 and an argument of 0, the step
// is -3.
const vesk::base::TMessageDef kMessages[] = {
    {TDM_DBUpdate::MO_DBVERSION_CREATE,
     "SET ERROR OFF;\r\n"
     "CREATE GENERATOR GEN_DBVERSION_ID;\r\n"
     "CREATE DOMAIN DBUPD_INT AS INTEGER;\r\n"
     "CREATE DOMAIN DBUPD_MEMO AS BLOB SUB_TYPE 1 SEGMENT SIZE 100;\r\n"
     "CREATE DOMAIN DBUPD_TIMESTAMP AS TIMESTAMP DEFAULT 'now';\r\n"
     "CREATE DOMAIN DBUPD_USER AS VARCHAR(14) DEFAULT USER COLLATE DE_DE;\r\n"
     "SET ERROR ON;\r\n"
     "CREATE TABLE DBVERSION (\r\n"
     "  INCKEY DBUPD_INT NOT NULL,\r\n"
     "  DBUSER DBUPD_USER,\r\n"
     "  DBDATE DBUPD_TIMESTAMP,\r\n"
     "  UPDATED_VERSION DBUPD_INT,\r\n"
     "  UPDATE_ERRORS DBUPD_MEMO,\r\n"
     "  DESCR DBUPD_MEMO);\r\n"
     "ALTER TABLE DBVERSION ADD PRIMARY KEY (INCKEY);\r\n"
     "SET TERM ^ ;\r\n"
     "CREATE TRIGGER DBVERSION_BI FOR DBVERSION\r\n"
     "ACTIVE BEFORE INSERT POSITION 0\r\n"
     "AS\r\n"
     "BEGIN\r\n"
     "  NEW.dbuser = USER;\r\n"
     "  NEW.dbdate = 'NOW';\r\n"
     "END\r\n"
     "^\r\n"
     "SET TERM ; ^\r\n"},
    {TDM_DBUpdate::MO_VESK_UDF_CHECK_LOAD_CREATE,
     "DECLARE EXTERNAL FUNCTION VESK$UDF$CHECK_LOAD\r\n"
     "RETURNS INTEGER BY VALUE\r\n"
     "ENTRY_POINT 'DLL_CHECKLOAD' MODULE_NAME 'Vesk_DLLHolder';"},
    {TDM_DBUpdate::MO_DO_VESK_UDF_CHECK_LOAD, "select VESK$UDF$CHECK_LOAD() from RDB$DATABASE;"},
    {TDM_DBUpdate::MO_SCRIPT_CREATE_LOCK,
     "SET ERROR OFF;\r\n"
     "CREATE GENERATOR VESK$UPD_LOCKED;\r\n"
     "SET ERROR ON;\r\n"
     "SET GENERATOR VESK$UPD_LOCKED TO 0;\r\n"
     "SET TERM ^ ;\r\n"
     "CREATE OR ALTER PROCEDURE VESK$UPD_LOCK (in_lock smallint)\r\n"
     "AS\r\n"
     "DECLARE VARIABLE V BIGINT;\r\n"
     "BEGIN\r\n"
     "  IF (in_lock < 0) THEN in_lock = 0;\r\n"
     "  IF (in_lock > 1) THEN in_lock = 1;\r\n"
     "  V = GEN_ID(VESK$UPD_LOCKED, in_lock - GEN_ID(VESK$UPD_LOCKED, 0));\r\n"
     "  IF (V = 1) THEN\r\n"
     "    POST_EVENT 'UPD_LOCKED';\r\n"
     "  ELSE\r\n"
     "    POST_EVENT 'UPD_UNLOCKED';\r\n"
     "END\r\n"
     "^\r\n"
     "SET TERM ; ^\r\n"
     "GRANT EXECUTE ON PROCEDURE VESK$UPD_LOCK TO PUBLIC;\r\n"
     "GRANT EXECUTE ON PROCEDURE VESK$UPD_LOCK TO SYSDBA;\r\n"
     "GRANT EXECUTE ON PROCEDURE VESK$UPD_LOCK TO HOQ;\r\n"},
};

// The blank test looks at a trimmed copy, while the text itself is returned untrimmed. An empty
// protocol is stored as "no errors", so the column in the version table always holds some text.
std::string protocolText(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\r\n";
  return Trim(text).empty() ? std::string("no errors") : text;
}

// The first field of the first row of a select as an integer (0 for none or null); the data set
// is closed afterwards, also on failure.
int firstInteger(TIBDataSet &ds, const std::string &sql) {
  // The data set is shared by many queries, so one still open from before is closed first, ahead
  // of the change of its SQL.
  ds.Close();
  try {
    ds.SetSQL(sql);
    ds.Open();
    const int value = ds.Eof() ? 0 : ds.Fields(0).AsInteger();
    ds.Close();
    return value;
  } catch (...) {
    ds.Close();
    throw;
  }
}

// Puts the script engine's events back when a run with some of them detached ends.
class DetachedEvents {
public:
  // The three handlers are saved in the initialisers, before the body clears them. With exceptions
  // false just the progress event is detached, so errors of the run still reach the counters and
  // protocols. The destructor puts back all three in either case, also when the run throws.
  DetachedEvents(TIBSQLScript &script, bool exceptions)
      : script_(script), progress_(script.OnQueryProgress), exception_(script.OnISQLException),
        hidden_(script.OnHiddenISQLException) {
    script.OnQueryProgress = nullptr;
    if (exceptions) {
      script.OnISQLException = nullptr;
      script.OnHiddenISQLException = nullptr;
    }
  }
  ~DetachedEvents() {
    script_.OnQueryProgress = progress_;
    script_.OnISQLException = exception_;
    script_.OnHiddenISQLException = hidden_;
  }
  DetachedEvents(const DetachedEvents &) = delete;
  DetachedEvents &operator=(const DetachedEvents &) = delete;

private:
  TIBSQLScript &script_;
  TNotifyEvent progress_;
  TISQLExceptionEvent exception_, hidden_;
};

} // namespace

// ---------------------------------------------------------------------------------------------

TDM_DBUpdate::TDM_DBUpdate(vesk::base::TComponent *AOwner) : TComponent(AOwner) {
  InstallLoggingDirectives();
  // These parameters are defaults: SetConnectionParams clears the list before it fills in its own
  // text.
  IBD_DBUpdate.Params = {"lc_ctype=iSO8859_1"};
  IBD_DBUpdate.SetDefaultTransaction(&IBT_DBUpdate);
  IBT_DBUpdate.SetDefaultDatabase(&IBD_DBUpdate);
  IBDS_DBUpdate_Data.SetDatabase(&IBD_DBUpdate);
  IBDS_DBUpdate_Data.SetTransaction(&IBT_DBUpdate);
  // "first 1" together with the ascending order gives the lowest version above the parameter, so
  // gaps in the numbering do no harm. With 1510 recorded and scripts 1512 and 1515 stored, 1512 is
  // the next to run.
  IBDS_DBUpdate_Data.SetSQL(
      "select first 1 VERSION_DESCR, VERSION_ID, VERSION_SCRIPT from VERSION_SCRIPTS where ( "
      "VERSION_ID > :CURRENT_VERSION)\r\norder by VERSION_ID");
  // The script's bytes tell their encoding (a byte-order mark), so they are read unconverted.
  IBDS_DBUpdate_Data.QSelect().RawBlobs = true;
  IBDS_DBUpdate_Temp.SetDatabase(&IBD_DBUpdate);
  IBDS_DBUpdate_Temp.SetTransaction(&IBT_DBUpdate);
  IBD_Data.Params = {"lc_ctype=iSO8859_1"};
  IBD_Data.SetDefaultTransaction(&IBT_Data);
  IBT_Data.SetDefaultDatabase(&IBD_Data);
  IBDS_Data_Temp.SetDatabase(&IBD_Data);
  IBDS_Data_Temp.SetTransaction(&IBT_Data);
  IBD_Events.Params = {"lc_ctype=iSO8859_1"};
  IBD_Events.SetDefaultTransaction(&IBT_Events);
  IBT_Events.SetDefaultDatabase(&IBD_Events);
  IBDS_BLOB_DATA.SetDatabase(&IBD_DBUpdate);
  IBDS_BLOB_DATA.SetTransaction(&IBT_DBUpdate);
  IBDS_BLOB_DATA.SetSQL("select DATA from BLOB_DATA WHERE ID = :BLOB_ID");
  IBDS_BLOB_DATA.QSelect().RawBlobs = true; // parameter values are bound byte for byte

  IBSQL_Update = vesk::base::NewComponent<TIBSQLScript>(this);
  IBSQL_Update->SetDatabase(&IBD_Data);
  IBSQL_Update->Transaction = &IBT_Data;
  IBSQL_Update->DDLTransaction = &IBT_Data;
  IBSQL_Update->AutoDDL = true;
  IBSQL_Update->AutoCommit = true;
  IBSQL_Update->Statistics = false;
  IBSQL_Update->Terminator = ";";
  IBSQL_Update->SQLDialect = 3;
  // A failing statement does not end the script unless break-on-error is on. Its error arrives
  // through the exception events below and is judged when the script has ended.
  IBSQL_Update->BreakOnException = false;
  IBSQL_Update->SilentExceptions = true;
  IBSQL_Update->BreakOnError = false;
  IBSQL_Update->OnQueryProgress = [this](TIBSQLScript &s) {
    DoUpdateItemProgress(s.Statements(), s.CurrentStatementIndex());
  };
  IBSQL_Update->OnISQLException = [this](TISQLExceptionCode c, int e, const std::string &d,
                                         const std::string &m) { HandleScriptException(c, e, d, m); };
  IBSQL_Update->OnHiddenISQLException = [this](TISQLExceptionCode, int, const std::string &d,
                                               const std::string &m) { HandleHiddenScriptException(d, m); };
  IBSQL_Update->OnEcho = [this](const std::string &text) {
    if (OnUpdateEcho) OnUpdateEcho(this, text);
  };
  IBSQL_Update->OnQryParam = [this](const std::string &q, TIBParam &p) { QryGetParam(q, p); };
  // ExecuteNextUpdate sets fCurrentVersionID before it hands over the script text, so the answer
  // belongs to the script about to run: no for 1514, yes for 1515.
  IBSQL_Update->OnLogAvailable = [this](TIBSQLScript &, bool &available) {
    available = fCurrentVersionID >= kFirstLogDirectiveVersion;
  };
  IBSQL_Update->OnBeforeTableEvent = [this](TSQLEvent e, const std::string &t, TIBDatabase *d,
                                            TIBTransaction *tr) {
    IBSQL_UpdateBeforeTableEvent(e, t, d, tr);
  };
  IBSQL_Update->OnAfterTableEvent = [](TSQLEvent, const std::string &, TIBDatabase *, TIBTransaction *) {};

  ML = vesk::base::NewComponent<vesk::base::TMessageList>(this);
  vesk::base::AddMessages(*ML, kMessages);
}

// The script engine lets go of the database and transaction first, then the data sets close, and
// the connections go last. Each connection has its own try block, so that a failure on one neither
// leaves the destructor nor keeps the others open.
TDM_DBUpdate::~TDM_DBUpdate() {
  IBSQL_Update->SetDatabase(nullptr);
  IBSQL_Update->Transaction = nullptr;
  IBSQL_Update->DDLTransaction = nullptr;
  for (TIBDataSet *ds : {&IBDS_DBUpdate_Data, &IBDS_DBUpdate_Temp, &IBDS_Data_Temp, &IBDS_BLOB_DATA})
    ds->Close();
  for (TIBDatabase *db : {&IBD_Events, &IBD_Data, &IBD_DBUpdate}) {
    try {
      DisconnectDatabase(*db);
    } catch (const std::exception &) {
    }
  }
}

// An unknown name gives an empty text rather than an error.
std::string TDM_DBUpdate::MessageText(const char *name) const {
  const vesk::base::TMessageObject *mo = ML->Find(name);
  return mo ? mo->Text() : std::string();
}

// ---------------------------------------------------------------------------------------------
// Connections

std::string TDM_DBUpdate::ConnectionString(const std::string &strServer, const std::string &strDatabase) {
  const std::string server = Trim(strServer);
  const std::string host =
      server.empty() || platform::AsciiUpper(server).starts_with("LOCAL") ? "127.0.0.1" : server;
  return Format("%s:%s", {host, Trim(strDatabase)});
}

void TDM_DBUpdate::SetConnectionParams(TIBDatabase &db, const std::string &strServer,
                                       const std::string &strDatabase, const std::string &strParams) {
  SetConnectionParams(db, ConnectionString(strServer, strDatabase), strParams);
}

void TDM_DBUpdate::SetConnectionParams(TIBDatabase &db, const std::string &strSrvDatabase,
                                       const std::string &strParams) {
  // The old connection is closed before its name and parameters change, which also commits its
  // open transaction.
  DisconnectDatabase(db);
  db.DatabaseName = Trim(strSrvDatabase);
  db.Params.Clear();
  db.Params.SetText(strParams);
}

void TDM_DBUpdate::SetDBDataParams(const std::string &strServer, const std::string &strDatabase,
                                   const std::string &strParams) {
  SetConnectionParams(IBD_Data, strServer, strDatabase, strParams);
  ConnectEvents();
}

void TDM_DBUpdate::SetDBDataParams(const std::string &strSrvDatabase, const std::string &strParams) {
  SetConnectionParams(IBD_Data, strSrvDatabase, strParams);
  ConnectEvents();
}

void TDM_DBUpdate::SetDBUpdateDataParams(const std::string &strServer, const std::string &strDatabase,
                                         const std::string &strParams) {
  SetConnectionParams(IBD_DBUpdate, strServer, strDatabase, strParams);
}

void TDM_DBUpdate::SetDBUpdateDataParams(const std::string &strSrvDatabase, const std::string &strParams) {
  SetConnectionParams(IBD_DBUpdate, strSrvDatabase, strParams);
}

// Can be called again at any time: it opens the connection and starts the default transaction just
// where they are missing. Methods here call it before they use a database, as an earlier step may
// have closed it.
bool TDM_DBUpdate::ConnectDatabase(TIBDatabase &db) {
  if (!db.Connected()) db.Open();
  TIBTransaction *tr = db.DefaultTransaction();
  if (tr && !tr->Active()) tr->StartTransaction();
  return db.Connected();
}

void TDM_DBUpdate::DisconnectDatabase(TIBDatabase &db) {
  if (!db.Connected()) return;
  TIBTransaction *tr = db.DefaultTransaction();
  // Open work is committed, not rolled back. Work that must not stay has to be rolled back before,
  // as ExecuteNextUpdate does when a version fails.
  if (tr && tr->Active()) tr->Commit();
  db.Close();
}

void TDM_DBUpdate::ConnectEvents() {
  if (!ReceiveEventsEnabled) return;
  if (!IBD_Events.Connected()) {
    IBD_Events.DatabaseName = IBD_Data.DatabaseName;
    IBD_Events.Params.Assign(IBD_Data.Params);
  }
  ConnectDatabase(IBD_Events);
}

void TDM_DBUpdate::DisconnectEvents() {
  // Also when the switch was turned off after the connection was made: an attachment left open
  // would make every script that needs exclusive access fail.
  DisconnectDatabase(IBD_Events);
}

// Judges by the text of the connection parameters, without asking the server. The whole trimmed
// line has to match: "user_name=sysdba" counts, "user_name = sysdba" does not.
bool TDM_DBUpdate::IsSYSDBAConnection() const {
  const auto &lines = IBD_Data.Params.Lines();
  return std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
    return platform::AsciiUpper(Trim(line)) == "USER_NAME=SYSDBA";
  });
}

// ---------------------------------------------------------------------------------------------
// Versions

int TDM_DBUpdate::countOnData(const std::string &sql) {
  return firstInteger(IBDS_Data_Temp, sql);
}

// Runs a plain select and no script. On an empty version table max yields null, which firstInteger
// turns into 0.
int TDM_DBUpdate::readMaxVersion() {
  return countOnData(Format("select max ( UPDATED_VERSION) from %s", {SQLIdentifier(DBVersionTableName)}));
}

// Uses the same engine as the version scripts and replaces its script text. A caller must
// therefore be done with this method before it sets a version script, and must not call it while a
// script runs.
void TDM_DBUpdate::runMessage(const char *name, bool detachExceptions) {
  // The engine's own scripts never cancel it: a break-on-error that a version script switched on
  // is for the versions only.
  DetachedEvents detached(*IBSQL_Update, detachExceptions);
  const bool breakOnError = IBSQL_Update->BreakOnError;
  IBSQL_Update->BreakOnError = false;
  // A local object restores the setting, so that it also comes back when ExecScript throws.
  struct TRestore {
    TIBSQLScript &script;
    bool breakOnError;
    ~TRestore() { script.BreakOnError = breakOnError; }
  } restore{*IBSQL_Update, breakOnError};
  IBSQL_Update->SetScriptText(MessageText(name));
  IBSQL_Update->ExecScript();
}

// More than a read: on a database that lacks them it declares the check function and creates the
// version table, and it calls the check function each time. Not to be called from inside a script
// event, since it runs scripts of its own.
int TDM_DBUpdate::GetCurrentDBVersion() {
  static const char *const kHasCheckLoad = "SELECT COUNT(F.RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS F WHERE "
                                           "F.RDB$FUNCTION_NAME = 'VESK$UDF$CHECK_LOAD'";
  static const char *const kHasVersionGenerator =
      "select count( rdb$generators.rdb$generator_id) from rdb$generators where "
      "rdb$generators.rdb$generator_name = 'GEN_DBVERSION_ID'";
  ConnectDatabase(IBD_Data);
  if (countOnData(kHasCheckLoad) == 0) runMessage(MO_VESK_UDF_CHECK_LOAD_CREATE, false);
  // Both exception events are detached here, so an error they would report from this call counts
  // in neither fErrorsCount nor the protocols.
  runMessage(MO_DO_VESK_UDF_CHECK_LOAD, true);
  // The generator stands for the whole set of version objects: where it exists, the table is taken
  // to exist as well. The same test after the creation script tells whether that worked, and 0 is
  // returned if it did not.
  if (countOnData(kHasVersionGenerator) > 0) return readMaxVersion();
  runMessage(MO_DBVERSION_CREATE, false);
  if (countOnData(kHasVersionGenerator) > 0) return readMaxVersion();
  return 0;
}

// Without any script the result is 0, so IsUpdateAvailable is false even for a new database.
int TDM_DBUpdate::MaxUpdateVersion() {
  ConnectDatabase(IBD_DBUpdate);
  return firstInteger(IBDS_DBUpdate_Temp, "select max( VERSION_ID) from VERSION_SCRIPTS");
}

bool TDM_DBUpdate::IsUpdateAvailable() {
  // Equal versions mean up to date: 1514 against 1515 is true, 1515 against 1515 is false. The
  // call can create the version table, as it goes through GetCurrentDBVersion.
  return GetCurrentDBVersion() < MaxUpdateVersion();
}

int TDM_DBUpdate::CountAvailableUpdates() {
  const int current = GetCurrentDBVersion();
  ConnectDatabase(IBD_DBUpdate);
  return firstInteger(
      IBDS_DBUpdate_Temp,
      Format("select count(VERSION_ID) from VERSION_SCRIPTS where (VERSION_ID > %d)", {current}));
}

// Counts afresh on each call and keeps the number, which ExecuteNextUpdate passes on as the
// maximum of the overall progress.
int TDM_DBUpdate::AvUpdatesCount() {
  fAvUpdatesCount = CountAvailableUpdates();
  return fAvUpdatesCount;
}

// Supplies a script parameter from the BLOB_DATA row whose ID is the parameter's name in upper
// case, so :logo looks for LOGO. The parameter is cleared first and thus stays null when there is
// no such row or its data is null.
void TDM_DBUpdate::QryGetParam(const std::string &, TIBParam &AParam) {
  IBDS_BLOB_DATA.Close();
  AParam.Clear();
  try {
    IBDS_BLOB_DATA.ParamByName("BLOB_ID").SetAsString(platform::AsciiUpper(AParam.Name()));
    IBDS_BLOB_DATA.Open();
    if (!IBDS_BLOB_DATA.Eof() && !IBDS_BLOB_DATA.Fields(0).IsNull())
      AParam.SetAsBytes(IBDS_BLOB_DATA.Fields(0).AsString());
    IBDS_BLOB_DATA.Close();
  } catch (...) {
    IBDS_BLOB_DATA.Close();
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// The lock

bool TDM_DBUpdate::CanUpdateDatabase() {
  try {
    ConnectDatabase(IBD_DBUpdate);
    // A lock once seen is remembered: while the flag is true, the generator is not queried again.
    if (!fDBUpdateLocked) {
      ConnectDatabase(IBD_Data);
      const int32_t value = SetGeneratorValue(IBD_Data, UpdateLockGeneratorName, -1);
      fDBUpdateLocked = value >= 1 || value == -1;
    }
    return !fDBUpdateLocked;
  } catch (const std::exception &) {
    // A check that fails does not block the update by itself. DoUpdates still has to get through
    // LockUpdates, which decides and returns an error text if the database cannot be used.
    fDBUpdateLocked = false;
    return true;
  }
}

// Returns the value after the step. Generators stand outside transaction control, so the step is
// visible to other connections at once and a rollback would not undo it. The transaction of its
// own keeps the work on IBT_Data untouched.
int64_t TDM_DBUpdate::stepLockGenerator(int64_t step) {
  TIBTransaction tr;
  tr.SetDefaultDatabase(&IBD_Data);
  tr.StartTransaction();
  TIBSQL q(&IBD_Data, &tr);
  q.SetSQL(
      Format("select gen_id( %s, %d) from rdb$database", {SQLIdentifier(UpdateLockGeneratorName), step}));
  q.ExecQuery();
  const int64_t value = q.Fields(0).AsInt64();
  q.Close();
  tr.Commit();
  return value;
}

void TDM_DBUpdate::runLockProcedure(int value) {
  TIBStoredProc proc(&IBD_Data, &IBT_Data);
  proc.SetStoredProcName(UpdateLockProcedureName);
  proc.Prepare();
  proc.Params(0).SetAsInteger(value);
  proc.ExecProc();
  // Firebird delivers posted events at commit, so listeners hear of the lock change from here on.
  // Retaining keeps the transaction usable for the caller.
  IBT_Data.CommitRetaining();
}

TDM_DBUpdate::TLockResult TDM_DBUpdate::LockUpdates(std::string &error) {
  try {
    ConnectDatabase(IBD_Data);
    // One step, so that two runs can never both see the lock free. A value below 1 before the
    // step is free as well: every reader takes only 1 or more as locked.
    if (stepLockGenerator(1) > 1) {
      // Takes back this run's own step. With the generator at 0, the first run gets 1 and goes on;
      // a second gets 2, steps back to 1 and leaves the first run's lock in place.
      stepLockGenerator(-1);
      fDBUpdateLocked = true;
      return TLockResult::Locked;
    }
  } catch (const std::exception &e) {
    error = e.what();
    return TLockResult::Failed;
  }
  try {
    // The procedure sets the generator to exactly 1 and posts the event. After a start at -5 the
    // step alone would leave -4, which readers would take as free.
    runLockProcedure(1);
    return TLockResult::Taken;
  } catch (const std::exception &e) {
    error = e.what();
    // Gives the step back, so that a failed start does not leave the database locked. An error
    // here is dropped, because the caller needs the first one.
    try {
      stepLockGenerator(-1);
    } catch (const std::exception &) {
    }
    return TLockResult::Failed;
  }
}

// Sets the generator to 0 whatever it stood at, so it is meant for the run that holds the lock.
bool TDM_DBUpdate::UnlockUpdates(std::string &error) {
  try {
    ConnectDatabase(IBD_Data);
    runLockProcedure(0);
    return true;
  } catch (const std::exception &e) {
    error = e.what();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Slots

void TDM_DBUpdate::DoBeforeUpdate() {
  if (fOnBeforeUpdate) fOnBeforeUpdate(this);
}

void TDM_DBUpdate::DoAfterUpdate() {
  if (fOnAfterUpdate) fOnAfterUpdate(this);
}

void TDM_DBUpdate::DoUpdateProgress(int Max, int Position) {
  // Messages are handled between versions, so other code of the application can run at this point,
  // even a new call into this module. Within the version loop fUpdatesInProgress is already set by
  // then.
  vesk::platform::TDispatcher::Current()->ProcessMessages();
  if (OnUpdateProgress) OnUpdateProgress(this, Max, Position);
}

void TDM_DBUpdate::DoUpdateItemProgress(int Max, int Position) {
  if (OnUpdateItemProgress) OnUpdateItemProgress(this, Max, Position);
}

void TDM_DBUpdate::DoLogProcess(int32_t AProgress, int32_t AMaximum, const std::string &AText,
                                TDateTime AStartTime, TDateTime ADurationTime) {
  if (LogProcess) LogProcess(this, AProgress, AMaximum, AText, AStartTime, ADurationTime);
}

void TDM_DBUpdate::DoUpdateMessage(TUpdMessageType type, TUpdMessageSubType subType,
                                   const std::string &text) {
  if (OnUpdateMessage) OnUpdateMessage(this, type, subType, text);
}

// ---------------------------------------------------------------------------------------------
// Script events

void TDM_DBUpdate::HandleScriptException(TISQLExceptionCode code, int errorCode, const std::string &data,
                                         const std::string &msg) {
  // The three flags are just noted here; ExecuteNextUpdate turns them into exceptions once the
  // script has returned.
  if (code == eeExclusive) fExclusiveError = true;
  if (code == eeScriptVersion) fScriptVersionError = true;
  if (code == eeUDFVersion) fUDFVersionError = true;
  ++fErrorsCount;
  // With break-on-error on, an error keeps the version from being recorded and ends the loop in
  // DoUpdates. With it off, the error goes into the protocol stored with the version, which then
  // counts as done.
  if (IBSQL_Update->BreakOnError) fScriptExecutionCanceled = true;
  fErrorProtocol.push_back(msg + "\r\n" + data + "\r\n");
  if (OnUpdateException) OnUpdateException(this, code, errorCode, data, msg);
}

void TDM_DBUpdate::HandleHiddenScriptException(const std::string &data, const std::string &msg) {
  // Hidden errors are not counted and do not reach OnUpdateException. They appear in the version
  // table if it has a column for them.
  fHiddenErrorProtocol.push_back(msg + "\r\n" + data + "\r\n");
}

void TDM_DBUpdate::IBSQL_UpdateBeforeTableEvent(TSQLEvent event, const std::string &table,
                                                TIBDatabase *database, TIBTransaction *transaction) {
  if (event != evntDrop && event != evntAlter) return;
  // The recorded version, read without the check-load scripts: this runs inside a script of the
  // engine, which must not start a second script of its own meanwhile.
  if (readMaxVersion() < kFirstLoggingVersion) return;
  vesk::base::TComponentPtr<TIBSQLScript_Logging_Progress> logging(
      vesk::base::NewComponent<TIBSQLScript_Logging_Progress>(nullptr));
  // Set before the triggers are dropped, so that DoUpdates rebuilds them at its end even if the
  // drop throws halfway.
  FLogUpdateNeeded = true;
  logging->DropLogging(database, transaction, table);
}

// Called after the version loop, when no script is running, so GetCurrentDBVersion may run its
// own. Errors counted by the rebuild go to the event log as a warning and do not make the update
// fail; an exception does.
void TDM_DBUpdate::RebuildLogging() {
  if (GetCurrentDBVersion() < kFirstLoggingVersion) return;
  vesk::base::TComponentPtr<TIBSQLScript_Logging_Progress> logging(
      vesk::base::NewComponent<TIBSQLScript_Logging_Progress>(nullptr));
  logging->OnProgress = [this](vesk::base::TComponent *, int32_t p, int32_t m, const std::string &t,
                               TDateTime s, TDateTime d) { DoLogProcess(p, m, t, s, d); };
  logging->UpdateLogging(&IBD_Data, &IBT_Data, "ALL");
  if (logging->ErrorCount() > 0)
    vesk::platform::LogEvent(
        EventSource, vesk::platform::EventType::Warning,
        Format("Beim Neuaufbau der Protokoll-Trigger von %s sind %d Fehler aufgetreten: %s",
               {IBD_Data.DatabaseName, logging->ErrorCount(), logging->LastError()}));
}

// ---------------------------------------------------------------------------------------------
// The run

void TDM_DBUpdate::PrepareScriptRun() {
  // A script can change the engine's terminator, so each version starts from the same settings.
  IBSQL_Update->Terminator = ";";
  IBSQL_Update->SQLDialect = 3;
  // The scripts run with the rights of this process, not of the database server: INPUT reads
  // only what lies beside the update database.
  IBSQL_Update->ConfineInput = true;
  IBSQL_Update->InputFolder = UpdateDatabaseFolder();
}

// Gives the folder without a trailing slash: "srv/3050:/data/upd.fdb" becomes "/data", and
// "/upd.fdb" becomes "/". A name without a path of these forms gives an empty string.
std::string TDM_DBUpdate::UpdateDatabaseFolder() const {
  const std::string name = Trim(IBD_DBUpdate.DatabaseName);
  // "server:/folder/file", "server/port:/folder/file" or a local "/folder/file".
  std::string file;
  if (!name.empty() && name[0] == '/')
    file = name;
  else if (const size_t colon = name.find(":/"); colon != std::string::npos)
    file = name.substr(colon + 1);
  const size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

void TDM_DBUpdate::WriteProtocol(int version, const std::string &description) {
  ConnectDatabase(IBD_Data);
  // The table as created by MO_DBVERSION_CREATE has no such column, so the insert has to be chosen
  // by what the database really has.
  bool hiddenColumn = false;
  {
    auto q = TCustomVeskTransaction::OpenQuery(
        IBT_Data,
        Format("SELECT COUNT(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF WHERE "
               "UPPER(RF.RDB$RELATION_NAME) = UPPER('%s') AND RF.RDB$FIELD_NAME = 'HIDDEN_UPD_ERRORS'",
               {SQLLiteralText(DBVersionTableName)}));
    hiddenColumn = q->Fields(0).AsInteger() > 0;
  }
  const std::string table = SQLIdentifier(DBVersionTableName);
  const std::string generator = SQLIdentifier(DBVersionGeneratorName);
  IBDS_Data_Temp.Close();
  try {
    if (hiddenColumn) {
      IBDS_Data_Temp.SetSQL(
          Format("insert into %s (inckey, updated_version, update_errors, hidden_upd_errors, descr) "
                 "values (gen_id( %s, 1),:VERSION,:ERRORS,:HIDDEN_ERRORS,:DESCR)",
                 {table, generator}));
      IBDS_Data_Temp.ParamByName("HIDDEN_ERRORS").SetAsString(protocolText(fHiddenErrorProtocol));
    } else {
      IBDS_Data_Temp.SetSQL(
          Format("insert into %s (inckey, updated_version, update_errors, descr) values (gen_id( "
                 "%s, 1),:VERSION,:ERRORS,:DESCR)",
                 {table, generator}));
    }
    IBDS_Data_Temp.ParamByName("VERSION").SetAsInteger(version);
    IBDS_Data_Temp.ParamByName("ERRORS").SetAsString(protocolText(fErrorProtocol));
    IBDS_Data_Temp.ParamByName("DESCR").SetAsString(description);
    // This row raises the version that readMaxVersion returns. User and date come from the table's
    // insert trigger, and the commit follows in endFrame of ExecuteNextUpdate.
    IBDS_Data_Temp.ExecSQL();
    IBDS_Data_Temp.Close();
  } catch (...) {
    IBDS_Data_Temp.Close();
    throw;
  }
}

void TDM_DBUpdate::ExecuteNextUpdate() {
  if (!fFirst) DisconnectDatabase(IBD_Data); // each later version on a fresh connection
  fFirst = false;
  ConnectDatabase(IBD_DBUpdate);
  ConnectDatabase(IBD_Data);
  // The commit makes the script's remaining work and the protocol row permanent. On the failure
  // path a rollback comes first, so the failed work is not committed here.
  auto endFrame = [this] {
    if (IBT_Data.Active()) IBT_Data.CommitRetaining();
    fErrorProtocol.clear();
    fHiddenErrorProtocol.clear();
    IBDS_DBUpdate_Data.Close();
  };
  try {
    fExclusiveError = fScriptVersionError = fUDFVersionError = false;
    ++fCurUpdateCount;
    fErrorProtocol.clear();
    fHiddenErrorProtocol.clear();
    IBDS_DBUpdate_Data.Close();
    // Has to come before SetScriptText, because GetCurrentDBVersion loads its own scripts into the
    // same engine.
    IBDS_DBUpdate_Data.ParamByName("CURRENT_VERSION").SetAsInteger(GetCurrentDBVersion());
    IBDS_DBUpdate_Data.Open();
    // Relies on the caller: DoUpdates gets here just after IsUpdateAvailable has found a higher
    // version, so the select has a row.
    fCurrentVersionID = IBDS_DBUpdate_Data.FieldByName("VERSION_ID").AsInteger();
    const std::string description =
        vesk::platform::DecodeTextBytes(IBDS_DBUpdate_Data.FieldByName("VERSION_DESCR").AsString());
    IBSQL_Update->SetScriptText(
        vesk::platform::DecodeTextBytes(IBDS_DBUpdate_Data.FieldByName("VERSION_SCRIPT").AsString()));
    DoUpdateMessage(mtInfo, smtVersion, "Aktualisiere auf Version " + std::to_string(fCurrentVersionID));
    DoUpdateProgress(fAvUpdatesCount, fCurUpdateCount);
    PrepareScriptRun();
    IBSQL_Update->ExecScript();
    // A script that stopped before its end did not run: the version is not recorded.
    if (IBSQL_Update->Canceled()) fScriptExecutionCanceled = true;
    // These errors leave the version unrecorded, so it is still pending at the next run.
    if (fExclusiveError) throw std::runtime_error("Exklusiver Zugriff auf die Datenbank ist nicht möglich!");
    if (fScriptVersionError) throw std::runtime_error("Ungültige Scriptversion!");
    if (fUDFVersionError)
      throw std::runtime_error("Die UDF-Bibliotheken sind veraltet und müssen zunächst aktualisiert werden!");
    // A cancelled script is no exception: the method ends normally without a protocol row, and the
    // flag stops the loop in DoUpdates.
    if (!fScriptExecutionCanceled) {
      try {
        WriteProtocol(fCurrentVersionID, description);
      } catch (const std::exception &e) {
        DoUpdateMessage(mtReady, smtError, e.what());
        throw;
      }
    }
  } catch (const std::exception &e) {
    DoUpdateMessage(mtReady, smtError, e.what());
    // An error while cleaning up is swallowed, so that the rethrow below passes on the one that
    // made the version fail.
    try {
      if (IBT_Data.Active()) IBT_Data.RollbackRetaining();
      endFrame();
    } catch (const std::exception &) {
    }
    throw;
  }
  endFrame();
}

void TDM_DBUpdate::lockedNotice() {
  // A locked database that is already up to date gets no notice.
  if (!IsUpdateAvailable()) return;
  DoUpdateMessage(mtStart, smtInfo, "!!! H I N W E I S !!!");
  DoUpdateMessage(mtStart, smtInfo, "Updates sind in dieser Datenbank deaktiviert!");
  DoUpdateMessage(mtStart, smtInfo, "Eine ordnungsgemäße Funktion ist nicht gewährleistet!");
}

bool TDM_DBUpdate::DoUpdates() {
  bool result = false;
  fScriptExecutionCanceled = false;
  IBSQL_Update->BreakOnError = false;
  IBSQL_Update->ResetCancel(); // a cancel of the module's previous run stays there

  if (FirebirdDBSyntaxChecking) {
    ConnectDatabase(IBD_Data);
    // The error is kept until the connection is closed, so that both outcomes of the check leave
    // the data database disconnected.
    std::string error;
    try {
      CheckFirebirdDBSyntax(IBD_Data, true);
    } catch (const std::exception &e) {
      error = e.what();
    }
    DisconnectDatabase(IBD_Data);
    if (!error.empty()) {
      DoUpdateMessage(mtStart, smtError, error);
      return false;
    }
  }
  fFirst = true;
  // Version 0 means that no version has been recorded yet, and this first update is reserved for
  // SYSDBA.
  if (GetCurrentDBVersion() <= 0 && !IsSYSDBAConnection()) {
    DoUpdateMessage(mtStart, smtError, "Das Update kann nur durch den Benutzer SYSDBA durchgeführt werden!!");
    return false;
  }
  if (!CanUpdateDatabase()) {
    lockedNotice();
    // A locked database is not a failure: the caller gets true and, if updates are pending, the
    // notice.
    return true;
  }
  std::string lockError;
  // Announced before the attempt, so each path on which this run does not get the lock has to call
  // DoUpdateLockReleased.
  DoUpdateLockTaking();
  switch (LockUpdates(lockError)) {
  case TLockResult::Locked:
    DoUpdateLockReleased();
    lockedNotice();
    return true;
  case TLockResult::Failed:
    DoUpdateLockReleased();
    DoUpdateMessage(mtStart, smtError, lockError);
    return false;
  case TLockResult::Taken:
    break;
  }
  DisconnectEvents();

  // Runs in any case once the lock is taken; false when the unlock failed.
  auto endFrame = [this]() -> bool {
    bool ok = true;
    try {
      if (FLogUpdateNeeded) RebuildLogging();
    } catch (const std::exception &e) {
      DoUpdateMessage(mtReady, smtError, e.what());
      ok = false;
    }
    try {
      ConnectEvents();
    } catch (const std::exception &e) {
      DoUpdateMessage(mtReady, smtError, e.what());
    }
    std::string unlockError;
    if (UnlockUpdates(unlockError)) {
      DoUpdateLockReleased();
    } else {
      DoUpdateMessage(mtReady, smtError, unlockError);
      ok = false;
    }
    return ok;
  };

  try {
    result = true;
    fCurUpdateCount = 0;
    fAvUpdatesCount = CountAvailableUpdates();
    // Reset after the count, because CountAvailableUpdates can run setup scripts whose errors are
    // counted too.
    fErrorsCount = 0;
    try {
      if (fAvUpdatesCount < 1) {
        DoUpdateMessage(mtInfo, smtInfo, "Es sind keine Updates verfügbar!");
      } else if (fUpdatesInProgress) {
        DoUpdateMessage(mtInfo, smtError, "Es werden bereits Aktualisierungen durchgeführt!");
      } else {
        DoBeforeUpdate();
        fUpdatesInProgress = true;
        bool failed = false;
        try {
          // Each recorded version raises the current one, which is what ends the loop. With 1510
          // recorded and scripts 1512 and 1515 stored, it runs twice and then finds nothing
          // higher.
          while (!flagged() && !fScriptExecutionCanceled && IsUpdateAvailable()) {
            try {
              ExecuteNextUpdate();
            } catch (const std::exception &e) {
              DoUpdateMessage(mtReady, smtError, e.what());
              if (!flagged()) {
                // The version stays pending; another attempt would fail the same way.
                ++fErrorsCount;
                failed = true;
                break;
              }
            }
          }
          if (fErrorsCount > 0)
            DoUpdateMessage(mtReady, smtError,
                            "Bei der Aktualisierung der Datenbank sind Fehler aufgetreten!");
          else
            DoUpdateMessage(mtReady, smtInfo, "Die Datenbank wurde ohne Fehler aktualisiert!");
        } catch (...) {
          // Also reached when a slot throws, so the flag does not stay set and OnAfterUpdate still
          // follows OnBeforeUpdate.
          fUpdatesInProgress = false;
          DoAfterUpdate();
          throw;
        }
        fUpdatesInProgress = false;
        DoAfterUpdate();
        // Errors of single statements do not count here: the versions were recorded, so the result
        // can be true although the message above speaks of errors.
        if (failed || flagged() || fScriptExecutionCanceled) result = false;
      }
    } catch (const std::exception &e) {
      DoUpdateMessage(mtReady, smtError, e.what());
      result = false;
    }
  } catch (...) {
    // Exceptions not derived from std::exception come this way. The lock is given back before they
    // travel on.
    endFrame();
    throw;
  }
  if (!endFrame()) result = false;
  return result;
}

} // namespace vesk::firebird
