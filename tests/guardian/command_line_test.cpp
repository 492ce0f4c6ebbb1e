// The guardian's command line: the switch rules as a pure function, and the program entry run in
// this process against a private machine (key store, service database).
#include "guardian/VESKServicesGuardian.CommandLine.h"
#include "platform/KeyStore.h"
#include "tests/guardian/guardian_support.h"

#include <gtest/gtest.h>

using namespace vesk::guardian;
using namespace vesk::platform;
using namespace vesk::test;
using vesk::config::MonitoredServicesKey;

namespace {

// Feeds parameter lists straight into the parser, without a machine or a service. The rank of a
// switch decides, not its position: help wins over stop, stop over disable, disable over enable,
// and enable over the overview window. Whatever matches no rule ends as Service.
TEST(GuardianCommandLine, TheFirstMatchingRuleDecides) {
  using A = TGuardianAction;
  struct Case {
    std::vector<std::string> params;
    TGuardianCommand expected;
  };
  // The value is what follows the first colon, so "/DISABLE::x" yields ":x"; without a colon the
  // next parameter is taken, as with "-ENABLE". A missing value and an empty one both give an
  // empty name. Upper and lower case are treated alike.
  const std::vector<Case> cases{
      {{"/HELP", "/STOP"}, {A::Help, ""}},
      {{"/STOP", "-?"}, {A::Help, ""}},
      {{"\\STOP"}, {A::Stop, ""}},
      {{"/disable:Svc", "-stop"}, {A::Stop, ""}},
      {{"/Start"}, {A::Start, ""}},
      {{"/DISABLE:*"}, {A::Disable, "*"}},
      {{"/DISABLE::x"}, {A::Disable, ":x"}},
      {{"-ENABLE", "VESK_MaintenanceService"}, {A::Enable, "VESK_MaintenanceService"}},
      {{"/ENABLE:a", "/DISABLE:b"}, {A::Disable, "b"}},
      {{"/DISABLE"}, {A::Disable, ""}},
      {{"/DISABLE:"}, {A::Disable, ""}},
      {{"-configservice"}, {A::ConfigWindow, ""}},
      {{"/CONFIGSERVER", "/ENABLE:x"}, {A::Enable, "x"}},
      // "\" starts only the switches without value.
      {{"\\DISABLE:Svc"}, {A::Service, ""}},
      {{"STOP"}, {A::Service, ""}},
      {{"/STOPX"}, {A::Service, ""}},
      {{"/INSTALL"}, {A::Service, ""}},
      {{}, {A::Service, ""}},
  };
  for (const auto &c : cases) {
    // Joins the parameters so that a failure names the case it belongs to.
    std::string shown;
    for (const auto &p : c.params)
      shown += p + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(ParseGuardianCommandLine(c.params), c.expected);
  }
}

TEST(GuardianCommandLine, HelpTextHasElevenLines) {
  // Eleven lines are joined by ten CR LF pairs, three of the lines are empty, and no line break
  // follows the last one.
  const std::string expected =
      "VESKServicesGuardian.exe [<Parameter>]\r\n"
      "\r\n"
      "Parameter:\r\n"
      "\r\n"
      "/CONFIGSERVICE  -  Öffnet die Verwaltungsübersicht\r\n"
      "/DISABLE:[<service_name>]  |  [*]  - deaktiviert einen bzw. alle überwachten Dienste\r\n"
      "/ENABLE:[<service_name>]  |  [*]  - aktiviert einen bzw. alle überwachten Dienste\r\n"
      "/STOP - Beendet den Guardian selbst (administrative Rechte erforderlich)\r\n"
      "/START - Startet den Guardian selbst (administrative Rechte erforderlich)\r\n"
      "\r\n"
      "/HELP bzw. /? - zeigt diese Hilfe an";
  EXPECT_EQ(GuardianHelpText(), expected);
}

struct Outcome {
  int code;
  std::string out, err;
};

// Runs the program entry in this process as main() would, with the program name in front, and
// returns the exit code with both output streams. Without a second argument no window program is
// available.
Outcome run(std::vector<std::string> params, const TGuardianWindowProgram &windowProgram = {}) {
  params.insert(params.begin(), "VESKServicesGuardian");
  // The pointers refer to the strings inside params, so they are collected only after the insert,
  // which moves the strings; params must not change from here until ProgramEntry returns.
  std::vector<char *> argv;
  for (auto &p : params)
    argv.push_back(p.data());
  argv.push_back(nullptr);
  // GoogleTest allows one capture per stream at a time; fetching the texts below ends both, so a
  // test can call run() repeatedly.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = ProgramEntry(static_cast<int>(params.size()), argv.data(), windowProgram);
  std::string out = testing::internal::GetCapturedStdout();
  return {code, out, testing::internal::GetCapturedStderr()};
}

class GuardianSwitchTest : public ::testing::Test {
protected:
  // Declared before store, because its constructor sets the environment that points the key store
  // at the private folder.
  vesk::test::GuardianMachine machine;
  KeyStore store{Hive::Machine};

  // Beta (3) and Dienst-Ä (0x10) have bits set above bit 0, so a switch that overwrote the whole
  // State instead of one bit would be noticed.
  void SetUp() override {
    machine.monitor("Alpha", kGuidA, 1);
    machine.monitor("Beta", kGuidB, 3, 2);
    machine.monitor("Dienst-Ä", kGuidC, 0x10);
  }
  // Removes the failing key store factory that one of the tests installs, so that later tests do
  // not inherit it.
  void TearDown() override { vesk::config::SetCommonSettingsKeyStore({}); }
  std::string key(const std::string &guid) const { return std::string(MonitoredServicesKey) + "\\" + guid; }
  // Reads the three states from the key store in the order Alpha, Beta, Dienst-Ä; each value must
  // exist.
  std::vector<int32_t> states() const {
    return {*store.ReadInt32(key(kGuidA), "State"), *store.ReadInt32(key(kGuidB), "State"),
            *store.ReadInt32(key(kGuidC), "State")};
  }
};

TEST_F(GuardianSwitchTest, DisableAndEnableChangeOnlyBitZeroOfTheNamedEntries) {
  struct Step {
    std::vector<std::string> params;
    std::vector<int32_t> states;
  };
  // Each step starts from the result of the one before, so their order matters. From 1, 3, 0x10,
  // disabling all gives 0, 2, 0x10, and enabling then adds 1 to one entry at a time. Names match
  // regardless of case, including the umlaut. An unknown or empty name changes nothing and still
  // ends with code 0.
  const std::vector<Step> steps{
      {{"/DISABLE:*"}, {0, 2, 0x10}},      {{"-ENABLE", "alpha"}, {1, 2, 0x10}},
      {{"/enable:BETA"}, {1, 3, 0x10}},    {{"/ENABLE:dienst-ä"}, {1, 3, 0x11}},
      {{"/DISABLE:Nobody"}, {1, 3, 0x11}}, {{"/ENABLE:"}, {1, 3, 0x11}},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.params.front());
    const Outcome r = run(s.params);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(states(), s.states);
  }
  // The saves above must also leave Properties alone.
  EXPECT_EQ(store.ReadInt32(key(kGuidB), "Properties"), 2);
}

TEST_F(GuardianSwitchTest, DisableAsTheLastParameterChangesNothingButSavesTheList) {
  // The states stay the same here, so they cannot show whether a save took place; the deleted name
  // can, once it is back.
  store.DeleteValue(key(kGuidA), "ServiceName"); // a save writes it again
  const Outcome r = run({"/DISABLE"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(states(), (std::vector<int32_t>{1, 3, 0x10}));
  EXPECT_EQ(store.ReadString(key(kGuidA), "ServiceName"), "Alpha");
}

TEST_F(GuardianSwitchTest, AListThatCannotBeSavedIsReportedWithExitCodeOne) {
  const auto root = store.Root();
  // The store made here reads the same root as the fixture's but throws on writing, so the list
  // loads and only the save fails. The fixture's own store still works and can show that no State
  // changed.
  vesk::config::SetCommonSettingsKeyStore([root] {
    KeyStoreOptions options{root, [](const std::filesystem::path &, const std::string &, unsigned) {
                              throw std::runtime_error("disk full");
                            }};
    return std::make_unique<KeyStore>(Hive::Machine, options);
  });
  for (const char *param : {"/DISABLE:*", "/ENABLE:Beta"}) {
    SCOPED_TRACE(param);
    const Outcome r = run({param});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
    EXPECT_EQ(states(), (std::vector<int32_t>{1, 3, 0x10}));
  }
}

TEST_F(GuardianSwitchTest, HelpWindowAndServiceControlWithoutTheGuardianInstalled) {
  Outcome r = run({"/HELP", "/STOP"});
  EXPECT_EQ(r.code, 0);
  // On standard output the help has plain line feeds instead of CR LF, and one more after the last
  // line.
  EXPECT_EQ(r.out,
            "VESKServicesGuardian.exe [<Parameter>]\n\nParameter:\n\n/CONFIGSERVICE  -  Öffnet die "
            "Verwaltungsübersicht\n/DISABLE:[<service_name>]  |  [*]  - deaktiviert einen bzw. alle "
            "überwachten Dienste\n/ENABLE:[<service_name>]  |  [*]  - aktiviert einen bzw. alle überwachten "
            "Dienste\n/STOP - Beendet den Guardian selbst (administrative Rechte erforderlich)\n/START - "
            "Startet den Guardian selbst (administrative Rechte erforderlich)\n\n/HELP bzw. /? - zeigt "
            "diese Hilfe an\n");
  // The private service database does not contain the guardian itself, so stopping and starting
  // both fail with code 1.
  for (const char *param : {"/STOP", "-START"}) {
    SCOPED_TRACE(param);
    r = run({param});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "VESK_Services_Guardian not available\n");
  }
  // The overview has no text form to fall back on as the help does, so without a window program it
  // ends with code 2 and a message.
  r = run({"/CONFIGSERVICE"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("noch nicht enthalten"), std::string::npos);
}

// The windows' switches go to the window program with the program's own arguments; no other switch
// reaches it.
TEST_F(GuardianSwitchTest, OnlyTheWindowSwitchesReachTheWindowProgram) {
  std::vector<std::pair<TGuardianWindow, std::string>> calls;
  // The stub returns 5 or 7, codes that no other outcome in this table has, so the exit code shows
  // that the window program's result was passed on. It also records the first argument, to prove
  // that it arrives unchanged.
  const TGuardianWindowProgram windows = [&](int &argc, char **argv, TGuardianWindow window) {
    calls.emplace_back(window, argc > 1 ? argv[1] : "");
    return window == TGuardianWindow::Help ? 5 : 7;
  };
  struct Case {
    std::vector<std::string> params;
    int code;
    std::vector<std::pair<TGuardianWindow, std::string>> calls;
  };
  // The codes without a window call come from the switch itself: 1 because the guardian is not
  // installed, 0 for a saved list. "/CONFIGSERVICE" behind a stronger switch must not open a
  // window.
  const Case cases[] = {
      {{"/?", "/STOP"}, 5, {{TGuardianWindow::Help, "/?"}}},
      {{"-configserver"}, 7, {{TGuardianWindow::Overview, "-configserver"}}},
      {{"\\CONFIGSERVICE"}, 7, {{TGuardianWindow::Overview, "\\CONFIGSERVICE"}}},
      {{"/STOP"}, 1, {}},
      {{"/START", "/CONFIGSERVICE"}, 1, {}},
      {{"/DISABLE:*", "/CONFIGSERVICE"}, 0, {}},
      {{"-ENABLE", "alpha"}, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params[0]);
    // The stub appends to this list through a reference, so the calls of the previous case have to
    // go first.
    calls.clear();
    EXPECT_EQ(run(c.params, windows).code, c.code);
    EXPECT_EQ(calls, c.calls);
  }
}

} // namespace
