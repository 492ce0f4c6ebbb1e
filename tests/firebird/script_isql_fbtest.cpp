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

// The engine running files through INPUT on a connection, its reports collected.
struct InputRunner {
  TComponentPtr<TIBSQLScript> engine{NewComponent<TIBSQLScript>(nullptr)};
  std::vector<std::string> reports;
  explicit InputRunner(vesk::fb::TIBDatabase &db) {
    engine->SilentExceptions = true;
    engine->SetDatabase(&db);
    engine->OnISQLException = [this](TISQLExceptionCode, int, const std::string &data,
                                     const std::string &msg) { reports.push_back(data + ": " + msg); };
  }
  void input(const fs::path &file) {
    engine->SetScript({"INPUT " + file.string() + ";"});
    engine->ExecScriptPure();
  }
};

std::string isql(const ScratchDatabase &db, const std::string &arguments, int &status,
                 const std::string &charset = "ISO8859_1") {
  return runCommand("isql-fb -q -ch " + charset + " -user " + quoted(db.server.user) + " -password " +
                        quoted(db.server.password) + " " + arguments + " " + quoted(db.connection) + " 2>&1",
                    status);
}

// The values of one column as isql lists them (SET LIST ON), through a UTF-8 connection.
std::vector<std::string> isqlColumn(const ScratchDatabase &db, const fs::path &dir, const std::string &sql,
                                    const std::string &column) {
  const fs::path query = dir / "query.sql";
  vesk::test::writeFile(query, "SET LIST ON;\n" + sql + ";\n");
  int status = 0;
  std::istringstream in(isql(db, "-i " + quoted(query.string()), status, "UTF8"));
  EXPECT_EQ(status, 0);
  std::vector<std::string> values;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(column + " ", 0) == 0) {
      const size_t start = line.find_first_not_of(' ', column.size());
      values.push_back(start == std::string::npos ? std::string() : line.substr(start));
    }
  return values;
}

// One INSERT with umlauts, ß and € in four encodings: each INPUT stores the same text, and so does
// isql reading the UTF-8 file.
TEST(SQLScriptIsql, InputFilesInEveryEncodingStoreTheSameTextAsIsql) {
  vesk::test::TempDir dir("script-encodings");
  ScratchDatabase db("encodings", "UTF8");
  db.exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(40))");
  const std::string text = "M\xC3\xBCller Stra\xC3\x9F"
                           "e \xC3\x84rger \xE2\x82\xAC";
  auto insert = [&](int id) {
    return "INSERT INTO T VALUES (" + std::to_string(id) + ", '" + text + "');\r\n";
  };
  auto utf16le = [](const std::string &utf8) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : vesk::platform::Utf8ToUtf16(utf8)) {
      bytes += char(unit & 0xFF);
      bytes += char(unit >> 8);
    }
    return bytes;
  };
  const std::pair<const char *, std::string> files[] = {
      {"cp1252.sql", vesk::platform::Utf8ToCp1252(insert(1))},
      {"utf8.sql", insert(2)},
      {"utf8-bom.sql", "\xEF\xBB\xBF" + insert(3)},
      {"utf16le.sql", utf16le(insert(4))},
  };
  auto c = db.connect("UTF8");
  InputRunner engine(c->db);
  for (const auto &[name, bytes] : files) {
    vesk::test::writeFile(dir / name, bytes);
    engine.input(dir / name);
  }
  EXPECT_TRUE(engine.reports.empty()) << engine.reports.front();
  c.reset();
  int status = 0;
  vesk::test::writeFile(dir / "isql.sql", insert(5));
  const std::string output = isql(db, "-bail -i " + quoted((dir / "isql.sql").string()), status, "UTF8");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(isqlColumn(db, dir.path(), "SELECT NAME FROM T ORDER BY ID", "NAME"),
            std::vector<std::string>(5, text));
}

// Firebird's q-literals hide quotes and terminators from the splitter as they do from isql.
TEST(SQLScriptIsql, QLiteralsSplitAsIsqlSplitsThem) {
  vesk::test::TempDir dir("script-qliterals");
  std::string script = "CREATE TABLE Q (ID INTEGER, S VARCHAR(60));\r\n";
  const char *const values[] = {"q'{it's; q-string}'",
                                "'plain; text'",
                                "Q'[a;]b']'",
                                "q'(x)'",
                                "q'<'';>'",
                                "q'!it's!'",
                                "'it''s'",
                                "q'{\r\nline; two\r\n}'",
                                "'x'",
                                "q'#;#'",
                                "q'{}'",
                                "'last but one'",
                                "'last'"};
  int id = 0;
  for (const char *value : values)
    script += "INSERT INTO Q VALUES (" + std::to_string(++id) + ", " + value + ");\r\n";
  vesk::test::writeFile(dir / "q.sql", script);

  ScratchDatabase byIsql("isql-q", "ISO8859_1"), byEngine("engine-q", "ISO8859_1");
  int status = 0;
  const std::string output = isql(byIsql, "-bail -i " + quoted((dir / "q.sql").string()), status);
  EXPECT_EQ(status, 0) << output;
  auto c = byEngine.connect();
  InputRunner engine(c->db);
  engine.input(dir / "q.sql");
  EXPECT_TRUE(engine.reports.empty()) << engine.reports.front();
  c.reset();
  const std::string query = "SELECT ID || '=' || REPLACE(S, ASCII_CHAR(13), '') AS R FROM Q ORDER BY ID";
  const auto expected = isqlColumn(byIsql, dir.path(), query, "R");
  EXPECT_EQ(expected.size(), 13u);
  EXPECT_EQ(isqlColumn(byEngine, dir.path(), query, "R"), expected);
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
  InputRunner engine(c->db);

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

    engine.input(copy);
  }
  EXPECT_TRUE(engine.reports.empty()) << engine.reports.front();
  c.reset();

  const std::string isqlExtract = extract(byIsql), engineExtract = extract(byEngine);
  EXPECT_NE(isqlExtract.find("CREATE OR ALTER PROCEDURE KUNDE_ANLEGEN"), std::string::npos) << isqlExtract;
  EXPECT_EQ(engineExtract, isqlExtract);
  const std::string isqlData = data(byIsql);
  EXPECT_NE(isqlData.find("Block 12;!"), std::string::npos) << isqlData;
  EXPECT_EQ(data(byEngine), isqlData);
}

} // namespace
