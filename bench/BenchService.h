#pragma once
// What the database benchmarks share on the service side: a settings file for the in-process
// maintenance server, and that server serving sessions on a loopback port.

#include "config/SettingsFile.h"
#include "platform/TcpServer.h"
#include "service/TDS_Server_CustomZipFile.h"
#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Tools.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace vesk::bench {

// Writes <work>/DSSettings.dat with the database user, <work>/tmp as temporary folder, no
// verification, normal priority (the tools run at normal priority too) and the alias "Bench" for
// <work>/alias, lets edit change more, and makes it this process's settings file.
inline void useBenchSettings(const std::filesystem::path &work, const std::string &user,
                             const std::string &password,
                             const std::function<void(config::TSettingsFile &)> &edit = {}) {
  config::TSettingsFile settings;
  settings.User.SetUserName(user);
  settings.User.SetPassWord(password);
  settings.BackupRestoreSettings.SetTempDirectory((work / "tmp").string());
  settings.BackupRestoreSettings.SetVerifyBackup(false);
  settings.BackupRestoreSettings.SetProcessPriorityClass(2); // "Normal"
  settings.AliasList.AddAlias("Bench").Path = (work / "alias").string();
  if (edit) edit(settings);
  settings.SaveToFile(work / "DSSettings.dat");
  service::TGlobals::SetDSSettingsFile((work / "DSSettings.dat").string());
  service::TDS_Server_ZipForgeFile::Register();
}

// Serves maintenance sessions on a free loopback port (server.Port()) until the server stops.
inline void serveSessions(platform::TTcpServer &server) {
  server.OnExecute = [](platform::TTcpConnection &c) {
    c.LargeStream = true;
    try {
      for (;;)
        service::TBackupServer_Session::ServeRequest(c);
    } catch (const std::exception &) {
      // The client went away: the connection ends here.
    }
  };
  server.Listen("127.0.0.1", 0);
}

} // namespace vesk::bench
