// What the overview window shows and does, without the window.
#include "guardian/VESKServicesGuardian.OverviewModel.h"
#include "platform/KeyStore.h"
#include "tests/guardian/guardian_support.h"

#include <gtest/gtest.h>

using namespace vesk::guardian;
using namespace vesk::platform;
using namespace vesk::test;
using vesk::config::MonitoredServicesKey;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks the list behind the overview through row indexes, comparing what the model reports with
// what the key store holds. The fixture enters two services with different states and properties:
// "WithSettings", whose executable is a script that records how it was called, and "Plain", the
// ordinary test service. The model loads its rows once in SetUp, so a test can change the store
// behind its back. One test replaces the common settings store, and TearDown puts the default back
// for the tests that follow.
class OverviewModelTest : public ::testing::Test {
protected:
  vesk::test::GuardianMachine machine;
  KeyStore store{Hive::Machine};
  RecordingProgram program{machine.root.path()};
  const fs::path &script = program.script;
  const fs::path &record = program.record;
  TVESK_ServicesGuardian_OverviewModel model;

  void SetUp() override {
    machine.manager.Install({"WithSettings",
                             "WithSettings",
                             "Hat ein Einstellungsfenster",
                             script,
                             {},
                             ServiceStartType::Manual});
    machine.install("Plain");
    machine.monitor("WithSettings", kGuidA, 1, 2);
    machine.monitor("Plain", kGuidB, 2, 1);
    model.RefreshList();
  }
  void TearDown() override { vesk::config::SetCommonSettingsKeyStore({}); }
  int32_t state(const std::string &guid) const {
    // The result is dereferenced unchecked, so the entry must still exist and hold a State.
    return *store.ReadInt32(std::string(MonitoredServicesKey) + "\\" + guid, "State");
  }
};

TEST_F(OverviewModelTest, RowsShowTheListInItsOrderAndMarksChangeOnlyBitZero) {
  const auto &rows = model.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].GUID.ToString(), kGuidA);
  EXPECT_TRUE(rows[0].Checked);
  EXPECT_EQ(rows[0].ServiceName, "WithSettings");
  EXPECT_EQ(rows[0].Executable, script.string());
  EXPECT_EQ(rows[0].Description, "Hat ein Einstellungsfenster");
  EXPECT_EQ(rows[0].Properties, 2);
  EXPECT_EQ(rows[1].GUID.ToString(), kGuidB);
  EXPECT_FALSE(rows[1].Checked); // State 2: bit 0 clear
  EXPECT_EQ(rows[1].Version, VESK_FILE_VERSION);
  EXPECT_EQ(rows[1].Executable, vesk::test::testServiceProgram().string());

  EXPECT_TRUE(model.SetChecked(1, true));
  // Only bit 0 is set: 2 becomes 3. Clearing it in the other row turns 1 into 0.
  EXPECT_EQ(state(kGuidB), 3);
  EXPECT_TRUE(model.Rows()[1].Checked);
  EXPECT_TRUE(model.SetChecked(0, false));
  EXPECT_EQ(state(kGuidA), 0);

  vesk::config::TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(kGuidB);
  // The row is still in the loaded list, so the index is valid and the answer is false; index 2
  // lies past the two rows and throws instead.
  EXPECT_FALSE(model.SetChecked(1, false)); // gone since the list was shown
  EXPECT_THROW(model.SetChecked(2, true), std::out_of_range);
}

TEST_F(OverviewModelTest, AFailedSaveIsReportedAndTheMarkStays) {
  const auto root = store.Root();
  vesk::config::SetCommonSettingsKeyStore([root] {
    // The replacement store uses the same root, so it sees the same entries, but its hook throws
    // in place of saving. The error reaches the caller as EKeyStoreError.
    KeyStoreOptions options{root, [](const fs::path &, const std::string &, unsigned) {
                              throw std::runtime_error("read-only file system");
                            }};
    return std::make_unique<KeyStore>(Hive::Machine, options);
  });
  EXPECT_THROW(model.SetChecked(0, false), EKeyStoreError);
  EXPECT_TRUE(model.Rows()[0].Checked);
  // Read through the fixture's own store, which does not have the failing hook.
  EXPECT_EQ(state(kGuidA), 1);
}

TEST_F(OverviewModelTest, TheSettingsCallRunsExactlyTheExecutableOfARowWithBitOne) {
  EXPECT_TRUE(model.CanCallConfig(0));
  // "Plain" has properties 1, with bit 1 clear; "WithSettings" has 2, with it set.
  EXPECT_FALSE(model.CanCallConfig(1));
  EXPECT_EQ(model.ConfigCommand(0), (std::vector<std::string>{script.string(), "/CONFIGSERVICE"}));
  EXPECT_FALSE(model.CallConfig(1));
  ASSERT_TRUE(model.CallConfig(0));
  // The program runs as a separate process, and its record can exist before anything is written to
  // it.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }, 10s));
  EXPECT_EQ(vesk::test::readFile(record), script.string() + "\n/CONFIGSERVICE\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(machine.root / "Mein Dienst")); // nothing split at the blank or the ";"
}

} // namespace
