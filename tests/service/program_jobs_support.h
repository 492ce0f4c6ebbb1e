#pragma once
// Test helper for jobs of the service program run as a process: a folder beside the test server's
// databases with a working folder and an alias folder that the server may write (removed with the
// object), and an installation's settings pointed at it and at the test server's user.

#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"

#include <filesystem>
#include <string>

namespace vesk::test {

class ProgramJobArea {
public:
  explicit ProgramJobArea(const std::string &stem) : dir_(firebirdServer().dbDir / uniqueName(stem)) {
    serverWritable(work());
    serverWritable(alias());
  }
  ~ProgramJobArea() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ProgramJobArea(const ProgramJobArea &) = delete;
  ProgramJobArea &operator=(const ProgramJobArea &) = delete;

  std::filesystem::path work() const { return dir_ / "work"; }
  std::filesystem::path alias() const { return dir_ / "alias"; }

  // The alias "Daily" on alias(), the working folder, the server's user; no verification.
  void configure(config::TSettingsFile &settings) const {
    const FirebirdServer server = firebirdServer();
    settings.AliasList.AddAlias("Daily").Path = alias().string();
    settings.User.SetUserName(server.user);
    settings.User.SetPassWord(server.password);
    settings.BackupRestoreSettings.SetTempDirectory(work().string());
    settings.BackupRestoreSettings.SetVerifyBackup(false);
  }

private:
  std::filesystem::path dir_;
};

} // namespace vesk::test
