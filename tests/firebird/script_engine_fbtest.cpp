// The script engine against the test server: reports and events of whole scripts, the gates,
// INPUT files, parameters, automatic commits, recompilation and generated statements, database
// statements and cancelling. Scratch databases use ISO8859_1 as the product's databases do.
#include "tests/platform/fb_support.h"

#include "firebird/IBSQLScript.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBDatabaseInfo.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace vesk::firebird;
using vesk::base::NewComponent;
using vesk::base::TComponentPtr;
using vesk::fb::TIBDatabaseInfo;
using vesk::fb::TIBQuery;
using vesk::test::ScratchDatabase;
using Lines = std::vector<std::string>;

// Indexed by the TSQLEvent value, so the order must follow the enum. A value added in the middle
// there has to be added here at the same place.
const char *const kEvents[] = {"Drop", "Alter",   "Connect", "Create", "Transaction",
                               "Unk",  "Dialect", "Rows",    "ISQL"};
// Indexed by the TSQLSubEvent value in the same way.
const char *const kSubEvents[] = {"Table",     "Trigger",  "Procedure", "Domain",  "Filter",     "Function",
                                  "Exception", "Database", "Unk",       "View",    "Role",       "Generator",
                                  "Dialect1",  "Dialect2", "Dialect3",  "AutoDDL", "ParseScript"};

// Everything a run tells its owner, as text.
struct Recorder {
  // Reported errors, errors raised while error handling is off, events, and echo output, each in
  // the order it arrived.
  Lines reports, hidden, events, echoes;
  // The handlers keep a pointer to this recorder, so it must outlive the engine or the engine must
  // be freed first.
  void attach(TIBSQLScript &e) {
    e.OnISQLException = [this](TISQLExceptionCode kind, int code, const std::string &data,
                               const std::string &msg) {
      // The parts are joined as code|kind|data|message, for example "48|6|INSERT INTO NOPE VALUES
      // (1)|...". The expected texts in the tests are cut from this form.
      reports.push_back(std::to_string(code) + "|" + std::to_string(int(kind)) + "|" + data + "|" + msg);
    };
    e.OnHiddenISQLException = [this](TISQLExceptionCode kind, int code, const std::string &data,
                                     const std::string &msg) {
      hidden.push_back(std::to_string(code) + "|" + std::to_string(int(kind)) + "|" + data + "|" + msg);
    };
    e.OnISQLEvent = [this](TSQLEvent ev, TSQLSubEvent sub, const TVariant &data, TIBDatabase *) {
      events.push_back(std::string(kEvents[ev]) + "/" + kSubEvents[sub] + ":" + data.AsString());
    };
    e.OnEcho = [this](const std::string &text) { echoes.push_back(text); };
  }
  // Reports as code|kind, or code|kind|data, without the server's message.
  Lines kinds(bool withData = false) const {
    Lines out;
    for (const auto &r : reports) {
      // Finds the second bar, or with withData the third. "48|6|X|msg" is cut to "48|6" or to
      // "48|6|X". A bar inside the data would cut it too early.
      size_t cut = r.find('|', r.find('|') + 1);
      if (withData) cut = r.find('|', cut + 1);
      out.push_back(r.substr(0, cut));
    }
    return out;
  }
};

// Runs scripts through one engine on one connection and checks the result through a second one.
// The database lasts for the whole test, while connect() can replace connection and engine within
// it.
class SQLScript : public ::testing::Test {
protected:
  void SetUp() override {
    sleeps.clear();
    // Collects the requested pauses, so SLEEP and the wait for exclusive access take no time. The
    // hook is static and outlives the test, so TearDown has to replace it.
    TIBSQLScript::SleepProc = [this](int64_t ms) { sleeps.push_back(ms); };
    connect();
  }
  void TearDown() override {
    // The engine points at the connection's database and has to go first.
    e.reset();
    c.reset();
    TIBSQLScript::SleepProc = [](int64_t) {};
    // The logging hook is static too and may refer to variables of a test that has ended.
    TIBSQLScript::SetLoggingRun({});
  }
  // Gives a test a new connection, engine and recorder on the same database. Tests call it between
  // runs because state such as Canceled stays with an engine. Recorded sleeps are not cleared.
  void connect() {
    e.reset();
    c = db.connect();
    e.reset(NewComponent<TIBSQLScript>(nullptr));
    e->SilentExceptions = true;
    e->SetDatabase(&c->db);
    // Assigning an empty recorder clears the lists but keeps its address, the one that attach
    // hands to the new engine.
    rec = Recorder();
    rec.attach(*e);
  }
  // Replaces the script but keeps the engine, so options such as AUTODDL carry over from one run
  // to the next.
  void run(const Lines &lines) {
    e->SetScript(lines);
    e->ExecScriptPure();
  }
  // Uses an engine of its own, so that the events and reports of the loading do not end up in rec.
  // It stops at the first error.
  void loadProductObjects() {
    const auto file = std::filesystem::path(vesk::test::requireEnv("VESK_SOURCE_DIR")) /
                      "tests/fixtures/script/product_objects.sql";
    auto loader = TComponentPtr<TIBSQLScript>(NewComponent<TIBSQLScript>(nullptr));
    loader->SilentExceptions = true;
    loader->BreakOnException = true;
    loader->SetDatabase(&c->db);
    loader->SetScriptText(vesk::test::readFile(file));
    loader->ExecScriptPure();
  }
  // Reads through a new connection and so sees only what the script has committed. No row gives
  // null, and the query is destroyed before its connection.
  vesk::fb::TVariant value(const std::string &sql) {
    auto other = db.connect();
    vesk::fb::TIBSQL q(&other->db, &other->tr);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? vesk::fb::TVariant() : q.Fields(0).AsVariant();
  }
  // The argument is put directly behind FROM, so callers can add a WHERE clause to the table name.
  int64_t count(const std::string &table) { return value("SELECT COUNT(*) FROM " + table).AsInt64(); }

  // Declared first and so destroyed last, after the engine and the connection that use it.
  ScratchDatabase db{"script", "ISO8859_1"};
  std::unique_ptr<ScratchDatabase::Connection> c;
  TComponentPtr<TIBSQLScript> e;
  Recorder rec;
  std::vector<int64_t> sleeps;
};

TEST_F(SQLScript, ScriptsGiveTheirReportsAndEvents) {
  // The events are compared without the parse event that opens each run. expected counts only when
  // check holds a query.
  struct Case {
    const char *name;
    Lines script;
    Lines reports; // code|kind|data
    Lines events;  // after the parse event
    std::string check;
    int64_t expected = 0;
  } cases[] = {
      {"table, rows, commit",
       {"CREATE TABLE T1 (ID INTEGER, NAME VARCHAR(20));", "INSERT INTO T1 VALUES (1, 'eins');",
        "insert into T1 values (2, 'zwei');", "UPDATE T1 SET NAME = 'x';", "COMMIT;"},
       {},
       {"Create/Table:", "Rows/Unk:1", "Rows/Unk:1", "Rows/Unk:2", "Transaction/Unk:False"},
       "SELECT COUNT(*) FROM T1 WHERE NAME = 'x'",
       2},
      {"a statement the server cannot prepare, then the next",
       {"INSERT INTO NOPE VALUES (1);", "CREATE TABLE T2 (ID INTEGER);"},
       {"48|6|INSERT INTO NOPE VALUES (1)"},
       {"Create/Table:"},
       "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T2'",
       1},
      {"a failing INSERT, then the next",
       {"CREATE TABLE T3 (ID INTEGER NOT NULL PRIMARY KEY);", "INSERT INTO T3 VALUES (1);",
        "INSERT INTO T3 VALUES (1);", "INSERT INTO T3 VALUES (2);"},
       {"48|10|INSERT INTO T3 VALUES (1)"},
       {"Create/Table:", "Rows/Unk:1", "Rows/Unk:1"},
       "SELECT COUNT(*) FROM T3",
       2},
      {"a failing DDL statement",
       {"CREATE TABLE T4 (ID INTEGER);", "ALTER TABLE T4 ADD ID INTEGER;", "DROP TABLE T4;"},
       {"48|9|ALTER TABLE T4 ADD ID INTEGER"},
       {"Create/Table:", "Drop/Table:"},
       "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T4'",
       0},
      {"a character the connection set cannot hold fails its statement",
       {"CREATE TABLE T5 (NAME VARCHAR(10));", "INSERT INTO T5 VALUES ('5 €');",
        "INSERT INTO T5 VALUES ('Grüße');"},
       {"48|6|INSERT INTO T5 VALUES ('5 €')"},
       {"Create/Table:", "Rows/Unk:1"},
       "SELECT COUNT(*) FROM T5 WHERE NAME = 'Grüße'",
       1},
      {"an unclosed comment still runs what came before",
       {"CREATE TABLE T6 (ID INTEGER);", "/* never closed", "DROP TABLE T6;"},
       {"48|3|"},
       {"Create/Table:"},
       "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T6'",
       1},
      {"DESCRIBE with an apostrophe",
       {"CREATE TABLE T7 (ID INTEGER);", "DESCRIBE TABLE T7 \"Kunde's Tabelle; 100%\";",
        "DESCRIBE FIELD ID TABLE T7 'Schlüssel';"},
       {},
       {"Create/Table:", "ISQL/ParseScript:", "Unk/Unk:", "ISQL/ParseScript:", "Unk/Unk:"},
       "SELECT COUNT(*) FROM RDB$RELATIONS R JOIN RDB$RELATION_FIELDS F ON F.RDB$RELATION_NAME = "
       "R.RDB$RELATION_NAME "
       "WHERE R.RDB$RELATION_NAME = 'T7' AND R.RDB$DESCRIPTION = 'Kunde''s Tabelle; 100%' "
       "AND F.RDB$DESCRIPTION = 'Schlüssel'",
       1},
      {"options and echo",
       {"SET SQL DIALECT 3;", "SET AUTODDL ON;", "SET ECHO ON;", "ECHO 'eins';", "SET ECHO OFF;",
        "ECHO zwei;", "SET NAMES ISO8859_1;", "SET STATS ON;", "SHOW TABLES;", "SET SQL DIALECT 7;"},
       {"48|1|7"},
       {"Dialect/Dialect3:3", "ISQL/AutoDDL:True"}},
  };
  // The cases share one database, which is why each of them uses a table name of its own.
  for (const auto &k : cases) {
    connect();
    run(k.script);
    EXPECT_EQ(rec.kinds(true), k.reports) << k.name;
    // Guards front() and begin() + 1 below, which need at least one event.
    ASSERT_FALSE(rec.events.empty()) << k.name;
    EXPECT_EQ(rec.events.front(), "ISQL/ParseScript:") << k.name;
    EXPECT_EQ(Lines(rec.events.begin() + 1, rec.events.end()), k.events) << k.name;
    if (!k.check.empty()) {
      EXPECT_EQ(value(k.check).AsInt64(), k.expected) << k.name;
    }
    // The statistics are written also when statements failed, and have ten lines in each case.
    EXPECT_EQ(e->StatisticsList().size(), 10u) << k.name;
  }
  EXPECT_EQ(rec.echoes, Lines{"eins"}); // the last case: only while echo is on
}

TEST_F(SQLScript, ErrorHandlingOffBreakOnErrorAndBreakOnException) {
  // While handling is off a failure goes to the hidden handler. Only the failure after SET ERROR
  // ON is reported.
  run({"SET ERROR OFF;", "INSERT INTO NOPE VALUES (1);", "SET ERROR ON;", "INSERT INTO NOPE2 VALUES (1);"});
  EXPECT_EQ(rec.hidden.size(), 1u);
  EXPECT_EQ(rec.kinds(), Lines{"48|6"});
  EXPECT_TRUE(e->HandleErrors());

  connect();
  // The option is set from within the script, so the failing INSERT cancels the run before CREATE
  // TABLE.
  run({"SET BREAK_ON_ERROR;", "INSERT INTO NOPE VALUES (1);", "CREATE TABLE NEVER (ID INTEGER);"});
  EXPECT_TRUE(e->Canceled());
  EXPECT_TRUE(e->BreakOnError); // stays as the script left it
  EXPECT_EQ(count("RDB$RELATIONS WHERE RDB$RELATION_NAME = 'NEVER'"), 0);
  EXPECT_EQ(e->StatisticsList().size(), 10u); // a cancelled run still writes its statistics
  int progress = 0;
  e->OnQueryProgress = [&](TIBSQLScript &) { ++progress; };
  run({"CREATE TABLE NEVER (ID INTEGER);"}); // a cancelled instance stays cancelled
  // Not one statement was processed, so the run ended before its first step. A new engine is
  // needed after a cancel.
  EXPECT_EQ(progress, 0);

  connect();
  e->BreakOnException = true;
  // The missing file fails in the middle of the script. T1 was created before it, and T2 must
  // never be reached.
  e->SetScript({"CREATE TABLE T1 (ID INTEGER);", "INPUT missing-file.sql;", "CREATE TABLE T2 (ID INTEGER);"});
  try {
    e->ExecScript();
    FAIL();
  } catch (const EISQLException &err) {
    EXPECT_EQ(err.ErrorCode(), 61); // raised out of the nested failure
    EXPECT_EQ(err.ExceptionCode(), eeFOpen);
    EXPECT_EQ(err.ExceptionData(), "missing-file.sql");
  }
  EXPECT_EQ(count("RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T2'"), 0);
}

TEST_F(SQLScript, NoConnectionEndsTheRunWithoutStatistics) {
  c->db.Close();
  run({"INSERT INTO T VALUES (1);", "INSERT INTO T VALUES (2);"});
  // Only the first statement is reported. Without a connection the run ends there and does not
  // repeat the error for each statement.
  EXPECT_EQ(rec.reports, Lines{"48|6|INSERT INTO T VALUES (1)|No active connection"});
  EXPECT_TRUE(e->StatisticsList().empty());
}

TEST_F(SQLScript, AttachedUsersAreTheUserAttachmentsOnly) {
  TIBDatabaseInfo info(&c->db);
  EXPECT_EQ(info.UserNames().size(), 1u); // the server's own attachments are not listed
  auto second = db.connect();
  // The list is read from the server anew on each call, so the same object sees the second user.
  EXPECT_EQ(info.UserNames().size(), 2u);
}

TEST_F(SQLScript, Gates) {
  // These reports are compared with their full message, as the message names the current and the
  // needed version.
  struct Case {
    Lines script;
    Lines reports;
  } cases[] = {
      {{"CHECK MIN_SCRIPT_VERSION 2;", "CREATE TABLE G1 (ID INTEGER);"},
       {"48|15||Unsupported Scriptversion (Current: 1, Needed: 2 or higher)!"}},
      {{"CREATE TABLE G1 (ID INTEGER);", "CHECK MAX_SCRIPT_VERSION 0;"},
       {"48|15||Unsupported Scriptversion (Current: 1, Needed: 0 or lower)!"}},
      {{"CHECK MIN_SCRIPT_VERSION 1;", "CHECK MAX_SCRIPT_VERSION 1;"}, {}},
      {{"CHECK UDF_VERSION '2.0';", "CREATE TABLE G1 (ID INTEGER);"},
       {"48|16||Unsupported UDF-Version (Needed: '2.0')!"}}, // no VESK$VERSION$COMPARE yet
  };
  for (const auto &k : cases) {
    connect();
    run(k.script);
    EXPECT_EQ(rec.reports, k.reports) << k.script[0];
    // In the second case CHECK stands after CREATE TABLE and the table still does not exist: the
    // version checks take effect before any statement of the script runs.
    EXPECT_EQ(count("RDB$RELATIONS WHERE RDB$RELATION_NAME = 'G1'"), 0) << k.script[0];
  }

  // Loads the objects that the UDF check relies on. Until then it fails for any version, as the
  // last case above shows.
  loadProductObjects();
  const std::pair<const char *, bool> versions[] = {{"2.5", true},     {"2.0.9", true},
                                                    {"2.5.0.0", true}, {"2.5.1", false},
                                                    {"3", false},      {"x'); DROP TABLE T; --", false}};
  for (const auto &[version, passes] : versions) {
    connect();
    run({std::string("CHECK UDF_VERSION '") + version + "';"});
    EXPECT_EQ(rec.reports.empty(), passes) << version;
  }
}

TEST_F(SQLScript, ExclusiveAccessWaitsFiftyNineSecondsThroughTheSeam) {
  // The directive has no terminator and CREATE TABLE still runs as a statement of its own. With a
  // single user there is nothing to wait for.
  run({"SET EXCLUSIVE ACCESS", "CREATE TABLE X1 (ID INTEGER);"});
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_TRUE(sleeps.empty());

  // A second attachment to the same database, held open for the whole wait.
  auto second = db.connect();
  connect();
  run({"SET EXCLUSIVE ACCESS", "CREATE TABLE X2 (ID INTEGER);"});
  EXPECT_EQ(rec.reports, Lines{"48|14||Exclusive Access to Database needed"});
  // 59 pauses of 1000 ms, after which the run gives up and creates nothing.
  EXPECT_EQ(sleeps, std::vector<int64_t>(59, 1000));
  EXPECT_EQ(count("RDB$RELATIONS WHERE RDB$RELATION_NAME = 'X2'"), 0);

  // The second user leaves during the wait.
  connect();
  // connect() leaves the recorded pauses alone, so the 59 from before must be cleared here.
  sleeps.clear();
  TIBSQLScript::SleepProc = [&](int64_t ms) {
    sleeps.push_back(ms);
    // Disconnects the other user during the third pause. The next look at the users finds the
    // database free, so there is no fourth pause.
    if (sleeps.size() == 3) second.reset();
  };
  run({"SET EXCLUSIVE ACCESS", "CREATE TABLE X3 (ID INTEGER);"});
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(sleeps.size(), 3u);
  EXPECT_EQ(count("RDB$RELATIONS WHERE RDB$RELATION_NAME = 'X3'"), 1);
}

TEST_F(SQLScript, InputFilesByNameAsWrittenInTheirEncoding) {
  vesk::test::TempDir dir("script-input");
  // The file holds single-byte characters. The literal is split because \xDF followed by "e" would
  // be read as one longer hex escape.
  vesk::test::writeFile(dir / "Ansi.sql", "INSERT INTO T VALUES ('Gr\xFC\xDF"
                                          "e');\r\n");
  // Starts with the UTF-8 byte order mark, so the two files need different decoding to give
  // correct names.
  vesk::test::writeFile(dir / "Utf8.sql", "\xEF\xBB\xBFINSERT INTO T VALUES ('\xC3\x84rger');\n");
  run({"CREATE TABLE T (NAME VARCHAR(20));", "INPUT " + (dir / "Ansi.sql").string() + ";",
       "INPUT " + (dir / "ansi.sql").string() + ";", // Linux names are case-sensitive
       "INPUT " + (dir / "Utf8.sql").string() + ";", "INSERT INTO T VALUES ('last');"});
  ASSERT_EQ(rec.reports.size(), 1u);
  // The 6 covers "61|2|" and the bar after the file name, so the comparison ends just before the
  // message of the system.
  EXPECT_EQ(rec.reports[0].substr(0, 6 + (dir / "ansi.sql").string().size()),
            "61|2|" + (dir / "ansi.sql").string() + "|");
  // One row from each readable file and one from the statement after the failed INPUT, which shows
  // that the run went on.
  EXPECT_EQ(count("T WHERE NAME IN ('Grüße', 'Ärger', 'last')"), 3);

  // Relative to the working folder.
  const auto cwd = std::filesystem::current_path();
  // The working folder belongs to the whole process. It is set back right after the run, before
  // any check can fail.
  std::filesystem::current_path(dir.path());
  connect();
  run({"IN Ansi.sql;"});
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(rec.reports.empty());
  // Two rows: one from the first run with the full path, one from this run.
  EXPECT_EQ(count("T WHERE NAME = 'Grüße'"), 2);
}

// INPUT reads regular files only, never blocking on a FIFO, and nests at most 32 files deep: a
// file that includes itself, directly or in a cycle, is reported once and the run goes on.
TEST_F(SQLScript, InputTakesRegularFilesAndNestsAtMost32Deep) {
  vesk::test::TempDir dir("script-input-rules");
  const std::string fifo = (dir / "fifo.sql").string();
  // Nothing ever writes to this FIFO, so a plain open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string self = (dir / "self.sql").string(), a = (dir / "a.sql").string(),
                    b = (dir / "b.sql").string();
  // Each file inserts its row before it includes the next one, so the rows count how many files
  // were really opened.
  vesk::test::writeFile(self, "INSERT INTO T VALUES ('self');\r\nINPUT " + self + ";\r\n");
  vesk::test::writeFile(a, "INSERT INTO T VALUES ('a');\r\nINPUT " + b + ";\r\n");
  vesk::test::writeFile(b, "INSERT INTO T VALUES ('b');\r\nINPUT " + a + ";\r\n");
  // The file that includes itself gives 32 rows. The pair takes turns, 16 rows each, and the
  // refused 33rd file is again the first of the two.
  struct Case {
    std::string input, reported, reason;
    const char *rows;
    int64_t count;
  } cases[] = {
      {fifo, fifo, "Not a regular file", "", 0},
      {dir.path().string(), dir.path().string(), "Not a regular file", "", 0},
      {self, self, "INPUT files nest deeper than 32 levels", "NAME = 'self'", 32},
      {a, a, "INPUT files nest deeper than 32 levels", "NAME IN ('a', 'b')", 32},
  };
  for (const auto &c : cases) {
    connect();
    // The cases share one database, and RECREATE empties the table between them. The last INSERT
    // shows that the outer script continues.
    run({"RECREATE TABLE T (NAME VARCHAR(20));", "INPUT " + c.input + ";", "INSERT INTO T VALUES ('last');"});
    ASSERT_EQ(rec.reports.size(), 1u) << c.input;
    EXPECT_EQ(rec.reports[0], "61|2|" + c.reported + "|Cannot open file \"" + c.reported + "\". " + c.reason)
        << c.input;
    EXPECT_EQ(count("T WHERE NAME = 'last'"), 1) << c.input;
    if (*c.rows) {
      EXPECT_EQ(count(std::string("T WHERE ") + c.rows), c.count) << c.input;
    }
  }
}

// A refused SET SQL DIALECT leaves the run's dialect as it was: a later CREATE DATABASE works.
TEST_F(SQLScript, ARefusedDialectKeepsTheDialectOfTheRun) {
  // CREATE DATABASE moves the engine's connection to the new file, so the rest of the test works
  // there and not in the fixture's database.
  const std::string file = vesk::test::uniqueName("script-dialect") + ".fdb";
  const std::string name = db.server.connectionString(file);
  const std::string login = " USER '" + db.server.user + "' PASSWORD '" + db.server.password + "'";
  run({"SET SQL DIALECT 7;", "CREATE DATABASE '" + name + "'" + login + " DEFAULT CHARACTER SET ISO8859_1;",
       "CREATE TABLE T (D DATE);"});
  EXPECT_EQ(rec.kinds(true), (Lines{"48|1|7"}));
  EXPECT_EQ(c->db.DatabaseName, name);
  // Still 3: the refused 7 reached neither the run nor the new connection.
  EXPECT_EQ(c->db.SQLDialect, 3);
  run({"DROP DATABASE;"});
  EXPECT_FALSE(std::filesystem::exists(db.server.dbDir / file));
  // Points the component back at the fixture's database after the created one was dropped.
  c->db.DatabaseName = db.connection;
}

TEST_F(SQLScript, QueryParametersInOrderUnsetIsNullBytesKept) {
  run({"CREATE TABLE P (A VARCHAR(10), B INTEGER, C VARCHAR(4) CHARACTER SET OCTETS, D NUMERIC(9,2));"});
  Lines asked;
  // The length is given because the first byte is zero, and a plain literal would end there.
  const std::string bytes("\x00\xFF\x80\x01", 4);
  e->OnQryParam = [&](const std::string &statement, TIBParam &p) {
    // Records the name together with the complete statement, to show that the handler is asked
    // once per parameter in the order of the text.
    asked.push_back(p.Name() + "@" + statement);
    // B gets no value on purpose and has to arrive as NULL.
    if (p.Name() == "A") p.SetAsString("Grüße");
    if (p.Name() == "C") p.SetAsBytes(bytes);
    if (p.Name() == "D") p.SetAsFloat(12.5);
  };
  run({"INSERT INTO P (A, B, C, D) VALUES (:A, :B, :C, :D);"});
  const std::string statement = "INSERT INTO P (A, B, C, D) VALUES (:A, :B, :C, :D)";
  EXPECT_EQ(asked, (Lines{"A@" + statement, "B@" + statement, "C@" + statement, "D@" + statement}));
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(count("P WHERE A = 'Grüße' AND B IS NULL AND D = 12.5"), 1);
  // OCTETS bytes come back unchanged, including the zero byte and the bytes above 0x7F.
  EXPECT_EQ(value("SELECT C FROM P").AsString(), bytes);
}

TEST_F(SQLScript, AutoDDLOrderCommitsAndRollback) {
  Lines order;
  auto other = db.connect();
  // Asks through another connection, so true means committed and not merely executed.
  auto visible = [&](const std::string &table) {
    return count("RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'") == 1;
  };
  e->OnBeforeTableEvent = [&](TSQLEvent ev, const std::string &table, TIBDatabase *database,
                              TIBTransaction *tr) {
    // The transaction is already active when the handler is called, so the handler can run
    // statements of its own on it.
    order.push_back(std::string("before ") + kEvents[ev] + " " + table + (tr->Active() ? " active" : ""));
    EXPECT_EQ(database, &c->db);
    if (table == "BAD") { // DDL of the handler on the DDL transaction: committed before the statement runs
      vesk::fb::TIBSQL q(database, tr);
      q.SetSQL("CREATE TABLE SIDE (ID INTEGER)");
      q.ExecQuery();
    }
  };
  e->OnAfterTableEvent = [&](TSQLEvent ev, const std::string &table, TIBDatabase *, TIBTransaction *tr) {
    // Active and visible together mean that the statement was committed and the transaction runs
    // again for this handler.
    order.push_back(std::string("after ") + kEvents[ev] + " " + table + (tr->Active() ? " active" : "") +
                    (visible(table) ? " visible" : ""));
  };
  // Replaces the recorder's handler. Events of kind ISQL, such as the parse event, are left out of
  // the order.
  e->OnISQLEvent = [&](TSQLEvent ev, TSQLSubEvent, const TVariant &, TIBDatabase *) {
    if (ev != evntISQL) order.push_back(std::string("event ") + kEvents[ev]);
  };
  run({"CREATE TABLE A1 (ID INTEGER);", "ALTER TABLE A1 ADD X INTEGER;",
       "CREATE TABLE BAD (ID NOSUCHTYPE);"});
  // For a good statement the order is before, commit, after, event. BAD gets only the call before
  // it, because the statement then fails.
  EXPECT_EQ(order, (Lines{"before Create A1 active", "after Create A1 active visible", "event Create",
                          "before Alter A1 active", "after Alter A1 active visible", "event Alter",
                          "before Create BAD active"}));
  EXPECT_EQ(rec.kinds(), Lines{"48|9"});
  // The handler's table survives although the statement after it is rolled back.
  EXPECT_TRUE(visible("SIDE"));
  EXPECT_FALSE(visible("BAD"));
  EXPECT_FALSE(e->DDLTransaction->Active()); // rolled back

  // Without AutoDDL the DDL transaction stays open for the caller.
  order.clear();
  // The option is set by the script and stays on the engine after the run.
  run({"SET AUTODDL OFF;", "CREATE TABLE A2 (ID INTEGER);"});
  EXPECT_FALSE(e->AutoDDL);
  EXPECT_TRUE(e->DDLTransaction->Active());
  EXPECT_FALSE(visible("A2"));
  // With AutoDDL off the commit is up to the caller. Until then no other connection sees the
  // table.
  e->DDLTransaction->Commit();
  EXPECT_TRUE(visible("A2"));
}

TEST_F(SQLScript, AutoCommitOffLeavesTheDataTransactionOpen) {
  run({"CREATE TABLE T (ID INTEGER);"});
  e->AutoCommit = false;
  // Both rows stay in the open transaction. The count through another connection is therefore 0
  // until something commits.
  run({"INSERT INTO T VALUES (1);", "INSERT INTO T VALUES (2);"});
  EXPECT_TRUE(e->Transaction->Active());
  EXPECT_EQ(count("T"), 0);
  run({"ROLLBACK;"});
  EXPECT_FALSE(e->Transaction->Active());
  run({"INSERT INTO T VALUES (3);", "COMMIT;"});
  // Only row 3 is there, as ROLLBACK has undone the first two.
  EXPECT_EQ(count("T"), 1);

  // Plan and rows of the last measured statement also when nobody listens to the row events,
  // read after its transaction was committed.
  e->OnISQLEvent = nullptr;
  e->AutoCommit = true;
  // The table holds 3 and 4, so the UPDATE changes two rows. It is the last measured statement,
  // because a SELECT without a dataset is not measured.
  run({"INSERT INTO T VALUES (4);", "UPDATE T SET ID = ID + 10 WHERE ID > 0;", "SELECT * FROM T;"});
  EXPECT_EQ(e->QueryStats().Rows, 2);
  EXPECT_NE(e->QueryStats().Plan.find("T NATURAL"), std::string::npos);
  EXPECT_EQ(e->StatisticsList().back(), "Records Fetched :2");
}

TEST_F(SQLScript, SelectWithAndWithoutDatasetAndStatistics) {
  run({"CREATE TABLE T (ID INTEGER);", "INSERT INTO T VALUES (1);", "INSERT INTO T VALUES (2);"});
  // Turns on the measurement of memory, which the StartMem check below needs.
  e->Statistics = true;
  run({"INSERT INTO T VALUES (3);", "SELECT * FROM T;"});
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(e->QueryStats().Rows, 1); // the last measured statement: the INSERT
  EXPECT_GT(e->QueryStats().StartMem, 0);
  EXPECT_EQ(e->QueryStats().Query, "INSERT INTO T VALUES (3)");
  EXPECT_EQ(e->StatisticsList()[e->StatisticsList().size() - 1], "Records Fetched :1");

  // The dataset gets a transaction of its own, so its rows stay open independently of the engine's
  // transactions.
  vesk::fb::TIBTransaction tr;
  tr.SetDefaultDatabase(&c->db);
  vesk::fb::TIBDataSet ds(&c->db, &tr);
  // With a dataset set, the SELECT is opened in it and is measured as well, so Rows is 3 here.
  e->Dataset = &ds;
  run({"SELECT ID FROM T ORDER BY ID;"});
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_TRUE(tr.Active()); // nothing committed
  EXPECT_EQ(e->QueryStats().Rows, 3);
  EXPECT_NE(e->QueryStats().Plan.find("T NATURAL"), std::string::npos);
  // The dataset is a local variable and the engine lives on until TearDown, so the pointer has to
  // be cleared.
  e->Dataset = nullptr;
}

TEST_F(SQLScript, PlanCheck) {
  run({"CREATE TABLE T (ID INTEGER);"});
  Lines output;
  e->OnDataOutput = [&](const std::string &line) { output.push_back(line); };
  // Two statements give two lines each, the statement and its plan. The faulty SELECT gives a
  // report instead, and SET TERM gives nothing, which makes four.
  e->SetScript({"SELECT ID FROM T;", "SELECT NOPE FROM T;", "SET TERM ^;", "EXECUTE BLOCK AS BEGIN END^"});
  e->PrepareScript();
  ASSERT_EQ(output.size(), 4u);
  EXPECT_EQ(output[0], "Statement: SELECT ID FROM T");
  EXPECT_NE(output[1].find("T NATURAL"), std::string::npos);
  // EXECUTE BLOCK has no plan of its own to show.
  EXPECT_EQ(output[3], "Not Available");
  EXPECT_EQ(rec.kinds(), Lines{"48|6"});
}

TEST_F(SQLScript, RecompileKeepsSignaturesAndLeavesEverythingValid) {
  // The procedures built next form a chain, P3 on P2 on P1, and the trigger depends on P1 too. The
  // parameters of P1 mix scale, character set, blob, a default and a quoted lower-case name,
  // details that regenerated code can easily lose.
  loadProductObjects();
  run({"CREATE TABLE T (ID INTEGER, AMOUNT NUMERIC(4,2));",
       "SET TERM ^ ;",
       "CREATE PROCEDURE P1 (A NUMERIC(4,2), B BOOLEAN, \"lower\" VARCHAR(10) CHARACTER SET WIN1252, "
       "D BLOB SUB_TYPE 1, C DECIMAL(9,2) = 1.5)",
       "RETURNS (R NUMERIC(18,4), F BOOLEAN)",
       "AS",
       "BEGIN",
       "  R = A; F = B;",
       "  SUSPEND;",
       "END^",
       "CREATE PROCEDURE P2 RETURNS (R NUMERIC(18,4)) AS",
       "BEGIN",
       "  SELECT R FROM P1(1.25, TRUE, 'x', NULL) INTO :R;",
       "  SUSPEND;",
       "END^",
       "CREATE PROCEDURE P3 AS",
       "DECLARE VARIABLE X NUMERIC(18,4);",
       "BEGIN",
       "  SELECT R FROM P2 INTO :X;",
       "END^",
       "CREATE TRIGGER T_BI FOR T ACTIVE BEFORE INSERT POSITION 3 AS",
       "BEGIN",
       "  SELECT R FROM P1(NEW.AMOUNT, FALSE, 'y', NULL) INTO NEW.AMOUNT;",
       "END^",
       "SET TERM ; ^"});
  ASSERT_TRUE(rec.reports.empty()) << rec.reports[0];
  // Describes each procedure parameter as type/subtype/precision/scale/character set/default in
  // one text. COALESCE matters here: a single NULL would make the whole entry NULL, and LIST would
  // leave it out.
  const std::string signature =
      "SELECT LIST(TRIM(PP.RDB$PROCEDURE_NAME) || '.' || TRIM(PP.RDB$PARAMETER_NAME) || ':' || "
      "F.RDB$FIELD_TYPE || "
      "'/' || COALESCE(F.RDB$FIELD_SUB_TYPE, 0) || '/' || COALESCE(F.RDB$FIELD_PRECISION, 0) || '/' || "
      "F.RDB$FIELD_SCALE || '/' || COALESCE(F.RDB$CHARACTER_SET_ID, 0) || '/' || "
      "COALESCE(PP.RDB$DEFAULT_SOURCE, ''), ' ') FROM (SELECT * FROM RDB$PROCEDURE_PARAMETERS ORDER BY "
      "RDB$PROCEDURE_NAME, RDB$PARAMETER_TYPE, RDB$PARAMETER_NUMBER) PP JOIN RDB$FIELDS F ON "
      "F.RDB$FIELD_NAME = "
      "PP.RDB$FIELD_SOURCE";
  const std::string before = value(signature).AsString();
  // The sources are compared as well, since a procedure could keep its parameters and still lose
  // its body to a stub.
  const std::string sources = "SELECT LIST(TRIM(RDB$PROCEDURE_NAME) || RDB$PROCEDURE_SOURCE, '|') FROM "
                              "(SELECT * FROM RDB$PROCEDURES ORDER BY RDB$PROCEDURE_NAME)";
  const std::string sourcesBefore = value(sources).AsString();

  run({"RECOMPILE OBJECTS DEPENDENT ON PROCEDURE \"P1\";"});
  EXPECT_TRUE(rec.reports.empty()) << (rec.reports.empty() ? "" : rec.reports[0]);
  // The working table of the recompilation stays in the database after the run.
  EXPECT_EQ(count("RDB$RELATIONS WHERE RDB$RELATION_NAME = 'RECOMP$DEPENDENCIES'"), 1);
  // Names without quotes work in lower case, and a trigger that does not exist is passed over
  // without a report.
  run({"RECOMPILE PROCEDURE p1;", "RECOMPILE TRIGGER t_bi;", "RECOMPILE PROCEDURES;", "RECOMPILE TRIGGERS;",
       "RECOMPILE TRIGGER NO_SUCH_TRIGGER;"});
  EXPECT_TRUE(rec.reports.empty()) << (rec.reports.empty() ? "" : rec.reports[0]);
  EXPECT_EQ(value(signature).AsString(), before);
  EXPECT_EQ(value(sources).AsString(), sourcesBefore);
  // A NULL flag counts as invalid as well, so a procedure left half compiled cannot slip through.
  EXPECT_EQ(count("RDB$PROCEDURES WHERE COALESCE(RDB$VALID_BLR, 0) = 0"), 0);
  EXPECT_EQ(count("RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 AND COALESCE(RDB$VALID_BLR, 0) = 0"), 0);
  EXPECT_EQ(value("SELECT RDB$TRIGGER_SEQUENCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'T_BI'").AsInt64(),
            3);
  // Runs the whole chain and the trigger, because a valid flag alone does not show that the calls
  // still fit the parameters.
  run({"EXECUTE PROCEDURE P3;", "INSERT INTO T (ID, AMOUNT) VALUES (1, 2.5);"});
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(SQLScript, StubsOfNamesWithPercentAndApostrophe) {
  loadProductObjects();
  // The stub is asked for directly and not through RECOMPILE, so the test makes the dependency
  // table itself. The name holds %1, which a formatting step could take for a placeholder, and an
  // apostrophe.
  run({"CREATE TABLE RECOMP$DEPENDENCIES (DEPKEY INTEGER);", "SET TERM ^;",
       "CREATE PROCEDURE \"P%1's\" RETURNS (X INTEGER) AS BEGIN X = 1; SUSPEND; END^", "SET TERM ;^"});
  const std::string stub = TIBSQLScript::DDLProcedureScript(&c->db, &c->tr, "P%1's", true);
  // Inside the string literal the apostrophe is doubled. In the quoted identifier, checked next,
  // it stays single.
  EXPECT_NE(stub.find("EXCEPTION EXCEPT_LEER 'P%1''s Recompile Failed';"), std::string::npos) << stub;
  EXPECT_NE(stub.find("CREATE OR ALTER PROCEDURE \"P%1's\""), std::string::npos) << stub;
  // Ends the transaction that was used to generate the text before the engine replaces the
  // procedure on the same connection.
  c->tr.Commit();
  e->SetScriptText(stub);
  e->ExecScriptPure();
  EXPECT_TRUE(rec.reports.empty()) << (rec.reports.empty() ? "" : rec.reports[0]);
  run({"SELECT * FROM \"P%1's\";"});
  ASSERT_EQ(rec.reports.size(), 1u); // the stub raises EXCEPT_LEER
  EXPECT_NE(rec.reports[0].find("P%1's Recompile Failed"), std::string::npos) << rec.reports[0];
}

TEST_F(SQLScript, DeactivateKeepsTypePositionAndSourceAlsoForDatabaseTriggers) {
  run({"CREATE TABLE T (ID INTEGER);", "CREATE TABLE LOGINS (ID INTEGER);", "SET TERM ^;",
       "CREATE TRIGGER T_AIU FOR T ACTIVE AFTER INSERT OR UPDATE POSITION 7 AS", "BEGIN",
       "  IF (NEW.ID IS NULL) THEN EXIT;", "END^", "CREATE TRIGGER ON_LOGIN ACTIVE ON CONNECT POSITION 2 AS",
       "BEGIN", "  IF (1 = 2) THEN EXIT;", "END^", "SET TERM ;^"});
  ASSERT_TRUE(rec.reports.empty()) << rec.reports[0];
  // One text per trigger in the form name:type:position:inactive:source, so a change to any part
  // shows up in a single comparison.
  const std::string state =
      "SELECT LIST(TRIM(RDB$TRIGGER_NAME) || ':' || RDB$TRIGGER_TYPE || ':' || "
      "RDB$TRIGGER_SEQUENCE || ':' || COALESCE(RDB$TRIGGER_INACTIVE, 0) || ':' || "
      "RDB$TRIGGER_SOURCE, '|') FROM (SELECT * FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 "
      "ORDER BY RDB$TRIGGER_NAME)";
  const std::string active = value(state).AsString();
  run({"DEACTIVATE TRIGGER T_AIU;", "deactivate trigger ON_LOGIN;"});
  EXPECT_TRUE(rec.reports.empty()) << (rec.reports.empty() ? "" : rec.reports[0]);
  // The expected text is derived from the active one by changing nothing but the inactive flag of
  // each trigger.
  std::string inactive = active;
  for (const char *name : {"T_AIU", "ON_LOGIN"}) {
    const size_t at = inactive.find(name);
    size_t flag = at;
    // Each step moves past one colon. In "T_AIU:type:7:0:source" three steps lead from the name to
    // the 0, which then becomes 1.
    for (int colons = 0; colons < 3; ++colons)
      flag = inactive.find(':', flag) + 1;
    inactive[flag] = '1';
  }
  EXPECT_EQ(value(state).AsString(), inactive);
  // Activating an unknown trigger is not reported either. Afterwards the text must equal the first
  // one exactly.
  run({"ACTIVATE TRIGGER T_AIU;", "ACTIVATE TRIGGER ON_LOGIN;", "ACTIVATE TRIGGER NO_SUCH;"});
  EXPECT_TRUE(rec.reports.empty());
  EXPECT_EQ(value(state).AsString(), active);
}

TEST_F(SQLScript, CreateConnectAndDropDatabase) {
  const std::string file = vesk::test::uniqueName("script-created") + ".fdb";
  const std::string name = db.server.connectionString(file);
  // The password is in double quotes here, while the dialect test uses single ones. The engine
  // accepts both.
  const std::string login = " USER '" + db.server.user + "' PASSWORD \"" + db.server.password + "\"";
  // Kept only to compare addresses: the engine replaces its transaction object, so a pointer held
  // across CREATE DATABASE or CONNECT no longer names the current one.
  TIBTransaction *before = e->Transaction;
  run({"SET NAMES ISO8859_1;",
       "CREATE DATABASE '" + name + "'" + login + " PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;",
       "CREATE TABLE T (NAME VARCHAR(10));", "INSERT INTO T VALUES ('Grüße');", "COMMIT;"});
  EXPECT_TRUE(rec.reports.empty()) << (rec.reports.empty() ? "" : rec.reports[0]);
  EXPECT_NE(e->Transaction, before);
  EXPECT_EQ(c->db.DatabaseName, name);
  // The character set comes from the SET NAMES that stands before CREATE DATABASE in the script.
  EXPECT_EQ(c->db.Params.Values("lc_ctype"), "ISO8859_1");
  EXPECT_EQ(c->db.Params.Values("USER_NAME"), db.server.user); // the password without its quotes
  EXPECT_EQ(c->db.Params.Values("PASSWORD"), db.server.password);
  // Skips the parse event. From CREATE DATABASE on, table events carry the name of the new
  // database as well.
  EXPECT_EQ(Lines(rec.events.begin() + 1, rec.events.begin() + 3),
            (Lines{"Create/Database:" + name, "Create/Table:" + name}));

  // CONNECT while connected reports and closes.
  run({"CONNECT '" + name + "'" + login + ";"});
  EXPECT_EQ(rec.kinds().back(), "48|5");
  // The refused CONNECT also closes the existing connection, so a script cannot go on in the old
  // database by mistake.
  EXPECT_FALSE(c->db.Connected());

  // Clears the expected report, so that the next check sees only the errors of the second CONNECT.
  rec.reports.clear();
  before = e->Transaction;
  run({"CONNECT '" + name + "'" + login + ";", "INSERT INTO T VALUES ('zwei');"});
  EXPECT_TRUE(rec.reports.empty()) << (rec.reports.empty() ? "" : rec.reports[0]);
  EXPECT_NE(e->Transaction, before);
  // Reads through the engine's new transaction, in which the INSERT was just made.
  vesk::fb::TIBSQL q(&c->db, e->Transaction);
  q.SetSQL("SELECT COUNT(*) FROM T WHERE NAME IN ('Grüße', 'zwei')");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsInteger(), 2);
  // An open query would keep the database in use while DROP DATABASE runs.
  q.Close();

  run({"DROP DATABASE;"});
  EXPECT_EQ(rec.events.back(), "Drop/Database:" + name);
  EXPECT_FALSE(std::filesystem::exists(db.server.dbDir / file));
  c->db.DatabaseName = db.connection; // the fixture's own database again
}

TEST_F(SQLScript, SleepLogDirectivesAndCancelFromAnotherThread) {
  run({"SLEEP;", "SLEEP 59;"});
  // SLEEP without a number means 1000 ms. A number is taken as milliseconds, so 59 is not seconds.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 59}));
  e->SetScript({"SLEEP soon;"});
  // A number that cannot be read is thrown to the caller even from ExecScriptPure, although other
  // script errors go to the handlers.
  EXPECT_THROW(e->ExecScriptPure(), std::invalid_argument); // not reported

  std::vector<std::string> logging;
  // The handler refers to the local list below it, so it is valid only during this test and
  // TearDown removes it.
  TIBSQLScript::SetLoggingRun(
      [&](TIBSQLScript &, TIBDatabase *database, TIBTransaction *tr, const std::string &tables, bool drop) {
        EXPECT_EQ(database, &c->db);
        EXPECT_EQ(tr, c->db.DefaultTransaction());
        logging.push_back((drop ? "drop " : "update ") + tables);
      });
  run({"LOG CREATE ALL;"}); // no handler: not available
  bool available = false;
  // Refers to the local flag, so the test can change the answer between two runs.
  e->OnLogAvailable = [&](TIBSQLScript &, bool &answer) { answer = available; };
  run({"LOG UPDATE T1;"});
  available = true;
  run({"LOG CREATE a,b;", "LOG DROP T2;", "LOG UPDATE ALL;"});
  // Only the third run is logged. CREATE arrives as an update with drop false, and the table names
  // arrive in upper case.
  EXPECT_EQ(logging, (Lines{"update A,B", "drop T2", "update ALL"}));

  // Cancel from another thread while the run sleeps; the real wait pumps and sees it.
  TIBSQLScript::SleepProc = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  Lines script{"CREATE TABLE C (ID INTEGER);"};
  // Fifty pauses of 20 ms keep the run busy for at least a second, long enough for the other
  // thread to cancel it midway.
  for (int k = 0; k < 50; ++k) {
    script.push_back("SLEEP 20;");
    script.push_back("INSERT INTO C VALUES (" + std::to_string(k) + ");");
  }
  // Written by the thread that runs the script and read by the canceller, so it has to be atomic.
  std::atomic<int> progress{0};
  e->OnQueryProgress = [&](TIBSQLScript &) { ++progress; };
  std::thread canceller([&] {
    // Waits until the run is clearly under way, so that the cancel does not come before the first
    // statements.
    while (progress < 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e->Cancel();
  });
  run(script);
  // The thread uses local variables and must be joined before they go. A thread still joinable
  // when destroyed ends the program.
  canceller.join();
  EXPECT_TRUE(e->Canceled());
  EXPECT_LT(count("C"), 50);
  // The cancel is sent at about ten steps. Staying below 20 shows that the run stops promptly and
  // does not finish its roughly hundred statements first.
  EXPECT_LT(progress.load(), 20);
}

} // namespace
