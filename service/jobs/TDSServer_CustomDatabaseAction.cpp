// The frame of the database action: construction, connection, checks, events, the function-library
// check, the header repair, ending attachments and the database properties.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.DBInfoActions.h"
#include "service/jobs/VESK_Maintenance.Service.DM_DBUpdate.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include "firebird/FirebirdSQL.Consts.h"
#include "firebird/FirebirdSQL.Tools.h"
#include "firebird/qv_DatabaseHelper.h"
#include "firebird/qv_TransactionHelper.h"
#include "platform/Dispatcher.h"
#include "platform/EventLog.h"
#include "platform/TextEncoding.h"
#include "platform/Win32Error.h"
#include "platform/fb/IBDatabaseInfo.h"
#include "platform/fb/IBError.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace vesk::service {

using firebird::TCustomVeskTransaction;
using TVT = firebird::TCustomVeskTransaction;

namespace {

// How often a disconnect that keeps failing is repeated before it is given up.
constexpr int kMaxDisconnectTries = 10;

// How often the online probe tries to add its user (250 ms apart) before it answers unprobed.
constexpr int kInternalUserAttempts = 20;

// The error_code overload keeps this from throwing, so an unreadable or missing path simply
// answers false. An empty path, a directory and a device answer false as well, which lets callers
// use it as their single "is there a database file" test.
bool isRegularFile(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// Holds the thresholds, one column per setting; readThreshold takes the first row, and
// writeThreshold updates without a WHERE clause.
constexpr const char *kWarnings = "VESK$SYSTEM$WARNINGS";
// Holds one row per key in PROPERTY, with the value in V_MEMO for text or V_TIMESTAMP for dates.
// The keys are compared through UPPER because their stored letter case varies.
constexpr const char *kDBInfo = "VESK$DBINFO";

} // namespace

namespace {

// The client of a job that goes away must not leave the job half done: the first broken push is
// logged, the later ones are dropped, and the job runs on to its end (clean-up, unlock, mail). The
// session learns of the broken connection when it sends the result.
class TJobCallback : public IDS_Callback {
public:
  // The inner callback must not be null, because push calls through it unchecked; keepJobGoing
  // sees to that before it builds the wrapper.
  explicit TJobCallback(IDS_CallbackPtr inner) : inner_(std::move(inner)) {}

  void CB_EnumAliases(const std::string &Alias) override {
    push([&] { inner_->CB_EnumAliases(Alias); });
  }
  void CB_ParseFolder(const std::string &Name, int32_t Time, int64_t Size, int32_t Attr) override {
    push([&] { inner_->CB_ParseFolder(Name, Time, Size, Attr); });
  }
  void CB_GBAK_Progress(const std::string &Line) override {
    push([&] { inner_->CB_GBAK_Progress(Line); });
  }
  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override {
    push([&] { inner_->CB_ZipProgress(Max, Position, Msg); });
  }
  void CB_ProcessMessages() override {
    push([&] { inner_->CB_ProcessMessages(); });
  }
  void CB_EnumBackupFiles(const std::string &Alias, const std::string &SubStruct,
                          const std::string &BackupFileName, const std::string &BackupName,
                          TDateTime FileDate) override {
    push([&] { inner_->CB_EnumBackupFiles(Alias, SubStruct, BackupFileName, BackupName, FileDate); });
  }
  void CB_EnumBackupFilesExt(const std::string &Alias, const std::string &SubStruct,
                             const std::string &BackupFileName, const std::string &BackupName,
                             TDateTime FileDate, bool VYRIncluded) override {
    push([&] {
      inner_->CB_EnumBackupFilesExt(Alias, SubStruct, BackupFileName, BackupName, FileDate, VYRIncluded);
    });
  }
  void CB_EnumLogFiles(const std::string &Alias, const std::string &LogFileName, TDateTime FileDate,
                       int64_t FileSize) override {
    push([&] { inner_->CB_EnumLogFiles(Alias, LogFileName, FileDate, FileSize); });
  }
  // Once the client has gone the stream is not touched, and the job sees an ordinary return.
  void CB_DBInfo(platform::TStream &DBInfo) override {
    push([&] { inner_->CB_DBInfo(DBInfo); });
  }
  void CB_DBExtendedUserInfo(platform::TStream &DBExtendedUserInfo) override {
    push([&] { inner_->CB_DBExtendedUserInfo(DBExtendedUserInfo); });
  }
  // A normal return does not prove that data arrived: after a broken connection the call is
  // skipped and AFileStream stays as the caller passed it.
  void CB_ReceiveFile(const std::string &AFileName, platform::TStream &AFileStream,
                      const TBufferedStream_Progress &AProgressProc) override {
    push([&] { inner_->CB_ReceiveFile(AFileName, AFileStream, AProgressProc); });
  }
  // AFileStream is a reference to a pointer that the inner callback may change. When the call is
  // skipped, the pointer keeps the value the caller gave it.
  void CB_SendFile(const std::string &AFileID, platform::TStream *&AFileStream, bool ADeleteOrigin,
                   const TBufferedStream_Progress &AProgressProc) override {
    push([&] { inner_->CB_SendFile(AFileID, AFileStream, ADeleteOrigin, AProgressProc); });
  }

private:
  // Each forwarded call runs through here, so the broken-connection rule exists once. Only
  // ETcpError is absorbed; any other exception from the inner callback still reaches the job and
  // can end it.
  template <class F> void push(F &&call) {
    if (gone_) return;
    try {
      call();
    } catch (const platform::ETcpError &e) {
      // Set before logging, so later pushes are skipped even if writing the event fails. Nothing
      // sets it back: a client that is gone stays gone for this callback.
      gone_ = true;
      platform::LogEvent(kEventSource, platform::EventType::Error,
                         std::string("The client of a job went away (") + e.what() +
                             "); the job runs on to its end without it.");
    }
  }
  static constexpr const char *kEventSource = "VESK_MaintenanceService";
  IDS_CallbackPtr inner_;
  bool gone_ = false;
};

// A null callback stays null, so code that tests for one still works. A callback that is already
// wrapped is returned as it is; a second layer would keep a gone_ flag of its own.
IDS_CallbackPtr keepJobGoing(IDS_CallbackPtr CB) {
  if (!CB || std::dynamic_pointer_cast<TJobCallback>(CB)) return CB;
  return std::make_shared<TJobCallback>(std::move(CB));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TDSServer_CustomDatabaseAction::TDSServer_CustomDatabaseAction(IDS_CallbackPtr CB)
    : TDSServer_CustomAction(keepJobGoing(std::move(CB))) {
  createComponents();
}

// Takes its base state from the other action but builds a database and a transaction of its own,
// so connecting or disconnecting here leaves the other action's attachment alone. The callback is
// not wrapped again here.
TDSServer_CustomDatabaseAction::TDSServer_CustomDatabaseAction(TDSServer_CustomAction *AAction)
    : TDSServer_CustomAction(AAction) {
  createComponents();
}

// Shared by both constructors. Nothing is connected yet; the connection parameters are filled in
// by ConnectDatabase.
void TDSServer_CustomDatabaseAction::createComponents() {
  FDatabase = std::make_unique<fb::TIBDatabase>();
  FTransaction = std::make_unique<fb::TIBTransaction>();
  // Firebird's "concurrency" gives the transaction a stable snapshot, and "nowait" makes a lock
  // conflict fail at once instead of holding the job up behind another user's transaction.
  FTransaction->Params.Add("concurrency");
  FTransaction->Params.Add("nowait");
  // The link is needed in both directions: the database has to know its default transaction, and
  // the transaction the database it starts on.
  FDatabase->SetDefaultTransaction(FTransaction.get());
  FTransaction->SetDefaultDatabase(FDatabase.get());
  // The action runs inside a service, where nobody could answer a login dialog; the credentials
  // come from Params.
  FDatabase->LoginPrompt = false;
  // Comes last, when the database and the transaction already exist.
  createUpdateModule();
}

TDSServer_CustomDatabaseAction::~TDSServer_CustomDatabaseAction() {
  try {
    // Runs while the services, the transaction and the database all still exist, since it commits
    // on one and detaches the others. An exception leaving a destructor would end the process,
    // hence the catch-all.
    DisconnectDatabase();
  } catch (...) {
    // A broken client connection must not stop the clean-up of the components.
  }
  // The explicit resets fix the order of destruction here, independent of the order in which the
  // header declares the members. The transaction goes before the database it is attached to.
  FUpd.reset();
  FConfigService.reset();
  FValidationService.reset();
  FTransaction.reset();
  FDatabase.reset();
}

void TDSServer_CustomDatabaseAction::DoReceiveFile(void *Sender, const std::string &AFileName,
                                                   platform::TStream &AFileStream) {
  TDSServer_CustomAction::DoReceiveFile(Sender, AFileName, AFileStream);
}

// Called between the steps of the connect and disconnect loops, so that messages waiting for this
// thread are handled while the server is slow.
void TDSServer_CustomDatabaseAction::pumpMessages() {
  platform::TDispatcher::Current()->ProcessMessages();
}

// Database errors get a prefix of their own, so the job log shows whether the server or the
// service itself failed. The parameter must stay a reference, or the cast could not see the real
// type.
void TDSServer_CustomDatabaseAction::reportError(const std::exception &e) {
  if (dynamic_cast<const fb::EIBError *>(&e))
    DoMessage(std::string("IBError: ") + e.what());
  else
    DoMessage(std::string("Fehler: ") + e.what());
}

// Same split as in reportError, but a database error is marked as coming from the configuration
// service. Used by the setters for forced writes and the sweep interval.
void TDSServer_CustomDatabaseAction::reportConfigServiceError(const std::exception &e) {
  if (dynamic_cast<const fb::EIBError *>(&e))
    DoMessage(std::string("Fehler: ConfigService -->") + e.what());
  else
    DoMessage(std::string("Fehler: ") + e.what());
}

// ---------------------------------------------------------------------------------------------
// Connection

void TDSServer_CustomDatabaseAction::ConnectDatabase() {
  // Without a file this returns silently, with no message and with FPrepared unchanged, so a
  // normal return does not mean that a connection exists.
  if (!isRegularFile(FDatabaseFile)) return;
  ReportFailures(
      [&] {
        // The name and the parameters may only change while the component is closed, so an open
        // connection is ended first.
        DisconnectDatabase();
        TDSServer_Information &info = DSServerInfo();
        FDatabase->DatabaseName = "####";
        // The "server:path" form makes the client library go through the server instead of opening
        // the file directly.
        FDatabase->DatabaseName = info.FullServerName() + ":" + FDatabaseFile;
        // ConnectDatabase may run many times on one action; without clearing, the parameter lines
        // would pile up with each reconnect.
        FDatabase->Params.Clear();
        for (const std::string &line : info.GetDBParams(true))
          FDatabase->Params.Add(line);
        // At most three attempts. Failures one and two with "I/O error" in the text lead to FixUp
        // and another try; the third such failure, or any other error at once, is thrown on to the
        // handler below.
        for (int attempt = 1;; ++attempt) {
          try {
            FDatabase->SetConnected(true);
            pumpMessages();
            break;
          } catch (const fb::EIBInterBaseError &e) {
            if (std::string(e.what()).find("I/O error") == std::string::npos || attempt >= 3) throw;
            // The result is not looked at: the next attempt is made whether or not the header
            // needed a repair.
            FixUp(false);
          }
        }
        // Reached only after a successful connect, since every failure leaves the loop by an
        // exception.
        FPrepared = true;
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        DoMessage(e.what());
      });
}

void TDSServer_CustomDatabaseAction::DisconnectDatabase() {
  // Makes a repeated call harmless, so ConnectDatabase, SetOnline and the destructor call this
  // without checking first.
  if (!FDatabase->Connected()) return;
  ReportFailures(
      [&] {
        // Pending work is committed, not discarded. A failure path that wants its changes undone
        // must roll back before it disconnects, as DBFireEvent does.
        CommitRetaining();
        // The two services are separate attachments to the server and may never have been created,
        // hence the null test in the loop.
        for (fb::TIBCustomService *service :
             {static_cast<fb::TIBCustomService *>(FConfigService.get()),
              static_cast<fb::TIBCustomService *>(FValidationService.get())}) {
          if (!service) continue;
          // The limit of ten tries keeps a service that will not detach from blocking the job for
          // ever.
          for (int i = 0; service->Active() && i < kMaxDisconnectTries; ++i) {
            service->Detach();
            pumpMessages();
          }
        }
        // Ends after ten failed tries without an exception, so the database can still be connected
        // afterwards. Callers that depend on the detachment have to ask Connected().
        for (int i = 0; FDatabase->Connected() && i < kMaxDisconnectTries; ++i) {
          try {
            FDatabase->SetConnected(false);
          } catch (const fb::EIBError &) {
            // Tried again below; the server may still be finishing a request of this attachment.
          }
          pumpMessages();
        }
      },
      [&](const std::exception &e) {
        DoMessage("Disconnect");
        DoMessage(e.what());
      });
}

// Makes the changes permanent but keeps the transaction open, so the following statements need no
// new start. Does nothing without an active transaction, which lets clean-up code call it freely.
void TDSServer_CustomDatabaseAction::CommitRetaining() {
  if (FTransaction->Active()) FTransaction->CommitRetaining();
}

// Counterpart of CommitRetaining: undoes the changes since the last commit and leaves the
// transaction usable, for instance after a failed statement.
void TDSServer_CustomDatabaseAction::RollbackRetaining() {
  if (FTransaction->Active()) FTransaction->RollbackRetaining();
}

// ---------------------------------------------------------------------------------------------
// Checks and warnings

bool TDSServer_CustomDatabaseAction::CheckConnectedUsers() {
  // True means that nobody is in the way. A missing database file counts as such, because nobody
  // can be connected to it.
  if (!isRegularFile(FDatabaseFile)) return true;
  const int32_t count = ConnectedUsersCount();
  if (count <= 0) return true;
  // snprintf cuts the text at 1023 characters, so a very long path costs the end of the message
  // but cannot overrun the buffer.
  char line[1024];
  std::snprintf(line, sizeof line, "Es %s noch %d %s zur Datenbank \"%s\" aktiv!",
                count == 1 ? "ist" : "sind", count, count == 1 ? "Verbindung" : "Verbindungen",
                FDatabaseFile.c_str());
  DoMessage(line);
  // Reads the database information again, so the names can differ from the count above if somebody
  // has connected or left in between.
  DoMessage("angemeldete User: " + ConnectedUsers());
  return false;
}

// True means no transaction is in limbo, that is, left undecided by a two-phase commit. It only
// warns; nothing is committed or rolled back here.
bool TDSServer_CustomDatabaseAction::CheckLimboTransactions() {
  const int32_t count = TransactionsInLimboState();
  if (count <= 0) return true;
  DoMessage("WARNUNG: " + std::to_string(count) + " Transaction" + (count == 1 ? "" : "s") + " in Limbo!");
  return false;
}

// Returns true when there is nothing to move out. With Force the line is written for a size of 0
// too, otherwise only for a positive one.
bool TDSServer_CustomDatabaseAction::ReportDocumentsSize(bool Force) {
  const int64_t size = DocumentsSize();
  if (size > 0 || Force) DoMessage("Auslagerungsfähige Dokumente in MB: " + std::to_string(size));
  return size <= 0;
}

// A directory that already exists is a success. On failure the job log gets the reason and the
// note that the backup is cancelled; stopping is up to the caller, who sees false.
bool TDSServer_CustomDatabaseAction::CreateBackupDirectory(const std::string &ADirectory) {
  std::error_code ec;
  if (fs::is_directory(ADirectory, ec)) {
    DoMessage("Sicherungsverzeichnis \"" + ADirectory + "\" ist bereits vorhanden!");
    return true;
  }
  // The test above may have left "not found" in ec, which must not be taken for an error of the
  // creation.
  ec.clear();
  fs::create_directories(ADirectory, ec);
  // The return value of create_directories is no help here, since it is also false when the
  // directory already exists, for example because another process has just made it. So the outcome
  // on disk decides.
  if (!ec && fs::is_directory(ADirectory)) {
    DoMessage("Sicherungsverzeichnis \"" + ADirectory + "\" wurde erstellt!");
    return true;
  }
  std::string detail;
  if (ec) {
    // The errno value is translated first, so that the number in the message and the text from
    // GetErrorstring belong to the same numbering.
    const uint32_t code = platform::Win32ErrorFromErrno(ec.value());
    detail = "(Fehlercode " + std::to_string(code) + " - " + GetErrorstring(code) + ")";
  }
  DoMessage("Sicherungsverzeichnis \"" + ADirectory + "\" konnte nicht erstellt werden " + detail + "!");
  DoErrorBanner();
  DoMessage("Sicherungsaktion abgebrochen!");
  return false;
}

// ---------------------------------------------------------------------------------------------
// Other operations of the frame

bool TDSServer_CustomDatabaseAction::CloseConnections(const std::string &aIPAddress, int64_t aProcessId) {
  // The deletion needs an attachment of its own, which both statements exclude through
  // CURRENT_CONNECTION; otherwise the action would cut itself off.
  ConnectDatabase();
  const bool result = ReportFailures(
      false,
      [&] {
        // The star ends the attachments of all clients and ignores aProcessId. Any other value
        // must match both the address and the process. Deleting from MON$ATTACHMENTS is Firebird's
        // way to end an attachment, and the system flag spares the server's internal ones.
        if (aIPAddress == "*") {
          TVT::ExecSQL(*FTransaction,
                       "DELETE FROM MON$ATTACHMENTS A WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                       "AND A.MON$SYSTEM_FLAG = 0");
        } else {
          // Firebird 3 reports the remote address with the client's port ("127.0.0.1/41142").
          TVT::UseNewQuery(*FTransaction, [&](fb::TIBQuery &q) {
            q.SetSQL("DELETE FROM MON$ATTACHMENTS A WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                     "AND A.MON$SYSTEM_FLAG = 0 "
                     "AND (A.MON$REMOTE_ADDRESS = :ADDR OR A.MON$REMOTE_ADDRESS STARTING WITH :ADDR_PORT) "
                     "AND A.MON$REMOTE_PID = :PID");
            q.ParamByName("ADDR").SetAsString(aIPAddress);
            // The slash is part of the comparison, so that an address does not also match a longer
            // one that merely begins with the same digits.
            q.ParamByName("ADDR_PORT").SetAsString(aIPAddress + "/");
            q.ParamByName("PID").SetAsInt64(aProcessId);
            q.ExecSQL();
          });
        }
        return true;
      },
      [](const std::exception &) {});
  // Runs after success and failure alike, and commits the deletion on the way. The caller learns
  // of an error only through the false result; no message is written.
  DisconnectDatabase();
  return result;
}

bool TDSServer_CustomDatabaseAction::DBFireEvent(const std::string &EventName) {
  // False covers a missing file, a database without the event procedure and, further down, a
  // failed call; only the last one is written to the log.
  if (!isRegularFile(FDatabaseFile) || !TVT::DBHasProcedure(*FTransaction, "VESK$EVENT")) return false;
  TDatabaseConnectScope connected(*this, TDatabaseConnectScope::kWhenDisconnected);
  // Work done earlier is committed first, so that the rollback in the error handler undoes nothing
  // but the event itself.
  CommitRetaining();
  DoMessage("Bitte warten! Aktion \"" + EventName + "\" wird ausgeführt!");
  const bool result = ReportFailures(
      false,
      [&] {
        // The procedure receives its context as one text of "name=value" lines, each ended by CR
        // LF: server and file first, then the connection parameters.
        std::string data = "Server=" + DSServerInfo().FullServerName() + "\r\n";
        data += "DatabaseFile=" + FDatabaseFile + "\r\n";
        for (const std::string &line : FDatabase->Params.Lines()) {
          // The part before the "=" is trimmed and put in upper case: "password = x" gives
          // "PASSWORD". A line without "=" is taken as a name in full, because substr then runs to
          // the end.
          const std::string name = platform::AsciiUpper(platform::Trim(line.substr(0, line.find('='))));
          // Passwords are left out, since the event data is handed to code in the database.
          if (name == "PASSWORD" || name == "ISC_DPB_PASSWORD") continue;
          data += line + "\r\n";
        }
        TVT::UseStoredProc(*FTransaction, "VESK$EVENT", [&](fb::TIBStoredProc &sp) {
          sp.ParamByName("EVENT_NAME").SetAsString(EventName);
          sp.ParamByName("EVENT_DATA").SetAsString(data);
          sp.ExecProc();
        });
        DoMessage("Aktion \"" + EventName + "\" wurde ausgeführt!");
        return true;
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        if (dynamic_cast<const fb::EIBError *>(&e))
          DoMessage(platform::Trim(e.what()).empty() ? std::string("Fehler!")
                                                     : std::string("IBError: ") + e.what());
        else
          DoMessage(std::string("Fehler: ") + e.what());
        RollbackRetaining();
      });
  // Also reached after a failure, where the rollback has left nothing of the event to commit.
  CommitRetaining();
  return result;
}

// Failures are logged and not passed on. DoDll_CheckLoad goes on regardless, and its own statement
// then shows whether the function can be used.
void TDSServer_CustomDatabaseAction::DeclareCheckLoadUDF() {
  ReportFailures(
      [&] {
        // Declaring a name a second time is an error in Firebird, so the declaration is made only
        // where it is missing.
        if (!TVT::DBHasFunction(*FTransaction, CheckLoadFunctionName)) {
          TVT::ExecSQL(*FTransaction,
                       "DECLARE EXTERNAL FUNCTION VESK$UDF$CHECK_LOAD RETURNS INTEGER BY VALUE "
                       "ENTRY_POINT 'DLL_CHECKLOAD' MODULE_NAME 'Vesk_DLLHolder'");
          // The declaration must be committed before a statement can call it.
          CommitRetaining();
        }
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        DoMessage(e.what());
      });
}

// Tests whether the server can load the library by calling a function from it once. Without a
// database file there is nothing to test, and the answer is true.
bool TDSServer_CustomDatabaseAction::DoDll_CheckLoad() {
  if (!isRegularFile(FDatabaseFile)) return true;
  DeclareCheckLoadUDF();
  return ReportFailures(
      false,
      [&] {
        // The row handler is empty because the returned number does not matter; that the call runs
        // without an error is the result.
        TVT::UseQuery(*FTransaction, "select VESK$UDF$CHECK_LOAD() from RDB$DATABASE", [](fb::TIBQuery &) {});
        return true;
      },
      [&](const std::exception &e) {
        DoErrorBanner();
        DoMessage(e.what());
        RollbackRetaining();
      });
}

// Works on the file by its path, not through the connection. False has two meanings: no repair was
// needed, or the repair did not succeed; FixupRequired tells them apart.
bool TDSServer_CustomDatabaseAction::FixUp(bool aSetReadOnly) {
  if (!firebird::TFirebirdSQL_Tools::FixupRequired(FDatabaseFile)) return false;
  return firebird::TFirebirdSQL_Tools::FixupDatabase(FDatabaseFile, aSetReadOnly);
}

bool TDSServer_CustomDatabaseAction::FixupRequired() {
  return firebird::TFirebirdSQL_Tools::FixupRequired(FDatabaseFile);
}

// ---------------------------------------------------------------------------------------------
// Properties: the database and the connect frame

void TDSServer_CustomDatabaseAction::SetActionDatabaseFile(const std::string &Value) {
  // Kept as given: Linux file names are case-sensitive.
  FDatabaseFile = Value;
  // Assigning the path connects at once. A failed connect is reported inside ConnectDatabase, so
  // the setter itself returns normally.
  ConnectDatabase();
}

bool TDSServer_CustomDatabaseAction::hasColumn(const std::string &table, const std::string &column) {
  return TVT::DBTableHasField(*FTransaction, table, column);
}

// Three outcomes: -1 when the column does not exist, defaultValue when there is no row or the
// field is NULL, otherwise the stored number. For BackupWeekDays these are -1, 1 or, say, 5.
int32_t TDSServer_CustomDatabaseAction::readThreshold(const std::string &column, int32_t defaultValue,
                                                      bool withConnect) {
  // Held by pointer because the scope is optional; when it is created it must last until the query
  // below is finished.
  std::unique_ptr<TDatabaseConnectScope> frame;
  if (withConnect)
    frame = std::make_unique<TDatabaseConnectScope>(*this, TDatabaseConnectScope::kWhenDisconnected);
  // Databases without this setting are normal, and a SELECT naming an unknown column would fail.
  // The name goes into the SQL text directly, so callers must pass a fixed column name, never
  // input.
  if (!hasColumn(kWarnings, column)) return -1;
  int32_t result = defaultValue;
  TVT::UseQuery(*FTransaction, "SELECT FIRST 1 KJR." + column + " FROM VESK$SYSTEM$WARNINGS KJR",
                [&](fb::TIBQuery &q) {
                  if (!q.Eof() && !q.Fields(0).IsNull()) result = q.Fields(0).AsInteger();
                });
  return result;
}

// On a database without the column this does nothing and says nothing. The UPDATE creates no row
// either, so on an empty table the value is not kept and readThreshold goes on giving its default.
void TDSServer_CustomDatabaseAction::writeThreshold(const std::string &column, int32_t Value,
                                                    bool withConnect) {
  std::unique_ptr<TDatabaseConnectScope> frame;
  if (withConnect) frame = std::make_unique<TDatabaseConnectScope>(*this);
  if (!hasColumn(kWarnings, column)) return;
  TVT::ExecSQL(*FTransaction,
               "UPDATE VESK$SYSTEM$WARNINGS KJR SET KJR." + column + " = " + std::to_string(Value));
  CommitRetaining();
}

// Passes false for withConnect, so the caller must already hold a connection; the two KYV getters
// ask for one themselves.
int32_t TDSServer_CustomDatabaseAction::BackupWeekDays() {
  return readThreshold("MIN_SICHER_WEEKDAYS", 1, false);
}
void TDSServer_CustomDatabaseAction::SetBackupWeekDays(int32_t Value) {
  writeThreshold("MIN_SICHER_WEEKDAYS", Value, true);
}
int32_t TDSServer_CustomDatabaseAction::ReorgWeekDays() {
  return readThreshold("MIN_REGORG_WEEKDAYS", 8, false);
}
// Unlike the other threshold setters this one opens no connect frame and relies on the caller's
// connection.
void TDSServer_CustomDatabaseAction::SetReorgWeekDays(int32_t Value) {
  writeThreshold("MIN_REGORG_WEEKDAYS", Value, false);
}
int32_t TDSServer_CustomDatabaseAction::KYVLimitDownloadKiB() {
  return readThreshold("KYV_LIMIT_DOWNLOAD_KIB", 1, true);
}
void TDSServer_CustomDatabaseAction::SetKYVLimitDownloadKiB(int32_t Value) {
  writeThreshold("KYV_LIMIT_DOWNLOAD_KIB", Value, true);
}
int32_t TDSServer_CustomDatabaseAction::KYVLimitUploadKiB() {
  return readThreshold("KYV_LIMIT_UPLOAD_KIB", 1, true);
}
void TDSServer_CustomDatabaseAction::SetKYVLimitUploadKiB(int32_t Value) {
  writeThreshold("KYV_LIMIT_UPLOAD_KIB", Value, true);
}

// Firebird reports 0 for normal operation and other values while the file is locked for a backup
// or the delta is being merged back, so the merge phase counts as backup mode too.
bool TDSServer_CustomDatabaseAction::BackupMode() {
  TDatabaseConnectScope connected(*this, TDatabaseConnectScope::kWhenDisconnected);
  return TVT::QuerySingleValue(*FTransaction, "SELECT MON.MON$BACKUP_STATE FROM MON$DATABASE MON")
             .AsInteger() != 0;
}

void TDSServer_CustomDatabaseAction::SetBackupMode(bool Value) {
  // Beginning a backup that is already running, or ending one that is not, is an error on the
  // server; an unchanged state is therefore left alone.
  if (Value == BackupMode()) return;
  TDatabaseConnectScope frame(*this);
  if (Value)
    firebird::Tqv_DatabaseHelper::BeginBackup(*FDatabase);
  else
    firebird::Tqv_DatabaseHelper::EndBackup(*FDatabase);
}

// The empty string stands for a missing column, no row, NULL and a value of blanks alone; TRIM and
// NULLIF fold the last case into NULL.
std::string TDSServer_CustomDatabaseAction::VYRConnectionString() {
  TDatabaseConnectScope connected(*this, TDatabaseConnectScope::kWhenDisconnected);
  if (!hasColumn("MAND", "CONNECTIONSTRING_TUVI")) return {};
  std::string result;
  TVT::UseQuery(*FTransaction, "SELECT NULLIF(TRIM(M.CONNECTIONSTRING_TUVI),'') FROM MAND M",
                [&](fb::TIBQuery &q) {
                  if (!q.Eof() && !q.Fields(0).IsNull()) result = q.Fields(0).AsString();
                });
  return result;
}

// Empty when the table, the row or the value is missing, so callers cannot tell these cases apart.
std::string TDSServer_CustomDatabaseAction::TestEmailAddress() {
  TDatabaseConnectScope connected(*this, TDatabaseConnectScope::kWhenDisconnected);
  if (!TVT::DBHasTable(*FTransaction, kDBInfo)) return {};
  std::string result;
  TVT::UseQuery(*FTransaction,
                "SELECT VESK$DBINFO.V_MEMO FROM VESK$DBINFO WHERE UPPER(VESK$DBINFO.PROPERTY) = "
                "UPPER('test_mail_address')",
                [&](fb::TIBQuery &q) {
                  if (!q.Eof() && !q.Fields(0).IsNull()) result = q.Fields(0).AsString();
                });
  return result;
}

void TDSServer_CustomDatabaseAction::SetTestEmailAddress(const std::string &Value) {
  TDatabaseConnectScope frame(*this);
  if (!TVT::DBHasTable(*FTransaction, kDBInfo)) return;
  // A blank address is stored as NULL, which TestEmailAddress reads back as an empty string.
  const bool blank = platform::Trim(Value).empty();
  // The stored key may be written in any letter case; a second row must not appear beside it.
  int64_t updated = 0;
  TVT::UseNewQuery(*FTransaction, [&](fb::TIBQuery &q) {
    q.SetSQL("UPDATE VESK$DBINFO SET V_MEMO = :V_MEMO WHERE UPPER(PROPERTY) = UPPER('test_mail_address')");
    if (blank)
      q.ParamByName("V_MEMO").Clear();
    else
      q.ParamByName("V_MEMO").SetAsString(Value);
    q.ExecSQL();
    updated = q.RowsAffected();
  });
  // No row carried the key in any letter case, so it is added. A row stored as "Test_Mail_Address"
  // would have given updated = 1 and no insert.
  if (updated == 0) {
    TVT::UseNewQuery(*FTransaction, [&](fb::TIBQuery &q) {
      q.SetSQL("INSERT INTO VESK$DBINFO (PROPERTY, V_MEMO) VALUES ('test_mail_address', :V_MEMO)");
      if (blank)
        q.ParamByName("V_MEMO").Clear();
      else
        q.ParamByName("V_MEMO").SetAsString(Value);
      q.ExecSQL();
    });
  }
  // One commit for either path, so the update or the insert becomes visible to other connections
  // here.
  CommitRetaining();
}

// State 1 in RDB$TRANSACTIONS marks a transaction in limbo. Needs an open connection, since it
// sets up no connect frame itself.
int32_t TDSServer_CustomDatabaseAction::TransactionsInLimboState() {
  int32_t result = 0;
  TVT::UseQuery(
      *FTransaction,
      "select COUNT(TR.RDB$TRANSACTION_ID) from RDB$TRANSACTIONS TR where TR.RDB$TRANSACTION_STATE=1",
      [&](fb::TIBQuery &q) {
        if (!q.Eof() && !q.Fields(0).IsNull()) result = q.Fields(0).AsInteger();
      });
  return result;
}

// The kind of database is told by its objects, not by a stored mark. All of them must exist; the
// chain stops at the first one missing.
bool TDSServer_CustomDatabaseAction::IsVeskDB() {
  return TVT::DBHasGenerator(*FTransaction, "GEN$VESK_MANDANTNR") &&
         TVT::DBHasTable(*FTransaction, kDBInfo) && TVT::DBHasTable(*FTransaction, "VESK$EVENT_EXECUTES");
}

// Same method as IsVeskDB, with the objects of the other schema.
bool TDSServer_CustomDatabaseAction::IsVYRDB() {
  return TVT::DBHasGenerator(*FTransaction, "VYR_GEN") && TVT::DBHasTable(*FTransaction, "VYR_DOCUMENTS") &&
         TVT::DBHasTable(*FTransaction, "VYR_DOC_VERSIONS") &&
         TVT::DBHasProcedure(*FTransaction, "VYR_INCKEY_FROM_GUID");
}

std::string TDSServer_CustomDatabaseAction::DeltaFileName() {
  return firebird::TFirebirdSQL_Tools::DeltaFileName(FDatabaseFile);
}

// Returns a reference to a member that is rebuilt on each call, so copy the list if it must
// outlive the next one. Only files present on disk are listed, the main file first.
const std::vector<std::string> &TDSServer_CustomDatabaseAction::DatabaseFilesList() {
  FDatabaseFilesList.clear();
  if (isRegularFile(FDatabaseFile)) FDatabaseFilesList.push_back(FDatabaseFile);
  const fs::path file(FDatabaseFile);
  const std::string ext = file.extension().string();
  const std::string stem = (file.parent_path() / file.stem()).string();
  // Follow-up volumes keep the first letter of the extension and add two digits: "/data/shop.fdb"
  // gives the prefix "/data/shop.f" and the candidates "/data/shop.f02" to "/data/shop.f99".
  // Without an extension the digits follow the name directly, as in "/data/shop02".
  const std::string prefix = stem + ext.substr(0, std::min<size_t>(2, ext.size()));
  // Starts at 2 because the main file is volume one. A gap does not end the search: volume 4 is
  // found even when 3 is missing.
  for (int volume = 2; volume <= 99; ++volume) {
    char number[4];
    std::snprintf(number, sizeof number, "%.2d", volume);
    const std::string candidate = prefix + number;
    if (isRegularFile(candidate)) FDatabaseFilesList.push_back(candidate);
  }
  return FDatabaseFilesList;
}

// ---------------------------------------------------------------------------------------------
// Generators

int64_t TDSServer_CustomDatabaseAction::readGenerator(const std::string &name) {
  return TVT::DBResetGenerator(*FTransaction, name, -1);
}

// Commits at once, together with anything else pending in the transaction. A negative result is
// what writeCountedGenerator treats as a failure.
int64_t TDSServer_CustomDatabaseAction::writeGenerator(const std::string &name, int64_t value) {
  const int64_t result = TVT::DBResetGenerator(*FTransaction, name, value);
  CommitRetaining();
  return result;
}

// An exception and a negative generator value end the same way, in one message and -1, so a caller
// needs a single test. The exception's own text is not shown.
int32_t TDSServer_CustomDatabaseAction::readCountedGenerator(const std::string &name,
                                                             const std::string &problemText) {
  const int64_t value = ReportFailures(
      int64_t(-1), [&] { return readGenerator(name); }, [](const std::exception &) {});
  if (value >= 0) return int32_t(value);
  DoMessage(problemText);
  return -1;
}

// Stricter than the reading side: a negative result is logged and thrown as EDatabaseAction, so a
// job cannot carry on with a property that was not set.
void TDSServer_CustomDatabaseAction::writeCountedGenerator(const std::string &name,
                                                           const std::string &propertyText, int32_t Value) {
  DoMessage("Schreibe Eigenschaft \"" + propertyText + "\" der Datenbankdatei!");
  const int64_t result = writeGenerator(name, Value);
  DoMessage("Eigenschaft \"" + propertyText +
            "\" der Datenbankdatei wurde geschrieben! (Wert=" + std::to_string(Value) + ")");
  if (result < 0) {
    const std::string problem =
        "Problem beim Schreiben der Eigenschaft \"" + propertyText + "\" der Datenbankdatei!";
    DoMessage(problem);
    throw EDatabaseAction(problem);
  }
}

int32_t TDSServer_CustomDatabaseAction::LifeTimeCycle() {
  return readCountedGenerator("GEN$LIFE_TIME_CYCLE",
                              "Problem beim Lesen der Eigenschaft \"LifeTimeCycle\" der Datenbankdatei!");
}
void TDSServer_CustomDatabaseAction::SetLifeTimeCycle(int32_t Value) {
  writeCountedGenerator("GEN$LIFE_TIME_CYCLE", "LifeTimeCycle", Value);
}
int32_t TDSServer_CustomDatabaseAction::MandantNr() {
  return readCountedGenerator("GEN$VESK_MANDANTNR",
                              "Problem beim Lesen der Eigenschaft \"VESK_MANDANTNR\" der Datenbankdatei!");
}
void TDSServer_CustomDatabaseAction::SetMandantNr(int32_t Value) {
  writeCountedGenerator("GEN$VESK_MANDANTNR", "VESK_MANDANTNR", Value);
}

// False means switched off or not readable; only the message in the log tells the two apart.
bool TDSServer_CustomDatabaseAction::LoggingEnabled() {
  return ReportFailures(
      false, [&] { return readGenerator("GEN$VESK_LOGGING_ENABLED") > 0; },
      [&](const std::exception &) {
        DoMessage("Problem beim Lesen der Eigenschaft \"VESK_LOGGING_ENABLED\" der Datenbankdatei!");
      });
}

// Writes a history row only for a real change. Switching on from 0 gives old 0, new 1 and one row
// with 1; switching on again compares 1 with 1 and adds nothing.
void TDSServer_CustomDatabaseAction::SetLoggingEnabled(bool Value) {
  ReportFailures(
      [&] {
        const int64_t oldValue = readGenerator("GEN$VESK_LOGGING_ENABLED");
        writeGenerator("GEN$VESK_LOGGING_ENABLED", Value ? 1 : 0);
        // Read back instead of taken from Value, so the history records what the generator really
        // holds.
        const int64_t newValue = readGenerator("GEN$VESK_LOGGING_ENABLED");
        if (oldValue != newValue) {
          TVT::ExecSQL(*FTransaction, "insert into VESK$LOG_STATE_HISTORY( NEW_STATE) values ( " +
                                          std::to_string(newValue) + ")");
          CommitRetaining();
        }
      },
      [&](const std::exception &) {
        DoMessage("Problem beim Schreiben der Eigenschaft \"VESK_LOGGING_ENABLED\" der Datenbankdatei!");
        // The bare throw passes the original exception on, which works only while it is being
        // handled. Unlike the getter, the setter lets its caller know.
        throw;
      });
}

// Has no error handler, so a failed read reaches the caller as an exception instead of looking
// like "updates allowed".
bool TDSServer_CustomDatabaseAction::UpdatesForbidden() {
  return readGenerator("VESK$UPD_LOCKED") > 0;
}

// The state is changed through the database's own procedure and not by writing the generator.
// Errors are only reported; a caller that must be sure has to read UpdatesForbidden afterwards.
void TDSServer_CustomDatabaseAction::SetUpdatesForbidden(bool Value) {
  ReportFailures(
      [&] {
        TDatabaseConnectScope connected(*this, TDatabaseConnectScope::kWhenDisconnected);
        TVT::UseStoredProc(*FTransaction, "VESK$UPD_LOCK", [&](fb::TIBStoredProc &sp) {
          sp.ParamByName("IN_LOCK").SetAsInteger(Value ? 1 : 0);
          sp.ExecProc();
        });
        CommitRetaining();
      },
      [&](const std::exception &e) { reportError(e); });
}

// ---------------------------------------------------------------------------------------------
// Online state, forced writes, sweep interval

bool TDSServer_CustomDatabaseAction::Online() {
  // The answer is true unless the probe proves otherwise, so a failed preparation or an unrelated
  // login error never reports the database as offline.
  bool result = true;
  // The probe user is one name for the whole machine: two probes at once would find it taken, or
  // lose it to the other's delete, and answer without having probed.
  const TInternalUserProbeLock probeLock;
  // A probe of another process (with a lock folder of its own) may hold the user for a moment; wait
  // for it rather than answer unprobed.
  // Recorded before it is added: a kill leaves the user to this installation's next start.
  const std::string userRecord = TDSServer_JobLeftovers::RecordProbeUser();
  bool added = TDSServer_ServerActions::AddInternalUser();
  // Together with the try above this makes 20 attempts with 19 pauses of 250 ms, so at most about
  // 4.75 seconds of waiting.
  for (int attempt = 1; !added && attempt < kInternalUserAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    added = TDSServer_ServerActions::AddInternalUser();
  }
  if (!added) {
    // No user was added, so the record must go; otherwise a later clean-up would delete a user
    // that belongs to another probe.
    TDSServer_JobLeftovers::Forget(userRecord);
    return result;
  }
  try {
    // Separate components leave the action's own connection untouched. They end with this block,
    // so the probe is gone before its user is deleted.
    fb::TIBDatabase probe;
    fb::TIBTransaction probeTransaction;
    probe.SetDefaultTransaction(&probeTransaction);
    probeTransaction.SetDefaultDatabase(&probe);
    probe.LoginPrompt = false;
    probe.DatabaseName = DSServerInfo().FullServerName() + ":" + FDatabaseFile;
    probe.Params.Add(std::string("user_name=") + TDSServer_ServerActions::InternalUserName);
    probe.Params.Add("password=" + TDSServer_ServerActions::InternalUserPassword());
    try {
      probe.Open();
    } catch (const fb::EIBInterBaseError &e) {
      // Both codes must match for the answer "offline". Every other refusal, such as a rejected
      // login, says nothing about the online state and leaves the result at true.
      if (e.IBErrorCode() == 335544528 && e.SQLCode() == -902) result = false;
    } catch (const fb::EIBError &) {
    }
    for (int i = 0; probe.Connected() && i < kMaxDisconnectTries; ++i) {
      try {
        probe.Close();
      } catch (const fb::EIBError &) {
      }
      pumpMessages();
    }
  } catch (...) {
    // The record is forgotten only once the user is really deleted; if that fails it stays, so
    // that the later clean-up still knows about the user.
    if (TDSServer_ServerActions::DeleteInternalUser()) TDSServer_JobLeftovers::Forget(userRecord);
    throw;
  }
  if (TDSServer_ServerActions::DeleteInternalUser()) TDSServer_JobLeftovers::Forget(userRecord);
  return result;
}

void TDSServer_CustomDatabaseAction::SetOnline(bool Value) {
  // A forced shutdown would end the action's own attachment under it.
  DisconnectDatabase();
  // Comes back freshly attached, so the request can be sent at once. There is no error handler
  // here: a failed switch reaches the caller.
  fb::TIBConfigService &service = GetConfigService();
  if (Value)
    service.BringDatabaseOnline();
  else
    service.ShutdownDatabase(fb::TShutdownMode::Forced, 0);
}

bool TDSServer_CustomDatabaseAction::DatabaseForcedWrites() {
  return GetDBInfo().ForcedWrites() != 0;
}

void TDSServer_CustomDatabaseAction::SetDatabaseForcedWrites(bool Value) {
  ReportFailures(
      [&] {
        // The service speaks of asynchronous writing, the opposite of forced writes, hence the
        // negation: Value true sets async mode to false.
        GetConfigService().SetAsyncMode(!Value);
        // The service accepts the request and works on it by itself; waiting for the end makes
        // sure that a following read sees the new setting.
        while (GetConfigService().IsServiceRunning())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [&](const std::exception &e) { reportConfigServiceError(e); });
}

int32_t TDSServer_CustomDatabaseAction::DatabaseSweepInterval() {
  return GetDBInfo().SweepInterval();
}

void TDSServer_CustomDatabaseAction::SetDatabaseSweepInterval(int32_t Value) {
  ReportFailures(
      [&] {
        // As with forced writes, the setter returns only when the service has finished, and errors
        // end in the log instead of reaching the caller.
        GetConfigService().SetSweepInterval(Value);
        while (GetConfigService().IsServiceRunning())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [&](const std::exception &e) { reportConfigServiceError(e); });
}

int32_t TDSServer_CustomDatabaseAction::DatabasePageSize() {
  // The header page's field, read without an attachment (a backup job asks before its backup starts);
  // the database's information where the file cannot be read so.
  if (const auto field = dbfiles::HeaderField(FDatabaseFile, firebird::HDR_PAGE_SIZE_OFFSET)) {
    const int32_t size = *field;
    // A page size is a power of two, and size & (size - 1) is 0 for those alone: 8192 & 8191 is 0,
    // while 5000 & 4999 is not. Anything else is taken as an unreadable header, and the server is
    // asked instead.
    if (size >= 1024 && size <= 32768 && (size & (size - 1)) == 0) return size;
  }
  return GetDBInfo().PageSize();
}

int64_t TDSServer_CustomDatabaseAction::DocumentsSize() {
  return GetDBInfo().DocumentsSize();
}

// A user with several attachments is named once, in the order of first appearance: A, B, A gives
// "A,B".
std::string TDSServer_CustomDatabaseAction::ConnectedUsers() {
  std::vector<std::string> names;
  for (const std::string &name : GetDBInfo().UserNames())
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  std::string text;
  for (const std::string &name : names)
    text += (text.empty() ? "" : ",") + name;
  return text;
}

// Counts different names by the same rule as ConnectedUsers, so A, B, A gives 2 and the number
// fits the list shown beside it.
int32_t TDSServer_CustomDatabaseAction::ConnectedUsersCount() {
  std::vector<std::string> names;
  for (const std::string &name : GetDBInfo().UserNames())
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return int32_t(names.size());
}

// ---------------------------------------------------------------------------------------------
// Last dates

bool TDSServer_CustomDatabaseAction::withLastDates(const std::function<void(fb::TIBQuery &)> &work,
                                                   bool commit) {
  bool ran = false;
  ReportFailures(
      [&] {
        if (!hasColumn(kDBInfo, "V_TIMESTAMP")) return;
        TDatabaseConnectScope connected(*this, TDatabaseConnectScope::kWhenDisconnected);
        TVT::UseNewQuery(*FTransaction, work);
        if (commit) CommitRetaining();
        // Set after the commit, so true also stands for a completed commit.
        ran = true;
      },
      [&](const std::exception &e) {
        reportError(e);
        // Reported here and then passed on, so callers of the two date methods must expect
        // exceptions.
        throw;
      });
  return ran;
}

// Returns 0 when the column, the row or the value is missing; callers have to treat 0 as "no date
// known".
platform::TDateTime TDSServer_CustomDatabaseAction::_GetLastDate(const std::string &APropertyName) {
  platform::TDateTime result = 0;
  withLastDates(
      [&](fb::TIBQuery &q) {
        q.SetSQL(
            "SELECT BI.V_TIMESTAMP FROM VESK$DBINFO BI WHERE upper(BI.PROPERTY) = upper(:PROPERTY_NAME)");
        q.ParamByName("PROPERTY_NAME").SetAsString(APropertyName);
        q.Open();
        if (!q.Eof() && !q.Fields(0).IsNull()) result = q.Fields(0).AsDateTime();
      },
      false);
  return result;
}

// Updates only: if no row has this key, nothing is stored and the result is still true.
bool TDSServer_CustomDatabaseAction::_SetLastDate(const std::string &APropertyName,
                                                  platform::TDateTime ADate) {
  return withLastDates(
      [&](fb::TIBQuery &q) {
        q.SetSQL(
            "UPDATE VESK$DBINFO SET V_TIMESTAMP = :DATETIME WHERE upper(PROPERTY) = upper(:PROPERTY_NAME)");
        q.ParamByName("DATETIME").SetAsDateTime(ADate);
        q.ParamByName("PROPERTY_NAME").SetAsString(APropertyName);
        q.ExecSQL();
      },
      true);
}

// The time comes from the database server's clock, not from this machine. Errors are dropped
// without a message, because a missing time stamp must not make a finished job look failed.
void TDSServer_CustomDatabaseAction::UpdateDBInfoProperty(TDSServer_DBInfo_Property Prop) {
  // The last branch takes every value other than pReorg and pBackup, so a new enumerator would be
  // stamped as a restore until it gets a case here.
  const char *key = Prop == TDSServer_DBInfo_Property::pReorg    ? "Last_Reorg"
                    : Prop == TDSServer_DBInfo_Property::pBackup ? "Last_Backup"
                                                                 : "Last_Restore";
  ReportFailures(
      [&] {
        // Compared without regard to case, like every other statement on these rows: the stored keys
        // are "last_backup" and so on.
        TVT::ExecSQL(*FTransaction,
                     std::string("update vesk$dbinfo set vesk$dbinfo.V_TIMESTAMP = CURRENT_TIMESTAMP "
                                 "where upper(vesk$dbinfo.property) = upper('") +
                         key + "')");
        CommitRetaining();
      },
      [](const std::exception &) {});
}

// ---------------------------------------------------------------------------------------------
// Services and the information record

fb::TParamList TDSServer_CustomDatabaseAction::serviceParams() const {
  fb::TParamList params;
  // Asks for the parameters with false where ConnectDatabase passes true, since a service
  // attachment is not a database connection.
  for (const std::string &line : DSServerInfo().GetDBParams(false))
    params.Add(line);
  return params;
}

// Sets what both services have in common. The database name is left to the two getters.
void TDSServer_CustomDatabaseAction::prepareService(fb::TIBCustomService &service) {
  service.LoginPrompt = false;
  service.ServerName = DSServerInfo().FullServerName();
  service.Protocol = fb::TProtocol::TCP;
  service.Params = serviceParams();
}

// Created on first use and attached afresh on every call: an attachment that is still active is
// ended first, so a new request does not meet the state of an earlier one.
fb::TIBConfigService &TDSServer_CustomDatabaseAction::GetConfigService() {
  if (!FConfigService) {
    FConfigService = std::make_unique<fb::TIBConfigService>();
    prepareService(*FConfigService);
    FConfigService->DatabaseName = FDatabaseFile;
  }
  for (int i = 0; FConfigService->Active() && i < kMaxDisconnectTries; ++i) {
    FConfigService->Detach();
    pumpMessages();
  }
  // The function returns only with an active attachment, so callers use the service without
  // checking.
  while (!FConfigService->Active())
    FConfigService->Attach();
  return *FConfigService;
}

// Differs from GetConfigService in that it neither detaches nor attaches; the caller has to attach
// before starting a validation.
fb::TIBValidationService &TDSServer_CustomDatabaseAction::GetValidationService() {
  if (!FValidationService) {
    FValidationService = std::make_unique<fb::TIBValidationService>();
    prepareService(*FValidationService);
    FValidationService->DatabaseName = FDatabaseFile;
  }
  return *FValidationService;
}

// The page size, forced writes and the like are this database's: asking the VYR host for its
// values on every read would make each job wait for that host (and report it when it is down).
const TDBInfo_Wrapper &TDSServer_CustomDatabaseAction::GetDBInfo() {
  TDSServer_DBInfoActions::LoadDBInfo(*this, FDBInfo, false);
  return FDBInfo;
}

} // namespace vesk::service
