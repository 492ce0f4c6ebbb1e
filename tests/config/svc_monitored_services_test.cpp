// The monitored-services list in the machine key store and the registration helpers that write it.
#include "base/qv_Password_Tools.h"
#include "config/VESKServicesGuardian.Common_Settings.h"
#include "config/VESK_Services.Helpers.Service.h"
#include "platform/EventLog.h"
#include "platform/KeyStore.h"
#include "platform/KeyTexts.h"
#include "platform/ServiceManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk::config;
using namespace vesk::platform;
namespace fs = std::filesystem;

namespace {

// The fixture gives each of its tests a key store, key file and service database of its own under
// a temporary folder, chosen through environment variables. Entries are written either through
// settings objects, which save when they are released, or through the registration helpers, and a
// KeyStore on the same folder reads the raw values back. An entry's GUID is both the name of its
// subkey and the subkey's unnamed value, so these two constants identify the entries in most
// tests.
const char *kGuid = "{821A25B7-B901-4389-8979-E459039413C6}";
const char *kOtherGuid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

class MonitoredServicesTest : public ::testing::Test {
protected:
  vesk::test::TempDir root{"vesk-svclist"};
  void SetUp() override {
    ::setenv("VESK_KEYSTORE_ROOT", (root / "keystore").c_str(), 1);
    ::setenv("VESK_KEYFILE", (root / "keys.conf").c_str(), 1);
    ::setenv("VESK_SERVICE_DB", (root / "services").c_str(), 1);
  }
  // This store is built before SetUp runs, so it gets its folder directly and not from the
  // environment. Its initializer uses root, which therefore has to be declared first.
  KeyStore store{Hive::Machine, {root / "keystore", {}}};
  std::string key(const std::string &guid) const { return std::string(MonitoredServicesKey) + "\\" + guid; }
  // Computes the token expected in the store with an encoder made from the same key text.
  // Comparing for equality works because encoding the same name twice gives the same text.
  static std::string token(const std::string &name) {
    auto encoder = std::make_shared<vesk::base::TRijndaelEncoder>(GetKeyText("field", 32));
    return vesk::base::TPasswordTools::EncodeString(name, encoder);
  }
};

TEST_F(MonitoredServicesTest, MissingKeysGiveAnEmptyListAndASaveCreatesThem) {
  {
    // The inner block releases the settings object before the store is checked, since the release
    // is the moment at which a save would happen.
    auto settings = GetCommonSettings(true);
    EXPECT_EQ(settings->GetServiceItems()->GetCount(), 0);
  }
  EXPECT_FALSE(store.KeyExists(GuardianSettingsKey)); // read-only: nothing written
  // The returned pointer is released at once, so an unchanged, empty list is saved. That alone
  // must create the keys.
  GetCommonSettings(false).reset();
  EXPECT_TRUE(store.KeyExists(MonitoredServicesKey));
  EXPECT_TRUE(store.SubKeyNames(MonitoredServicesKey).empty());
}

TEST_F(MonitoredServicesTest, ANewEntryIsSavedWithAllFiveValuesAndLoadsBack) {
  {
    auto settings = GetCommonSettings(false);
    auto item = settings->GetServiceItems()->AddNew();
    item->SetServiceGUID(*TGUID::FromString(kGuid));
    item->SetServiceName("VESK_MaintenanceService");
    item->SetState(1);
    item->SetProperties(3);
    // Setting the name also fills the token, which differs from the plain name, while
    // GetServiceName still returns readable text.
    EXPECT_NE(item->GetServiceToken(), "VESK_MaintenanceService");
    EXPECT_EQ(item->GetServiceName(), "VESK_MaintenanceService");
  }
  // Leaving the block released the settings object, and that wrote the entry.
  EXPECT_EQ(store.SubKeyNames(MonitoredServicesKey), std::vector<std::string>{kGuid});
  EXPECT_EQ(store.ReadString(key(kGuid), ""), kGuid);
  EXPECT_EQ(store.ReadString(key(kGuid), "ServiceToken"), token("VESK_MaintenanceService"));
  EXPECT_EQ(store.ReadString(key(kGuid), "ServiceName"), "VESK_MaintenanceService");
  EXPECT_EQ(store.ReadInt32(key(kGuid), "State"), 1);
  EXPECT_EQ(store.ReadInt32(key(kGuid), "Properties"), 3);

  auto settings = GetCommonSettings(true);
  auto list = settings->GetServiceItems();
  ASSERT_EQ(list->GetCount(), 1);
  auto item = list->GetItem(0);
  EXPECT_EQ(item->GetServiceGUID().ToString(), kGuid);
  EXPECT_EQ(item->GetServiceName(), "VESK_MaintenanceService");
  EXPECT_EQ(item->GetState(), 1);
  EXPECT_EQ(item->GetProperties(), 3);
  // Loading must leave no change marks. With leftover marks, the next save would write values
  // nobody changed and could overwrite those of another settings object.
  EXPECT_TRUE(std::dynamic_pointer_cast<IVeskServiceIVESKServices_ServiceItem_Internal>(item)
                  ->GetChangedProperties()
                  .Empty());
}

TEST_F(MonitoredServicesTest, TheLaterSaveWinsValueByValue) {
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("Svc", kGuid, 1, 1);
  // Both objects load State 1 and Properties 1. The first saves State 0. The second still holds
  // State 1 in memory but saves just its Properties 2, so the store ends with 0 and 2.
  auto first = GetCommonSettings(false);
  auto second = GetCommonSettings(false);
  first->GetServiceItems()->GetItem(0)->SetState(0);
  second->GetServiceItems()->GetItem(0)->SetProperties(2);
  first.reset();
  EXPECT_EQ(store.ReadInt32(key(kGuid), "State"), 0);
  second.reset(); // writes Properties; State is not its change and stays
  EXPECT_EQ(store.ReadInt32(key(kGuid), "State"), 0);
  EXPECT_EQ(store.ReadInt32(key(kGuid), "Properties"), 2);
}

TEST_F(MonitoredServicesTest, RemovedEntriesAreDeletedOnceAndReadOnlyObjectsWriteNothing) {
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("A", kGuid, 1, 0);
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("B", kOtherGuid, 1, 0);
  {
    // A read-only object accepts changes in memory and drops them on release: both keys stay, and
    // State keeps its 1.
    auto readOnly = GetCommonSettings(true);
    readOnly->GetServiceItems()->GetItem(0)->SetState(0);
    readOnly->GetServiceItems()->RemoveByGUID(*TGUID::FromString(kOtherGuid));
  }
  EXPECT_EQ(store.SubKeyNames(MonitoredServicesKey).size(), 2u);
  EXPECT_EQ(store.ReadInt32(key(kGuid), "State"), 1);

  auto settings = std::make_shared<TVESKServices_Common_Settings>(false);
  // The list is held separately so that it outlives the settings object and can be inspected after
  // the save.
  auto list = settings->GetServiceItems();
  list->RemoveByGUID(*TGUID::FromString(kOtherGuid));
  list->RemoveByGUID(*TGUID::FromString("{00000000-0000-0000-0000-000000000001}")); // not there: nothing
  // Only the GUID that was really in the list is recorded for deletion.
  EXPECT_EQ(list->GetDeletedServices()->ToArray(), std::vector<std::string>{kOtherGuid});
  // A negative index is ignored, but 1 is out of range, as one entry at index 0 is left.
  list->Delete(-1);
  EXPECT_THROW(list->Delete(1), vesk::base::EArgumentOutOfRangeException);
  settings.reset();
  EXPECT_EQ(store.SubKeyNames(MonitoredServicesKey), std::vector<std::string>{kGuid});
  EXPECT_EQ(list->GetDeletedServices()->GetCount(), 0); // a second save does not try again
}

TEST_F(MonitoredServicesTest, EntrySettersTrackChangesAndNotifyOnlyOutsideLoading) {
  auto list = TVESKServices_ServiceItems::Create();
  int changes = 0;
  list->SetOnChanged([&](TVESKServices_ServiceItems &) { ++changes; });
  auto entry = list->AddNew();
  // Adding an entry notifies once, although three of its properties are marked as changed.
  EXPECT_EQ(changes, 1);
  auto &item = dynamic_cast<TVESKServices_ServiceItem &>(*entry);
  // Properties is missing from the marks; a new entry holds 0 there, which is why setting 0
  // further down changes nothing.
  EXPECT_EQ(item.GetChangedProperties(),
            (TVESKServices_ServiceItem_ChangedProperties{cpServiceGUID, cpServiceName, cpState}));
  item.SetProperties(0); // unchanged value: nothing
  EXPECT_EQ(changes, 1);
  item.SetProperties(2);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(item.GetChangedProperties().Contains(cpProperties));
  // While loading, a setter stores its value without a notification. The State mark left by AddNew
  // is gone after these two calls as well.
  item.BeginLoading();
  item.SetState(1);
  EXPECT_FALSE(item.GetChangedProperties().Contains(cpState));
  EXPECT_EQ(changes, 2);
  item.EndLoading();
  // One EndLoading more than BeginLoading must leave the count at 0.
  item.EndLoading();
  EXPECT_EQ(item.LoadingCount(), 0);
  // Loading set State to 1, so 0 is a real change and is tracked again.
  item.SetState(0);
  EXPECT_TRUE(item.GetChangedProperties().Contains(cpState));
  EXPECT_EQ(item.GetList(), list);
}

TEST_F(MonitoredServicesTest, ADamagedEntryIsReportedAndSkippedAndLeftAsItIs) {
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("Good", kGuid, 1, 3);
  // This entry's unnamed value cannot be parsed as a GUID. The next one has a valid GUID but text
  // where State needs a number, so the two fail for different reasons.
  store.WriteString(key("{BAD}"), "", "not a guid");
  store.WriteString(key("{BAD}"), "ServiceToken", "x");
  store.WriteString(key(kOtherGuid), "", kOtherGuid);
  store.WriteString(key(kOtherGuid), "State", "one"); // a number of the wrong type
  auto capture = std::make_shared<CaptureEventLog>();
  // The capture has to be in place before the settings are loaded, because loading is what reports
  // the damaged entries.
  ScopedEventLog scoped(capture);
  {
    auto settings = GetCommonSettings(false);
    auto list = settings->GetServiceItems();
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetItem(0)->GetServiceName(), "Good");
    EXPECT_EQ(settings->LoadErrors().size(), 2u);
    // Skipped entries must not count as deleted, or the save at the end of this block would remove
    // their keys.
    EXPECT_TRUE(list->GetDeletedServices()->ToArray().empty());
  }
  EXPECT_EQ(capture->Entries().size(), 2u);
  EXPECT_TRUE(capture->Contains(EventType::Warning, "{BAD}"));
  EXPECT_TRUE(capture->Contains(EventType::Warning, kOtherGuid));
  // This object was writable and has been saved by now, so these checks show that the save left
  // both damaged entries untouched.
  EXPECT_EQ(store.ReadString(key("{BAD}"), ""), "not a guid");
  EXPECT_EQ(store.ReadString(key(kOtherGuid), "State"), "one");
  EXPECT_FALSE(store.ValueExists(key(kOtherGuid), "ServiceToken"));
}

TEST_F(MonitoredServicesTest, ImagePathVersionAndDescriptionComeFromTheServiceDatabase) {
  TServiceManager manager;
  // The running test program serves as the service's executable: it surely exists and carries the
  // version record compared below.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  manager.Install({"Present", "Present", "Beschreibung des Dienstes", self, {}, ServiceStartType::Manual});
  // This service has a record, but its program file does not exist. "NotInstalled" below has a
  // list entry and no service record at all.
  manager.Install({"Gone", "Gone", "", root / "missing-program", {}, ServiceStartType::Manual});
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("Present", kGuid, 1, 0);
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("Gone", kOtherGuid, 1, 0);
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("NotInstalled",
                                                           "{11111111-2222-3333-4444-555555555555}", 1, 0);
  auto settings = GetCommonSettings(true);
  auto list = settings->GetServiceItems();
  // Looks entries up by name, so the test does not depend on the order in which the list loads
  // them.
  auto byName = [&](const std::string &name) {
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->GetItem(i)->GetServiceName() == name) return list->GetItem(i);
    // Records the failure and still returns an entry, so that the caller's member call has an
    // object to work on.
    ADD_FAILURE() << name;
    return list->GetItem(0);
  };
  EXPECT_EQ(byName("Present")->GetImagePath(), self.string());
  EXPECT_EQ(byName("Present")->GetFileVersion(), VESK_FILE_VERSION);
  EXPECT_EQ(byName("Present")->GetDescription(), "Beschreibung des Dienstes");
  // The record exists but the file does not, so the version falls back to "N/A". Without a record,
  // path and description are empty too.
  EXPECT_EQ(byName("Gone")->GetFileVersion(), "N/A");
  EXPECT_EQ(byName("NotInstalled")->GetImagePath(), "");
  EXPECT_EQ(byName("NotInstalled")->GetFileVersion(), "N/A");
  EXPECT_EQ(byName("NotInstalled")->GetDescription(), "");
}

TEST_F(MonitoredServicesTest, RegisteringAnExistingGuidKeepsItsState) {
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("Old", kGuid, 0, 1);
  // The second call replaces name, token and Properties. Its State 1 is ignored because the entry
  // already has 0, so registering again does not switch monitoring back on.
  TVESK_Services_ServiceHelper::RegisterInServicesGuardian("New", kGuid, 1, 2);
  EXPECT_EQ(store.ReadString(key(kGuid), "ServiceName"), "New");
  EXPECT_EQ(store.ReadString(key(kGuid), "ServiceToken"), token("New"));
  EXPECT_EQ(store.ReadInt32(key(kGuid), "Properties"), 2);
  EXPECT_EQ(store.ReadInt32(key(kGuid), "State"), 0);
  EXPECT_THROW(TVESK_Services_ServiceHelper::RegisterInServicesGuardian("X", "no guid", 1, 0),
               std::invalid_argument);
  TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(kOtherGuid); // not listed: unchanged
  EXPECT_EQ(store.SubKeyNames(MonitoredServicesKey).size(), 1u);
  TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(kGuid);
  EXPECT_TRUE(store.SubKeyNames(MonitoredServicesKey).empty());
}

TEST_F(MonitoredServicesTest, EventSourceValuesFollowTheMessageFileAndCategoryCount) {
  // Within this test the local variable hides the fixture's function of the same name.
  const std::string key = EventSourceKey("Svc");
  TVESK_Services_ServiceHelper::SetEventSource("Svc", "%SystemRoot%\\msg.dll", 3, 7);
  // A path with a %...% variable is stored as an expandable string; the plain path further down
  // becomes an ordinary string.
  EXPECT_EQ(store.ReadValue(key, "EventMessageFile"), KeyValue::ExpandString("%SystemRoot%\\msg.dll"));
  EXPECT_EQ(store.ReadInt32(key, "CategoryCount"), 3);
  // A category count of 0 writes no CategoryCount, so the value from the first call remains.
  TVESK_Services_ServiceHelper::SetEventSource("Svc", "/opt/msg", 0, 7);
  EXPECT_EQ(store.ReadValue(key, "EventMessageFile"), KeyValue::String("/opt/msg"));
  EXPECT_EQ(store.ReadInt32(key, "CategoryCount"), 3); // from the earlier call
  TVESK_Services_ServiceHelper helper("Plain");
  // An empty message file writes neither EventMessageFile nor CategoryCount. TypesSupported gets 7
  // without being passed.
  helper.SetEventSource("");
  EXPECT_EQ(store.ValueNames(EventSourceKey("Plain")), std::vector<std::string>{"TypesSupported"});
  EXPECT_EQ(store.ReadInt32(EventSourceKey("Plain"), "TypesSupported"), 7);
  helper.DeleteEventSource();
  EXPECT_FALSE(store.KeyExists(EventSourceKey("Plain")));
  helper.DeleteEventSource(); // nothing there: nothing happens

  // A key store that cannot be written: its root is a regular file.
  vesk::test::writeFile(root / "blocked", "");
  ::setenv("VESK_KEYSTORE_ROOT", (root / "blocked").c_str(), 1);
  // The changed variable takes effect on the next call, so the helper finds its root at that time.
  // The try block is used because the message text is checked, and FAIL catches the case that
  // nothing is thrown.
  try {
    TVESK_Services_ServiceHelper::SetEventSource("Svc", "", 0, 7);
    FAIL();
  } catch (const EVESK_ServicesHelperException &e) {
    EXPECT_STREQ(e.what(), "Error updating the registry. Administrative rights needed.");
  }
}

TEST_F(MonitoredServicesTest, ServiceDescriptionGoesIntoTheRecordAndIsSilentWithoutOne) {
  TServiceManager manager;
  manager.Install({"Svc", "Svc", "", "/bin/true", {}, ServiceStartType::Manual});
  // The service is installed with an empty description, so the text read back can only come from
  // this call. The umlaut checks that UTF-8 text survives the record.
  TVESK_Services_ServiceHelper("Svc").SetServiceDescription(
      "Der VESK-Wartungsservice führt Wartungsaufgaben aus.");
  EXPECT_EQ(manager.Query("Svc").Description, "Der VESK-Wartungsservice führt Wartungsaufgaben aus.");
  EXPECT_NO_THROW(TVESK_Services_ServiceHelper("Missing").SetServiceDescription("x"));
}

} // namespace
