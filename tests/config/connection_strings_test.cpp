// Connection strings and folder paths taken apart, in every form the service meets.

#include "config/ConnectionStrings.h"

#include <gtest/gtest.h>

#include "platform/Guid.h"

using namespace vesk::config;
using K = TConnectionStringKind;

TEST(ConnectionStrings, EveryFormIsTakenApart) {
  struct Case {
    const char *text;
    K kind;
    const char *server;
    int port;
    const char *database;
  };
  // A single letter before a colon is a drive, not a server: "C:\Data\db.fdb" is local, while
  // "server:C:/Data/db.fdb" has a host and a path. Paths with a drive get backslashes, others get
  // slashes. The port is 3050 if it is missing or no number, as in "server/abc", but 0 for a local
  // path.
  const Case cases[] = {
      {"host:/var/db/x.fdb", K::cskHostAndPath, "host", 3050, "/var/db/x.fdb"},
      {"host/3051:/var/db/x.fdb", K::cskHostAndPath, "host", 3051, "/var/db/x.fdb"},
      {" 127.0.0.1/3050:/var/lib/firebird/data/db.fdb ", K::cskHostAndPath, "127.0.0.1", 3050,
       "/var/lib/firebird/data/db.fdb"},
      {"host:\\var\\db\\x.fdb", K::cskHostAndPath, "host", 3050, "/var/db/x.fdb"},
      {"localhost:employee", K::cskHostAndPath, "localhost", 3050, "employee"},
      {"server/3051:C:\\Data\\db.fdb", K::cskHostAndPath, "server", 3051, "C:\\Data\\db.fdb"},
      {"server:C:/Data/db.fdb", K::cskHostAndPath, "server", 3050, "C:\\Data\\db.fdb"},
      {"192.168.1.5:C:\\db.fdb", K::cskHostAndPath, "192.168.1.5", 3050, "C:\\db.fdb"},
      {"server/abc:C:\\db.fdb", K::cskHostAndPath, "server", 3050, "C:\\db.fdb"},
      {"C:\\Data\\db.fdb", K::cskLocalPath, "", 0, "C:\\Data\\db.fdb"},
      {"/var/db/x.fdb", K::cskLocalPath, "", 0, "/var/db/x.fdb"},
      {"employee", K::cskOther, "", 3050, "employee"},
      {"\\\\server\\share\\db.fdb", K::cskOther, "", 3050, "//server/share/db.fdb"},
      {"server@/var/db/x.fdb", K::cskWithAt, "server", 3050, "/var/db/x.fdb"},
      {"server/3055@C:/db.fdb", K::cskWithAt, "server", 3055, "C:\\db.fdb"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ConnectionStringKind(c.text), c.kind) << c.text;
    EXPECT_EQ(ConnectionStringServer(c.text), c.server) << c.text;
    EXPECT_EQ(ConnectionStringPort(c.text), c.port) << c.text;
    EXPECT_EQ(ConnectionStringDatabase(c.text), c.database) << c.text;
  }
}

TEST(ConnectionStrings, NormalizeKeepsEachPathKindsSeparators) {
  // Blanks at the ends go, a closing separator stays, and the drive letter decides for backslashes
  // even behind a server name.
  EXPECT_EQ(NormalizeConnectionPath(" server:C:/a/b/ "), "server:C:\\a\\b\\");
  EXPECT_EQ(NormalizeConnectionPath("host/3051:/var/db/x.fdb"), "host/3051:/var/db/x.fdb");
  EXPECT_EQ(NormalizeConnectionPath("host:\\var\\db"), "host:/var/db");
  EXPECT_EQ(NormalizeConnectionPath(" /tmp/vesk/ "), "/tmp/vesk/");
}

TEST(ConnectionStrings, ParentDirectory) {
  // A closing separator is dropped before the last part is removed, so both spellings have the
  // same parent.
  EXPECT_EQ(ParentDirectoryOf("C:\\Program\\Service\\"), "C:\\Program");
  EXPECT_EQ(ParentDirectoryOf("C:\\Program\\Service"), "C:\\Program");
  EXPECT_EQ(ParentDirectoryOf("C:\\Service"), "C:");
  EXPECT_EQ(ParentDirectoryOf("/opt/vesk/bin/"), "/opt/vesk");
  EXPECT_EQ(ParentDirectoryOf("/opt/vesk/bin"), "/opt/vesk");
  // Directly below the root nothing remains, not even "/", so callers must expect an empty result.
  EXPECT_EQ(ParentDirectoryOf("/opt"), "");
  EXPECT_EQ(ParentDirectoryOf(""), "");
  EXPECT_EQ(ParentDirectoryOf("name"), "");
}

TEST(ConnectionStrings, NewGuidPathsAreFreshBracedGuidsBelowTheFolder) {
  // Parsing and printing again must give the same text, which also checks the upper case. The
  // length is 36 characters plus two braces, and g is tested before it is used because parsing can
  // fail.
  auto isGuid = [](const std::string &s) {
    const auto g = vesk::platform::TGUID::FromString(s);
    return s.size() == 38 && s.front() == '{' && g && g->ToString() == s; // braced, upper case
  };
  const std::string a = NewGUIDPath("/tmp/work"), b = NewGUIDPath("/tmp/work/");
  // "/tmp/work/" is 10 characters long, which is where substr(10) below starts. The folder is
  // given once without and once with its closing slash, and neither may lose or double it.
  ASSERT_EQ(a.rfind("/tmp/work/", 0), 0u);
  EXPECT_TRUE(isGuid(a.substr(10))) << a;
  EXPECT_TRUE(isGuid(b.substr(10))) << b;
  EXPECT_NE(a, b);
  // The separator follows the style of the folder, not the platform the test runs on.
  const std::string w = NewGUIDPath("C:\\Temp");
  EXPECT_EQ(w.rfind("C:\\Temp\\{", 0), 0u) << w;
}
