// The database action's frame and properties against the test server: connecting, the checks
// before jobs, ending attachments, events, the function-library check, and the properties kept in
// the product's tables, generators and the server.
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "tests/service/dbjobs_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::column;
using test::ScratchDatabase;
using ::testing::HasSubstr;

namespace {

// Fixture for tests that each start with their own environment, recorder and probe database.
// Member order matters: env comes first, so it is constructed before probe and destroyed after it.
// The recorder is shared by every run in a test, so its lines add up until a test clears them.
class DatabaseAction : public ::testing::Test {
protected:
  // Runs body with an action on the database, on a thread with fresh settings.
  void run(const ScratchDatabase &db, const std::function<void(TDSServer_DatabaseAction &)> &body) {
    // The action lives only inside this callback. A second run therefore begins with a new object,
    // and a value it reads back has to come from the database and not from the earlier action's
    // memory.
    env.onFreshThread([&] {
      TDSServer_DatabaseAction action(rec);
      action.SetActionDatabaseFile(db.path.string());
      body(action);
    });
  }
  // A connection of another user, kept open by the test.
  std::unique_ptr<ScratchDatabase::Connection> connectAs(const ScratchDatabase &db, const std::string &user) {
    auto c = std::make_unique<ScratchDatabase::Connection>();
    c->db.DatabaseName = db.connection;
    // The password has to stay the one createUser sets, otherwise Open fails before the test
    // reaches its subject.
    c->db.Params = fb::TParamList{"user_name=" + user, "password=pw" + std::string("12345")};
    // Database and transaction are linked in both directions before Open, so that each is the
    // other's default.
    c->tr.SetDefaultDatabase(&c->db);
    c->db.SetDefaultTransaction(&c->tr);
    c->db.Open();
    return c;
  }
  // CREATE OR ALTER also succeeds when an earlier run left the user behind. The name is unquoted,
  // so Firebird folds it to upper case; tests that compare user names must pass upper-case ones.
  // It is remembered only after the statement succeeded.
  void createUser(const ScratchDatabase &db, const std::string &user) {
    db.exec("CREATE OR ALTER USER " + user + " PASSWORD 'pw12345'");
    users.push_back(user);
  }
  // Runs before the members are destroyed, so probe can still be used here. Each DROP has its own
  // try block: one failure neither stops the remaining drops nor fails the test.
  void TearDown() override {
    for (const auto &u : users)
      try {
        probe.exec("DROP USER " + u);
      } catch (...) {
      }
  }

  test::DbJobsEnvironment env;
  std::shared_ptr<test::LineRecorder> rec = std::make_shared<test::LineRecorder>();
  ScratchDatabase probe{"dbjobs-probe"};
  std::vector<std::string> users;
};

// With no file to connect to, the two checks answer true, as there is nothing to hold a job up,
// while the event answers false because nothing was run. None of the calls may leave a line in the
// log.
TEST_F(DatabaseAction, MissingFileIsNeverConnected) {
  env.onFreshThread([&] {
    TDSServer_DatabaseAction action(rec);
    action.SetActionDatabaseFile((env.server.dbDir / "does-not-exist.fdb").string());
    EXPECT_FALSE(action.Connected());
    EXPECT_TRUE(action.CheckConnectedUsers());
    EXPECT_TRUE(action.DoDll_CheckLoad());
    EXPECT_FALSE(action.DBFireEvent("EVN_BEFORE_BACKUP"));
  });
  EXPECT_TRUE(rec->lines.empty()) << rec->all();
}

TEST_F(DatabaseAction, PathIsKeptAsGiven) {
  ScratchDatabase db{"dbjobs-MixedCase"};
  // Guards the test itself: if the file name had no lower-case letters, it would equal its
  // upper-case form and a path changed to upper case would go unnoticed.
  ASSERT_NE(db.path.filename().string(), [&] {
    std::string upper = db.path.filename().string();
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char for
    // names with non-ASCII bytes.
    for (char &c : upper)
      c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_EQ(a.ActionDatabaseFile(), db.path.string());
    EXPECT_TRUE(a.Connected()) << rec->all();
    EXPECT_TRUE(a.Prepared());
  });
}

TEST_F(DatabaseAction, ConnectedUsersLeaveOutTheServiceAndTheServersWorkers) {
  ScratchDatabase db{"dbjobs-users"};
  // The process id keeps the names apart when several test processes use the same server.
  const std::string a = "DBJOBS_A" + std::to_string(::getpid()), b = "DBJOBS_B" + std::to_string(::getpid());
  createUser(probe, a);
  createUser(probe, b);
  run(db, [&](TDSServer_DatabaseAction &action) {
    // Firebird 3 lists its garbage collector and cache writer as attachments: not users.
    EXPECT_EQ(action.ConnectedUsersCount(), 0);
    EXPECT_TRUE(action.CheckConnectedUsers());
    // The connection lasts as long as this local variable, so it stays attached through the checks
    // below and closes before the action is destroyed.
    auto first = connectAs(db, a);
    EXPECT_FALSE(action.CheckConnectedUsers());
    EXPECT_TRUE(rec->has("Es ist noch 1 Verbindung zur Datenbank \"" + db.path.string() + "\" aktiv!"))
        << rec->all();
    EXPECT_TRUE(rec->has("angemeldete User: " + a));
    auto second = connectAs(db, b);
    auto third = connectAs(db, b);
    // Users are counted, not attachments: a is connected once and b twice, which makes three
    // attachments but a count of 2. The plural message below carries the same 2.
    EXPECT_EQ(action.ConnectedUsersCount(), 2);
    const std::string users = action.ConnectedUsers();
    // The server promises no order for the names, so both are accepted.
    EXPECT_TRUE(users == a + "," + b || users == b + "," + a) << users;
    EXPECT_FALSE(action.CheckConnectedUsers());
    EXPECT_TRUE(rec->has("Es sind noch 2 Verbindungen zur Datenbank"));
  });
}

TEST_F(DatabaseAction, CloseConnectionsByAddressAndProcessOrAll) {
  ScratchDatabase db{"dbjobs-close"};
  const std::string a = "DBJOBS_C" + std::to_string(::getpid());
  createUser(probe, a);
  run(db, [&](TDSServer_DatabaseAction &action) {
    auto other = connectAs(db, a);
    // Another process at that address: nobody is ended.
    EXPECT_TRUE(action.CloseConnections("127.0.0.1", int64_t(::getpid()) + 100000));
    // CloseConnections answered true although it matched nobody, so only the count shows whether
    // an attachment was ended.
    EXPECT_EQ(action.ConnectedUsersCount(), 1);
    // This process at 127.0.0.1 (the server reports the address with the client's port).
    EXPECT_TRUE(action.CloseConnections("127.0.0.1", ::getpid()));
    // The action runs in this same process, yet it must still be able to answer after ending the
    // other attachment that matched.
    EXPECT_EQ(action.ConnectedUsersCount(), 0);
    auto again = connectAs(db, a);
    // The asterisk stands for all addresses, and with it the process id 0 does not narrow the
    // choice.
    EXPECT_TRUE(action.CloseConnections("*", 0));
    EXPECT_EQ(action.ConnectedUsersCount(), 0);
    // The address travels as a parameter: a quote in it is just a character.
    EXPECT_TRUE(action.CloseConnections("1' OR '1'='1", 1));
  });
}

// Without the product's schema an event answers false and stays silent. With it, the call is
// logged before and after and leaves one row whose data describe the connection.
TEST_F(DatabaseAction, EventsRunTheProcedureWithoutThePassword) {
  ScratchDatabase plain{"dbjobs-noevents"};
  run(plain, [&](TDSServer_DatabaseAction &a) { EXPECT_FALSE(a.DBFireEvent("EVN_BEFORE_BACKUP")); });
  EXPECT_TRUE(rec->lines.empty());

  ScratchDatabase db{"dbjobs-events"};
  test::createProductSchema(db);
  run(db, [&](TDSServer_DatabaseAction &a) {
    // Dropping the connection first makes DBFireEvent responsible for opening one itself.
    a.DisconnectDatabase();
    EXPECT_TRUE(a.DBFireEvent("EVN_AFTER_BACKUP")) << rec->all();
  });
  EXPECT_TRUE(rec->has("Bitte warten! Aktion \"EVN_AFTER_BACKUP\" wird ausgeführt!"));
  EXPECT_TRUE(rec->has("Aktion \"EVN_AFTER_BACKUP\" wurde ausgeführt!"));
  const auto data =
      column(db, "SELECT EVENT_DATA FROM VESK$EVENT_EXECUTES WHERE EVENT_NAME = 'EVN_AFTER_BACKUP'");
  ASSERT_EQ(data.size(), 1u);
  // The event data are name=value lines ending in CR LF. Including the line end in the search
  // proves that the value stops there, so a longer port number would not match.
  EXPECT_THAT(data[0],
              HasSubstr("Server=" + env.server.host + "/" + std::to_string(env.server.port) + "\r\n"));
  EXPECT_THAT(data[0], HasSubstr("DatabaseFile=" + db.path.string() + "\r\n"));
  EXPECT_THAT(data[0], HasSubstr("user_name=" + env.server.user + "\r\n"));
  EXPECT_THAT(data[0], ::testing::Not(HasSubstr("password")));
  // The value is looked for as well as the key, which also catches a password written under some
  // other name.
  EXPECT_THAT(data[0], ::testing::Not(HasSubstr(env.server.password)));
}

TEST_F(DatabaseAction, FunctionLibraryLoadsOrFails) {
  ScratchDatabase db{"dbjobs-udf"};
  run(db, [&](TDSServer_DatabaseAction &a) { EXPECT_TRUE(a.DoDll_CheckLoad()) << rec->all(); });
  EXPECT_EQ(column(db, "SELECT TRIM(RDB$MODULE_NAME) FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = "
                       "'VESK$UDF$CHECK_LOAD'"),
            std::vector<std::string>{"Vesk_DLLHolder"});
  // Has to be checked before the second half, because the failing run writes the banner into the
  // same recorder.
  EXPECT_FALSE(rec->has(ERROR_BANNER_LINE));

  // A declaration whose library the server cannot load.
  ScratchDatabase broken{"dbjobs-udf-missing"};
  // Firebird stores such a declaration without loading the library, so this statement succeeds and
  // the failure only shows when the function is called. The false result below also shows that an
  // existing declaration is used and not replaced.
  broken.exec("DECLARE EXTERNAL FUNCTION VESK$UDF$CHECK_LOAD RETURNS INTEGER BY VALUE ENTRY_POINT "
              "'DLL_CHECKLOAD' MODULE_NAME 'Vesk_NotInstalled'");
  run(broken, [&](TDSServer_DatabaseAction &a) { EXPECT_FALSE(a.DoDll_CheckLoad()); });
  EXPECT_TRUE(rec->has(ERROR_BANNER_LINE));
  EXPECT_TRUE(rec->has("module name or entrypoint could not be found")) << rec->all();
}

// Creating a folder whose parent is missing too must work, and asking again for the same folder
// counts as success with a different message.
TEST_F(DatabaseAction, BackupFolderIsMadeOrReported) {
  ScratchDatabase db{"dbjobs-folders"};
  const fs::path folder = env.root() / "made" / "deeper";
  // A plain file in the place of a parent folder makes creation fail whatever rights the test
  // process has.
  test::writeFile(env.root() / "plainfile", "x");
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_TRUE(a.CreateBackupDirectory(folder.string()));
    EXPECT_TRUE(a.CreateBackupDirectory(folder.string()));
    EXPECT_FALSE(a.CreateBackupDirectory((env.root() / "plainfile" / "sub").string()));
  });
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(rec->has("Sicherungsverzeichnis \"" + folder.string() + "\" wurde erstellt!"));
  EXPECT_TRUE(rec->has("Sicherungsverzeichnis \"" + folder.string() + "\" ist bereits vorhanden!"));
  // The search stops before the error number, which depends on the platform.
  EXPECT_TRUE(rec->has("konnte nicht erstellt werden (Fehlercode "));
  EXPECT_TRUE(rec->has("Sicherungsaktion abgebrochen!"));
}

// --- properties

TEST_F(DatabaseAction, ThresholdsWithoutTableEmptyAndFilled) {
  ScratchDatabase plain{"dbjobs-nowarn"};
  run(plain, [&](TDSServer_DatabaseAction &a) {
    // Without the warnings table every threshold reads as -1, which keeps "not available" apart
    // from the defaults 1, 8, 1 and 1 expected below for a table that has no row.
    EXPECT_EQ(a.BackupWeekDays(), -1);
    EXPECT_EQ(a.ReorgWeekDays(), -1);
    EXPECT_EQ(a.KYVLimitDownloadKiB(), -1);
    EXPECT_EQ(a.KYVLimitUploadKiB(), -1);
    a.SetBackupWeekDays(3); // nothing to write to
  });
  ScratchDatabase db{"dbjobs-warn"};
  test::createProductSchema(db);
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_EQ(a.BackupWeekDays(), 1);
    EXPECT_EQ(a.ReorgWeekDays(), 8);
    EXPECT_EQ(a.KYVLimitDownloadKiB(), 1);
    EXPECT_EQ(a.KYVLimitUploadKiB(), 1);
  });
  // A row of NULLs gives the setters something to update. They write in one run and the values are
  // read in the next.
  db.exec("INSERT INTO VESK$SYSTEM$WARNINGS VALUES (NULL, NULL, NULL, NULL)");
  run(db, [&](TDSServer_DatabaseAction &a) {
    a.SetBackupWeekDays(3);
    a.SetReorgWeekDays(14);
    a.SetKYVLimitDownloadKiB(512);
    a.SetKYVLimitUploadKiB(256);
  });
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_EQ(a.BackupWeekDays(), 3);
    EXPECT_EQ(a.ReorgWeekDays(), 14);
    EXPECT_EQ(a.KYVLimitDownloadKiB(), 512);
    EXPECT_EQ(a.KYVLimitUploadKiB(), 256);
  });
}

TEST_F(DatabaseAction, GeneratorProperties) {
  ScratchDatabase db{"dbjobs-gens"};
  test::createProductSchema(db);
  run(db, [&](TDSServer_DatabaseAction &a) {
    a.SetMandantNr(42);
    a.SetLifeTimeCycle(7);
    a.SetLifeTimeCycle(-1); // leaves the generator as it is
  });
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_EQ(a.MandantNr(), 42);
    EXPECT_EQ(a.LifeTimeCycle(), 7);
    // The switches are tested from off to on and back, so both directions are covered and each
    // database ends with logging and the update lock off.
    EXPECT_FALSE(a.LoggingEnabled());
    a.SetLoggingEnabled(true);
    a.SetLoggingEnabled(true);
    EXPECT_TRUE(a.LoggingEnabled());
    a.SetLoggingEnabled(false);
    EXPECT_FALSE(a.UpdatesForbidden());
    a.SetUpdatesForbidden(true);
    EXPECT_TRUE(a.UpdatesForbidden()) << rec->all();
    a.SetUpdatesForbidden(false);
    EXPECT_FALSE(a.UpdatesForbidden());
  });
  EXPECT_TRUE(rec->has("Eigenschaft \"VESK_MANDANTNR\" der Datenbankdatei wurde geschrieben! (Wert=42)"));
  // Two writes of true add one history row; the switch back another.
  EXPECT_EQ(column(db, "SELECT NEW_STATE FROM VESK$LOG_STATE_HISTORY"), (std::vector<std::string>{"1", "0"}));

  ScratchDatabase plain{"dbjobs-nogens"};
  // Clears the lines of the first half, so that the messages checked below can only come from the
  // database without generators.
  rec->lines.clear();
  run(plain, [&](TDSServer_DatabaseAction &a) {
    EXPECT_EQ(a.MandantNr(), -1);
    // A missing generator reads as -1, but writing to it raises. SetUpdatesForbidden differs: its
    // failure ends up in the log only.
    EXPECT_THROW(a.SetMandantNr(5), EDatabaseAction);
    a.SetUpdatesForbidden(true); // reported, not raised
  });
  EXPECT_TRUE(rec->has("Problem beim Lesen der Eigenschaft \"VESK_MANDANTNR\" der Datenbankdatei!"));
  EXPECT_TRUE(rec->has("Eigenschaft \"VESK_MANDANTNR\" der Datenbankdatei wurde geschrieben! (Wert=5)"));
  EXPECT_TRUE(rec->has("Problem beim Schreiben der Eigenschaft \"VESK_MANDANTNR\" der Datenbankdatei!"));
  EXPECT_TRUE(rec->has("Fehler: Unknown procedure \"VESK$UPD_LOCK\"!")) << rec->all();
}

TEST_F(DatabaseAction, LastDatesAndTestAddressMatchKeysInAnyCase) {
  ScratchDatabase db{"dbjobs-dates"};
  test::createProductSchema(db);
  // The keys are stored in mixed case on purpose. The final count of 3 shows that the setters
  // found these rows and did not add others with a different spelling.
  db.exec("INSERT INTO VESK$DBINFO (PROPERTY) VALUES ('Last_Backup')");
  db.exec("INSERT INTO VESK$DBINFO (PROPERTY) VALUES ('last_reorg')");
  db.exec("INSERT INTO VESK$DBINFO (PROPERTY, V_MEMO) VALUES ('Test_Mail_Address', 'old@example.org')");
  // A TDateTime counts days, with the time of day as the fraction: 12:30 adds 750/1440, about
  // 0.5208.
  const platform::TDateTime when = platform::EncodeDate(2026, 3, 1) + platform::EncodeTime(12, 30, 0, 0);
  run(db, [&](TDSServer_DatabaseAction &a) {
    // The row exists but has no date yet, and that reads as 0.0, the same as a missing table does
    // further down.
    EXPECT_EQ(a.DBGetLastBackup(), 0.0);
    EXPECT_TRUE(a.DBSetLastBackup(when));
    EXPECT_DOUBLE_EQ(a.DBGetLastBackup(), when);
    a.UpdateDBInfoProperty(TDSServer_DBInfo_Property::pReorg);
    // Subtracting 1 allows a whole day, enough for the time between the write and the check and
    // for small clock differences.
    EXPECT_GT(a.DBGetLastReorg(), platform::Now() - 1);
    EXPECT_EQ(a.TestEmailAddress(), "old@example.org");
    a.SetTestEmailAddress("new@example.org");
    EXPECT_EQ(a.TestEmailAddress(), "new@example.org");
  });
  EXPECT_EQ(column(db, "SELECT COUNT(*) FROM VESK$DBINFO"), std::vector<std::string>{"3"});

  ScratchDatabase fresh{"dbjobs-address"};
  test::createProductSchema(fresh);
  // An address of blanks only is stored as NULL, and the row is created if it is not there.
  run(fresh, [&](TDSServer_DatabaseAction &a) { a.SetTestEmailAddress("   "); });
  // Joining text with NULL gives NULL in SQL, so COALESCE is needed to make the empty value
  // visible in the result.
  EXPECT_EQ(column(fresh, "SELECT PROPERTY || ':' || COALESCE(V_MEMO, '<null>') FROM VESK$DBINFO"),
            std::vector<std::string>{"test_mail_address:<null>"});

  ScratchDatabase plain{"dbjobs-nodates"};
  run(plain, [&](TDSServer_DatabaseAction &a) {
    // Without the table the date setter reports false, the getters fall back to 0.0 and an empty
    // string, and setting the address must not raise.
    EXPECT_FALSE(a.DBSetLastBackup(when));
    EXPECT_EQ(a.DBGetLastRestore(), 0.0);
    EXPECT_EQ(a.TestEmailAddress(), "");
    a.SetTestEmailAddress("x@example.org");
  });
}

TEST_F(DatabaseAction, VYRConnectionStringAndFiles) {
  ScratchDatabase db{"dbjobs-vyr"};
  test::createProductSchema(db);
  // A connection string of blanks counts as none, so the getter must return an empty string.
  db.exec("INSERT INTO MAND VALUES (1, '    ')");
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_EQ(a.VYRConnectionString(), "");
    EXPECT_TRUE(a.IsVeskDB());
    EXPECT_FALSE(a.IsVYRDB());
  });
  db.exec("UPDATE MAND SET CONNECTIONSTRING_TUVI = ' vyrhost:/data/vyr.fdb '");
  run(db, [&](TDSServer_DatabaseAction &a) {
    // The blanks around the stored value are trimmed. The linked database does not join the file
    // list, which still holds only the action's own file.
    EXPECT_EQ(a.VYRConnectionString(), "vyrhost:/data/vyr.fdb");
    EXPECT_EQ(a.DatabaseFilesList(), std::vector<std::string>{db.path.string()});
  });
}

TEST_F(DatabaseAction, ServerSideSettings) {
  ScratchDatabase db{"dbjobs-server"};
  run(db, [&](TDSServer_DatabaseAction &a) {
    a.SetDatabaseForcedWrites(false);
    EXPECT_FALSE(a.DatabaseForcedWrites()) << rec->all();
    a.SetDatabaseForcedWrites(true);
    EXPECT_TRUE(a.DatabaseForcedWrites());
    a.SetDatabaseSweepInterval(12345);
    EXPECT_EQ(a.DatabaseSweepInterval(), 12345);
    // This figure depends on how the scratch database was created; other sizes have their own test
    // below.
    EXPECT_EQ(a.DatabasePageSize(), 8192);
    EXPECT_EQ(a.TransactionsInLimboState(), 0);
    EXPECT_TRUE(a.CheckLimboTransactions());
    EXPECT_FALSE(a.BackupMode());
    EXPECT_FALSE(a.FixupRequired());
    a.SetBackupMode(true);
    EXPECT_TRUE(a.BackupMode());
    // Backup mode is ended again, so the database is back in its normal state before the scratch
    // object goes.
    a.SetBackupMode(false);
    EXPECT_FALSE(a.BackupMode());
  });
}

// The page size read from the database file's header is the one the database was made with.
TEST_F(DatabaseAction, ThePageSizeIsTheOneTheDatabaseWasMadeWith) {
  // Neither size is the 8192 of the test above, so an answer that was fixed or merely a default
  // would fail.
  for (const int size : {4096, 16384}) {
    const std::string name = test::uniqueName("dbjobs-pagesize") + ".fdb";
    fb::TIBDatabase db;
    db.DatabaseName = env.server.connectionString(name);
    db.Params = {"user_name=" + env.server.user, "password=" + env.server.password,
                 "page_size=" + std::to_string(size)};
    db.CreateDatabase();
    // Closed before the action starts, so the test holds no attachment while the page size is
    // read.
    db.Close();
    env.onFreshThread([&] {
      TDSServer_DatabaseAction action(rec);
      action.SetActionDatabaseFile((env.server.dbDir / name).string());
      // EXPECT lets the loop go on to DropDatabase after a wrong size, where ASSERT would leave
      // only the callback.
      EXPECT_EQ(action.DatabasePageSize(), size);
    });
    // The page size matters only on creation, so the parameters are set again without it. The
    // database must be open to be dropped.
    db.Params = {"user_name=" + env.server.user, "password=" + env.server.password};
    db.Open();
    db.DropDatabase();
  }
}

TEST_F(DatabaseAction, OnlineFollowsTheShutdown) {
  ScratchDatabase db{"dbjobs-online"};
  run(db, [&](TDSServer_DatabaseAction &a) {
    EXPECT_TRUE(a.Online());
    // The action's own connection is closed first, so that it is not attached when the database is
    // shut down. The test ends with the database online again, open to ordinary connections.
    a.DisconnectDatabase();
    a.SetOnline(false);
    EXPECT_FALSE(a.Online());
    a.SetOnline(true);
    EXPECT_TRUE(a.Online());
  });
}

} // namespace
