// VESK_Maintenance_Service as its user starts it, as a child process of a private installation: the
// settings mode with and without a display, an unreadable settings file, and the service mode
// without any display variable.
#include "tests/service/host_support.h"
#include "tests/settings/settings_support.h"

#include <chrono>
#include <thread>

using namespace vesk;
using vesk::test::Installation;

namespace {

// Takes the display variables away from this process (and so from the programs it starts) while
// it lives.
class NoDisplay {
public:
  NoDisplay() {
    for (const char *name : kNames)
      if (const char *v = std::getenv(name)) saved_.emplace_back(name, v);
    for (const char *name : kNames)
      ::unsetenv(name);
  }
  ~NoDisplay() {
    for (const auto &[name, value] : saved_)
      ::setenv(name.c_str(), value.c_str(), 1);
  }

private:
  static constexpr const char *kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace

TEST(SettingsProgram, RunsOffscreenUntilStoppedAndLeavesTheFileAsItWas) {
  Installation inst;
  inst.settings.BackupRestoreSettings.SetMessage_From("Vorher");
  inst.saveSettings();
  const auto file = inst.root() / "DSSettings.dat";
  const std::string before = test::readFile(file);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (const char *mode : {"/CONFIGSERVICE", "-configserver"}) {
    SCOPED_TRACE(mode);
    inst.start({mode});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(inst.running()) << test::readFile(inst.output());
    EXPECT_FALSE(test::accepts(inst.port)) << "the settings mode must not serve";
    // SIGTERM ends it (in order or by the signal) without saving.
    const auto code = inst.stop();
    ASSERT_TRUE(code.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(*code == 0 || *code == 128 + SIGTERM) << *code;
    EXPECT_EQ(test::readFile(file), before);
  }
}

TEST(SettingsProgram, WithoutADisplayItSaysSoAndEndsWithTwo) {
  Installation inst;
  NoDisplay none;
  EXPECT_EQ(inst.run({"/CONFIGSERVICE"}), 2);
  const std::string out = test::readFile(inst.output());
  EXPECT_NE(out.find("braucht eine Anzeige"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(inst.root() / "DSSettings.dat"));
}

TEST(SettingsProgram, AnUnreadableSettingsFileEndsItWithTheModelsText) {
  Installation inst;
  test::writeFile(inst.root() / "DSSettings.dat", std::string("\x06\x03#V1\x01", 5));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  inst.start({"/CONFIGSERVICE"});
  // The error box waits for an answer; the message is on the output before it.
  std::string out;
  for (int i = 0; i < 100 && out.find("block 1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out = test::readFile(inst.output());
  }
  EXPECT_NE(out.find("block 1"), std::string::npos) << out;
  inst.stop();
}

TEST(SettingsProgram, TheServiceModeNeedsNoDisplay) {
  Installation inst;
  inst.saveSettings();
  NoDisplay none;
  inst.start();
  EXPECT_TRUE(inst.waitListening(inst.port)) << test::readFile(inst.output());
  EXPECT_EQ(inst.stop(), 0) << test::readFile(inst.output());
}

int main(int argc, char **argv) {
  return vesk::test::runGuiTests(argc, argv);
}
