// The parts of paths that another machine may have written ('/' and '\' both separate folders), and
// the descriptor holder with the folder flush.
#include "platform/FileDescriptor.h"
#include "platform/PathNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vp = vesk::platform;
namespace fs = std::filesystem;

TEST(PathNames, BareNameAndFolderOfEitherDelimiter) {
  const struct {
    const char *path, *bare, *folderWithDelimiter, *folder;
  } cases[] = {
      {"", "", "", ""},
      {"db.fdb", "db.fdb", "", ""},
      {"/srv/db/db.fdb", "db.fdb", "/srv/db/", "/srv/db"},
      {"C:\\Daten\\VYR.FDB", "VYR.FDB", "C:\\Daten\\", "C:\\Daten"},
      {"host:/srv\\mixed/x.fdb", "x.fdb", "host:/srv\\mixed/", "host:/srv\\mixed"},
      {"/x", "x", "/", "/"},
      {"a//b", "b", "a//", "a"},
      {"folder/", "", "folder/", "folder"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vp::BareName(c.path), c.bare);
    EXPECT_EQ(vp::FolderWithDelimiterOf(c.path), c.folderWithDelimiter);
    EXPECT_EQ(vp::FolderOf(c.path), c.folder);
  }
}

TEST(PathNames, NamesInAFolderNeverLeaveIt) {
  for (const char *name : {"VYR_BACKUP.zip", "a b", ".hidden", "...", "x:y"})
    EXPECT_TRUE(vp::IsNameInFolder(name)) << name;
  for (const std::string name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\\b"), std::string("/"), std::string("a\0b", 3)})
    EXPECT_FALSE(vp::IsNameInFolder(name)) << name;
}

TEST(FileDescriptor, ClosesOnceAndHandsOver) {
  const vesk::test::TempDir temp("vesk-fd");
  const fs::path dir = temp.path();
  const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int raw = -1;
  {
    vp::FileDescriptor a(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(a);
    raw = a.get();
    vp::FileDescriptor b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    vp::FileDescriptor &same = b;
    b = std::move(same); // no close of its own descriptor
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));
  vp::FileDescriptor c(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int handed = c.release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(isOpen(handed));
  ::close(handed);

  EXPECT_TRUE(vp::SyncFolder(dir));
  EXPECT_FALSE(vp::SyncFolder(dir / "missing"));
}
