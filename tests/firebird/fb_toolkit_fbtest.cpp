// Transaction and database helpers, the query extension, the generator helper and SQL execution
// against the test server.
#include "tests/platform/fb_support.h"

#include "firebird/FBIB_Utils.h"
#include "firebird/IBX.FBServices.Custom.h"
#include "firebird/IBX.FBServices.SQLExec.h"
#include "firebird/qv_DatabaseHelper.h"
#include "firebird/qv_QryDatabaseObjects_Extension.h"
#include "firebird/qv_SQLFormat.h"
#include "firebird/qv_TransactionHelper.h"
#include "platform/fb/IBError.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vesk::firebird;
using namespace vesk::fb;
using vesk::test::ScratchDatabase;
using T = TCustomVeskTransaction;

TEST(FbFormat, DelphiSpecifiers) {
  // %0:s goes back to the first argument, and the plain %d after it continues with the second, so
  // "G" appears twice and 5 is still found.
  EXPECT_EQ(Format("gen_id( %s,( select gen_id( %0:s,  0))) %d", {"G", 5}),
            "gen_id( G,( select gen_id( G,  0))) 5");
  // The n format groups thousands with a dot whatever the process locale is, and .0 drops the
  // decimals.
  EXPECT_EQ(Format("%.0n Sätze", {1234567.0}), "1.234.567 Sätze");
  // For integers the precision is a minimum number of digits (7 gives 07). A width pads on the
  // left, and a minus sign moves the padding to the right.
  EXPECT_EQ(Format("%.2d|%5s|%-3s|", {7, "ab", "c"}), "07|   ab|c  |");
  EXPECT_THROW(Format("%s %s", {"one"}), std::invalid_argument);
}

// All tests of the suite share one database, so each must leave TAB with its three rows. The
// connection and the recorded pauses are new for each test.
class FbToolkit : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch = new ScratchDatabase("fbtoolkit");
    scratch->exec("create table TAB (ID integer, NAME varchar(20))");
    scratch->exec("create view VW as select ID from TAB");
    scratch->exec("create generator GEN_A");
    scratch->exec("create generator GEN_M");
    // The quotes keep the mixed case. Unquoted names are folded to upper case, so GEN_M and Gen_M
    // are two separate generators.
    scratch->exec("create generator \"Gen_M\"");
    scratch->exec("create role R_TOOLKIT");
    // The role must be granted to the test user, or a connection that asks for it would end up
    // without a role.
    scratch->exec("grant R_TOOLKIT to " + scratch->server.user);
    scratch->exec("create procedure PROC_A (A integer) returns (R integer) as begin R = A; suspend; end");
    scratch->exec("insert into TAB values (1, 'one')");
    scratch->exec("insert into TAB values (2, 'two')");
    scratch->exec("insert into TAB values (3, 'three')");
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  void SetUp() override {
    pauses.clear();
    // Records the retry pauses instead of waiting. The lambda holds this, so TearDown has to
    // replace it before the fixture object goes away.
    Tqv_DatabaseHelper::SleepProc = [this](int64_t ms) { pauses.push_back(ms); };
    c = scratch->connect();
  }
  void TearDown() override {
    // Frees the test's connection now, so that none is left when the suite drops the shared
    // database.
    c.reset();
    Tqv_DatabaseHelper::SleepProc = [](int64_t) {};
  }
  static ScratchDatabase *scratch;
  std::vector<int64_t> pauses;
  std::unique_ptr<ScratchDatabase::Connection> c;
};
ScratchDatabase *FbToolkit::scratch = nullptr;

TEST_F(FbToolkit, MetadataTestsConnectAndRestoreTheConnectedState) {
  // Starts disconnected: each call below has to connect by itself and close again, which the check
  // after them confirms.
  c->db.Close();
  EXPECT_TRUE(T::DBHasTable(c->tr, "TAB"));
  // Views count as tables.
  EXPECT_TRUE(T::DBHasTable(c->tr, "VW"));
  EXPECT_FALSE(T::DBHasTable(c->tr, "tab")); // names compared unchanged
  EXPECT_TRUE(T::DBHasGenerator(c->tr, "GEN_A"));
  EXPECT_TRUE(T::DBHasProcedure(c->tr, "PROC_A"));
  EXPECT_FALSE(T::DBHasFunction(c->tr, "NOPE"));
  EXPECT_TRUE(T::DBTableHasField(c->tr, "TAB", "NAME"));
  EXPECT_FALSE(T::DBTableHasField(c->tr, "TAB", "NOPE"));
  EXPECT_FALSE(T::DBTableHasField(c->tr, "NOPE", "NAME"));
  EXPECT_FALSE(T::DBHasTable(c->tr, "X' OR '1'='1")); // a name cannot change the statement
  EXPECT_FALSE(c->db.Connected());
  c->db.Open();
  EXPECT_TRUE(T::DBHasTable(c->tr, "TAB"));
  EXPECT_TRUE(c->db.Connected());
  // A connection that succeeds at the first attempt never pauses.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(FbToolkit, ADatabaseThatIsDownAnswersFalseAfterFiveAttempts) {
  TIBDatabase db;
  db.DatabaseName = scratch->server.connectionString("no_such_database.fdb");
  db.Params = scratch->credentials();
  TIBTransaction tr;
  tr.SetDefaultDatabase(&db);
  EXPECT_FALSE(T::DBHasTable(tr, "TAB"));
  // Five attempts have four pauses between them, and none follows the last one.
  EXPECT_EQ(pauses, (std::vector<int64_t>{2000, 2000, 2000, 2000}));
  pauses.clear();
  // ExecSQL gives up silently after the same retries, so a caller cannot tell from it that the
  // statement never ran.
  EXPECT_NO_THROW(T::ExecSQL(tr, "delete from TAB"));
  EXPECT_EQ(pauses.size(), 4u);
  // The last argument decides how a final failure is told: false raises the server's error, true
  // returns false.
  EXPECT_THROW(Tqv_DatabaseHelper::TryConnect(db, 0, 10, false), EIBInterBaseError);
  EXPECT_FALSE(Tqv_DatabaseHelper::TryConnect(db, 0, 10, true));
}

TEST_F(FbToolkit, ExecSQLLeavesTheTransactionActiveAndUncommitted) {
  T::ExecSQL(c->tr, "insert into TAB values (10, 'ten')");
  EXPECT_TRUE(c->tr.Active());
  // The row disappears with the rollback, so ExecSQL cannot have committed it.
  c->tr.Rollback();
  EXPECT_EQ(T::QuerySingleValue(c->tr, "select count(*) from TAB where ID = 10").AsInteger(), 0);
  c->db.Close();
  T::ExecSQL(c->tr, "update TAB set NAME = NAME where ID = 1");
  EXPECT_FALSE(c->db.Connected()); // disconnected again; the open transaction ended with it
}

TEST_F(FbToolkit, UseQueryHandsOverAnOpenQueryAndFreesItOnFailure) {
  std::string name;
  // The first callback binds parameters before the query is opened, the second receives it open on
  // its first row.
  T::UseQuery(
      c->tr, "select NAME from TAB where ID = :ID", [](TIBQuery &q) { q.ParamByName("ID").SetAsInteger(2); },
      [&](TIBQuery &q) { name = q.Fields(0).AsString(); });
  EXPECT_EQ(name, "two");
  bool called = false;
  // An empty result still reaches the callback, with Eof set and fields that read as empty
  // strings. Callers must test Eof themselves.
  T::UseQuery(c->tr, "select NAME from TAB where ID = -1", [&](TIBQuery &q) {
    called = true;
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.Fields(0).AsString(), "");
  });
  EXPECT_TRUE(called);
  EXPECT_THROW(T::UseQuery(c->tr, "select * from NOPE", {}), EIBInterBaseError);
}

TEST_F(FbToolkit, QuerySingleValueChecksFieldsAndRows) {
  // Two matching rows are accepted here even with the check on, and the first one counts. The
  // three rows of the first case below are refused.
  EXPECT_EQ(T::QuerySingleValue(c->tr, "select ID from TAB where ID <= 2 order by ID", true).AsInteger(), 1);
  struct Case {
    const char *sql;
    const char *message;
  } cases[] = {
      {"select ID from TAB", "Es wurden 3 Sätze gefunden."},
      {"select ID, NAME from TAB where ID = 1",
       "Es wurde ein Feld wurde erwartet, aber n 2 Felder wurden gefunden."},
      {"select ID from TAB where ID = -1", "Es wurde kein Satz gefunden."},
  };
  // The messages are compared word for word. The first one contains the row count of the shared
  // table, so a row left behind by another test would break it.
  for (const auto &k : cases) {
    try {
      T::QuerySingleValue(c->tr, k.sql, true);
      ADD_FAILURE() << k.sql;
    } catch (const ETransactionHelperException &e) {
      EXPECT_EQ(std::string(e.what()), k.message);
    }
    EXPECT_FALSE(c->tr.Active()); // started by the call, committed also on the error
  }
  // Without the check an empty result is no error and comes back as null.
  EXPECT_TRUE(T::QuerySingleValue(c->tr, "select ID from TAB where ID = -1", false).IsNull());
  // The leading blanks must not hide that this is an INSERT. The call starts the transaction
  // itself and so also commits it.
  const TVariant id = T::QuerySingleValue(c->tr, "  insert into TAB values (20, 'x') returning ID");
  EXPECT_EQ(id.AsInteger(), 20);
  EXPECT_EQ(T::QuerySingleValue(c->tr, "select count(*) from TAB where ID = 20").AsInteger(), 1); // committed
  T::ExecSQL(c->tr, "delete from TAB where ID = 20");
  // ExecSQL leaves its transaction open, so the clean-up needs its own commit to restore the three
  // rows for the other tests.
  c->tr.Commit();
}

TEST_F(FbToolkit, GeneratorResetAndSetGeneratorValue) {
  // Returns the generator's value after the call. -1 as the value only reads, and -1 as the result
  // means that no generator has exactly this name.
  EXPECT_EQ(T::DBResetGenerator(c->tr, "GEN_A", 17), 17);
  // Two generators whose names differ only in case: each reset reaches the one it tested.
  EXPECT_EQ(T::DBResetGenerator(c->tr, "GEN_M", 3), 3);
  EXPECT_EQ(T::DBResetGenerator(c->tr, "Gen_M", 40), 40);
  // Still 3 although Gen_M was set to 40 in between, so the quoted name reached the right
  // generator.
  EXPECT_EQ(T::DBResetGenerator(c->tr, "GEN_M", -1), 3);
  EXPECT_EQ(T::DBResetGenerator(c->tr, "Gen_M", -1), 40);
  // Matches neither GEN_M nor Gen_M: names are not folded before the lookup.
  EXPECT_EQ(T::DBResetGenerator(c->tr, "gen_m", 5), -1);
  EXPECT_EQ(T::DBResetGenerator(c->tr, "GEN_A", -1), 17);
  // 0 is a value to set. Only a negative argument reads.
  EXPECT_EQ(T::DBResetGenerator(c->tr, "GEN_A", 0), 0);
  EXPECT_EQ(T::DBResetGenerator(c->tr, "NO_GEN", 5), -1);
  EXPECT_EQ(T::DBResetGenerator(c->tr, "GEN_A", 17), 17);
  c->tr.Commit();
  EXPECT_EQ(SetGeneratorValue(c->db, "GEN_A", -1), 17);
  EXPECT_EQ(SetGeneratorValue(c->db, "GEN_A", 5), 5);
  EXPECT_EQ(SetGeneratorValue(c->db, "GEN_A", 0), 0);
  EXPECT_EQ(SetGeneratorValue(c->db, "NO_GEN", 3), -1);
  // The text is compared as a whole with the generator names, finds none, and never becomes part
  // of a statement.
  EXPECT_EQ(SetGeneratorValue(c->db, "GEN_A) from rdb$database --", 3), -1);
}

TEST_F(FbToolkit, StoredProcedureAndPrivateTransaction) {
  int result = 0;
  // The callback does the whole work: it binds the input, executes, and reads the output parameter
  // while the component still exists.
  T::UseStoredProc(c->tr, "PROC_A", [&](TIBStoredProc &p) {
    p.ParamByName("A").SetAsInteger(7);
    p.ExecProc();
    result = p.ParamByName("R").AsInteger();
  });
  EXPECT_EQ(result, 7);
  try {
    // The name is checked as written, so the lower-case form fails with the helper's own exception
    // and not with a server error.
    T::UseStoredProc(c->tr, "proc_a", {});
    FAIL();
  } catch (const ETransactionHelperException &e) {
    EXPECT_EQ(std::string(e.what()), "Unknown procedure \"proc_a\"!");
  }
  bool workSawInactive = false, afterRan = false;
  // The callbacks after the transaction are the work, the step before it and the step after it.
  // The step before clears start, so the work finds the transaction inactive. The step after runs
  // although the work throws.
  EXPECT_THROW(T::UseTransaction(
                   c->tr,
                   [&](TIBTransaction &t) {
                     workSawInactive = !t.Active();
                     throw std::runtime_error("work failed");
                   },
                   [](TIBTransaction &, bool &start) { start = false; },
                   [&](TIBTransaction &) { afterRan = true; }),
               std::runtime_error);
  EXPECT_TRUE(workSawInactive);
  EXPECT_TRUE(afterRan);
}

TEST_F(FbToolkit, BackupModeOfTheDatabase) {
  TIBDatabase down;
  Tqv_DatabaseHelper::BeginBackup(down); // no default transaction, not connected: nothing
  // The monitoring tables keep one snapshot per transaction. QuerySingleValue commits the
  // transaction it started, so each call sees the current state.
  const auto state = [&] {
    return T::QuerySingleValue(c->tr, "SELECT MON.MON$BACKUP_STATE FROM MON$DATABASE MON").AsInteger();
  };
  Tqv_DatabaseHelper::BeginBackup(c->db);
  EXPECT_FALSE(c->tr.Active()); // the default transaction itself is not used
  EXPECT_NE(state(), 0);
  // A second begin is refused by the server and the error is passed on.
  EXPECT_THROW(Tqv_DatabaseHelper::BeginBackup(c->db), EIBInterBaseError);
  // The suite's database must not stay in backup state for the tests that follow.
  Tqv_DatabaseHelper::EndBackup(c->db);
  EXPECT_EQ(state(), 0);
}

TEST_F(FbToolkit, QueryExtensionNeedsAConnectedDatabase) {
  EXPECT_TRUE(Tqv_QryDatabaseObjects::HasTable(c->tr, "TAB"));
  EXPECT_FALSE(Tqv_QryDatabaseObjects::HasProcedure(c->tr, "proc_a"));
  EXPECT_TRUE(Tqv_QryDatabaseObjects::HasProcedure(c->tr, "PROC_A"));
  c->db.Close();
  // Unlike the DBHas functions above, this one does not connect by itself and raises an error.
  EXPECT_THROW(Tqv_QryDatabaseObjects::HasTable(c->tr, "TAB"), EIBClientError);
}

TEST_F(FbToolkit, SQLExecutionUsesAFreshConnectionPerCall) {
  auto exec = TCustomSQLExecution::SQLExecution(scratch->connection, scratch->server.user,
                                                scratch->server.password, "");
  // Counts the user attachments including the one that asks, so the number stays equal only if
  // earlier calls have disconnected.
  const auto attachments = [&] {
    return exec->GetFieldValue("select count(*) C from MON$ATTACHMENTS A where A.MON$SYSTEM_FLAG = 0", "C")
        .AsInteger();
  };
  const int before = attachments();
  exec->ExecSQLFmt("insert into TAB values (%d, '%s')", {30, "thirty"});
  EXPECT_EQ(exec->GetFieldValueFmt("select NAME from TAB where ID = %d", {30}, "NAME").AsString(), "thirty");
  // A missing row gives null and no exception.
  EXPECT_TRUE(exec->GetFieldValue("select NAME from TAB where ID = -1", "NAME").IsNull());
  EXPECT_EQ(attachments(), before); // nothing stays connected between calls
  exec->ExecSQL("delete from TAB where ID = 30");
  // Creating the object does not connect, so the wrong password shows only when the first
  // statement runs.
  auto badPassword =
      TCustomSQLExecution::SQLExecution(scratch->connection, scratch->server.user, "wrong", "");
  EXPECT_THROW(badPassword->ExecSQL("select 1 from rdb$database"), EIBInterBaseError);
}

namespace {
// The connection's parameters as the execution object fills them in before it connects.
class ParamsProbe : public TConnectionStringSQLExecution {
public:
  using TConnectionStringSQLExecution::TConnectionStringSQLExecution;
  // Opens up the protected GetDatabase and returns a copy of the parameters without connecting.
  TParamList Params() { return GetDatabase().Params; }
};
} // namespace

TEST_F(FbToolkit, SQLExecutionConnectsWithTheRoleItIsGiven) {
  // The server takes an empty role as no role, so only the parameters show that none is sent.
  ParamsProbe noRole(scratch->connection, scratch->server.user, scratch->server.password, "");
  EXPECT_EQ(noRole.Params().IndexOfName("sql_role_name"), -1);
  ParamsProbe withRole(scratch->connection, scratch->server.user, scratch->server.password, "R_TOOLKIT");
  EXPECT_EQ(withRole.Params().Values("sql_role_name"), "R_TOOLKIT");

  struct Case {
    const char *role, *current;
  } cases[] = {{"R_TOOLKIT", "R_TOOLKIT"}, {"", "NONE"}, {"R_NO_SUCH_ROLE", "NONE"}};
  // The loop variable c hides the fixture's connection, which is not needed here. An unknown role
  // does not fail the login: the session simply runs with NONE.
  for (const auto &c : cases) {
    auto exec = TCustomSQLExecution::SQLExecution(scratch->connection, scratch->server.user,
                                                  scratch->server.password, c.role);
    std::string current = exec->GetFieldValue("select CURRENT_ROLE R from rdb$database", "R").AsString();
    // Cuts trailing blanks. For a text of blanks only, find_last_not_of returns npos, npos + 1 is
    // 0, and the whole text is erased.
    current.erase(current.find_last_not_of(' ') + 1);
    EXPECT_EQ(current, c.current) << c.role;
  }
}

TEST_F(FbToolkit, SQLExecutionOnAComponentGivesItsDefaultsBack) {
  auto exec = TCustomSQLExecution::SQLExecution(c->db);
  EXPECT_EQ(exec->GetFieldValue("select NAME from TAB where ID = 1", "NAME").AsString(), "one");
  EXPECT_EQ(c->db.DefaultTransaction(), &c->tr);
  // The call works on the caller's component, so the default transaction has to be put back on the
  // error path too.
  EXPECT_THROW(exec->ExecSQL("select * from NOPE"), EIBInterBaseError);
  EXPECT_EQ(c->db.DefaultTransaction(), &c->tr);
  EXPECT_TRUE(c->db.Connected());
}

TEST_F(FbToolkit, ServiceRunsSQLOnItsDatabase) {
  TFB_CustomControlAndQueryService service;
  service.Protocol = TProtocol::TCP;
  service.ServerName = scratch->server.host + "/" + std::to_string(scratch->server.port);
  service.SetDatabaseName(scratch->path.string());
  service.Params = scratch->credentials();
  // With TCP the name is built from server, port and path. With Local, further down, it is the
  // bare path.
  EXPECT_EQ(service.ConnectionDatabaseName(), scratch->connection);
  EXPECT_EQ(service.GetFieldValue("select NAME from TAB where ID = 3", "NAME").AsString(), "three");
  service.Protocol = TProtocol::Local;
  EXPECT_EQ(service.ConnectionDatabaseName(), scratch->path.string());
  EXPECT_EQ(service.GetFieldValueFmt("select NAME from TAB where ID = %d", {2}, "NAME").AsString(), "two");
  // Takes a complete connection string and login, so the Local protocol set above plays no part.
  // IDs 1 and 2 are below 3, which gives 2.
  EXPECT_EQ(service
                .GetFieldValueFmtOnConnection(scratch->connection, scratch->server.user,
                                              scratch->server.password,
                                              "select count(*) N from TAB where ID < %d", {3}, "N")
                .AsInteger(),
            2);
}

} // namespace
