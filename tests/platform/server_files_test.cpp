/*
 * Checks which mode and group the server's files and folders receive, and which objects are
 * refused, on real entries in a temporary folder. Where a symbolic link is refused, the test also
 * looks at the link's target to show that it was left unchanged. The group is compared only when
 * ServerGroup() returns something other than -1.
 */
#include "platform/ServerFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk::platform;
namespace fs = std::filesystem;

TEST(ServerFiles, NewFileIsForTheServersGroupOnly) {
  vesk::test::TempDir dir;
  const fs::path file = dir.path() / "set.zip";
  const int fd = CreateServerDataFile(file);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so a stray special bit fails
  // the test as well as a wrong permission.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (ServerGroup() != static_cast<gid_t>(-1)) {
    EXPECT_EQ(st.st_gid, ServerGroup());
  }
}

TEST(ServerFiles, ExistingNamesAndLinksAreRefusedAndLeftAlone) {
  vesk::test::TempDir dir;
  const fs::path target = dir.path() / "victim";
  // The temporary stream closes with this statement, so the text is in the file before the calls
  // below try to create over it.
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.path() / "link");
  for (const char *name : {"victim", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(CreateServerDataFile(dir.path() / name), EServerFileError);
  }
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST(ServerFiles, OnlyRegularFilesAreChanged) {
  vesk::test::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The descriptor itself is valid; it is refused because it refers to a folder.
  EXPECT_THROW(MakeServerDataFile(fd), EServerFileError);
  ::close(fd);
}

TEST(ServerFiles, WritableFolderThroughItsDescriptorOnly) {
  vesk::test::TempDir dir;
  const fs::path folder = dir.path() / "work";
  // The mode of a new folder depends on the umask, so the chmod that follows fixes the starting
  // point at 0700.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  EXPECT_TRUE(MakeServerWritableFolder(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The leading 2 is the setgid bit: entries created in the folder take over its group.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  if (ServerGroup() != static_cast<gid_t>(-1)) {
    EXPECT_EQ(st.st_gid, ServerGroup());

    // A link in the folder's place, a file, a missing name: refused, and the link's target unchanged.
  }
  const fs::path target = dir.path() / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  fs::create_symlink(target, dir.path() / "link");
  std::ofstream(dir.path() / "file") << "x";
  for (const char *name : {"link", "file", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MakeServerWritableFolder(dir.path() / name));
  }
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A call that had followed the link would have left 02770 here.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}
