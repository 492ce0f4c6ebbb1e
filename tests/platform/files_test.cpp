// Folder names joined with file names, renames that never replace, and files listed by mask.
#include "platform/PathDelimiter.h"
#include "platform/RenameNoReplace.h"
#include "platform/Wildcard.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vp = vesk::platform;
namespace fs = std::filesystem;
using vesk::test::TempDir;

namespace {

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch with the
// expected text.
std::string contentOf(const fs::path &file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step runs.
void write(const fs::path &file, const std::string &text) {
  std::ofstream(file) << text;
}

} // namespace

TEST(PathDelimiter, OneSlashAtTheEnd) {
  struct Case {
    const char *folder, *joined;
    bool ends;
  } cases[] = {
      {"/srv/work", "/srv/work/", false},
      {"/srv/work/", "/srv/work/", true},
      {"", "/", false},
      {"/", "/", true},
      {"C:\\Temp\\", "C:\\Temp\\/", false}, // a '\' is part of the name here
      {"work ", "work /", false},           // blanks are the caller's to trim
  };
  // Both functions must agree on each row: the joined text equals the folder exactly where ends is
  // true. The empty folder has no slash yet, so it becomes "/".
  for (const auto &c : cases) {
    EXPECT_EQ(vp::WithDelimiter(c.folder), c.joined) << c.folder;
    EXPECT_EQ(vp::EndsWithDelimiter(c.folder), c.ends) << c.folder;
  }
}

// Both ways (the system call, and what stands in where the file system refuses it) on every kind of
// entry: a free name is taken, a taken one is left as it is, and a link moves as a link.
TEST(RenameNoReplace, NeverReplacesAndMovesFilesFoldersAndLinks) {
  using Way = int (*)(int, const std::string &, int, const std::string &);
  // Both functions share one signature, so the same 2 x 3 x 4 = 24 combinations run through either
  // of them.
  const std::pair<const char *, Way> ways[] = {{"renameat2", vp::RenameNoReplaceAt},
                                               {"fallback", vp::RenameNoReplaceFallbackAt}};
  enum class Kind { File, Folder, Link };
  // The dangling link is the hard case: a check that follows links would find nothing there and
  // take the name as free.
  enum class Target { Free, File, Folder, DanglingLink };
  for (const auto &[wayName, way] : ways)
    for (Kind kind : {Kind::File, Kind::Folder, Kind::Link})
      for (Target target : {Target::Free, Target::File, Target::Folder, Target::DanglingLink}) {
        SCOPED_TRACE(std::string(wayName) + " kind " + std::to_string(int(kind)) + " target " +
                     std::to_string(int(target)));
        // Each combination gets its own folder, so no entry of an earlier round can occupy "from"
        // or "to".
        TempDir dir("rename-noreplace");
        const fs::path from = dir / "from", to = dir / "to";
        write(dir / "data", "data");
        if (kind == Kind::File) write(from, "mine");
        if (kind == Kind::Folder) {
          fs::create_directory(from);
          write(from / "inside", "mine");
        }
        if (kind == Kind::Link) fs::create_symlink(dir / "data", from);
        if (target == Target::File) write(to, "theirs");
        if (target == Target::Folder) fs::create_directory(to);
        if (target == Target::DanglingLink) fs::create_symlink(dir / "nowhere", to);

        // The names passed below are relative to this descriptor, which serves as both source and
        // target folder.
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // The result is the error number itself, 0 or EEXIST here, not -1 with errno set.
        const int rc = way(fd, "from", fd, "to");
        ::close(fd);

        if (target != Target::Free) {
          EXPECT_EQ(rc, EEXIST);
          // symlink_status looks at the entry itself, so a link counts as present whatever it
          // points to.
          EXPECT_TRUE(fs::exists(fs::symlink_status(from)));
          if (target == Target::File) {
            EXPECT_EQ(contentOf(to), "theirs");
          }
          if (target == Target::Folder) {
            EXPECT_TRUE(fs::is_empty(to));
          }
          if (target == Target::DanglingLink) {
            // Compares the text stored in the link; following it would fail, because "nowhere"
            // does not exist.
            EXPECT_EQ(fs::read_symlink(to), dir / "nowhere");
          }
          // The checks below hold only for a completed move.
          continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(from))); // never under both names
        if (kind == Kind::File) {
          EXPECT_EQ(contentOf(to), "mine");
        }
        if (kind == Kind::Folder) {
          EXPECT_EQ(contentOf(to / "inside"), "mine");
        }
        if (kind == Kind::Link) {
          EXPECT_EQ(fs::read_symlink(to), dir / "data");
        }
        // Moving the link must leave the file it points to untouched.
        EXPECT_EQ(contentOf(dir / "data"), "data");
      }
}

TEST(RenameNoReplace, PathsAndErrors) {
  TempDir dir("rename-noreplace");
  write(dir / "a", "a");
  EXPECT_EQ(vp::RenameNoReplace(dir / "a", dir / "b"), 0);
  EXPECT_EQ(contentOf(dir / "b"), "a");
  // A missing source and a missing target folder both give ENOENT; the fallback must report the
  // same as the normal way.
  EXPECT_EQ(vp::RenameNoReplace(dir / "missing", dir / "c"), ENOENT);
  EXPECT_EQ(vp::RenameNoReplace(dir / "b", dir / "no-folder" / "c"), ENOENT);
  EXPECT_EQ(
      vp::RenameNoReplaceFallbackAt(AT_FDCWD, (dir / "missing").string(), AT_FDCWD, (dir / "c").string()),
      ENOENT);
  EXPECT_TRUE(fs::exists(dir / "b"));
}

// Only regular files are listed: a link (to a file anywhere), a folder, a FIFO are not, whatever
// their names.
TEST(FilesMatchingMask, RegularFilesOnlyInNameOrder) {
  TempDir dir("mask-files");
  // Holds the target of the link outside the listed folder, so the link has a matching name and
  // leads to a regular file, yet must stay out of the list.
  TempDir elsewhere("mask-files-target");
  write(elsewhere / "secret.gbk", "secret");
  for (const char *name : {"b.gbk", "A.GBK", "c.gbk.part", "c.fdb", ".hidden.gbk"})
    write(dir / name, name);
  fs::create_symlink(elsewhere / "secret.gbk", dir / "link.gbk");
  fs::create_directory(dir / "folder.gbk");
  ASSERT_EQ(::mkfifo((dir / "pipe.gbk").c_str(), 0600), 0);

  // Masks ignore case and must cover the whole name: "*.gbk" takes "A.GBK" but not "c.gbk.part",
  // and its star also matches a leading dot. "?" stands for one character, so "?.GBK" leaves out
  // ".hidden.gbk". The expected order is by character code: '.' before 'A' before 'b'.
  struct Case {
    const char *mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.gbk", {".hidden.gbk", "A.GBK", "b.gbk"}},
      {"?.GBK", {"A.GBK", "b.gbk"}},
      {"c.*", {"c.fdb", "c.gbk.part"}},
      {"*.zip", {}},
  };
  for (const auto &c : cases) {
    std::vector<fs::path> expected;
    for (const std::string &name : c.names)
      expected.push_back(dir / name);
    EXPECT_EQ(vp::FilesMatchingMask(dir.path(), c.mask), expected) << c.mask;
  }
  // A folder that does not exist, or a file given as the folder, yields an empty list and no
  // exception.
  EXPECT_TRUE(vp::FilesMatchingMask(dir / "missing", "*").empty());
  EXPECT_TRUE(vp::FilesMatchingMask(dir / "b.gbk", "*").empty());
}
