// Two maintenance services: this test process is the engine of the first, an installed copy of the
// program is the second (the VYR host, reached at 127.0.0.2, with an identity of its own and the
// same key-file values). The VYR wrappers read and change the VYR database behind the second
// service, checked on the database itself.

#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"
#include "tests/service/vyr_support.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(VYRPair, TheWrappersWorkOnTheVYRDatabaseBehindTheSecondService) {
  test::DbJobsEnvironment env; // this process: the first service's engine and identity
  test::VyrDatabase vyr;
  test::Installation host{test::Installation::Role::SecondOfPair};
  ASSERT_NO_FATAL_FAILURE(test::startVyrHost(host, vyr.server));
  EXPECT_FALSE(test::accepts(host.port, "127.0.0.1")) << "the second service listens on 127.0.0.2 only";

  auto rec = std::make_shared<test::LineRecorder>();
  service::TDSServer_DatabaseAction action(rec);
  const std::string vyrString = "127.0.0.2/" + std::to_string(host.port - 5) + ":" + vyr.path.string();

  service::TVYRCreateVYRDBService check(&action);
  check.SetConnectionString(vyrString);
  EXPECT_TRUE(check.CheckConnection());
  EXPECT_FALSE(check.IsThisMachine()) << "the second service has an identity of its own";
  EXPECT_TRUE(check.DBFileExists());
  EXPECT_TRUE(check.Service().SweepDB(vyr.path.string())) << "the installed program sweeps (command 8)";

  service::IVYRConfigServicePtr config = std::make_shared<service::TVYRConfigService>(&action);
  config->SetConnectionString(vyrString);
  for (const bool forced : {false, true}) {
    config->SetDatabaseForcedWrites(forced);
    EXPECT_EQ(vyr.Scalar("SELECT MON$FORCED_WRITES FROM MON$DATABASE"), forced ? 1 : 0);
    EXPECT_EQ(config->GetDatabaseForcedWrites(), forced);
  }
  config->SetDatabaseSweepInterval(12345);
  EXPECT_EQ(vyr.Scalar("SELECT MON$SWEEP_INTERVAL FROM MON$DATABASE"), 12345);
  EXPECT_EQ(config->GetDatabaseSweepInterval(), 12345);

  service::IVYRDBInfoServicePtr info = std::make_shared<service::TVYRDBInfoService>(&action);
  info->SetConnectionString(vyrString);
  const size_t linesBefore = rec->lines.size();
  const service::TDBInfo_Wrapper &record = info->DBInfo();
  EXPECT_EQ(record.SweepInterval(), 12345);
  EXPECT_EQ(record.PageSize() * record.Allocation(),
            vyr.Scalar("SELECT MON$PAGES * MON$PAGE_SIZE FROM MON$DATABASE"));
  EXPECT_EQ(rec->lines.size(), linesBefore) << "no other push of that call reaches the action";

  service::TVYRUpdateService update(&action);
  update.SetConnectionString(vyrString);
  EXPECT_FALSE(update.UpdateDBExists());
  EXPECT_EQ(host.stop(), 0) << test::readFile(host.output());
}

} // namespace
} // namespace vesk
