#pragma once
// Test helpers of an installed copy of the program that serves VYR databases: its settings reach the
// Firebird test server, and its template folder beside the program holds the VYR template archive.

#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vesk::test {

// The installation's settings use the test server as its user, with a temporary folder that the
// server can write; saved.
inline void reachTestServer(Installation &host, const FirebirdServer &server) {
  const std::filesystem::path tmp = host.root() / "tmp";
  serverWritable(tmp);
  host.settings.User.SetUserName(server.user);
  host.settings.User.SetPassWord(server.password);
  host.settings.BackupRestoreSettings.SetServerPort(server.port);
  host.settings.BackupRestoreSettings.SetTempDirectory(tmp.string());
  host.saveSettings();
}

// The VYR template archive of the installed program.
inline std::filesystem::path templateArchive(const Installation &host) {
  return host.bin() / "VESK_Maintenance_Service_Templates" / "VYR_DB_TEMPLATE.zip";
}

// Packs a gbak file alone into the template archive (replacing it).
inline void packTemplate(const Installation &host, const std::filesystem::path &backup) {
  const std::filesystem::path archive = templateArchive(host);
  std::filesystem::create_directories(archive.parent_path());
  std::filesystem::remove(archive);
  ASSERT_EQ(std::system(("zip -qj '" + archive.string() + "' '" + backup.string() + "'").c_str()), 0);
}

} // namespace vesk::test
