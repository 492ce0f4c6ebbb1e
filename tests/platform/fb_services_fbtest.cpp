// The services components against the test server: gbak backup and restore with their verbose
// lines, validation and sweep, database properties, users, server and database information.
#include "fb_support.h"

#include "platform/fb/IBDatabaseInfo.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBServices.h"

#include <gtest/gtest.h>

#include <cstring>

#include <ibase.h>

namespace {

using namespace vesk::fb;
using vesk::test::ScratchDatabase;

TEST(FbStartBuffer, StringsAndIntegersAreLittleEndianAndEmptyStringsAreLeftOut) {
  TServiceStartBuffer b;
  b.AddByte(1);
  b.AddString(106, "ab");
  b.AddString(5, "");
  b.AddInteger(108, 0x01020304);
  // Traced: byte 01; then tag 6A (106), the length 02 00 and "ab"; then tag 6C (108) and 04 03 02
  // 01, lowest byte first. That makes 1 + 5 + 5 = 11 bytes, and tag 5 with its empty string leaves
  // no trace. The literal is split so that "ab" is not read as part of the hex escape.
  EXPECT_EQ(b.Bytes(), std::string("\x01\x6a\x02\x00"
                                   "ab\x6c\x04\x03\x02\x01",
                                   11));
}

TEST(FbVersion, IsMinimumVersionComparesNumberByNumber) {
  TVersionInfo v;
  v.ServerVersion = "LI-V3.0.11.33703 Firebird 3.0";
  // The numbers start after the "LI-V" prefix and end at the blank, so the "3.0" of the product
  // name is not added.
  EXPECT_EQ(v.VersionNumbers(), (std::vector<int>{3, 0, 11, 33703}));
  EXPECT_TRUE(v.IsMinimumVersion("2.5"));
  EXPECT_TRUE(v.IsMinimumVersion("3.0.11"));
  EXPECT_FALSE(v.IsMinimumVersion("3.0.12"));
  // 3 is less than 10 as a number; compared as text, "3" would sort after "1" and the check would
  // wrongly pass.
  EXPECT_FALSE(v.IsMinimumVersion("10"));
}

class FbServices : public ::testing::Test {
protected:
  // Each test gets a fresh database, because these tests shut it down, change its properties or
  // fill it.
  void SetUp() override {
    scratch = std::make_unique<ScratchDatabase>("fbsvc");
    scratch->exec("create table T (ID integer, S varchar(20))");
    scratch->exec("insert into T values (1, 'Grüße')");
  }
  // Host, port and credentials must be set before Attach, which uses them to connect. The database
  // name is left to the caller, as the services hold it in different forms.
  template <class S> void setUpService(S &s) {
    s.Protocol = TProtocol::TCP;
    s.ServerName = scratch->server.host + "/" + std::to_string(scratch->server.port);
    s.Params = scratch->credentials();
    s.Attach();
  }
  std::unique_ptr<ScratchDatabase> scratch;
};

TEST_F(FbServices, BackupWithVerboseLinesAndRestoreIntoANewDatabase) {
  // The server opens this file, not the test process, so it lies in the server's own database
  // directory.
  const auto backupFile = scratch->server.dbDir / (vesk::test::uniqueName("fbsvc") + ".fbk");
  {
    TIBBackupService backup;
    setUpService(backup);
    backup.DatabaseName = scratch->path.string();
    backup.BackupFile.Add(backupFile.string());
    backup.Verbose = true;
    backup.Options = {TBackupOption::IgnoreLimbo, TBackupOption::NoGarbageCollection,
                      TBackupOption::NonTransportable, TBackupOption::ConvertExtTables};
    backup.ServiceStart();
    std::vector<std::string> lines;
    while (!backup.Eof()) {
      std::string line = backup.GetNextLine();
      // The end shows only after a read: the call that reaches it sets Eof and brings no line, so
      // its result is dropped. Without this check, lines.back() could be that empty result and not
      // the closing message.
      if (!backup.Eof()) lines.push_back(line);
    }
    ASSERT_GT(lines.size(), 5u);
    EXPECT_NE(lines.back().find("closing file"), std::string::npos) << lines.back();
  }
  ScratchDatabase restoredName("fbsvc_restored"); // a name that is dropped at the end
  {
    TIBRestoreService restore;
    setUpService(restore);
    restore.DatabaseName.Add(restoredName.path.string());
    restore.BackupFile.Add(backupFile.string());
    restore.PageSize = 8192;
    // Without Replace an existing database is refused; the error comes with the output.
    restore.ServiceStart();
    // ServiceStart merely hands over the request, so the whole reading loop stands inside the
    // check: the refusal arrives with one of the reads.
    EXPECT_THROW(while (!restore.Eof()) restore.GetNextLine(), EIBInterBaseError);
    restore.Options = {TRestoreOption::Replace, TRestoreOption::CreateNewDB};
    restore.Detach();
    restore.Attach();
    restore.ServiceStart();
    while (!restore.Eof())
      restore.GetNextLine();
  }
  auto c = restoredName.connect("UTF8");
  TIBSQL q(&c->db, &c->tr);
  q.SetSQL("select S from T");
  q.ExecQuery();
  EXPECT_EQ(q.Fields(0).AsString(), "Grüße");
  // The page size asked for in the restore shows that its settings took effect, not just that the
  // data arrived.
  EXPECT_EQ(TIBDatabaseInfo(&c->db).PageSize(), 8192);
  std::filesystem::remove(backupFile);
}

// A backup to "stdout" read in blocks, fed to a restore from "stdin": the pipe of the streamed jobs.
// The same bytes cut short must fail the restore, never give a database.
TEST_F(FbServices, BackupToStdoutRestoresFromStdinAndAShortStreamFails) {
  // Each pass copies all rows and so doubles the table: 2 to the power of 12 is 4096. ID has no
  // key here, so repeated numbers do no harm.
  for (int i = 0; i < 12; ++i) // 4096 rows: a stream of many blocks
    scratch->exec("insert into T select ID + 1, S from T");
  std::string bytes;
  {
    TIBBackupService backup;
    setUpService(backup);
    backup.DatabaseName = scratch->path.string();
    backup.BackupFile.Add("stdout");
    backup.ServiceStart();
    // Read in chunks because a backup is binary data, which reading by lines would not keep
    // intact.
    while (!backup.Eof())
      bytes += backup.GetNextChunk();
  }
  ASSERT_GT(bytes.size(), 100000u);
  struct TCase {
    size_t length;
    bool good;
  };
  // The whole stream, half of it and none at all: the last two must fail.
  for (const TCase &c : {TCase{bytes.size(), true}, TCase{bytes.size() / 2, false}, TCase{0, false}}) {
    ScratchDatabase target("fbsvc_stdin");
    TIBRestoreService restore;
    setUpService(restore);
    restore.DatabaseName.Add(target.path.string());
    restore.BackupFile.Add("stdin");
    restore.Options = {TRestoreOption::Replace, TRestoreOption::CreateNewDB};
    restore.ServiceStart();
    size_t offset = 0;
    // The callback is asked for up to count bytes and hands over what is left of the chosen
    // length. At the end of it n is 0, which marks the end of the input; with length 0 this
    // happens on the first call.
    const auto feed = [&] {
      restore.FeedInput([&](char *buffer, size_t count) {
        const size_t n = std::min(count, c.length - offset);
        std::memcpy(buffer, bytes.data() + offset, n);
        offset += n;
        return n;
      });
    };
    if (!c.good) {
      // The error has to come out of FeedInput itself: it may not return as if all were well once
      // the input has run out, or a half-filled database would pass for a good one.
      EXPECT_THROW(feed(), EIBInterBaseError) << c.length;
      continue;
    }
    feed();
    // A good restore has taken the entire stream, down to its last byte.
    EXPECT_EQ(offset, bytes.size());
    auto conn = target.connect("UTF8");
    TIBSQL q(&conn->db, &conn->tr);
    q.SetSQL("select count(*) from T where S = 'Grüße'");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 4096);
  }
}

TEST_F(FbServices, PropertiesAreSetWhenTheCallReturns) {
  TIBConfigService config;
  setUpService(config);
  config.DatabaseName = scratch->path.string();
  config.SetSweepInterval(1234);
  config.SetAsyncMode(true);
  // The setters wait for the server to finish, so the values can be read back at once and the next
  // request can follow directly.
  EXPECT_FALSE(config.IsServiceRunning());
  {
    // The connection lives only in this block. Validation further down needs the database to
    // itself, so the connection must be closed by then.
    auto c = scratch->connect();
    TIBDatabaseInfo info(&c->db);
    EXPECT_EQ(info.SweepInterval(), 1234);
    // Asynchronous mode is the same setting seen from the other side: turning it on gives 0 for
    // forced writes.
    EXPECT_EQ(info.ForcedWrites(), 0);
    EXPECT_EQ(info.ODSMajorVersion(), 12);
    EXPECT_EQ(info.DBSQLDialect(), 3);
    const auto users = info.UserNames();
    EXPECT_NE(std::find(users.begin(), users.end(), scratch->server.user), users.end());
  }
  config.SetAsyncMode(false);
  TIBValidationService validation;
  setUpService(validation);
  validation.DatabaseName = scratch->path.string();
  validation.Options = {TValidateOption::SweepDB};
  validation.ServiceStart();
  // The output is read to its end before the same object starts its next task, as the service runs
  // one task at a time.
  while (!validation.Eof())
    validation.GetNextLine();
  validation.Options = {TValidateOption::ValidateDB, TValidateOption::ValidateFull};
  validation.ServiceStart();
  while (!validation.Eof())
    validation.GetNextLine();
  config.DatabaseName = (scratch->server.dbDir / "no_such.fdb").string();
  // Because the setter waits, the error for a missing database is raised by this very call and not
  // by a later one.
  EXPECT_THROW(config.SetSweepInterval(1), EIBInterBaseError);
}

TEST_F(FbServices, ShutdownKeepsOrdinaryUsersOutUntilOnline) {
  // Users belong to the server and not to the scratch database, so the process number keeps
  // parallel runs apart and DeleteUser has to remove the user at the end.
  const std::string user = "VESK_T_" + std::to_string(::getpid());
  TIBSecurityService security;
  setUpService(security);
  security.UserName = user;
  security.Password = "pw1";
  security.FirstName = "Vorname";
  security.AddUser();
  EXPECT_THROW(security.AddUser(), EIBInterBaseError); // exists already
  security.DisplayUser(user);
  ASSERT_EQ(security.UserInfoCount(), 1);
  EXPECT_EQ(security.UserInfo()[0].FirstName, "Vorname");

  TIBConfigService config;
  setUpService(config);
  config.DatabaseName = scratch->path.string();
  config.ShutdownDatabase(TShutdownMode::Forced, 0);
  TIBDatabase db;
  db.DatabaseName = scratch->connection;
  // An ordinary user is needed for this check, since an administrator or the owner may still get
  // into a database that is shut down.
  db.Params = {"user_name=" + user, "password=pw1"};
  try {
    db.Open();
    // ADD_FAILURE does not leave the test as FAIL would, so the database still comes online and
    // the user is still deleted.
    ADD_FAILURE() << "connected to a database that is shut down";
  } catch (const EIBInterBaseError &e) {
    EXPECT_EQ(e.IBErrorCode(), isc_shutdown);
    EXPECT_EQ(e.SQLCode(), -902);
  }
  config.BringDatabaseOnline();
  EXPECT_NO_THROW(db.Open());
  db.Close();
  security.DeleteUser();
  security.DisplayUser(user);
  EXPECT_EQ(security.UserInfoCount(), 0);
}

// A request the server refuses is finished before the next one is sent on the same object: the
// next request never finds the service busy with it.
TEST_F(FbServices, ARefusedRequestNeverLeavesTheServiceBusyForTheNext) {
  const std::string user = "VESK_B_" + std::to_string(::getpid());
  TIBSecurityService security;
  setUpService(security);
  security.UserName = user;
  security.Password = "pw1";
  security.AddUser();
  TIBConfigService config;
  setUpService(config);
  config.DatabaseName = scratch->path.string() + ".missing";
  // Whether a finished request still occupies the service depends on timing, so the change between
  // refused and accepted requests is repeated 25 times on the same two objects.
  for (int round = 0; round < 25; ++round) {
    EXPECT_THROW(security.AddUser(), EIBInterBaseError) << round; // exists already
    ASSERT_NO_THROW(security.DisplayUser(user)) << round;
    EXPECT_EQ(security.UserInfoCount(), 1) << round;
    EXPECT_THROW(config.SetSweepInterval(1000), EIBInterBaseError) << round; // no such database
    config.DatabaseName = scratch->path.string();
    // The value differs in each round, so every accepted call is a real change.
    ASSERT_NO_THROW(config.SetSweepInterval(20000 + round)) << round;
    config.DatabaseName = scratch->path.string() + ".missing";
  }
  security.DeleteUser();
}

TEST_F(FbServices, ServerPropertiesTellTheVersion) {
  TIBServerProperties props;
  setUpService(props);
  props.FetchVersionInfo();
  EXPECT_NE(props.VersionInfo().ServerVersion.find("Firebird 3."), std::string::npos);
  EXPECT_TRUE(props.VersionInfo().IsMinimumVersion("2.5"));
  EXPECT_FALSE(props.VersionInfo().ServerImplementation.empty());
  // Held open to the end of the test, so that the server has at least one database in use to
  // count.
  auto c = scratch->connect();
  props.FetchDatabaseInfo();
  EXPECT_GE(props.DatabaseInfo().NoOfDatabases, 1);
  props.Params = {"user_name=" + scratch->server.user, "password=wrong"};
  // New credentials count only for a new attachment, so the old one has to be given up before the
  // wrong password can be tried.
  props.Detach();
  EXPECT_THROW(props.Attach(), EIBInterBaseError);
  EXPECT_FALSE(props.Active());
}

} // namespace
