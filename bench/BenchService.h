#pragma once
// What the database benchmarks share on the service side: a settings file for the in-process
// maintenance server, and that server serving sessions on a loopback port.

#include "bench/BenchDatabase.h"
#include "config/SettingsFile.h"
#include "platform/TcpServer.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/VESK_Maintenance.Tools.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::bench {

// Makes <work> with its folders tmp, alias and tools (writable for the server) and locks, and points
// this process's key file, key store and lock folder into it.
inline void prepareWorkFolder(const std::filesystem::path &work) {
  serverWritable(work);
  for (const char *folder : {"tmp", "alias", "tools"})
    serverWritable(work / folder);
  std::filesystem::create_directories(work / "locks");
  ::setenv("VESK_KEYFILE", (work / "keys.conf").c_str(), 1);
  ::setenv("VESK_KEYSTORE_ROOT", (work / "keystore").c_str(), 1);
  ::setenv("VESK_LOCK_DIR", (work / "locks").c_str(), 1);
}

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

// Runs one request of a client component of the server at port, timed; prints the service's progress
// lines with the second they came when the variable linesVariable is set or the request failed, to
// see where the time goes. Returns the seconds; raises when the request failed.
inline double timedRequest(uint16_t port, const char *linesVariable,
                           const std::function<bool(service::IVESK_MaintenanceServices &)> &request) {
  auto client = service::TVESK_MaintenanceServices::CreateService("127.0.0.1", port);
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::pair<double, std::string>> lines;
  client->SetOnGBAKProgress([&](void *, const std::string &line) { lines.emplace_back(since(), line); });
  const bool ok = request(*client);
  const double took = since();
  if (std::getenv(linesVariable) || !ok)
    for (const auto &[at, line] : lines)
      std::printf("%8.2f %s\n", at, line.c_str());
  if (!ok) throw std::runtime_error("the service's request failed");
  return took;
}

} // namespace vesk::bench
