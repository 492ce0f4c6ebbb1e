#pragma once
// Test helpers of the VYR (document archive) database: the schema of tests/fixtures/vyr_schema.sql
// is run once per test program on a scratch database by isql-fb and kept as a `gbak -b` template;
// each test restores its own VYR database from it with `gbak -c` and adds documents with BLOB
// contents. A fingerprint (rows of both document tables and a SHA-256 over every BLOB in key order)
// tells whether a backup and restore kept the data.
//
// The command-line tools get the test server's user and password through ISC_USER and ISC_PASSWORD,
// never on their command line.

#include "platform/Guid.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBSQL.h"
#include "tests/platform/fb_support.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/host_support.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>

#ifndef VESK_TEST_FIXTURES_DIR
#error "VESK_TEST_FIXTURES_DIR must name tests/fixtures"
#endif

namespace vesk::test {

inline std::filesystem::path fixturesDir() {
  return VESK_TEST_FIXTURES_DIR;
}

// "host/port:service_mgr" of the test server.
inline std::string serviceManager(const FirebirdServer &s) {
  return s.host + "/" + std::to_string(s.port) + ":service_mgr";
}

// Runs a Firebird command-line tool as the test server's user; its exit code.
inline int runFirebirdTool(const std::string &command) {
  const FirebirdServer s = firebirdServer();
  ::setenv("ISC_USER", s.user.c_str(), 1);
  ::setenv("ISC_PASSWORD", s.password.c_str(), 1);
  return std::system((command + " >/dev/null 2>&1").c_str());
}

struct VyrFingerprint {
  int64_t documents = 0;
  int64_t versions = 0;
  std::string blobHash; // hex SHA-256
  bool operator==(const VyrFingerprint &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const VyrFingerprint &f) {
  return os << f.documents << " documents, " << f.versions << " versions, blobs " << f.blobHash;
}

// An attachment of the test server's user to a database of the test server, with its default
// transaction (owned by the returned pair).
inline std::unique_ptr<ScratchDatabase::Connection> attach(const std::string &connection) {
  const FirebirdServer s = firebirdServer();
  auto c = std::make_unique<ScratchDatabase::Connection>();
  c->db.DatabaseName = connection;
  c->db.Params = fb::TParamList{"user_name=" + s.user, "password=" + s.password};
  c->tr.SetDefaultDatabase(&c->db);
  c->db.SetDefaultTransaction(&c->tr);
  c->db.Open();
  return c;
}

// The fingerprint of the VYR database behind a connection string of the test server.
inline VyrFingerprint vyrFingerprint(const std::string &connection) {
  auto c = attach(connection);
  fb::TIBDatabase &db = c->db;
  fb::TIBTransaction &tr = c->tr;
  VyrFingerprint f;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  for (auto [table, rows] :
       {std::pair{"VYR_DOCUMENTS", &f.documents}, std::pair{"VYR_DOC_VERSIONS", &f.versions}}) {
    fb::TIBSQL q(&db, &tr);
    q.SetSQL(std::string("SELECT ID, CONTENT FROM ") + table + " ORDER BY ID");
    q.ExecQuery();
    for (; !q.Eof(); q.Next(), ++*rows) {
      const std::string key = std::to_string(q.Fields(0).AsInt64()) + ":";
      const std::string content = q.Fields(1).IsNull() ? std::string() : q.Fields(1).AsString();
      const std::string size = std::to_string(content.size()) + ":";
      EVP_DigestUpdate(md.get(), key.data(), key.size());
      EVP_DigestUpdate(md.get(), size.data(), size.size());
      EVP_DigestUpdate(md.get(), content.data(), content.size());
    }
  }
  tr.Commit();
  db.Close();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md.get(), digest, &length);
  static const char *hex = "0123456789abcdef";
  for (unsigned i = 0; i < length; ++i) {
    f.blobHash += hex[digest[i] >> 4];
    f.blobHash += hex[digest[i] & 15];
  }
  return f;
}

// The gbak backup of an empty VYR database, made once per test program in a folder the server
// writes (removed at the program's end).
class VyrTemplate {
public:
  static const std::filesystem::path &Backup() {
    static VyrTemplate instance;
    EXPECT_TRUE(std::filesystem::exists(instance.backup_)) << "the VYR template could not be made";
    return instance.backup_;
  }

private:
  VyrTemplate() {
    serverWritable(dir_.path());
    backup_ = dir_ / "vyr_template.fbk";
    ScratchDatabase schema{"vyr-schema"};
    const std::string script = (fixturesDir() / "vyr_schema.sql").string();
    EXPECT_EQ(runFirebirdTool("isql-fb -q -b -i '" + script + "' '" + schema.connection + "'"), 0)
        << "isql-fb could not run " << script;
    EXPECT_EQ(runFirebirdTool("gbak -b -se " + serviceManager(schema.server) + " '" + schema.path.string() +
                              "' '" + backup_.string() + "'"),
              0);
  }
  TempDir dir_{"vesk-vyr-template"};
  std::filesystem::path backup_;
};

// A VYR database of one test, restored from the template into the server's database folder (so it
// belongs to the server) and dropped at the end.
class VyrDatabase {
public:
  explicit VyrDatabase(const std::string &stem = "vyr") {
    fileName = uniqueName(stem) + ".fdb";
    path = server.dbDir / fileName;
    connection = server.connectionString(fileName);
    EXPECT_EQ(runFirebirdTool("gbak -c -se " + serviceManager(server) + " '" +
                              VyrTemplate::Backup().string() + "' '" + path.string() + "'"),
              0)
        << "gbak -c of the VYR template into " << path;
  }
  ~VyrDatabase() {
    try {
      fb::TIBDatabase db;
      db.DatabaseName = connection;
      db.Params = fb::TParamList{"user_name=" + server.user, "password=" + server.password};
      db.Open();
      db.DropDatabase();
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
  VyrDatabase(const VyrDatabase &) = delete;
  VyrDatabase &operator=(const VyrDatabase &) = delete;

  // Adds documents, each with versionsEach versions, every BLOB blobSize bytes of seeded noise (so
  // that archives of them do not shrink much).
  void AddDocuments(int count, int versionsEach = 1, size_t blobSize = 4096, uint32_t seed = 1) {
    auto c = Connect();
    fb::TIBDatabase &db = c->db;
    fb::TIBTransaction &tr = c->tr;
    std::mt19937 random(seed);
    auto noise = [&] {
      std::string bytes(blobSize, '\0');
      for (char &c : bytes)
        c = char(random() & 0xff);
      return bytes;
    };
    for (int d = 0; d < count; ++d) {
      const std::string guid = platform::TGUID::Create().ToString();
      fb::TIBSQL key(&db, &tr);
      key.SetSQL("SELECT OUT_ID FROM VYR_INCKEY_FROM_GUID(:G)");
      key.ParamByName("G").SetAsString(guid);
      key.ExecQuery();
      const int64_t id = key.Fields(0).AsInt64();
      key.Close();
      fb::TIBSQL doc(&db, &tr);
      doc.SetSQL("INSERT INTO VYR_DOCUMENTS (ID, DOC_GUID, FILE_NAME, CONTENT) VALUES (:ID, :G, :N, :C)");
      doc.ParamByName("ID").SetAsInt64(id);
      doc.ParamByName("G").SetAsString(guid);
      doc.ParamByName("N").SetAsString("Dokument " + std::to_string(id) + ".pdf");
      doc.ParamByName("C").SetAsBytes(noise());
      doc.ExecQuery();
      for (int v = 1; v <= versionsEach; ++v) {
        fb::TIBSQL version(&db, &tr);
        version.SetSQL("INSERT INTO VYR_DOC_VERSIONS (ID, DOC_ID, VERSION_NO, CONTENT) "
                       "VALUES (GEN_ID(VYR_GEN, 1), :D, :V, :C)");
        version.ParamByName("D").SetAsInt64(id);
        version.ParamByName("V").SetAsInteger(v);
        version.ParamByName("C").SetAsBytes(noise());
        version.ExecQuery();
      }
    }
    tr.Commit();
    db.Close();
  }

  VyrFingerprint Fingerprint() const { return vyrFingerprint(connection); }
  // An attachment with its default transaction (owned by the returned pair).
  std::unique_ptr<ScratchDatabase::Connection> Connect() const { return attach(connection); }
  // The first column of the first row of a query, as an integer.
  int64_t Scalar(const std::string &sql) const {
    auto c = Connect();
    fb::TIBSQL q(&c->db, &c->tr);
    q.SetSQL(sql);
    q.ExecQuery();
    const int64_t value = q.Eof() ? 0 : q.Fields(0).AsInt64();
    q.Close();
    c->tr.Commit();
    return value;
  }
  // The VYR connection string that product databases store: "host/port:path" with the port whose
  // maintenance service (port + 5) is asked to work on it.
  std::string ConnectionString(int32_t firebirdPort) const {
    return server.host + "/" + std::to_string(firebirdPort) + ":" + path.string();
  }

  FirebirdServer server = firebirdServer();
  std::string fileName;
  std::filesystem::path path;
  std::string connection;
};

// The names in a folder (none when it does not exist).
inline std::set<std::string> folderEntries(const std::filesystem::path &folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(folder, ec))
    names.insert(e.path().filename().string());
  return names;
}

// Starts the second service of a pair as the VYR host of the test server's databases (its database
// user, the server's port, its own temporary folder <root>/tmp with these backup settings) and
// waits until it listens.
inline void startVyrHost(Installation &host, const FirebirdServer &server, int maxBackupFileSizeMB = 0,
                         bool verifyBackup = false) {
  const std::filesystem::path hostTmp = host.root() / "tmp";
  serverWritable(hostTmp);
  host.settings.User.SetUserName(server.user);
  host.settings.User.SetPassWord(server.password);
  host.settings.BackupRestoreSettings.SetServerPort(server.port);
  host.settings.BackupRestoreSettings.SetTempDirectory(hostTmp.string());
  host.settings.BackupRestoreSettings.SetMaxBackupFileSizeMB(maxBackupFileSizeMB);
  host.settings.BackupRestoreSettings.SetVerifyBackup(verifyBackup);
  host.saveSettings();
  host.start();
  ASSERT_TRUE(host.waitListening(host.port)) << readFile(host.output());
}

} // namespace vesk::test
