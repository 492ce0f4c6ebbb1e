#pragma once
// A product database on the test server, made from tests/fixtures/product-database.sql
// (DEFAULT CHARACTER SET ISO8859_1), dropped at the end, and an update database with versions.
#include "platform/fb/IBScript.h"
#include "tests/platform/fb_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

inline std::string fixtureText(const std::string &name) {
  return readFile(std::filesystem::path(requireEnv("VESK_SOURCE_DIR")) / "tests" / "fixtures" / name);
}

// Every row of a select, its fields joined by "|" (null as "null").
inline std::vector<std::string> rows(const ScratchDatabase &db, const std::string &sql) {
  auto c = db.connect();
  vesk::fb::TIBSQL s(&c->db, &c->tr);
  s.SetSQL(sql);
  std::vector<std::string> out;
  for (s.ExecQuery(); !s.Eof(); s.Next()) {
    std::string line;
    for (int i = 0; i < s.FieldCount(); ++i)
      line += (i ? "|" : "") + (s.Fields(i).IsNull() ? std::string("null") : s.Fields(i).AsString());
    out.push_back(line);
  }
  s.Close();
  c->tr.Commit();
  return out;
}

struct ProductDatabase : ScratchDatabase {
  explicit ProductDatabase(const std::string &stem) : ScratchDatabase(stem, "ISO8859_1") {
    auto c = connect();
    vesk::fb::TIBScript script;
    script.Database = &c->db;
    script.Transaction = &c->tr;
    script.Script = fixtureText("product-database.sql");
    std::string failures;
    script.OnExecuteError = [&](vesk::fb::TIBScript &, const std::string &error, const std::string &sql,
                                int line, bool &) {
      failures += std::to_string(line) + ": " + sql + "\n" + error + "\n";
    };
    // Each statement commits before the next, as isql does with AUTODDL on.
    script.OnParse = [&](vesk::fb::TIBScript &, const std::string &) {
      if (c->tr.Active()) c->tr.Commit();
    };
    EXPECT_TRUE(script.ExecuteScript());
    c->tr.Commit();
    EXPECT_EQ(failures, "");
  }
  // The first field of the first row (null when there is none).
  vesk::fb::TVariant value(const std::string &sql) const {
    auto c = connect();
    vesk::fb::TIBSQL q(&c->db, &c->tr);
    q.SetSQL(sql);
    q.ExecQuery();
    vesk::fb::TVariant v = q.Eof() ? vesk::fb::TVariant() : q.Fields(0).AsVariant();
    q.Close();
    c->tr.Commit();
    return v;
  }
};

struct Version {
  int id;
  std::string script; // bytes as stored
  std::string descr = "";
};

// The update database: VERSION_SCRIPTS with the given versions, BLOB_DATA with the parameter WERT_PARAM.
struct UpdateDatabase : ScratchDatabase {
  explicit UpdateDatabase(const std::vector<Version> &versions) : ScratchDatabase("upd-src", "ISO8859_1") {
    exec("CREATE TABLE VERSION_SCRIPTS (VERSION_ID INTEGER NOT NULL PRIMARY KEY, VERSION_DESCR BLOB SUB_TYPE "
         "1, "
         "VERSION_SCRIPT BLOB SUB_TYPE 1)");
    exec("CREATE TABLE BLOB_DATA (ID VARCHAR(31) NOT NULL PRIMARY KEY, DATA BLOB SUB_TYPE 0)");
    auto c = connect();
    vesk::fb::TIBSQL q(&c->db, &c->tr);
    for (const Version &v : versions) {
      q.SetSQL("INSERT INTO VERSION_SCRIPTS (VERSION_ID, VERSION_DESCR, VERSION_SCRIPT) VALUES (:I, :D, :S)");
      q.ParamByName("I").SetAsInteger(v.id);
      q.ParamByName("D").SetAsString(v.descr.empty() ? "Version " + std::to_string(v.id) : v.descr);
      q.ParamByName("S").SetAsBytes(v.script);
      q.ExecQuery();
    }
    q.SetSQL("INSERT INTO BLOB_DATA (ID, DATA) VALUES ('WERT_PARAM', :D)");
    q.ParamByName("D").SetAsBytes("Gr\xFC\xDF"
                                  "e"); // ISO8859_1 bytes, bound as they are
    q.ExecQuery();
    c->tr.Commit();
  }
};

} // namespace vesk::test
