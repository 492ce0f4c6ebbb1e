// The database, transaction, statement, data set and stored procedure components against the
// test server.
#include "fb_support.h"

#include "platform/fb/IBError.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/IBStoredProc.h"

#include <gtest/gtest.h>

#include <ibase.h>

namespace {

using namespace vesk::fb;
using vesk::test::ScratchDatabase;

// Each parameter becomes a "?" and adds one name, so the name list runs parallel to the markers. A
// repeated parameter is therefore listed twice (:a and :A give A, A), a bare "?" gets an empty
// name, and a quoted name keeps its case while others are raised to upper case.
TEST(FbPreprocess, RewritesOnlyParametersOutsideLiteralsAndComments) {
  struct Case {
    std::string sql, processed;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from t where a = :A and b = :b", "select * from t where a = ? and b = ?", {"A", "B"}},
      {"select ':X', \"C:Y\" from t where a=:a -- :c\n and /* :d */ b=:A",
       "select ':X', \"C:Y\" from t where a=? -- :c\n and /* :d */ b=?",
       {"A", "A"}},
      {"select 'it''s :x' from t where x = ?", "select 'it''s :x' from t where x = ?", {""}},
      {"select q'{:x'}' from t where a = :\"Mixed\"", "select q'{:x'}' from t where a = ?", {"Mixed"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(TIBSQL::PreprocessSQL(c.sql, names), c.processed) << c.sql;
    EXPECT_EQ(names, c.names) << c.sql;
  }
}

// A name that already has a host part stays as it is; a bare path or an alias gets "localhost:" in
// front, and the case of the path is kept.
TEST(FbConnectString, NamesWithoutHostGoOverLoopback) {
  TIBDatabase db;
  db.DatabaseName = "/var/db/Mixed Case.fdb";
  EXPECT_EQ(db.ConnectString(), "localhost:/var/db/Mixed Case.fdb");
  db.DatabaseName = "127.0.0.1/3050:/var/db/Data.FDB";
  EXPECT_EQ(db.ConnectString(), "127.0.0.1/3050:/var/db/Data.FDB");
  db.DatabaseName = "employee";
  EXPECT_EQ(db.ConnectString(), "localhost:employee");
}

class FbCore : public ::testing::Test {
protected:
  // One database serves the whole suite, so the tests share table T. Each uses its own ID values,
  // and most roll back or delete what they insert; a new test needs an unused ID, as the column is
  // the primary key.
  static void SetUpTestSuite() {
    scratch = new ScratchDatabase("fbcore");
    // U, L and O hold the same kind of text under three character sets. UTF8 and ISO8859_1 make
    // the server convert between connection and column, while NONE keeps the bytes as they were
    // sent.
    scratch->exec(
        "create table T (ID integer not null primary key, I bigint, N numeric(15,2), D double precision, "
        "U varchar(40) character set UTF8, L varchar(40) character set ISO8859_1, "
        "O varchar(40) character set NONE, C char(6), DT date, TS timestamp, B boolean, "
        "BT blob sub_type text character set UTF8, BB blob sub_type binary)");
    scratch->exec("create procedure P (A integer, S varchar(20)) returns (R integer, T varchar(40)) as "
                  "begin R = :A * 2; T = :S || '!'; suspend; end");
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  static ScratchDatabase *scratch;
};
ScratchDatabase *FbCore::scratch = nullptr;

TEST_F(FbCore, ValuesSurviveTheRoundTripInEveryType) {
  auto c = scratch->connect("UTF8");
  const std::string text = "Grüße €uro ✓";
  // Longer than the 65,535 bytes one blob segment can hold, so the text has to be written and read
  // in several pieces.
  const std::string longText(100000, 'x');
  // The length is stated because the first byte is a NUL, which would otherwise end the string at
  // once.
  const std::string binary("\x00\x01\xff\xfe", 4);
  {
    TIBSQL q(&c->db, &c->tr);
    q.SetSQL("insert into T (ID, I, N, D, U, L, O, C, DT, TS, B, BT, BB) "
             "values (:ID, :I, :N, :D, :U, :L, :O, :C, :DT, :TS, :B, :BT, :BB)");
    q.ParamByName("ID").SetAsInteger(1);
    // 2 to the power of 53, plus 1: the first whole number a double cannot hold. It comes back
    // intact only if neither direction passes through floating point.
    q.ParamByName("I").SetAsInt64(9007199254740993LL);
    q.ParamByName("N").SetAsFloat(1234.56);
    q.ParamByName("D").SetAsFloat(0.1);
    q.ParamByName("U").SetAsString(text);
    q.ParamByName("L").SetAsString("Grüße");
    q.ParamByName("O").SetAsString("Maß");
    q.ParamByName("C").SetAsString("ab");
    q.ParamByName("DT").SetAsDateTime(EncodeDateTime(2024, 2, 29));
    q.ParamByName("TS").SetAsDateTime(EncodeDateTime(1899, 12, 30, 13, 45, 10, 500));
    q.ParamByName("B").SetAsBoolean(true);
    q.ParamByName("BT").SetAsString(text + longText);
    q.ParamByName("BB").SetAsBytes(binary);
    q.ExecQuery();
    EXPECT_EQ(q.RowsAffected(), 1);
  }
  // Uses the same transaction as the insert, which is why it sees the row before any commit.
  TIBQuery d(&c->db, &c->tr);
  d.SetSQL("select * from T where ID = 1");
  d.Open();
  ASSERT_FALSE(d.Eof());
  EXPECT_EQ(d.FieldByName("I").AsInt64(), 9007199254740993LL);
  // N is stored as a scaled decimal and may differ in the last bits after conversion, hence the
  // tolerant comparison. D is a double on both sides and has to match exactly.
  EXPECT_DOUBLE_EQ(d.FieldByName("N").AsFloat(), 1234.56);
  EXPECT_EQ(d.FieldByName("D").AsFloat(), 0.1);
  EXPECT_EQ(d.FieldByName("U").AsString(), text);
  EXPECT_EQ(d.FieldByName("L").AsString(), "Grüße");
  EXPECT_EQ(d.FieldByName("O").AsString(), "Maß");
  // The server pads a char(6) value with blanks; AsString gives it back without them.
  EXPECT_EQ(d.FieldByName("C").AsString(), "ab");
  EXPECT_EQ(d.FieldByName("DT").AsDateTime(), EncodeDateTime(2024, 2, 29));
  // A date column prints without a time part. In the timestamp below, the 500 milliseconds are
  // left out of the text and do not round 10 seconds up to 11.
  EXPECT_EQ(d.FieldByName("DT").AsString(), "29.02.2024");
  EXPECT_EQ(d.FieldByName("TS").AsString(), "30.12.1899 13:45:10");
  EXPECT_TRUE(d.FieldByName("B").AsBoolean());
  EXPECT_EQ(d.FieldByName("BT").AsString(), text + longText);
  EXPECT_EQ(d.FieldByName("BB").AsVariant().Type(), TVarType::Bytes);
  EXPECT_EQ(d.FieldByName("BB").AsString(), binary);
  d.Close();
  c->tr.Rollback();
}

// Strings are UTF-8 on the program's side whatever the connection uses, so they are converted on
// the way in and on the way out. The octet lengths show what really reached the columns.
TEST_F(FbCore, Latin1ConnectionConvertsAtTheEdgeAndRefusesWhatItCannotHold) {
  auto c = scratch->connect("ISO8859_1");
  TIBSQL q(&c->db, &c->tr);
  q.SetSQL("insert into T (ID, U, O, BT) values (2, :U, :O, :BT)");
  q.ParamByName("U").SetAsString("Grüße");
  q.ParamByName("O").SetAsString("Maß");
  q.ParamByName("BT").SetAsString("Äöü");
  q.ExecQuery();
  TIBSQL r(&c->db, &c->tr);
  r.SetSQL("select U, O, BT, octet_length(U), octet_length(O) from T where ID = 2");
  r.ExecQuery();
  EXPECT_EQ(r.Fields(0).AsString(), "Grüße");
  EXPECT_EQ(r.Fields(1).AsString(), "Maß");
  EXPECT_EQ(r.Fields(2).AsString(), "Äöü");
  // G, r and e take one byte each, ü and ß two each: 3 + 4 = 7.
  EXPECT_EQ(r.Fields(3).AsInteger(), 7); // UTF8 column
  EXPECT_EQ(r.Fields(4).AsInteger(), 3); // NONE column: the connection's one byte for "ß"
  q.SetSQL("update T set U = :U where ID = 2");
  // ISO 8859-1 has no euro sign, so the value is refused when the statement runs, not replaced by
  // a question mark.
  q.ParamByName("U").SetAsString("€");
  EXPECT_THROW(q.ExecQuery(), EIBInterBaseError);
  c->tr.Rollback();
}

TEST_F(FbCore, NullParametersAndFieldsAreNull) {
  auto c = scratch->connect();
  TIBSQL q(&c->db, &c->tr);
  // The casts give the parameters a type, which the server could not work out for a bare marker in
  // a select list.
  q.SetSQL("select cast(:X as integer), cast(:Y as varchar(10)) from rdb$database");
  q.ParamByName("X").Clear();
  q.ParamByName("Y").SetAsString("y");
  q.ExecQuery();
  EXPECT_TRUE(q.Fields(0).IsNull());
  // A null reads as 0, so a caller who must tell it from a stored zero has to ask IsNull.
  EXPECT_EQ(q.Fields(0).AsInteger(), 0);
  EXPECT_EQ(q.Fields(1).AsString(), "y");
}

TEST_F(FbCore, StatementTextOutsideTheConnectionCharacterSetIsRefused) {
  auto c = scratch->connect("ISO8859_1");
  TIBSQL q(&c->db, &c->tr);
  q.SetSQL("select '✓' from rdb$database");
  EXPECT_THROW(q.ExecQuery(), EIBClientError);
  // The same object is used again to show that a refused text leaves it fit for the next one.
  q.SetSQL("select 'Grüße' from rdb$database");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsString(), "Grüße");
}

TEST_F(FbCore, ServerErrorsCarryMessageGdsCodeAndSqlCode) {
  auto c = scratch->connect();
  TIBSQL q(&c->db, &c->tr);
  q.SetSQL("select * from NO_SUCH_TABLE");
  try {
    q.ExecQuery();
    FAIL() << "no error";
  } catch (const EIBInterBaseError &e) {
    EXPECT_EQ(e.SQLCode(), -204);
    // The first code of the error chain is the general one for dynamic SQL. The table name comes
    // from a later part of the chain, so the message has to be put together from all of it.
    EXPECT_EQ(e.IBErrorCode(), isc_dsql_error);
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
  }
  TIBDatabase bad;
  bad.DatabaseName = scratch->connection;
  bad.Params = {"user_name=" + scratch->server.user, "password=wrong-password"};
  try {
    bad.Open();
    FAIL() << "no error";
  } catch (const EIBInterBaseError &e) {
    EXPECT_EQ(e.IBErrorCode(), isc_login);
  }
  // A failed login must not leave the component looking connected.
  EXPECT_FALSE(bad.Connected());
}

TEST_F(FbCore, TransactionsCommitRollBackAndRetain) {
  auto c = scratch->connect();
  TIBSQL q(&c->db, &c->tr);
  q.SetSQL("insert into T (ID) values (:ID)");
  q.ParamByName("ID").SetAsInteger(10);
  q.ExecQuery(); // starts the default transaction
  EXPECT_TRUE(c->tr.Active());
  // The retaining forms settle the work so far but keep the transaction active. Row 10 is
  // committed here, row 11 is undone by RollbackRetaining and row 12 by the final Rollback, so the
  // check below finds "10".
  c->tr.CommitRetaining();
  EXPECT_TRUE(c->tr.Active());
  q.ParamByName("ID").SetAsInteger(11);
  q.ExecQuery();
  c->tr.RollbackRetaining();
  q.ParamByName("ID").SetAsInteger(12);
  q.ExecQuery();
  c->tr.Rollback();
  EXPECT_FALSE(c->tr.Active());

  // A second transaction on the same connection, with its own parameters; it can see only what the
  // first one committed.
  TIBTransaction other;
  other.SetDefaultDatabase(&c->db);
  other.Params = {"read_committed", "rec_version", "nowait"};
  TIBSQL check(&c->db, &other);
  check.SetSQL("select list(ID) from T where ID between 10 and 12");
  check.ExecQuery();
  EXPECT_EQ(check.Fields(0).AsString(), "10");

  other.AllowAutoStart = false;
  // The transaction has to be ended first: while it is active, a query needs no automatic start
  // and would succeed.
  other.Commit();
  EXPECT_THROW(check.ExecQuery(), EIBClientError);
  // Row 10 was really committed, so it has to be deleted to leave the shared table as it was.
  scratch->exec("delete from T where ID = 10");
}

TEST_F(FbCore, NoWaitTransactionReportsTheLockConflict) {
  scratch->exec("insert into T (ID, I) values (20, 0)");
  auto a = scratch->connect();
  auto b = scratch->connect();
  // Without "nowait" the second update would wait for the first transaction to end. Both run in
  // this one thread, so the test would hang.
  b->tr.Params = {"read_committed", "rec_version", "nowait"};
  TIBSQL ua(&a->db, &a->tr), ub(&b->db, &b->tr);
  ua.SetSQL("update T set I = 1 where ID = 20");
  ua.ExecQuery();
  ub.SetSQL("update T set I = 2 where ID = 20");
  try {
    ub.ExecQuery();
    FAIL() << "no conflict";
  } catch (const EIBInterBaseError &e) {
    EXPECT_EQ(e.IBErrorCode(), isc_deadlock); // the first code; the conflict follows
    EXPECT_EQ(e.SQLCode(), -913);
    EXPECT_NE(std::string(e.what()).find("conflict"), std::string::npos) << e.what();
  }
  a->tr.Rollback();
  b->tr.Rollback();
}

TEST_F(FbCore, DataSetFetchesOnDemandAndNavigates) {
  auto c = scratch->connect();
  TIBQuery d(&c->db, &c->tr);
  // Sorted by number, so that the first row is known to be smaller than the last.
  d.SetSQL("select R.RDB$RELATION_ID from RDB$RELATIONS R order by 1");
  d.Open();
  // RecordCount tells the rows fetched so far, not the size of the result: 1 after Open, 2 after
  // one Next, and the full number only after FetchAll.
  EXPECT_EQ(d.RecordCount(), 1);
  EXPECT_TRUE(d.Bof());
  d.Next();
  EXPECT_EQ(d.RecordCount(), 2);
  d.FetchAll();
  const int all = d.RecordCount();
  EXPECT_GT(all, 20);
  d.Last();
  // Last sets Eof at once, yet the current row is still the last one and its fields can be read.
  EXPECT_TRUE(d.Eof());
  const int last = d.Fields(0).AsInteger();
  d.First();
  EXPECT_LT(d.Fields(0).AsInteger(), last);
  int rows = 0;
  for (d.First(); !d.Eof(); d.Next())
    ++rows;
  EXPECT_EQ(rows, all);

  d.SetSQL("select 1 from RDB$DATABASE where 1 = 0");
  d.Open();
  EXPECT_TRUE(d.Eof());
  EXPECT_TRUE(d.IsEmpty());
  // The columns are known even when the result has no rows.
  EXPECT_EQ(d.FieldCount(), 1);
}

TEST_F(FbCore, OpeningANonSelectExecutesItAndShowsItsReturnedRow) {
  auto c = scratch->connect();
  TIBQuery d(&c->db, &c->tr);
  d.SetSQL("insert into T (ID, U) values (30, 'x') returning ID, U");
  d.Open();
  ASSERT_EQ(d.RecordCount(), 1);
  EXPECT_EQ(d.FieldByName("ID").AsInteger(), 30);
  // Without a returning clause there is no row to show, so Eof is true from the start and
  // RowsAffected is the proof that the update ran.
  d.SetSQL("update T set U = 'y' where ID = 30");
  d.Open();
  EXPECT_TRUE(d.Eof());
  EXPECT_EQ(d.RowsAffected(), 1);
  // Open also carries out a table definition. The rollback takes back the table together with row
  // 30.
  d.SetSQL("create table T2 (A integer)");
  d.Open();
  c->tr.Rollback();
}

TEST_F(FbCore, StoredProcedureTakesInputsAndReturnsOutputs) {
  auto c = scratch->connect();
  TIBStoredProc p(&c->db, &c->tr);
  p.SetStoredProcName("P");
  p.ParamByName("A").SetAsInteger(21);
  // Parameter lookup ignores case: "s" finds S. Inputs and outputs are reached through the same
  // ParamByName, and R is 21 * 2 = 42.
  p.ParamByName("s").SetAsString("hä");
  p.ExecProc();
  EXPECT_EQ(p.ParamByName("R").AsInteger(), 42);
  EXPECT_EQ(p.ParamByName("T").AsString(), "hä!");
  EXPECT_THROW(p.ParamByName("NOPE"), EIBClientError);
  TIBStoredProc missing(&c->db, &c->tr);
  // The procedure was created without quotes, so the server stored its name as "P" and "p" does
  // not find it.
  missing.SetStoredProcName("p"); // names are used as stored
  EXPECT_THROW(missing.ExecProc(), EIBInterBaseError);
}

// Whatever is freed first has to unlink itself from the components that still point to it. Here
// the transaction goes while a query and a statement have open cursors, then the database, and the
// query and the statement are destroyed last, with no owner left.
TEST_F(FbCore, ComponentsMayBeFreedInAnyOrder) {
  auto db = std::make_unique<TIBDatabase>();
  auto tr = std::make_unique<TIBTransaction>();
  db->DatabaseName = scratch->connection;
  db->Params = scratch->credentials();
  tr->SetDefaultDatabase(db.get());
  db->SetDefaultTransaction(tr.get());
  db->Open();
  auto q = std::make_unique<TIBQuery>(db.get(), tr.get());
  q->SetSQL("select * from RDB$RELATIONS");
  q->Open();
  auto s = std::make_unique<TIBSQL>(db.get(), tr.get());
  s->SetSQL("select * from RDB$RELATIONS");
  s->ExecQuery();
  tr.reset(); // commits, closes the cursors
  EXPECT_EQ(q->Transaction(), nullptr);
  EXPECT_FALSE(s->Open());
  db.reset();
  EXPECT_EQ(q->Database(), nullptr);
  EXPECT_THROW(s->ExecQuery(), EIBClientError);
}

TEST_F(FbCore, DefaultActionOfAFreedTransactionIsCommit) {
  {
    // The block ends with the transaction still active and no call to Commit. The new connection
    // below can see row 40 only if freeing it committed the work.
    auto c = scratch->connect();
    TIBSQL q(&c->db, &c->tr);
    q.SetSQL("insert into T (ID) values (40)");
    q.ExecQuery();
  }
  auto c = scratch->connect();
  TIBSQL q(&c->db, &c->tr);
  q.SetSQL("select count(*) from T where ID = 40");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 1);
}

} // namespace
