#pragma once
// Test helper: a private machine for the guardian's tests (service database, key store and key file
// in a temporary folder, set in this process's environment so that the guardian and everything it
// starts use them), with the test service program (tests/guardian/test_service.cpp) installed in it
// as often as a test needs.

#include "config/VESKServicesGuardian.Common_Settings.h"
#include "config/VESK_Services.Helpers.Service.h"
#include "platform/ServiceManager.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// GUIDs of the tests' list entries, in the order the list loads them.
inline const std::string kGuidA = "{0A000000-0000-4000-8000-00000000000A}";
inline const std::string kGuidB = "{0B000000-0000-4000-8000-00000000000B}";
inline const std::string kGuidC = "{0C000000-0000-4000-8000-00000000000C}";
inline const std::string kGuidD = "{0D000000-0000-4000-8000-00000000000D}";

inline std::filesystem::path testProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The test service beside the test programs.
inline std::filesystem::path testServiceProgram() {
  return testProgramFolder() / "vesk_guardian_test_service";
}

// The guardian program of the build.
inline std::filesystem::path guardianProgram() {
  return testProgramFolder().parent_path() / "apps" / "VESKServicesGuardian" / "VESKServicesGuardian";
}

// Polls until the condition holds; false after the timeout.
inline bool waitUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A settings program whose path holds blanks and ";" (in the folder "Mein Dienst; Teil 2" of root):
// it writes the path it was called by and its parameters, one a line, to `record`.
struct RecordingProgram {
  explicit RecordingProgram(const std::filesystem::path &aRoot) : root(aRoot) {
    std::filesystem::create_directories(script.parent_path());
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms(0755));
  }
  std::filesystem::path root;
  std::filesystem::path script = root / "Mein Dienst; Teil 2" / "konfig; start.sh";
  std::filesystem::path record = root / "record.txt";
};

class GuardianMachine {
public:
  GuardianMachine() {
    ::setenv("VESK_KEYSTORE_ROOT", (root / "keystore").c_str(), 1);
    ::setenv("VESK_KEYFILE", (root / "keys.conf").c_str(), 1);
    ::setenv("VESK_SERVICE_DB", (root / "services").c_str(), 1);
  }
  ~GuardianMachine() {
    for (const auto &name : manager.ServiceNames())
      if (auto process = manager.OpenProcess(name)) {
        process->Signal(SIGKILL);
        process->WaitForExit(10000);
      }
  }
  GuardianMachine(const GuardianMachine &) = delete;
  GuardianMachine &operator=(const GuardianMachine &) = delete;

  // Installs the test service (or a copy of it) under this name with these switches.
  void install(const std::string &name, std::vector<std::string> switches = {},
               const std::filesystem::path &program = testServiceProgram()) {
    std::vector<std::string> args{"--name", name};
    args.insert(args.end(), switches.begin(), switches.end());
    manager.Install({name, name, "Testdienst " + name, program, args, platform::ServiceStartType::Manual});
  }
  static void monitor(const std::string &name, const std::string &guid, uint32_t state,
                      uint32_t properties = 0) {
    config::TVESK_Services_ServiceHelper::RegisterInServicesGuardian(name, guid, state, properties);
  }
  static void setState(const std::string &guid, int32_t state) {
    const auto settings = config::GetCommonSettings(false);
    const auto items = settings->GetServiceItems();
    items->GetItem(items->IndexOfGUID(*platform::TGUID::FromString(guid)))->SetState(state);
    settings->SaveChanges();
  }

  pid_t pid(const std::string &name) const { return manager.QueryStatus(name).ProcessId; }
  platform::ServiceState state(const std::string &name) const { return manager.QueryStatus(name).State; }
  bool running(const std::string &name) const { return state(name) == platform::ServiceState::Running; }
  bool waitRunning(const std::string &name,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return waitUntil([&] { return running(name); }, timeout);
  }
  bool waitStopped(const std::string &name,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return waitUntil([&] { return state(name) == platform::ServiceState::Stopped; }, timeout);
  }
  // A new process of the service runs (another than `before`).
  bool waitRestarted(const std::string &name, pid_t before,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return waitUntil([&] { return running(name) && pid(name) != before; }, timeout);
  }
  void kill(const std::string &name) const {
    if (auto process = manager.OpenProcess(name)) {
      process->Signal(SIGKILL);
      process->WaitForExit(10000);
    }
  }

  TempDir root{"vesk-guardian"};
  platform::TServiceManager manager{root / "services"};
};

} // namespace vesk::test
