#pragma once
// A scratch database on the test server for the tests of the Firebird access layer: created
// under a unique name, dropped at the end.
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBSQL.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vesk::test {

struct ScratchDatabase {
  FirebirdServer server = firebirdServer();
  std::string fileName;
  std::filesystem::path path;
  std::string connection;

  explicit ScratchDatabase(const std::string &stem = "fb", const std::string &charset = "UTF8") {
    fileName = uniqueName(stem) + ".fdb";
    path = server.dbDir / fileName;
    connection = server.connectionString(fileName);
    vesk::fb::TIBDatabase db;
    db.DatabaseName = connection;
    db.Params = credentials();
    db.Params.Add("set_db_charset=" + charset);
    db.CreateDatabase();
    db.Close();
  }
  ~ScratchDatabase() {
    try {
      vesk::fb::TIBDatabase db;
      db.DatabaseName = connection;
      db.Params = credentials();
      db.Open();
      db.DropDatabase();
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
  vesk::fb::TParamList credentials(const std::string &charset = "") const {
    vesk::fb::TParamList p{"user_name=" + server.user, "password=" + server.password};
    if (!charset.empty()) p.Add("lc_ctype=" + charset);
    return p;
  }
  // A connected database with a default transaction (owned by the returned pair).
  struct Connection {
    vesk::fb::TIBDatabase db;
    vesk::fb::TIBTransaction tr;
  };
  std::unique_ptr<Connection> connect(const std::string &charset = "ISO8859_1") const {
    auto c = std::make_unique<Connection>();
    c->db.DatabaseName = connection;
    c->db.Params = credentials(charset);
    c->tr.SetDefaultDatabase(&c->db);
    c->db.SetDefaultTransaction(&c->tr);
    c->db.Open();
    return c;
  }
  void exec(const std::string &sql) const {
    auto c = connect();
    vesk::fb::TIBSQL q(&c->db, &c->tr);
    q.SetSQL(sql);
    q.ExecQuery();
    c->tr.Commit();
  }
};

} // namespace vesk::test
