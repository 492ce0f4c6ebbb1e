#pragma once
// Test helpers of an installed copy of the program that serves VYR databases: its settings reach the
// Firebird test server, and its template folder beside the program holds the VYR template archive.

#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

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

// The value of a one-row query (its column named V) as isql-fb prints it ("<null>" for null); the
// tool gets the test server's user and password through ISC_USER and ISC_PASSWORD.
inline std::string isqlValue(const std::string &connection, const std::string &select) {
  const FirebirdServer s = firebirdServer();
  ::setenv("ISC_USER", s.user.c_str(), 1);
  ::setenv("ISC_PASSWORD", s.password.c_str(), 1);
  const TempDir dir{"vesk-isql"};
  writeFile(dir / "q.sql", "SET LIST ON;\n" + select + ";\n");
  const std::string command = "isql-fb -q -b -i '" + (dir / "q.sql").string() + "' '" + connection + "' 2>&1";
  std::string output;
  if (FILE *pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      output.append(buffer, got);
    ::pclose(pipe);
  }
  std::istringstream lines(output);
  for (std::string name, value; lines >> name;)
    if (name == "V" && lines >> value) return value;
  ADD_FAILURE() << select << ":\n" << output;
  return {};
}

} // namespace vesk::test
