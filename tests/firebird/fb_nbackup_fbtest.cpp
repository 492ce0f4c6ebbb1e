// nbackup services and the header-page repair against the test server and its utilities.
#include "tests/platform/fb_support.h"

#include "firebird/FirebirdSQL.Tools.h"
#include "firebird/IBX.FBServices.NBackup.h"
#include "firebird/qv_DatabaseHelper.h"
#include "platform/fb/IBError.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace vesk::firebird;
using namespace vesk::fb;
using vesk::test::ScratchDatabase;
namespace fs = std::filesystem;

// Makes the start buffer readable without a server. this-> is required because the base class
// depends on the template parameter.
template <class S> struct Exposed : S {
  std::string buffer() {
    this->PrepareServiceStart();
    return this->ServiceStartBuffer().Bytes();
  }
};

// Expected form of a string item: tag, two-byte length with the low byte first, then the bytes.
// str(7, "on") gives 07 02 00 'o' 'n'.
std::string str(uint8_t tag, const std::string &s) {
  return std::string(1, char(tag)) + char(s.size() & 0xFF) + char(s.size() >> 8) + s;
}
// Expected form of a number item: tag and four bytes, low byte first, without a length. num(5, 2)
// gives 05 02 00 00 00.
std::string num(uint8_t tag, uint32_t v) {
  return std::string(1, char(tag)) + char(v & 0xFF) + char((v >> 8) & 0xFF) + char((v >> 16) & 0xFF) +
         char(v >> 24);
}

TEST(FbNBackupBuffer, BackupAndRestoreStartBuffersAreByteExact) {
  Exposed<TFBNBak_BackupService> b;
  b.SetDatabaseName("/db/Data.fdb");
  b.SetBackupFile("/bk/Data.nbk");
  EXPECT_EQ(b.buffer(), std::string(1, char(20)) + str(106, "/db/Data.fdb") + num(108, 1) +
                            str(6, "/bk/Data.nbk") + num(5, 0) + str(7, "on"));
  EXPECT_EQ(b.ServiceAction(), 20);
  b.SetBackupLevel(2);
  b.SetDirectIO(false);
  b.SetSuppressDatabaseTriggers(false);
  // An empty file name leaves item 6 out of the buffer. The second expected buffer again begins
  // with a single action byte, so a repeated prepare must start afresh and not append.
  b.SetBackupFile("");
  EXPECT_EQ(b.buffer(),
            std::string(1, char(20)) + str(106, "/db/Data.fdb") + num(108, 0) + num(5, 2) + str(7, "off"));

  Exposed<TFBNBak_RestoreService> r;
  r.SetDatabaseName("/db/New.fdb");
  // The empty entry is skipped and the others keep their order, which a restore depends on because
  // each level builds on the one before.
  r.SetBackupFile({"/bk/0.nbk", "", "/bk/1.nbk", "/bk/2.nbk"});
  EXPECT_EQ(r.buffer(), std::string(1, char(21)) + str(106, "/db/New.fdb") + str(6, "/bk/0.nbk") +
                            str(6, "/bk/1.nbk") + str(6, "/bk/2.nbk"));
}

// Each test gets its own database with one committed row in T, so the expected counts do not
// depend on other tests.
class FbNBackup : public ::testing::Test {
protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDatabase>("fbnbak");
    scratch->exec("create table T (ID integer)");
    scratch->exec("insert into T values (1)");
  }
  // Attach comes last because it uses the protocol, server name and credentials set before it.
  template <class S> void setUpService(S &s) {
    s.Protocol = TProtocol::TCP;
    s.ServerName = scratch->server.host + "/" + std::to_string(scratch->server.port);
    s.Params = scratch->credentials();
    s.Attach();
  }
  // Returns a unique path in the server's database folder, where both the server and this process
  // reach the file. The caller adds the extension.
  fs::path file(const std::string &stem) { return scratch->server.dbDir / (vesk::test::uniqueName(stem)); }
  std::unique_ptr<ScratchDatabase> scratch;
};

TEST_F(FbNBackup, LevelsBackUpAndRestoreInOrderAndStartWaitsForTheServer) {
  const fs::path level0 = file("l0") += ".nbk", level1 = file("l1") += ".nbk";
  TFBNBak_BackupService backup;
  setUpService(backup);
  backup.SetDatabaseName(scratch->path.string());
  backup.SetBackupFile(level0.string());
  // The file is checked straight after this call, so ServiceStart may return only when the server
  // has finished the backup.
  backup.ServiceStart();
  ASSERT_TRUE(fs::exists(level0));
  const auto size0 = fs::file_size(level0);
  EXPECT_GT(size0, 0u);
  // This row is added between the two backups. The restored count of 2 therefore needs both files:
  // level 0 alone holds one row.
  scratch->exec("insert into T values (2)");
  backup.SetBackupLevel(1);
  backup.SetBackupFile(level1.string());
  backup.ServiceStart();
  EXPECT_TRUE(fs::exists(level1));
  // The level 1 run must write only its own file, since the restore still needs level 0 as it was.
  EXPECT_EQ(fs::file_size(level0), size0);

  const fs::path restored = file("restored") += ".fdb";
  TFBNBak_RestoreService restore;
  setUpService(restore);
  restore.SetDatabaseName(restored.string());
  restore.SetBackupFile({level0.string(), level1.string()});
  restore.ServiceStart();
  {
    TIBDatabase db;
    db.DatabaseName = scratch->server.connectionString(restored.filename().string());
    db.Params = scratch->credentials();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    db.Open();
    TIBSQL q(&db, &tr);
    q.SetSQL("select count(*) from T");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 2);
    // The transaction has to end before the restored database can be dropped.
    tr.Commit();
    db.DropDatabase();
  }
  // A failing nbackup request is not provoked here: Firebird 3.0.11 loses its listening socket when
  // the nbackup service fails to create its file.
  fs::remove(level0);
  fs::remove(level1);
}

TEST_F(FbNBackup, ServiceSQLRunsOnTheServicesDatabase) {
  TFBNBak_BackupService backup;
  backup.Protocol = TProtocol::TCP;
  backup.ServerName = scratch->server.host + "/" + std::to_string(scratch->server.port);
  backup.Params = scratch->credentials();
  backup.SetDatabaseName(scratch->path.string());
  // The service was never attached here: the SQL calls make their own database connection. The
  // next call reads the row back, so this one must have committed it.
  backup.ExecSQL("insert into T values (5)");
  EXPECT_EQ(backup.GetFieldValue("select max(ID) M from T", "M").AsInteger(), 5);
}

TEST_F(FbNBackup, RepairOfACopyInBackupStateMatchesTheUtility) {
  {
    auto c = scratch->connect();
    Tqv_DatabaseHelper::BeginBackup(c->db);
    // The server holds the live file: it is never written by the repair.
    EXPECT_THROW(TFirebirdSQL_Tools::FixupDatabase(scratch->path, false), vesk::platform::EFOpenError);
    EXPECT_FALSE(TFirebirdSQL_Tools::FixupRequired(scratch->path)); // its delta exists
    const fs::path ours = file("ours") += ".fdb", theirs = file("theirs") += ".fdb";
    // The copies are taken between BeginBackup and EndBackup, while the server sends changes to
    // the delta and leaves the main file alone. Their headers carry the backup state, but no delta
    // lies beside them.
    fs::copy_file(scratch->path, ours);
    fs::copy_file(scratch->path, theirs);
    Tqv_DatabaseHelper::EndBackup(c->db);

    EXPECT_EQ(TFirebirdSQL_Tools::DeltaFileName(ours), ours.string() + ".delta");
    ASSERT_TRUE(TFirebirdSQL_Tools::FixupRequired(ours));
    EXPECT_TRUE(TFirebirdSQL_Tools::FixupDatabase(ours, false));
    // Runs the real utility on the second copy as the reference. It has to be on the PATH, and an
    // exit status other than 0 stops the test before the comparison.
    ASSERT_EQ(std::system(("nbackup -F '" + theirs.string() + "' >/dev/null 2>&1").c_str()), 0);
    const std::string a = vesk::test::readFile(ours), b = vesk::test::readFile(theirs);
    // Reads the page size from the header, low byte first, so that exactly the header page is
    // compared whatever page size the server uses.
    const size_t pageSize = size_t(uint8_t(a[16]) | (uint8_t(a[17]) << 8));
    EXPECT_EQ(a.substr(0, pageSize), b.substr(0, pageSize));
    EXPECT_FALSE(TFirebirdSQL_Tools::FixupRequired(ours));

    // The copy belongs to the user running the test. The server may run under another account and
    // needs read and write access to open it.
    fs::permissions(ours, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    TIBDatabase db;
    db.DatabaseName = scratch->server.connectionString(ours.filename().string());
    db.Params = scratch->credentials();
    TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    db.Open();
    TIBSQL q(&db, &tr);
    q.SetSQL("select MON$BACKUP_STATE from MON$DATABASE");
    q.ExecQuery();
    // 0 is the normal state, so the server itself accepts the repaired header.
    EXPECT_EQ(q.Fields(0).AsInteger(), 0);
    tr.Commit();
    // Closes the connection before the file beneath it is removed.
    db.Close();
    fs::remove(ours);
    fs::remove(theirs);
  }
}

} // namespace
