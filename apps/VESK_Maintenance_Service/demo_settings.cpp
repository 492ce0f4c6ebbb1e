// The demo installation's settings file, for the run command (scripts/run): one backup folder
// alias, a log-file alias, the working and incremental folders, and the database user. The
// settings program is what writes this file on a real installation.
//
//   vesk_demo_settings <settings file> <installation folder> [database user]
//
// The database user's password comes from the environment variable VESK_DEMO_DB_PASSWORD, never
// from the command line. The file is enciphered with the key file that VESK_KEYFILE names.

#include "config/SettingsFile.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <settings file> <installation folder> [database user]\n";
    return 2;
  }
  try {
    const std::filesystem::path root = argv[2];
    vesk::config::TSettingsFile settings;
    auto &alias = settings.AliasList.AddAlias("Demo");
    alias.Path = (root / "backups").string();
    auto &logs = settings.LogFilesList.AddAlias("Logs");
    logs.Path = (root / "logs").string();
    settings.BackupRestoreSettings.SetTempDirectory((root / "temp").string());
    settings.BackupRestoreSettings.SetIncrementalBackupDir((root / "incremental").string());
    if (argc > 3) settings.User.SetUserName(argv[3]);
    if (const char *password = std::getenv("VESK_DEMO_DB_PASSWORD")) settings.User.SetPassWord(password);
    settings.SaveToFile(argv[1]);
    return 0;
  } catch (const std::exception &e) {
    std::cerr << argv[0] << ": " << e.what() << "\n";
    return 1;
  }
}
