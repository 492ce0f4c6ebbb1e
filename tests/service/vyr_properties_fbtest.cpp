// The VYR properties of a product database, asked of the first maintenance service (sessions in this
// process) through the client component, while the VYR database lies behind a second service (an
// installed copy of the program at 127.0.0.2 with an identity of its own and its template folder).
// What the second service changed is read back from the VYR database with isql-fb.

#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"
#include "service/client/VESK_Maintenance.Service.Client.h"

#include "platform/TcpServer.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/vyr_host_support.h"
#include "tests/service/vyr_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;

namespace {

std::string monValue(const std::string &connection, const std::string &expression) {
  return test::isqlValue(connection, "SELECT " + expression + " AS V FROM MON$DATABASE");
}

// The second service: the VYR host, with the VYR template beside its program.
struct VyrHost {
  VyrHost() {
    test::reachTestServer(host, fbServer);
    test::packTemplate(host, test::VyrTemplate::Backup());
    host.start();
    EXPECT_TRUE(host.waitListening(host.port)) << test::readFile(host.output());
  }
  ~VyrHost() { EXPECT_EQ(host.stop(), 0) << test::readFile(host.output()); }
  // The VYR connection string of a file on this host.
  std::string connectionString(const fs::path &file) const {
    return "127.0.0.2/" + std::to_string(host.port - 5) + ":" + file.string();
  }

  test::FirebirdServer fbServer = test::firebirdServer();
  test::Installation host{test::Installation::Role::SecondOfPair};
};

class VYRProperties : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    env_ = new test::DbJobsEnvironment; // before the host: it shares this process's key file
    vyrHost_ = new VyrHost;
  }
  static void TearDownTestSuite() {
    delete vyrHost_;
    delete env_;
  }
  void SetUp() override {
    test::serveSessions(server_);
    client_->SetPort(server_.Port());
    test::createProductSchema(data_);
    data_.exec("INSERT INTO MAND (ID) VALUES (1)");
    data_.exec("INSERT INTO MAND (ID) VALUES (2)");
    client_->SetOnGBAKProgress([this](void *, const std::string &line) { lines_.CB_GBAK_Progress(line); });
  }
  void TearDown() override { server_.Stop(); }

  // The stored string of every MAND row ("<null>" for none).
  std::vector<std::string> stored() const {
    return test::column(data_, "SELECT CONNECTIONSTRING_TUVI FROM MAND ORDER BY ID");
  }
  std::string db() const { return data_.path.string(); }

  static test::DbJobsEnvironment *env_;
  static VyrHost *vyrHost_;
  platform::TTcpServer server_;
  test::ScratchDatabase data_{"vyrprop"};
  IVESK_MaintenanceServicesPtr client_ = TVESK_MaintenanceServices::CreateService("127.0.0.1", 0);
  test::LineRecorder lines_;
};

test::DbJobsEnvironment *VYRProperties::env_ = nullptr;
VyrHost *VYRProperties::vyrHost_ = nullptr;

TEST_F(VYRProperties, TheVYRValuesAreThoseOfTheDatabaseBehindTheSecondService) {
  test::VyrDatabase vyr("vyrprop-vyr");
  const std::string vyrString = vyrHost_->connectionString(vyr.path);
  ASSERT_TRUE(client_->SetVYRConnectionString(db(), vyrString)) << lines_.all();
  EXPECT_EQ(stored(), std::vector<std::string>(2, vyrString));
  EXPECT_EQ(client_->GetVYRConnectionString(db()), vyrString);

  for (const bool forced : {false, true}) {
    EXPECT_TRUE(client_->SetVYRForcedWrites(db(), forced));
    EXPECT_EQ(monValue(vyr.connection, "MON$FORCED_WRITES"), forced ? "1" : "0");
    EXPECT_EQ(client_->GetVYRForcedWrites(db()), forced);
  }
  EXPECT_TRUE(client_->SetVYRSweepInterval(db(), 4321));
  EXPECT_EQ(monValue(vyr.connection, "MON$SWEEP_INTERVAL"), "4321");
  EXPECT_EQ(client_->GetVYRSweepInterval(db()), 4321);

  // 53: the record carries the VYR database's values.
  vyr.AddDocuments(40, 1, 16384); // a size other than the template's
  TDBInfo_Wrapper record;
  client_->SetOnDBInfo([&](void *, std::unique_ptr<platform::TStream> stream) {
    stream->SetPosition(0);
    record.ReadFromStream(*stream);
  });
  EXPECT_TRUE(client_->ReadDBInfo(db())) << lines_.all();
  EXPECT_EQ(record.VYRConnectionString(), vyrString);
  EXPECT_EQ(std::to_string(record.VYRFileSize()), monValue(vyr.connection, "MON$PAGES * MON$PAGE_SIZE"));
  EXPECT_GT(record.VYRFileSize(), 0);
  EXPECT_EQ(record.VYRForcedWrites(), 1);
  EXPECT_EQ(record.VYRSweepInterval(), 4321);

  // A string whose VYR host does not answer is refused and changes nothing.
  const std::string unreachable =
      "127.0.0.2/" + std::to_string(test::freePort() - 5) + ":" + vyr.path.string();
  {
    std::lock_guard lock(lines_.mutex);
    lines_.lines.clear();
  }
  EXPECT_FALSE(client_->SetVYRConnectionString(db(), unreachable));
  EXPECT_EQ(stored(), std::vector<std::string>(2, vyrString));
  EXPECT_TRUE(lines_.has("Keine Verbindung zum Server!")) << lines_.all();

  // A blank string clears the value without asking any host.
  EXPECT_TRUE(client_->SetVYRConnectionString(db(), "   "));
  EXPECT_EQ(stored(), std::vector<std::string>(2, "<null>"));
  EXPECT_EQ(client_->GetVYRConnectionString(db()), "");

  // Without a VYR database the reads answer their defaults and the writes reach nothing.
  EXPECT_TRUE(client_->SetVYRSweepInterval(db(), 777));
  EXPECT_TRUE(client_->SetVYRForcedWrites(db(), false));
  EXPECT_EQ(monValue(vyr.connection, "MON$SWEEP_INTERVAL"), "4321");
  EXPECT_EQ(monValue(vyr.connection, "MON$FORCED_WRITES"), "1");
  EXPECT_EQ(client_->GetVYRSweepInterval(db()), 0);
  EXPECT_FALSE(client_->GetVYRForcedWrites(db()));
  record = TDBInfo_Wrapper();
  EXPECT_TRUE(client_->ReadDBInfo(db()));
  EXPECT_EQ(record.VYRFileSize(), 0);
  EXPECT_EQ(record.VYRConnectionString(), "");
}

TEST_F(VYRProperties, AConnectionStringNamingAFileTheSecondServiceLacksCreatesTheVYRDatabase) {
  const fs::path file = vyrHost_->fbServer.dbDir / (test::uniqueName("vyrprop-new") + ".fdb");
  ASSERT_FALSE(fs::exists(file));
  const std::string vyrString = vyrHost_->connectionString(file);
  ASSERT_TRUE(client_->SetVYRConnectionString(db(), vyrString)) << lines_.all();
  EXPECT_EQ(stored(), std::vector<std::string>(2, vyrString));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << "the second service made no VYR database\n" << lines_.all();
  const struct passwd *firebird = ::getpwnam("firebird");
  ASSERT_NE(firebird, nullptr);
  EXPECT_EQ(st.st_uid, firebird->pw_uid) << "made by the server of the second service";
  const std::string made = vyrHost_->fbServer.connectionString(file.filename().string());
  EXPECT_EQ(test::isqlValue(made, "SELECT COUNT(*) AS V FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
                                  "('VYR_DOCUMENTS', 'VYR_DOC_VERSIONS')"),
            "2");
  EXPECT_EQ(monValue(made, "MON$FORCED_WRITES"), "1");
  // The VYR database now answers through the first service.
  EXPECT_EQ(std::to_string(client_->GetVYRSweepInterval(db())), monValue(made, "MON$SWEEP_INTERVAL"));
  // Set again, the existing database is kept as it is.
  const auto inode = st.st_ino;
  EXPECT_TRUE(client_->SetVYRConnectionString(db(), vyrString));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  test::attach(made)->db.DropDatabase();
}

} // namespace
