// The version-info component: which file it reads, and what its bound observers hear.
#include "base/ElfVersionRecord.h"
#include "base/qv_VerInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VersionedCopy.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::TempDir;

namespace {

// Checks the version-info component against two sources: the test program itself and a copy of a
// program with a record of its own. The type decides which one is read, the library name only
// which file the library type means, and a change of either rereads the items. The Recorder asks
// the sender for its version inside the callback, so its list shows that the new items are already
// in place when observers are told.
struct Recorder : IVerInfoObserver {
  std::vector<std::string> heard;
  void VerInfoChanged(TVerInfo &sender) override { heard.push_back("changed " + sender.FileVersion()); }
  void VerInfoDestroyed(TVerInfo &) override { heard.push_back("destroyed"); }
};

// `tmp` comes first because the service file is built inside it, and it removes the folder after
// each test.
struct VerInfoFiles : ::testing::Test {
  TempDir tmp{"vesk-verinfo-component"};
  fs::path service = vesk::test::programWithRecord(
      tmp, "service", BuildVersionRecord({{"FileVersion", "3.1.0.7"}, {"FileDescription", "Dienst"}}));
};

} // namespace

TEST_F(VerInfoFiles, ReadsTheProgramUntilTheTypeAsksForTheLibrary) {
  TVerInfo info;
  EXPECT_EQ(info.FileVersion(), VESK_FILE_VERSION);
  EXPECT_EQ(info.InternalName(), "test_base_VerInfo");
  info.SetLibraryName(service);
  EXPECT_EQ(info.LibraryName(), service);
  EXPECT_EQ(info.FileVersion(), VESK_FILE_VERSION) << "still the program while the type is the application";
  info.SetVerInfoType(itLibraryVerInfo);
  EXPECT_EQ(info.FileVersion(), "3.1.0.7");
  EXPECT_EQ(info.FileDescription(), "Dienst");
  // Names are found regardless of case. An unknown name raises an error here, whereas a named
  // property without an entry just gives an empty text.
  EXPECT_EQ(info.VersionInfoItemByName("filedescription"), "Dienst");
  EXPECT_THROW(info.VersionInfoItemByName("Fehlt"), EListError);
  EXPECT_EQ(info.CompanyName(), "") << "an item the file lacks";
}

TEST_F(VerInfoFiles, TheSettingsModelsWayAndAMissingFile) {
  // As the guardian's settings model reads a service: no owner, the library type, then the path.
  TVerInfo info;
  info.SetVerInfoType(itLibraryVerInfo);
  info.SetLibraryName(service);
  EXPECT_EQ(info.FileVersion(), "3.1.0.7");
  // The items of the service read before must not remain when the next file cannot be read.
  info.SetLibraryName(tmp / "missing");
  EXPECT_EQ(info.FileVersion(), "") << "errors are swallowed, the items empty";
  info.SetLibraryName("  ");
  info.SetVerInfoType(itApplicationVerInfo);
  EXPECT_EQ(info.FileVersion(), VESK_FILE_VERSION) << "a blank name reads the program";
}

TEST_F(VerInfoFiles, ObserversHearChangesUntilTheyLeaveAndTheEnd) {
  Recorder a, b;
  auto info = std::make_unique<TVerInfo>();
  info->AddObserver(&a);
  info->AddObserver(&a); // once only
  info->AddObserver(&b);
  // No library is named yet, so the library type still reads the program. That is why the first
  // message carries the program's version.
  info->SetVerInfoType(itLibraryVerInfo);
  info->SetLibraryName(service);
  info->RemoveObserver(&b);
  info->RemoveObserver(&b); // unknown now: nothing
  // `a` hears the end because it is still registered; `b` left before it and hears nothing more.
  info.reset();
  const std::string program = std::string("changed ") + VESK_FILE_VERSION;
  EXPECT_EQ(a.heard, (std::vector<std::string>{program, "changed 3.1.0.7", "destroyed"}));
  EXPECT_EQ(b.heard, (std::vector<std::string>{program, "changed 3.1.0.7"}));
}
