#pragma once
// Test helpers of the database jobs: a private environment (settings file with the test server's
// user, the service's temporary folder and alias folders the server may write, key file, key
// store, lock folder), a recording client callback, scratch databases with the product's tables,
// and a thread that reads the settings afresh (each thread has its own settings object).

#include "config/SettingsFile.h"
#include "platform/ServerFiles.h"
#include "platform/TcpServer.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBSQL.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/VESK_Maintenance.Interfaces.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/platform/fb_support.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// Lets the server (user firebird) write the folder.
inline void serverWritable(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(platform::MakeServerWritableFolder(folder)) << folder;
}

// Every progress line (push 5003) and archive progress; the other pushes are not used here.
struct LineRecorder : service::TNullCallback {
  std::mutex mutex;
  std::vector<std::string> lines;
  void CB_GBAK_Progress(const std::string &Line) override {
    std::lock_guard lock(mutex);
    lines.push_back(Line);
  }

  // The lines that contain the text (with their time and computer prefix).
  size_t count(const std::string &text) {
    std::lock_guard lock(mutex);
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(text) != std::string::npos; }));
  }
  bool has(const std::string &text) { return count(text) > 0; }
  std::string all() {
    std::lock_guard lock(mutex);
    std::string text;
    for (const auto &l : lines)
      text += l + "\n";
    return text;
  }
};

// The environment of one test: settings, key file, key store and locks in a folder of its own.
// Serves maintenance sessions in this process on a free loopback port of server.
inline void serveSessions(platform::TTcpServer &server) {
  server.OnExecute = [](platform::TTcpConnection &c) {
    c.LargeStream = true;
    try {
      for (;;)
        service::TBackupServer_Session::ServeRequest(c);
    } catch (const std::exception &) {
      // The client went away, or a class F or N command ended the connection.
    }
  };
  server.Listen("127.0.0.1", 0);
}

class DbJobsEnvironment {
public:
  DbJobsEnvironment() {
    ::setenv("VESK_KEYFILE", (dir_ / "keys.conf").c_str(), 1);
    ::setenv("VESK_KEYSTORE_ROOT", (dir_ / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (dir_ / "locks").c_str(), 1);
    std::filesystem::create_directories(dir_ / "locks");
    serverWritable(dir_.path());
    serverWritable(tmp());
    service::TGlobals::SetDSSettingsFile(settingsFile().string());
    service::TDS_Server_ZipForgeFile::Register();
    settings.User.SetUserName(server.user);
    settings.User.SetPassWord(server.password);
    settings.BackupRestoreSettings.SetTempDirectory(tmp().string());
    settings.BackupRestoreSettings.SetVerifyBackup(false);
    settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(0);
    save();
  }
  ~DbJobsEnvironment() { service::TGlobals::SetDSSettingsFile(""); }

  // A backup alias whose folder (made writable for the server) is returned.
  std::filesystem::path addAlias(const std::string &name, bool readOnly = false, bool encrypted = false) {
    const std::filesystem::path folder = dir_ / ("alias-" + name);
    serverWritable(folder);
    auto &alias = settings.AliasList.AddAlias(name);
    alias.Path = folder.string();
    alias.ReadOnly = readOnly;
    alias.UseEncryption = encrypted;
    save();
    return folder;
  }
  void save() { settings.SaveToFile(settingsFile()); }

  // Runs body on a new thread, whose settings object reads the saved settings and reaches the
  // test server.
  void onFreshThread(const std::function<void()> &body) {
    std::thread t([&] {
      service::TDSServer_Custom::DSServerInfo().SetServerName(server.host);
      service::TDSServer_Custom::DSServerInfo().SetPort(server.port);
      body();
    });
    t.join();
  }

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }
  std::filesystem::path settingsFile() const { return dir_ / "DSSettings.dat"; }

  FirebirdServer server = firebirdServer();
  config::TSettingsFile settings;

private:
  TempDir dir_{"vesk-dbjobs"};
};

// The product's tables, generators and procedures that the database jobs read and write.
inline void createProductSchema(const ScratchDatabase &db) {
  for (const char *sql : {
           "CREATE TABLE VESK$DBINFO (PROPERTY VARCHAR(64) NOT NULL, V_TIMESTAMP TIMESTAMP, V_MEMO "
           "VARCHAR(1000))",
           "CREATE TABLE VESK$SYSTEM$WARNINGS (MIN_SICHER_WEEKDAYS INTEGER, MIN_REGORG_WEEKDAYS INTEGER, "
           "KYV_LIMIT_DOWNLOAD_KIB INTEGER, KYV_LIMIT_UPLOAD_KIB INTEGER)",
           "CREATE TABLE VESK$EVENT_EXECUTES (EVENT_NAME VARCHAR(64), EVENT_DATA BLOB SUB_TYPE TEXT)",
           "CREATE TABLE VESK$LOG_STATE_HISTORY (NEW_STATE INTEGER)",
           "CREATE TABLE MAND (ID INTEGER, CONNECTIONSTRING_TUVI VARCHAR(255))",
           "CREATE SEQUENCE GEN$VESK_MANDANTNR",
           "CREATE SEQUENCE GEN$LIFE_TIME_CYCLE",
           "CREATE SEQUENCE GEN$VESK_LOGGING_ENABLED",
           "CREATE SEQUENCE VESK$UPD_LOCKED",
           "CREATE PROCEDURE VESK$UPD_LOCK (IN_LOCK INTEGER) AS BEGIN "
           "  EXECUTE STATEMENT 'SET GENERATOR VESK$UPD_LOCKED TO ' || IN_LOCK; END",
           "CREATE PROCEDURE VESK$EVENT (EVENT_NAME VARCHAR(64), EVENT_DATA BLOB SUB_TYPE TEXT) AS BEGIN "
           "  INSERT INTO VESK$EVENT_EXECUTES (EVENT_NAME, EVENT_DATA) VALUES (:EVENT_NAME, :EVENT_DATA); "
           "END",
       })
    db.exec(sql);
}

// The table T with that many rows of random text (ID 0 upwards).
inline void fillWithData(const ScratchDatabase &db, int rows) {
  db.exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(80))");
  db.exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
          ") DO BEGIN INSERT INTO T VALUES (:I, UUID_TO_CHAR(GEN_UUID()) || UUID_TO_CHAR(GEN_UUID())); "
          "I = I + 1; END END");
}

// The rows of a one-column query, as text.
inline std::vector<std::string> column(const ScratchDatabase &db, const std::string &sql) {
  auto c = db.connect();
  fb::TIBSQL q(&c->db, &c->tr);
  q.SetSQL(sql);
  q.ExecQuery();
  std::vector<std::string> values;
  for (; !q.Eof(); q.Next())
    values.push_back(q.Fields(0).IsNull() ? "<null>" : q.Fields(0).AsString());
  c->tr.Commit();
  return values;
}

// The set's archive unpacked by 7-Zip and its backup entry restored by gbak through the server:
// the first value of the query on that scratch database ("" after a failure, which is reported).
inline std::string valueOfTheSetRestoredByTools(const std::filesystem::path &zip, const std::string &entry,
                                                const std::string &sql) {
  TempDir unpacked("vesk-set-by-tools");
  serverWritable(unpacked.path());
  const ShellResult x = shell("cd " + quoted(unpacked.path()) + " && 7z x -y " + quoted(zip));
  if (x.rc != 0) {
    ADD_FAILURE() << x.out;
    return {};
  }
  const std::filesystem::path gbk = unpacked.path() / entry;
  std::error_code ec;
  std::filesystem::permissions(gbk, std::filesystem::perms::others_read, std::filesystem::perm_options::add,
                               ec);
  ScratchDatabase restored{"set-by-tools"};
  const FirebirdServer &server = restored.server;
  const ShellResult gbak =
      shell("gbak -rep -se " + server.host + "/" + std::to_string(server.port) + ":service_mgr -user " +
            server.user + " -password " + server.password + " " + quoted(gbk) + " " + quoted(restored.path));
  if (gbak.rc != 0) {
    ADD_FAILURE() << gbak.out;
    return {};
  }
  return column(restored, sql).at(0);
}

} // namespace vesk::test
