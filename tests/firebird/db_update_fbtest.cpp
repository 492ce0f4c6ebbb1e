// The update engine on real databases: a product database brought to the newest version of an
// update database, version by version under the lock, with protocol rows, messages, progress,
// LOG directives and the logging triggers rebuilt; flagged errors, failing protocol rows, the
// SYSDBA rule, the lock seen from a second connection, and two runs at once.
#include "tests/firebird/product_db.h"

#include "firebird/DM_DBUpdate_Unit.h"
#include "firebird/FBIB_Utils.h"
#include "firebird/VeskLog2DMUnit.h"
#include "firebird/qv_Firebird.CheckSyntax.h"
#include "platform/EventLog.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace vesk::firebird;
using vesk::base::NewComponent;
using vesk::base::TComponentPtr;
using vesk::test::ProductDatabase;
using vesk::test::ScratchDatabase;

using vesk::test::UpdateDatabase;
using vesk::test::Version;

// Several tests pick single entries by index, so a new version belongs at the end. The gap between
// 1516 and 1520 lets a test slip in a 1517 that runs after the first four and before the last. The
// order carries meaning too: 1515 creates the logging triggers that 1516 then makes stale by
// adding a column.
const std::vector<Version> kVersions = {
    {1513, "CREATE TABLE NEUE_TABELLE (ID INTEGER NOT NULL PRIMARY KEY, WERT VARCHAR(40));\r\n"
           "INSERT INTO NEUE_TABELLE (ID, WERT) VALUES (1, :wert_param);\r\n"},
    {1514, "INSERT INTO KUNDE (ID, NAME) VALUES (1514, 'vierzehn');\r\n"},
    {1515, "LOG CREATE ALL;\r\n"},
    {1516, "ALTER TABLE KUNDE ADD TELEFON VARCHAR(30);\r\n"},
    {1520, "CREATE TABLE T1520 (ID INTEGER NOT NULL PRIMARY KEY);\r\n"},
};

// One message event as a value. The defaulted comparison covers type, subtype and text, so a test
// can compare a whole run with one expected vector, and a missing, extra or reordered message
// fails it.
struct Message {
  TUpdMessageType type;
  TUpdMessageSubType sub;
  std::string text;
  bool operator==(const Message &) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Message; without it a failed comparison prints raw bytes.
std::ostream &operator<<(std::ostream &os, const Message &m) {
  return os << "{" << m.type << "," << m.sub << ",\"" << m.text << "\"}";
}

// Owns an update module pointed at both databases and records what it reports. The event handlers
// capture this, so an Engine must stay at the address where it was built for as long as the module
// can raise events.
struct Engine {
  TComponentPtr<TDM_DBUpdate> dm{NewComponent<TDM_DBUpdate>(nullptr)};
  std::vector<Message> messages;
  std::vector<std::pair<int, int>> progress;
  // Called from inside the progress event, after the new pair has been stored, so a test can look
  // at the databases in the middle of a run. When it is empty, nothing is called.
  std::function<void()> onProgress;

  // Empty user or password means the login of the data server. Both go unescaped into a list of
  // name=value lines, so a password may carry further lines: one test appends sql_role_name this
  // way. The update database is opened with its own server login whatever is passed here.
  Engine(const ScratchDatabase &data, const ScratchDatabase &update, const std::string &user = "",
         const std::string &password = "") {
    const std::string login = "user_name=" + (user.empty() ? data.server.user : user) +
                              "\npassword=" + (user.empty() ? data.server.password : password) +
                              "\nlc_ctype=iSO8859_1";
    // Has to come before SetDBDataParams, which opens the event connection while events are
    // switched on. An extra attachment would disturb scripts that ask for exclusive access.
    dm->ReceiveEventsEnabled = false;
    dm->SetDBDataParams(data.connection, login);
    dm->SetDBUpdateDataParams(update.connection, "user_name=" + update.server.user + "\npassword=" +
                                                     update.server.password + "\nlc_ctype=iSO8859_1");
    dm->OnUpdateMessage = [this](vesk::base::TComponent *, TUpdMessageType t, TUpdMessageSubType s,
                                 const std::string &text) {
      messages.push_back({t, s, text});
    };
    dm->OnUpdateProgress = [this](vesk::base::TComponent *, int max, int pos) {
      progress.emplace_back(max, pos);
      if (onProgress) onProgress();
    };
  }
  // The comma operator calls CanUpdateDatabase first and drops its answer; the result is that of
  // DoUpdates alone. That is why a run on a locked database can still return true while sending
  // only the notice.
  bool run() { return dm->CanUpdateDatabase(), dm->DoUpdates(); }
};

using vesk::test::rows;

// Reads the lock over a connection of its own. Generators stand outside transaction control, so
// the value is current even while the engine has uncommitted work. The tests rely on the argument
// -1 leaving the generator as it is: the five calls during one run all have to report 1.
int lockValue(const ScratchDatabase &db) {
  auto c = db.connect();
  return SetGeneratorValue(c->db, "VESK$UPD_LOCKED", -1);
}

Message version(int id) {
  return {mtInfo, smtVersion, "Aktualisiere auf Version " + std::to_string(id)};
}
const Message kNoErrors{mtReady, smtInfo, "Die Datenbank wurde ohne Fehler aktualisiert!"};
// Closes a run that had errors, whether DoUpdates returned true (errors recorded, all versions
// tried) or false (run stopped). Tests therefore check the return value as well as this message.
const Message kErrors{mtReady, smtError, "Bei der Aktualisierung der Datenbank sind Fehler aufgetreten!"};
// What a run sends when it finds the lock held: these three messages and nothing else, no version
// and no closing line.
const std::vector<Message> kNotice = {
    {mtStart, smtInfo, "!!! H I N W E I S !!!"},
    {mtStart, smtInfo, "Updates sind in dieser Datenbank deaktiviert!"},
    {mtStart, smtInfo, "Eine ordnungsgemäße Funktion ist nicht gewährleistet!"}};

TEST(DbUpdateConnections, LocalOrNoServerIsTheLoopbackAddress) {
  EXPECT_EQ(TDM_DBUpdate::ConnectionString(" local ", " /db/a.fdb "), "127.0.0.1:/db/a.fdb");
  EXPECT_EQ(TDM_DBUpdate::ConnectionString("LOCALHOST", "x.fdb"), "127.0.0.1:x.fdb");
  EXPECT_EQ(TDM_DBUpdate::ConnectionString("  ", "x.fdb"), "127.0.0.1:x.fdb");
  EXPECT_EQ(TDM_DBUpdate::ConnectionString(" 127.0.0.2/3051 ", "x.fdb"), "127.0.0.2/3051:x.fdb");
}

TEST(DbUpdateConnections, TheFolderOfTheUpdateDatabaseComesFromItsName) {
  // The first case has a slash in the server part, which must not be taken for the start of the
  // path. A file directly under the root gives "/", while a name without a directory gives an
  // empty folder, with or without a host.
  const std::pair<const char *, const char *> cases[] = {{"127.0.0.1/3050:/db/upd/u.fdb", "/db/upd"},
                                                         {"host:/db/u.fdb", "/db"},
                                                         {" /db/u.fdb ", "/db"},
                                                         {"host:/u.fdb", "/"},
                                                         {"u.fdb", ""},
                                                         {"host:u.fdb", ""},
                                                         {"", ""}};
  TComponentPtr<TDM_DBUpdate> dm{NewComponent<TDM_DBUpdate>(nullptr)};
  for (const auto &[name, folder] : cases) {
    dm->IBD_DBUpdate.DatabaseName = name;
    EXPECT_EQ(dm->UpdateDatabaseFolder(), folder) << name;
  }
}

// A closed connection is reported by an exception and not by false, so callers cannot mistake a
// lost connection for a failed syntax check.
TEST(FirebirdSyntaxCheckDb, TheTestServerPassesAndADisconnectedDatabaseRaises) {
  ScratchDatabase db("upd-syntax");
  auto c = db.connect();
  EXPECT_TRUE(CheckFirebirdDBSyntax(c->db, true));
  c->db.Close();
  EXPECT_THROW(CheckFirebirdDBSyntax(c->db, true), vesk::fb::EIBError);
}

TEST(DbUpdate, TheEventConnectionIsClosedForTheRunEvenWhenSwitchedOffLater) {
  ProductDatabase data("upd-events");
  // SET EXCLUSIVE ACCESS is the probe here: it fails while a second attachment exists, so a
  // successful run shows that the event connection was gone before the script started.
  UpdateDatabase update({{1513, "SET EXCLUSIVE ACCESS;\r\nINSERT INTO KUNDE (ID) VALUES (1);"}});
  TComponentPtr<TDM_DBUpdate> dm{NewComponent<TDM_DBUpdate>(nullptr)};
  // The maintenance engine's order: point the connections (the event connection opens), then
  // switch the events off.
  dm->SetDBDataParams(data.connection, "user_name=" + data.server.user +
                                           "\npassword=" + data.server.password + "\nlc_ctype=iSO8859_1");
  EXPECT_TRUE(dm->IBD_Events.Connected());
  dm->ReceiveEventsEnabled = false;
  dm->SetDBUpdateDataParams(update.connection, "user_name=" + update.server.user + "\npassword=" +
                                                   update.server.password + "\nlc_ctype=iSO8859_1");
  // SleepProc is static and shared by all tests in the process. The stub removes the waiting, and
  // the old function has to be put back; use EXPECT and not ASSERT in between, since an early
  // return would leave the stub in place.
  const auto sleep = TIBSQLScript::SleepProc;
  TIBSQLScript::SleepProc = [](int64_t) {};
  EXPECT_TRUE(dm->DoUpdates());
  TIBSQLScript::SleepProc = sleep;
  EXPECT_FALSE(dm->IBD_Events.Connected());
  EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION FROM DBVERSION"), (std::vector<std::string>{"1513"}));
}

TEST(DbUpdate, AppliesEveryVersionInOrderAndRecordsEach) {
  ProductDatabase data("upd-run");
  UpdateDatabase update(kVersions);
  Engine e(data, update);
  std::vector<int> lockDuringVersions;
  std::vector<Message> secondModule;
  // Runs once for each version. At the second one a complete other engine runs inside the
  // callback, while the first still holds the lock. The lock is read before that, so readings
  // three to five show that the refused engine did not release a lock it never took. The nested
  // engine has no hook, so this does not recurse.
  e.onProgress = [&] {
    lockDuringVersions.push_back(lockValue(data));
    if (e.progress.size() == 2) {
      Engine other(data, update);
      EXPECT_TRUE(other.run());
      secondModule = other.messages;
    }
  };
  EXPECT_TRUE(e.run());
  EXPECT_EQ(e.messages, (std::vector<Message>{version(1513), version(1514), version(1515), version(1516),
                                              version(1520), kNoErrors}));
  // Each pair is maximum and position. The maximum is the number of pending versions, 5, and not
  // the distance between 1513 and 1520; the position starts at 1.
  EXPECT_EQ(e.progress, (std::vector<std::pair<int, int>>{{5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}}));
  EXPECT_EQ(lockDuringVersions, (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(secondModule, kNotice);
  EXPECT_EQ(lockValue(data), 0);
  // INCKEY gives the order in which the rows were written. The date differs from run to run, so it
  // is reduced to 1 for present.
  EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION, UPDATE_ERRORS, DESCR, DBUSER, IIF(DBDATE IS NULL, 0, 1) FROM "
                       "DBVERSION ORDER BY INCKEY"),
            (std::vector<std::string>{
                "1513|no errors|Version 1513|SYSDBA|1", "1514|no errors|Version 1514|SYSDBA|1",
                "1515|no errors|Version 1515|SYSDBA|1", "1516|no errors|Version 1516|SYSDBA|1",
                "1520|no errors|Version 1520|SYSDBA|1"}));
  // The lower-case parameter took the BLOB_DATA row of its upper-case name, byte for byte.
  EXPECT_EQ(rows(data, "SELECT WERT FROM NEUE_TABELLE"), (std::vector<std::string>{"Grüße"}));

  // LOG CREATE ALL from 1515 on; the column of 1516 is logged after the rebuild; every trigger,
  // also of the table of 1520, is current.
  {
    // An empty update script means that the log module, comparing afresh, finds no trigger left to
    // create or change. The table count depends on the schema after the run, so it has to be
    // adjusted when a table is added to the product database or to kVersions.
    auto c = data.connect();
    TComponentPtr<TVeskLog2DM> dm(NewComponent<TVeskLog2DM>(nullptr));
    dm->SetDatabase(&c->db);
    dm->SetTransaction(&c->tr);
    dm->LoadTables("");
    EXPECT_EQ(dm->BuildUpdateScript(), "");
    EXPECT_EQ(dm->Tables().size(), 13u);
    c->tr.Commit();
  }
  // Logging is switched on only now, so the log holds just the two statements below. The update
  // yields one row, for the column that changed, and not one for ID or NAME; the insert yields its
  // ID with no old value.
  data.exec("SET GENERATOR GEN$VESK_LOGGING_ENABLED TO 1");
  data.exec("UPDATE KUNDE SET TELEFON = '0221' WHERE ID = 1514");
  data.exec("INSERT INTO T1520 (ID) VALUES (1)");
  EXPECT_EQ(rows(data,
                 "SELECT T.TABLE_NAME, F.FIELD_NAME, F.OLD_VALUE, F.NEW_VALUE FROM VESK$LOG_FIELDS F JOIN "
                 "VESK$LOG_TABLES T ON T.ID = F.LOG_TABLES_ID ORDER BY T.ID"),
            (std::vector<std::string>{"KUNDE|TELEFON|null|0221", "T1520|ID|null|1"}));

  // A second run finds nothing to do, and the lock is given back.
  Engine again(data, update);
  // Having nothing to do counts as success, and the single info message replaces the usual closing
  // line.
  EXPECT_TRUE(again.run());
  EXPECT_EQ(again.messages, (std::vector<Message>{{mtInfo, smtInfo, "Es sind keine Updates verfügbar!"}}));
  EXPECT_EQ(lockValue(data), 0);
}

TEST(DbUpdate, ScriptErrorsAreRecordedAndTheRunGoesOn) {
  ProductDatabase data("upd-err");
  // LOG directives act from version 1515 on: the one of 1514 does nothing.
  UpdateDatabase update(
      {{1513, "INSERT INTO GIBT_ES_NICHT (ID) VALUES (1);\r\nINSERT INTO KUNDE (ID) VALUES (2);"},
       {1514, "INSERT INTO KUNDE (ID) VALUES (3);\r\nLOG CREATE ALL;"},
       {1515, "LOG CREATE KUNDE,AUFTRAG;"},
       {1516, "LOG DROP AUFTRAG;"}});
  Engine e(data, update);
  std::vector<std::string> exceptions;
  e.dm->OnUpdateException = [&](vesk::base::TComponent *, TISQLExceptionCode, int, const std::string &,
                                const std::string &msg) { exceptions.push_back(msg); };
  // Ordinary script errors do not fail the run: the result is true and only the closing message
  // tells of them. The second statement of 1513 still executes, which is why ID 2 is in KUNDE
  // afterwards.
  EXPECT_TRUE(e.run());
  EXPECT_EQ(e.messages,
            (std::vector<Message>{version(1513), version(1514), version(1515), version(1516), kErrors}));
  EXPECT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(e.dm->ErrorsCount(), 1);
  // Errors are kept per version: the row of 1513 names the missing table, while 1514 starts again
  // with "no errors".
  const auto recorded = rows(data, "SELECT UPDATED_VERSION, UPDATE_ERRORS FROM DBVERSION ORDER BY INCKEY");
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_NE(recorded[0].find("GIBT_ES_NICHT"), std::string::npos) << recorded[0];
  EXPECT_EQ(recorded[1], "1514|no errors");
  EXPECT_EQ(rows(data, "SELECT ID FROM KUNDE ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
  // 1515 creates triggers for KUNDE and AUFTRAG and 1516 drops those of AUFTRAG, leaving three.
  // Had the directive in 1514 acted, triggers of other tables would show up here. TRIM is needed
  // because system names are padded with blanks.
  EXPECT_EQ(rows(data, "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH "
                       "'LOG$' ORDER BY 1"),
            (std::vector<std::string>{"LOG$KUNDE$LD", "LOG$KUNDE$LI", "LOG$KUNDE$LU"}));
}

TEST(DbUpdate, ARebuildThatCountsErrorsLogsOneEventLine) {
  ProductDatabase data("upd-evt");
  // 1517 puts a trigger of a logging name on another table: the rebuild cannot alter it.
  UpdateDatabase update(
      {kVersions[0],
       kVersions[1],
       kVersions[2],
       kVersions[3],
       {1517, "DROP TRIGGER LOG$NOTIZEN$LI;\r\n"
              "CREATE TRIGGER LOG$NOTIZEN$LI FOR AUFTRAG ACTIVE AFTER INSERT AS BEGIN END;\r\n"}});
  auto log = std::make_shared<vesk::platform::CaptureEventLog>();
  // The capturing log has to be in place before the run and stay until the entries are read. 1515
  // must be among the versions, because its LOG CREATE ALL makes the trigger that 1517 drops and
  // puts on AUFTRAG.
  vesk::platform::ScopedEventLog scoped(log);
  Engine e(data, update);
  EXPECT_TRUE(e.run());
  // Trouble in the trigger rebuild is not a script error: the closing message stays the good one,
  // and only the event log hears of it, in one entry for the whole rebuild.
  EXPECT_EQ(e.messages.back(), kNoErrors);
  const auto entries = log->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "VESK_MaintenanceService");
  EXPECT_EQ(entries[0].type, vesk::platform::EventType::Warning);
  EXPECT_NE(entries[0].text.find("Protokoll-Trigger"), std::string::npos) << entries[0].text;
  EXPECT_NE(entries[0].text.find("LOG$NOTIZEN$LI"), std::string::npos) << entries[0].text;
}

TEST(DbUpdate, AFlaggedErrorStopsBeforeLaterVersionsAndFailsTheRun) {
  const auto sleep = TIBSQLScript::SleepProc;
  TIBSQLScript::SleepProc = [](int64_t) {};
  // Each script raises its error in the first statement, so the insert of 1517 that follows must
  // leave no row. Exclusive access fails only if somebody else is attached, hence the flag for a
  // second connection.
  struct Case {
    const char *name;
    std::string script;
    std::string error;
    bool secondAttachment;
  } cases[] = {
      {"exclusive access", "SET EXCLUSIVE ACCESS;\r\nINSERT INTO KUNDE (ID) VALUES (1517);",
       "Exklusiver Zugriff auf die Datenbank ist nicht möglich!", true},
      {"script version", "CHECK MIN_SCRIPT_VERSION 2;\r\nINSERT INTO KUNDE (ID) VALUES (1517);",
       "Ungültige Scriptversion!", false},
  };
  for (const Case &c : cases) {
    ProductDatabase data("upd-flag");
    UpdateDatabase update(
        {kVersions[0], kVersions[1], kVersions[2], kVersions[3], {1517, c.script}, kVersions[4]});
    // Declared after data, so it is closed before data is destroyed, and it stays open for the
    // whole run.
    std::unique_ptr<ScratchDatabase::Connection> other;
    if (c.secondAttachment) other = data.connect();
    Engine e(data, update);
    EXPECT_FALSE(e.run()) << c.name;
    const Message error{mtReady, smtError, c.error};
    // The flagged error arrives twice, followed by the closing line. There is no message for 1520,
    // which sits behind 1517 in the list, and 1517 itself gets no protocol row.
    EXPECT_EQ(e.messages, (std::vector<Message>{version(1513), version(1514), version(1515), version(1516),
                                                version(1517), error, error, kErrors}))
        << c.name;
    EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION FROM DBVERSION ORDER BY INCKEY"),
              (std::vector<std::string>{"1513", "1514", "1515", "1516"}))
        << c.name;
    EXPECT_TRUE(rows(data, "SELECT ID FROM KUNDE WHERE ID = 1517").empty()) << c.name;
    EXPECT_EQ(lockValue(data), 0) << c.name;
    // The triggers that 1516 dropped were rebuilt at the end.
    EXPECT_EQ(
        rows(data, "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'LOG$KUNDE$'"),
        (std::vector<std::string>{"3"}))
        << c.name;
  }
  TIBSQLScript::SleepProc = sleep;
}

TEST(DbUpdate, ALockOrUnlockThatFailsFailsTheRun) {
  struct Case {
    const char *name;
    // The first body fails on each call. The second divides by its argument: 1 / 1 passes when
    // locking, and GEN_ID then moves the generator from 0 by 1 - 0 to 1; on unlocking, 1 / 0
    // raises before the generator is touched.
    std::string procedure; // replaces the lock procedure
    std::vector<Message> messages;
    std::vector<std::string> recorded;
  } cases[] = {
      {"lock",
       "CREATE OR ALTER PROCEDURE VESK$UPD_LOCK (IN_LOCK SMALLINT) AS DECLARE V INTEGER; BEGIN V = 1 / 0; "
       "END",
       {},
       {}},
      {"unlock",
       "CREATE OR ALTER PROCEDURE VESK$UPD_LOCK (IN_LOCK SMALLINT) AS DECLARE V BIGINT; BEGIN V = 1 / "
       "IN_LOCK; "
       "V = GEN_ID(VESK$UPD_LOCKED, IN_LOCK - GEN_ID(VESK$UPD_LOCKED, 0)); END",
       {version(1513), kNoErrors},
       {"1513"}},
  };
  for (const Case &c : cases) {
    ProductDatabase data("upd-lockfail");
    UpdateDatabase update({{1513, "INSERT INTO KUNDE (ID) VALUES (1);"}});
    data.exec(c.procedure);
    Engine e(data, update);
    EXPECT_FALSE(e.run()) << c.name;
    // The database error comes as one extra message at the end. It is of type mtStart if locking
    // failed, before any version ran, and mtReady if unlocking failed. In the unlock case this
    // makes three messages, and 1513 stays recorded although the run returns false.
    ASSERT_EQ(e.messages.size(), c.messages.size() + 1) << c.name;
    EXPECT_EQ(std::vector<Message>(e.messages.begin(), e.messages.end() - 1), c.messages) << c.name;
    EXPECT_EQ(e.messages.back().sub, smtError) << c.name;
    EXPECT_EQ(e.messages.back().type, c.recorded.empty() ? mtStart : mtReady) << c.name;
    EXPECT_NE(e.messages.back().text.find("divide by zero"), std::string::npos) << e.messages.back().text;
    EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION FROM DBVERSION"), c.recorded) << c.name;
    if (c.recorded.empty()) {
      EXPECT_EQ(lockValue(data), 0) << c.name; // the step is taken back
    }
  }
}

TEST(DbUpdate, AScriptThatBreaksOnErrorCancelsTheRunUnrecorded) {
  ProductDatabase data("upd-break");
  UpdateDatabase update({{1513, "SET BREAK_ON_ERROR ON;\r\nINSERT INTO GIBT_ES_NICHT (ID) VALUES (1);\r\n"
                                "INSERT INTO KUNDE (ID) VALUES (1);"},
                         {1514, "INSERT INTO KUNDE (ID) VALUES (2);"}});
  Engine e(data, update);
  EXPECT_FALSE(e.run());
  // Unlike an ordinary script error, this one ends the run: the insert after the failing
  // statement, version 1514 and the protocol row of 1513 are all left out.
  EXPECT_EQ(e.messages, (std::vector<Message>{version(1513), kErrors}));
  EXPECT_TRUE(rows(data, "SELECT * FROM DBVERSION").empty());
  EXPECT_TRUE(rows(data, "SELECT ID FROM KUNDE").empty());
  EXPECT_EQ(lockValue(data), 0);
}

// A version switches break-on-error on while the check-load function names a module that cannot
// be loaded (a silent failure of the engine's own select between versions): every version runs
// before it is recorded, also in a second run of the same module, and a version that fails in
// the middle stops the run unrecorded.
TEST(DbUpdate, AVersionIsRecordedOnlyWhenItsScriptRan) {
  // Declaring the function succeeds although the module does not exist, since Firebird looks for
  // the library only when the function is called.
  const char *const kMissingCheckLoad =
      "DECLARE EXTERNAL FUNCTION VESK$UDF$CHECK_LOAD RETURNS INTEGER BY VALUE "
      "ENTRY_POINT 'DLL_CHECKLOAD' MODULE_NAME 'Vesk_NoSuchModule'";
  // In the second case 1502 does not set BREAK_ON_ERROR itself; the setting of 1501 still holds.
  // Its first insert stays in the table, the missing table stops it, and 3 and 4 are never
  // inserted. So KUNDE holds 1 and 2 while only 1501 is recorded.
  struct Case {
    const char *name;
    std::vector<Version> versions;
    bool result;
    std::vector<std::string> kunde, recorded;
    Message end;
  } cases[] = {
      {"three versions",
       {{1501, "SET BREAK_ON_ERROR ON;\r\nINSERT INTO KUNDE (ID) VALUES (1);"},
        {1502, "INSERT INTO KUNDE (ID) VALUES (2);"},
        {1503, "INSERT INTO KUNDE (ID) VALUES (3);"}},
       true,
       {"1", "2", "3"},
       {"1501|no errors", "1502|no errors", "1503|no errors"},
       kNoErrors},
      {"a version failing in the middle",
       {{1501, "SET BREAK_ON_ERROR ON;\r\nINSERT INTO KUNDE (ID) VALUES (1);"},
        {1502, "INSERT INTO KUNDE (ID) VALUES (2);\r\nINSERT INTO GIBT_ES_NICHT (ID) VALUES (1);\r\n"
               "INSERT INTO KUNDE (ID) VALUES (3);"},
        {1503, "INSERT INTO KUNDE (ID) VALUES (4);"}},
       false,
       {"1", "2"},
       {"1501|no errors"},
       kErrors},
  };
  for (const auto &c : cases) {
    UpdateDatabase update(c.versions);
    ProductDatabase first("upd-cancel"), second("upd-cancel");
    first.exec(kMissingCheckLoad);
    second.exec(kMissingCheckLoad);
    Engine e(first, update);
    // One module serves both databases in turn, so a cancelled or completed first run must leave
    // nothing behind that changes the second. Both passes are held to the same expectations.
    for (const ProductDatabase *data : {&first, &second}) {
      if (data == &second) {
        // Only the data connection moves; the update database stays as it was set in the
        // constructor.
        e.dm->SetDBDataParams(second.connection, "user_name=" + second.server.user + "\npassword=" +
                                                     second.server.password + "\nlc_ctype=iSO8859_1");
        e.messages.clear();
      }
      EXPECT_EQ(e.run(), c.result) << c.name;
      EXPECT_EQ(e.messages.back(), c.end) << c.name;
      EXPECT_EQ(rows(*data, "SELECT ID FROM KUNDE ORDER BY ID"), c.kunde) << c.name;
      EXPECT_EQ(rows(*data, "SELECT UPDATED_VERSION, UPDATE_ERRORS FROM DBVERSION ORDER BY UPDATED_VERSION"),
                c.recorded)
          << c.name;
      EXPECT_EQ(lockValue(*data), 0) << c.name;
    }
  }
}

// INPUT in a version script reads only regular files in the folder of the update database or
// below it, reached without following a link; anything else is the INPUT error naming the file,
// never a line of its content.
TEST(DbUpdate, InputOfAVersionScriptStaysInTheFolderOfTheUpdateDatabase) {
  // An update database without versions, made only to learn the folder in which these databases
  // are created. The loop asserts that each later one lands in the same folder, as the relative
  // names depend on it.
  UpdateDatabase probe({});
  const std::filesystem::path folder = probe.path.parent_path();
  const std::string stem = vesk::test::uniqueName("upd-input");
  const std::filesystem::path beside = folder / (stem + ".sql"), fifo = folder / (stem + ".fifo"),
                              link = folder / (stem + ".link"), sub = folder / (stem + "-sub");
  // Set up before the files are created, so an ASSERT that returns early still cleans up. The
  // error_code overload keeps the destructor from throwing, and remove_all on a symbolic link
  // removes the link and not its target.
  struct Cleanup {
    std::vector<std::filesystem::path> paths;
    ~Cleanup() {
      std::error_code ec;
      for (const auto &p : paths)
        std::filesystem::remove_all(p, ec);
    }
  } cleanup{{beside, fifo, link, sub}};
  vesk::test::writeFile(beside, "INSERT INTO KUNDE (ID, NAME) VALUES (10, 'daneben');\r\n");
  std::filesystem::create_directory(sub);
  vesk::test::writeFile(sub / "x.sql", "INSERT INTO KUNDE (ID, NAME) VALUES (11, 'darunter');\r\n");
  // A plain open of a FIFO for reading blocks until a writer appears, and there is none here. The
  // engine has to refuse it without waiting, or this test hangs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/etc/passwd", link);
  // An empty reason marks input that must be read. Relative names resolve against the folder of
  // the update database. The link lies inside that folder, so it is refused for being a link and
  // not for its place, whether named in full or relatively.
  struct Case {
    std::string input, reason;
    std::vector<std::string> kunde;
  } cases[] = {
      {"/etc/shadow", "Only files in the folder of the update database can be read", {}},
      {"/etc/passwd", "Only files in the folder of the update database can be read", {}},
      {fifo.string(), "Not a regular file", {}},
      {link.string(), "Not a regular file", {}},
      {stem + ".link", "Not a regular file", {}},
      {"../" + folder.filename().string() + "/../../etc/passwd",
       "Only files in the folder of the update database can be read",
       {}},
      {beside.string(), "", {"10|daneben"}},
      {stem + ".sql", "", {"10|daneben"}},
      {stem + "-sub/x.sql", "", {"11|darunter"}},
  };
  for (const auto &c : cases) {
    ProductDatabase data("upd-input");
    UpdateDatabase update(
        {{1501, "INPUT " + c.input + ";\r\nINSERT INTO KUNDE (ID, NAME) VALUES (1, 'x');"}});
    ASSERT_EQ(update.path.parent_path(), folder);
    Engine e(data, update);
    // A refused INPUT counts as an ordinary script error: the run succeeds and the insert behind
    // it still executes, so the row 1|x is expected in every case, sorted before 10 and 11.
    EXPECT_TRUE(e.run()) << c.input;
    std::vector<std::string> kunde = c.kunde;
    kunde.insert(kunde.begin(), "1|x");
    EXPECT_EQ(rows(data, "SELECT ID, NAME FROM KUNDE ORDER BY ID"), kunde) << c.input;
    const std::string errors = rows(data, "SELECT UPDATE_ERRORS FROM DBVERSION").at(0);
    if (c.reason.empty()) {
      EXPECT_EQ(errors, "no errors") << c.input;
    } else {
      // Compared in full and not by search, so that any line of the file's content in the recorded
      // text would fail the test.
      EXPECT_EQ(errors, "Cannot open file \"" + c.input + "\". " + c.reason + "\r\n" + c.input + "\r\n\r\n")
          << c.input;
    }
  }
}

TEST(DbUpdate, AProtocolRowThatFailsStopsTheRunAfterOneAttempt) {
  ProductDatabase data("upd-proto");
  UpdateDatabase update({{1513, "INSERT INTO KUNDE (ID) VALUES (1);"},
                         {1514, "INSERT INTO KUNDE (ID) VALUES (2);"},
                         {1515, "INSERT INTO KUNDE (ID) VALUES (3);"}});
  {
    // The constraint below can only be added to an existing table, so a first module creates it;
    // the block ends that module before the table is altered.
    Engine first(data, update);
    EXPECT_EQ(first.dm->GetCurrentDBVersion(), 0); // creates DBVERSION
  }
  data.exec("ALTER TABLE DBVERSION ADD CONSTRAINT CHK_NOT_1514 CHECK (UPDATED_VERSION <> 1514)");
  Engine e(data, update);
  EXPECT_FALSE(e.run());
  ASSERT_EQ(e.messages.size(), 6u);
  EXPECT_EQ(e.messages[0], version(1513));
  EXPECT_EQ(e.messages[1], version(1514));
  // The single failed attempt to write the row shows up as three messages, at positions 2 to 4,
  // each naming the constraint.
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(e.messages[i].type, mtReady);
    EXPECT_NE(e.messages[i].text.find("CHK_NOT_1514"), std::string::npos) << e.messages[i].text;
  }
  EXPECT_EQ(e.messages[5], kErrors);
  // Progress was reported for 1513 and 1514 only, so 1515 never started.
  EXPECT_EQ(e.progress.size(), 2u);
  EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION FROM DBVERSION"), (std::vector<std::string>{"1513"}));
  EXPECT_EQ(lockValue(data), 0);
}

TEST(DbUpdate, ScriptsInWindows1252AndUtf8WithByteOrderMark) {
  ProductDatabase data("upd-enc");
  // The literal is split after \xDF because a hex escape takes all hex digits that follow, and the
  // "e" would become part of it; the same goes for \x9F below. Without a byte order mark the bytes
  // are read as Windows-1252, with it as UTF-8, so \xFC and \xC3\xBC both come back as ü.
  UpdateDatabase update({{1513, "INSERT INTO KUNDE (ID, NAME) VALUES (1, 'M\xFCller \xC4rger Gr\xF6\xDF"
                                "e');"},
                         {1514, "\xEF\xBB\xBFINSERT INTO KUNDE (ID, NAME) VALUES (2, 'Stra\xC3\x9F"
                                "e \xC3\xBC');"}});
  Engine e(data, update);
  EXPECT_TRUE(e.run());
  EXPECT_EQ(e.messages.back(), kNoErrors);
  EXPECT_EQ(rows(data, "SELECT NAME FROM KUNDE ORDER BY ID"),
            (std::vector<std::string>{"Müller Ärger Größe", "Straße ü"}));
}

TEST(DbUpdate, ANewDatabaseNeedsSysdbaButGetsItsProtocolTable) {
  ProductDatabase data("upd-user");
  UpdateDatabase update({kVersions[0]});
  // Users belong to the server and not to the scratch database, so the process id keeps parallel
  // test runs apart.
  const std::string user = "I20U" + std::to_string(::getpid());
  data.exec("CREATE USER " + user + " PASSWORD 'pw" + user + "'");
  // Declared after data, because it needs that database for the DROP. The user would otherwise
  // outlive the test on the server. Errors are swallowed, since an exception leaving a destructor
  // ends the process.
  struct DropUser {
    const ScratchDatabase &db;
    std::string name;
    ~DropUser() {
      try {
        db.exec("DROP USER " + name);
      } catch (const std::exception &) {
      }
    }
  } dropUser{data, user};
  // The server lets only the owner and administrators change metadata.
  data.exec("GRANT RDB$ADMIN TO " + user);
  {
    // A granted role is not active by itself, so it is named in the login. With it the user may
    // change metadata, which shows that the refusal comes from the user name and not from missing
    // rights.
    Engine e(data, update, user, "pw" + user + "\nsql_role_name=RDB$ADMIN");
    EXPECT_FALSE(e.run());
    EXPECT_EQ(e.messages, (std::vector<Message>{
                              {mtStart, smtError,
                               "Das Update kann nur durch den Benutzer SYSDBA durchgeführt werden!!"}}));
  }
  // The protocol table is created before the user is checked, so it exists, but empty, after the
  // refusal.
  EXPECT_EQ(rows(data, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'DBVERSION'"),
            (std::vector<std::string>{"1"}));
  EXPECT_TRUE(rows(data, "SELECT * FROM DBVERSION").empty());
}

TEST(DbUpdate, ALockedDatabaseGetsTheNoticeAndTwoRunsApplyEachVersionOnce) {
  ProductDatabase data("upd-lock");
  UpdateDatabase update({kVersions[0], kVersions[1]});
  data.exec("SET GENERATOR VESK$UPD_LOCKED TO 1");
  {
    Engine e(data, update);
    EXPECT_TRUE(e.run());
    EXPECT_EQ(e.messages, kNotice);
    data.exec("SET GENERATOR VESK$UPD_LOCKED TO 0");
    EXPECT_FALSE(e.dm->CanUpdateDatabase()); // a lock once found stays for the module
  }
  // Each thread builds its engine first and then waits for the other, so that both runs start as
  // close together as possible.
  std::latch start(2);
  bool results[2] = {false, false};
  std::vector<Message> messages[2];
  auto runner = [&](int i) {
    Engine e(data, update);
    start.arrive_and_wait();
    // Each thread writes only its own array elements, and they are read after both joins, so no
    // further locking is needed.
    results[i] = e.run();
    messages[i] = e.messages;
  };
  std::thread a(runner, 0), b(runner, 1);
  a.join();
  b.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  // Which thread does the work is left open; what counts is that each version has exactly one
  // protocol row.
  EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION, COUNT(*) FROM DBVERSION GROUP BY 1 ORDER BY 1"),
            (std::vector<std::string>{"1513|1", "1514|1"}));
  EXPECT_EQ(lockValue(data), 0);
}

} // namespace
