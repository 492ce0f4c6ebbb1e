// The demo installation's settings file, for the run command (scripts/run): one backup folder
// alias, a log-file alias, the working and incremental folders, the database user, and the
// addresses admitted: loopback peers, plus the ranges given with --allow (FROM-TO, dotted IPv4).
// The settings program is what writes this file on a real installation.
//
//   vesk_demo_settings <settings file> <installation folder> [database user] [--allow FROM-TO]...
//
// The database user's password comes from the environment variable VESK_DEMO_DB_PASSWORD, never
// from the command line. The file is enciphered with the key file that VESK_KEYFILE names.

#include "config/SettingsFile.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void admit(vesk::config::TIPRangeList &list, const std::string &from, const std::string &to,
           const std::string &description) {
  auto &range = list.NewItem();
  range.FromIP = vesk::config::TIPV4Address::FromString(from);
  range.ToIP = vesk::config::TIPV4Address::FromString(to);
  range.Description = description;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> positional, allowed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--allow" && i + 1 < argc)
      allowed.push_back(argv[++i]);
    else
      positional.push_back(arg);
  }
  if (positional.size() < 2 || positional.size() > 3) {
    std::cerr << "usage: " << argv[0]
              << " <settings file> <installation folder> [database user] [--allow FROM-TO]...\n";
    return 2;
  }
  try {
    const std::filesystem::path root = positional[1];
    vesk::config::TSettingsFile settings;
    // Only the addresses named here get in: loopback, and what the caller admits on purpose.
    settings.IPRangeList.SetAllowAll(false);
    settings.IPRangeList.Clear();
    admit(settings.IPRangeList, "127.0.0.0", "127.255.255.255", "loopback");
    for (const std::string &range : allowed) {
      const auto dash = range.find('-');
      if (dash == std::string::npos) throw std::invalid_argument("--allow needs FROM-TO: " + range);
      admit(settings.IPRangeList, range.substr(0, dash), range.substr(dash + 1), "admitted");
    }
    auto &alias = settings.AliasList.AddAlias("Demo");
    alias.Path = (root / "backups").string();
    auto &logs = settings.LogFilesList.AddAlias("Logs");
    logs.Path = (root / "logs").string();
    settings.BackupRestoreSettings.SetTempDirectory((root / "temp").string());
    settings.BackupRestoreSettings.SetIncrementalBackupDir((root / "incremental").string());
    if (positional.size() > 2) settings.User.SetUserName(positional[2]);
    if (const char *password = std::getenv("VESK_DEMO_DB_PASSWORD")) settings.User.SetPassWord(password);
    settings.SaveToFile(positional[0]);
    return 0;
  } catch (const std::exception &e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
}
