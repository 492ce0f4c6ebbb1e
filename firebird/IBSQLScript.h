#pragma once
// TIBSQLScript: runs scripts in the style of isql against one Firebird database: statements
// separated by a terminator, "SET" options, "SET TERM", comments, nested "INPUT" files and the
// product's directives (exclusive-access and version gates, LOG directives, RECOMPILE, DESCRIBE,
// ACTIVATE/DEACTIVATE TRIGGER).
//
// Ownership: a component (owner frees it; nested scripts are owned by the running one). Database,
// Transaction, DDLTransaction and Dataset are plain pointers to components the caller owns; the
// caller clears them (SetDatabase(nullptr), Transaction = nullptr) before freeing those components.
// The transactions that a script's CREATE DATABASE or CONNECT makes the engine's Transaction and
// DDLTransaction belong to the engine and live until it is freed.
// Threads: the run works on the calling thread and pumps that thread's dispatcher (before the run,
// before each statement, while splitting, sleeping and waiting for exclusive access). Cancel may be
// called from any thread; a cancelled instance stays cancelled.
// Errors: every failure of a run passes through HandleError (error code 48, or 61 for an INPUT
// file that cannot be read); with BreakOnException it raises EISQLException to the caller of
// ExecScript. A script whose first line is a lone "*/" and a "SLEEP" argument that is not a number
// raise out of the run without a report; so do exceptions of OnQueryProgress, OnEcho,
// OnLogAvailable, and of OnISQLEvent after "SET AUTODDL", "DROP DATABASE" and at the start of
// splitting. A failing "DROP DATABASE" leaves the run with the layer's error.
//
// Hooks (process-wide, set once at start-up, read under a lock): the SQL error window (no hook:
// every headless program, the step is skipped), the wait cursor of ExecScript, and the
// change-logging run of the LOG directives. SleepProc is the seam of every wait.

#include "base/qv_Classes.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBDatabaseInfo.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/IBSQL.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::firebird {

using vesk::fb::TIBDatabase;
using vesk::fb::TIBDataSet;
using vesk::fb::TIBParam;
using vesk::fb::TIBSQL;
using vesk::fb::TIBTransaction;
using vesk::fb::TVariant;

enum TISQLExceptionCode {
  eeInitialization,
  eeInvDialect,
  eeFOpen,
  eeParse,
  eeCreate,
  eeConnect,
  eeStatement,
  eeCommit,
  eeRollback,
  eeDDL,
  eeDML,
  eeQuery,
  eeFree,
  eeUnsupt,
  eeExclusive,
  eeScriptVersion,
  eeUDFVersion,
};

enum TSQLEvent {
  evntDrop,
  evntAlter,
  evntConnect,
  evntCreate,
  evntTransaction,
  evntUnk,
  evntDialect,
  evntRows,
  evntISQL
};

enum TSQLSubEvent {
  seTable,
  seTrigger,
  seProcedure,
  seDomain,
  seFilter,
  seFunction,
  seException,
  seDatabase,
  seUnk,
  seView,
  seRole,
  seGenerator,
  seDialect1,
  seDialect2,
  seDialect3,
  seAutoDDL,
  seParseScript,
};

enum TObjectType { otProcedures, otTriggers };

// The error codes of the report.
constexpr int kSQLErrorCode = 48;
constexpr int kInputErrorCode = 61;

class EISQLException : public std::runtime_error {
public:
  EISQLException(int AErrorCode, std::string AExceptionData, TISQLExceptionCode AExceptionCode,
                 const std::string &AMsg)
      : std::runtime_error(AMsg), FExceptionCode(AExceptionCode), FErrorCode(AErrorCode),
        FExceptionData(std::move(AExceptionData)) {}
  TISQLExceptionCode ExceptionCode() const { return FExceptionCode; }
  int ErrorCode() const { return FErrorCode; }
  const std::string &ExceptionData() const { return FExceptionData; }

private:
  TISQLExceptionCode FExceptionCode;
  int FErrorCode;
  std::string FExceptionData;
};

// Measurements of the last measured statement. Times are elapsed steady-clock durations.
struct TQueryStats {
  std::string Plan;
  std::string Query;
  std::chrono::milliseconds TimePrepare{0};
  std::chrono::milliseconds TimeExecute{0};
  int64_t Rows = 0;
  int64_t Buffers = 0;
  int64_t Reads = 0;
  int64_t Writes = 0;
  int64_t Fetches = 0; // never filled
  int64_t MaxMem = 0;
  int64_t StartMem = 0;
  int64_t EndMem = 0;
};

class TIBSQLScript;

using TDataOutput = std::function<void(const std::string &Info)>;
using TISQLEvent = std::function<void(TSQLEvent ISQLEvent, TSQLSubEvent ISQLSubEvent, const TVariant &Data,
                                      TIBDatabase *Database)>;
using TIsLogAvailableEvent = std::function<void(TIBSQLScript &Sender, bool &LogAvailable)>;
using TISQLTableEvent = std::function<void(TSQLEvent ISQLEvent, const std::string &TableName,
                                           TIBDatabase *Database, TIBTransaction *Transaction)>;
using TISQLExceptionEvent = std::function<void(TISQLExceptionCode ExceptionCode, int ErrorCode,
                                               const std::string &ExceptionData, const std::string &Msg)>;
using TISQLEchoEvent = std::function<void(const std::string &EchoMessage)>;
// The handler fills AParam (name and server type are set; unset stays null).
using TSQLQueryParamsEvent = std::function<void(const std::string &AQry, TIBParam &AParam)>;
using TNotifyEvent = std::function<void(TIBSQLScript &Sender)>;

// Process-wide hooks.
// The SQL error window: modal, shows what SQLErrorHeading and SQLErrorDetails build.
using TSQLErrorWindowProc =
    std::function<void(int ErrorCode, const std::string &ExceptionData, const std::string &Msg)>;
// The wait cursor of ExecScript: true while a run is busy, false afterwards (also on throw).
using TWaitCursorProc = std::function<void(bool Busy)>;
// The change-logging run of "LOG CREATE" / "LOG UPDATE" (Drop false) and "LOG DROP" (Drop true)
// on the database and its default transaction, with the directive's table list.
using TLoggingRunProc =
    std::function<void(TIBSQLScript &Sender, TIBDatabase *Database, TIBTransaction *Transaction,
                       const std::string &Tables, bool Drop)>;

// Lines or statements kept in one text with the end of each entry: no allocation per entry, so a
// script of many short lines takes little more than its own size.
class TScriptTextList {
public:
  size_t size() const { return FEnds.size(); }
  bool empty() const { return FEnds.empty(); }
  std::string_view operator[](size_t index) const {
    const size_t begin = index == 0 ? 0 : FEnds[index - 1];
    return std::string_view(FText).substr(begin, FEnds[index] - begin);
  }
  void reserve(size_t bytes, size_t entries) {
    FText.reserve(bytes);
    FEnds.reserve(entries);
  }
  size_t bytes() const { return FText.size(); }
  void push_back(std::string_view entry) {
    FText.append(entry);
    FEnds.push_back(FText.size());
  }
  // Requires: not empty.
  void appendToLast(std::string_view more) {
    FText.append(more);
    FEnds.back() = FText.size();
  }
  std::vector<std::string> ToVector() const;

private:
  std::string FText;
  std::vector<size_t> FEnds;
};

// The argument of an ECHO or DESCRIBE text: trimmed, without one pair of enclosing quotes.
std::string DeQuoteArgument(const std::string &text);

class TIBSQLScript : public vesk::base::TComponent {
public:
  static constexpr int64_t ScriptEngineVersion = 1;

  explicit TIBSQLScript(vesk::base::TComponent *AOwner);
  ~TIBSQLScript() override;
  std::string ClassName() const override { return "TIBSQLScript"; }

  // Properties.
  bool AutoDDL = true;
  bool AutoCommit = true;
  bool Statistics = false;
  std::string Terminator = ";";
  int SQLDialect = 0;
  bool BreakOnException = false;
  bool SilentExceptions = false;
  bool BreakOnError = false;
  TIBTransaction *Transaction = nullptr;
  TIBTransaction *DDLTransaction = nullptr;
  TIBDataSet *Dataset = nullptr;
  // INPUT reads only regular files (opened without blocking) and nests at most MaxInputDepth files
  // deep. With ConfineInput (the update runs), INPUT takes only a file in InputFolder or below it
  // (none when the folder is empty), a relative name counting from the folder, reached without
  // following a link; anything else is the INPUT error naming the file. Nested scripts inherit both.
  bool ConfineInput = false;
  std::string InputFolder;
  static constexpr int MaxInputDepth = 32;

  // Events.
  TDataOutput OnDataOutput;
  TISQLEvent OnISQLEvent;
  TNotifyEvent OnQueryProgress;
  TISQLExceptionEvent OnISQLException;
  TISQLExceptionEvent OnHiddenISQLException;
  TISQLEchoEvent OnEcho;
  TSQLQueryParamsEvent OnQryParam;
  // Event slots that the owner sets directly.
  TIsLogAvailableEvent OnLogAvailable;
  TISQLTableEvent OnBeforeTableEvent;
  TISQLTableEvent OnAfterTableEvent;

  TIBDatabase *Database() const { return FDatabase; }
  // Stores the database; with one, SQLDialect and both transactions come from it (its default
  // transaction); without, SQLDialect becomes 3.
  void SetDatabase(TIBDatabase *ADatabase);
  std::vector<std::string> Script() const { return FQuery->ToVector(); }
  void SetScript(const std::vector<std::string> &lines);
  // The lines of a text (CR LF, LF or CR).
  void SetScriptText(const std::string &text);

  int Statements() const { return FStatements; }
  const std::vector<std::string> &StatisticsList() const { return FStatistics; }
  const TQueryStats &QueryStats() const { return FQueryStats; }
  int CurrentStatementIndex() const { return fCurrentStatementIndex; }
  const std::string &CurrentStatement() const { return fCurrentStatement; }
  bool HandleErrors() const { return fHandleErrors; }
  bool Canceled() const { return FCanceled.load(); }
  bool ExclusiveAccessNeeded() const { return fExclusiveAccessNeeded; }
  int64_t CheckMinScriptVersion() const { return fCheckMinScriptVersion; }
  int64_t CheckMaxScriptVersion() const { return fCheckMaxScriptVersion; }
  const std::string &RequiredUDFVersion() const { return fCheckUDFVersion; }

  // The run with the wait cursor; ExecScriptPure without it.
  void ExecScript();
  void ExecScriptPure();
  // The plan check: each statement prepared, its plan to OnDataOutput.
  void PrepareScript();
  // Any thread; the run stops before its next statement.
  void Cancel() { FCanceled.store(true); }
  // For an owner that runs one instance again: the next run starts un-cancelled.
  void ResetCancel() { FCanceled.store(false); }

  // The error report.
  void HandleError(int AErrorCode, const std::string &AExceptionData, TISQLExceptionCode AExceptionCode,
                   const std::string &AMsg);

  // Splitting and classification.
  bool SplitScript(const std::vector<std::string> &lines, std::vector<std::string> &statements,
                   std::string terminator);
  // Position (from 1) of the first terminator outside quoted strings; 0 when there is none.
  static size_t FindTerminator(const std::string &text, const std::string &terminator);
  // The class (0 to 26) and its argument (null, Boolean, integer or text).
  int ClassifyStatement(const std::string &statement, TVariant &argument);
  static bool ParseSwitch(const std::string &statement, const std::string &keyword);
  static std::string DirectiveRest(const std::string &statement, const std::string &keyword);
  int64_t DirectiveNumber(const std::string &text) const;
  std::string DirectiveText(const std::string &text) const;
  // Raises std::runtime_error "Invalid Parameter for SQL DIALECT!\r\n<reason>".
  static int ParseDialect(const std::string &statement);

  // Database statements in scripts.
  static bool ParseCreateDatabase(const std::string &statement, std::string &databaseName,
                                  std::string &params);
  static void ParamsToDPB(const std::string &params, std::vector<std::string> &lines);
  static bool ParseConnect(const std::string &statement, std::string &databaseName,
                           std::vector<std::string> &lines);

  // Plain SQL helpers and the statistics lines.
  static bool NeedsParamCheck(const std::string &statement);
  static void ClassifyDDL(const std::string &statement, TSQLEvent &event, TSQLSubEvent &subEvent);
  static bool GetTableEvent(const std::string &statement, TSQLEvent &event, std::string &tableName);
  static std::vector<std::string> StatisticsLines(const TQueryStats &stats);

  // DDL extraction. The readers open their own query on the given database and transaction.
  static bool IsReservedWord(const std::string &word);
  static bool NeedsQuoting(const std::string &name);
  static std::string QuoteIdentifier(const std::string &name);
  static std::string TriggerTypeText(int triggerType);
  static std::string FieldTypeText(const std::string &AFieldname, int AFieldType, int AFieldSubType,
                                   int AFieldLength, int AFieldScale, int AFieldPrecision,
                                   int AFieldSegmentLength, int AFieldCharacterLength,
                                   const std::string &ACharacterSetname, const std::string &ARDBFieldName,
                                   const std::string &ADefaultSource);
  static std::string DDLProcedureScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                        const std::string &AProcName, bool EmptyScript);
  static std::string DDLTriggerScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                      const std::string &ATriggerName);
  static void DependedObjects(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                              const std::string &AProcName, TObjectType ObjectType,
                              std::vector<std::string> &Objects);
  static void ListDependedObjects(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                  const std::string &ADependOnName, std::vector<std::string> &List,
                                  TObjectType ObjectTypes);
  static std::string GetDependenciesScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                           const std::string &ADependOnName);
  static std::string DDLDependenciesScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                           const std::string &ADependOnName) {
    return GetDependenciesScript(ADatabase, ATransaction, ADependOnName);
  }
  static std::string GetProcScripts(TIBDatabase *ADatabase, TIBTransaction *ATransaction);
  static std::string GetTriggerScripts(TIBDatabase *ADatabase, TIBTransaction *ATransaction);
  // Builders over Database and DDLTransaction.
  std::string BuildRecompileScript(const std::string &argument);
  std::string BuildDescribeStatement(const std::string &argument);
  std::string BuildTriggerActivationScript(const std::string &triggerName, bool inactive);

  // Gates and waits.
  bool WaitForExclusiveAccess();
  bool CheckUDFVersion(const std::string &requiredVersion);
  std::string GetNamesCharset() const;
  static void WaitMilliseconds(int64_t ms);

  // The heading and the details of the SQL error window.
  static std::string SQLErrorHeading(int ErrorCode);
  static std::string SQLErrorDetails(const std::string &ExceptionData, const std::string &Msg);

  static void SetSQLErrorWindow(TSQLErrorWindowProc proc);
  static void SetWaitCursor(TWaitCursorProc proc);
  static void SetLoggingRun(TLoggingRunProc proc);
  // Every wait of the engine (1000 ms between exclusive-access checks, SLEEP); the default waits
  // on the steady clock while pumping the calling thread's dispatcher.
  static std::function<void(int64_t ms)> SleepProc;

private:
  struct TRun;
  void ExecuteStatements();
  void runStatement(TRun &run, const std::string &statement);
  void runNested(TScriptTextList lines, int inputDepth);
  // SplitScript over any list of lines (size(), operator[] giving a string_view) into any list of
  // statements (empty(), push_back, appendToLast).
  template <class TLines, class TOut>
  bool splitInto(const TLines &lines, TOut &statements, std::string terminator);
  void runInput(const std::string &fileName);
  void runPlainSQL(TRun &run, const std::string &statement);
  bool runDatabaseStatement(TRun &run, const std::string &statement);
  void createRunObjects(TRun &run, TIBTransaction *main, TIBTransaction *ddl, TIBTransaction *prepare);
  void replaceConnection(TRun &run);
  void finishRun(TRun &run);
  void resolveMeasured(TRun &run);
  void fillParams(TIBSQL &statement);
  void startMeasure(const std::string &statement, std::chrono::steady_clock::time_point &start);
  void prepareMeasure(std::chrono::steady_clock::time_point &start);
  void endMeasure(std::chrono::steady_clock::time_point &start);
  void fireEvent(TSQLEvent event, TSQLSubEvent subEvent, const TVariant &data);
  void splitGate(const std::string &line);

  bool fExclusiveAccessNeeded = false;
  int64_t fCheckMinScriptVersion = -1;
  int64_t fCheckMaxScriptVersion = -1;
  std::string fCheckUDFVersion = "~~";
  bool fHandleErrors = true;
  int fInputDepth = 0; // how many INPUT files this run is nested in
  std::vector<std::string> FStatistics;
  // Shared with a running split, so that a handler assigning the script meanwhile copies nothing.
  std::shared_ptr<const TScriptTextList> FQuery = std::make_shared<const TScriptTextList>();
  TIBDatabase *FDatabase = nullptr;
  int FStatements = 0;
  std::atomic<bool> FCanceled{false};
  TQueryStats FQueryStats;
  vesk::fb::TIBDatabaseInfo FDBInfo;
  int fCurrentStatementIndex = 0;
  std::string fCurrentStatement;
  // Transactions that CREATE DATABASE and CONNECT made the engine's Transaction and DDLTransaction.
  std::vector<std::unique_ptr<TIBTransaction>> FOwnTransactions;
};

} // namespace vesk::firebird
