// Cross-check with isql: the scripts of tests/fixtures/script/crosscheck run through `isql-fb -i`
// on one database and through the engine's INPUT on another; both databases must then give the
// same metadata extract (`isql-fb -x`, without the lines naming the database) and the same data.
// The scripts are read as update scripts arrive: Windows-1252 with CR LF line ends.
#include "tests/platform/fb_support.h"

#include "firebird/IBSQLScript.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace {

using namespace vesk::firebird;
using vesk::base::NewComponent;
using vesk::base::TComponentPtr;
using vesk::test::ScratchDatabase;
namespace fs = std::filesystem;

std::string runCommand(const std::string &command, int &status) {
  std::string output;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), n);
  status = ::pclose(pipe);
  return output;
}

std::string quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string isql(const ScratchDatabase &db, const std::string &arguments, int &status) {
  return runCommand("isql-fb -q -ch ISO8859_1 -user " + quoted(db.server.user) + " -password " +
                        quoted(db.server.password) + " " + arguments + " " + quoted(db.connection) + " 2>&1",
                    status);
}

// The extract without the lines that name the database file.
std::string extract(const ScratchDatabase &db) {
  int status = 0;
  std::istringstream in(isql(db, "-x", status));
  EXPECT_EQ(status, 0);
  std::string out, line;
  while (std::getline(in, line))
    if (line.find(db.fileName) == std::string::npos) out += line + "\n";
  return out;
}

// The rows of the tables the scripts fill. isql on Linux joins the lines of a text over several
// lines with LF, the engine (like isql on Windows with these CR LF files) with CR LF: line ends
// compare as LF.
std::string data(const ScratchDatabase &db) {
  auto c = db.connect();
  std::string out;
  const char *const queries[] = {
      "SELECT ID, NAME, ORT, BEMERKUNG, AKTIV FROM KUNDE ORDER BY ID",
      "SELECT ID, KUNDE_ID, BETRAG, TEXT FROM RECHNUNG ORDER BY ID",
      "SELECT GEN_ID(GEN_KUNDE_ID, 0) FROM RDB$DATABASE",
      "SELECT RDB$DESCRIPTION FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'KUNDE'",
  };
  for (const char *sql : queries) {
    vesk::fb::TIBQuery q(&c->db, &c->tr);
    q.SetSQL(sql);
    q.Open();
    for (; !q.Eof(); q.Next()) {
      for (int k = 0; k < q.FieldCount(); ++k) {
        std::string v = q.Fields(k).IsNull() ? "<null>" : q.Fields(k).AsString();
        for (size_t at; (at = v.find("\r\n")) != std::string::npos;)
          v.erase(at, 1);
        out += v + "|";
      }
      out += "\n";
    }
  }
  return out;
}

TEST(SQLScriptIsql, OrdinaryScriptsGiveTheSameDatabaseAsIsql) {
  const fs::path fixtures =
      fs::path(vesk::test::requireEnv("VESK_SOURCE_DIR")) / "tests/fixtures/script/crosscheck";
  std::vector<fs::path> scripts;
  for (const auto &entry : fs::directory_iterator(fixtures))
    scripts.push_back(entry.path());
  std::sort(scripts.begin(), scripts.end());
  ASSERT_GE(scripts.size(), 2u);

  vesk::test::TempDir dir("script-isql");
  ScratchDatabase byIsql("isql", "ISO8859_1"), byEngine("engine", "ISO8859_1");
  auto c = byEngine.connect();
  auto engine = TComponentPtr<TIBSQLScript>(NewComponent<TIBSQLScript>(nullptr));
  engine->SilentExceptions = true;
  engine->SetDatabase(&c->db);
  std::vector<std::string> reports;
  engine->OnISQLException = [&](TISQLExceptionCode, int, const std::string &data, const std::string &msg) {
    reports.push_back(data + ": " + msg);
  };

  for (const fs::path &script : scripts) {
    std::string text = vesk::platform::Utf8ToCp1252(vesk::test::readFile(script));
    std::string crlf;
    for (char ch : text)
      crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const fs::path copy = dir / script.filename().string();
    vesk::test::writeFile(copy, crlf);

    int status = 0;
    const std::string output = isql(byIsql, "-bail -i " + quoted(copy.string()), status);
    EXPECT_EQ(status, 0) << script.filename() << "\n" << output;

    engine->SetScript({"INPUT " + copy.string() + ";"});
    engine->ExecScriptPure();
  }
  EXPECT_TRUE(reports.empty()) << reports.front();
  c.reset();

  const std::string isqlExtract = extract(byIsql), engineExtract = extract(byEngine);
  EXPECT_NE(isqlExtract.find("CREATE OR ALTER PROCEDURE KUNDE_ANLEGEN"), std::string::npos) << isqlExtract;
  EXPECT_EQ(engineExtract, isqlExtract);
  const std::string isqlData = data(byIsql);
  EXPECT_NE(isqlData.find("Block 12;!"), std::string::npos) << isqlData;
  EXPECT_EQ(data(byEngine), isqlData);
}

} // namespace
