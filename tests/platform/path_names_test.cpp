// The pieces of paths that another machine may have written ('/' and '\' both separate folders), and
// the descriptor holder with the folder flush and the release of a file's cached pages.
#include "platform/FileDescriptor.h"
#include "platform/PathNames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vp = vesk::platform;
namespace fs = std::filesystem;

TEST(PathNames, BareNameAndFolderOfEitherDelimiter) {
  // In each row the folder with its delimiter followed by the bare name gives the path back. The
  // plain folder drops all trailing delimiters, so "a//b" gives "a", except that the root stays
  // "/".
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
  // These are std::string because the last name has a zero byte in its middle: the explicit length
  // 3 keeps the "b" after it, which a const char * would lose.
  for (const std::string name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\\b"), std::string("/"), std::string("a\0b", 3)})
    EXPECT_FALSE(vp::IsNameInFolder(name)) << name;
}

TEST(FileDescriptor, ClosesOnceAndHandsOver) {
  const vesk::test::TempDir temp("vesk-fd");
  const fs::path dir = temp.path();
  // F_GETFD fails on a number that is not open and changes nothing on one that is.
  const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int raw = -1;
  {
    vp::FileDescriptor a(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(a);
    raw = a.get();
    vp::FileDescriptor b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    // The second name for b turns the next line into a self-move, after which b must still hold
    // the open descriptor.
    vp::FileDescriptor &same = b;
    b = std::move(same); // no close of its own descriptor
    EXPECT_TRUE(isOpen(raw));
  }
  // Both holders are gone here. The moved-from one was empty, so the one close came from b, and
  // nothing has been opened since that could have taken the number again.
  EXPECT_FALSE(isOpen(raw));
  vp::FileDescriptor c(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // After release() the holder no longer closes the descriptor, so the test has to do it.
  const int handed = c.release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(isOpen(handed));
  ::close(handed);

  EXPECT_TRUE(vp::SyncFolder(dir));
  EXPECT_FALSE(vp::SyncFolder(dir / "missing"));
}

// The pages of the file that the page cache holds, by mincore over a mapping of it.
size_t cachedPages(const fs::path &file) {
  const vp::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const size_t size = fs::file_size(file), page = size_t(::sysconf(_SC_PAGESIZE));
  void *map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return 0;
  // One byte per page, with a partial last page counted as a whole one: for pages of 4096 bytes, 8
  // MiB need 2048 entries and a single byte needs one.
  std::vector<unsigned char> resident((size + page - 1) / page);
  size_t n = 0;
  // Only the lowest bit of each entry says whether the page is resident; the other bits carry no
  // defined meaning.
  if (::mincore(map, size, resident.data()) == 0)
    for (const unsigned char r : resident)
      n += r & 1;
  ::munmap(map, size);
  return n;
}

TEST(FileDescriptor, DropCachedPagesLeavesTheContentAndNoCachedPage) {
  const vesk::test::TempDir temp("vesk-uncache");
  // The struct keyword is needed because a function of the same name hides the type.
  struct statfs where {};
  if (::statfs(temp.path().c_str(), &where) == 0 && where.f_type == TMPFS_MAGIC)
    GTEST_SKIP() << "the temporary folder is in memory: its pages are the file";
  const fs::path file = temp.path() / "data.bin";
  const std::string content(8 << 20, 'x');
  {
    // The temporary stream is flushed and closed at the end of this statement, so the whole
    // content has reached the kernel before the fsync below.
    std::ofstream(file, std::ios::binary) << content;
  }
  {
    const vp::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::fsync(fd.get()), 0); // written pages are clean pages
  }
  ASSERT_GT(cachedPages(file), 0u) << "just written, the file is in the page cache";
  EXPECT_TRUE(vp::DropCachedPages(file));
  // This count has to come before the content is read back, since reading fills the cache again.
  EXPECT_EQ(cachedPages(file), 0u);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_FALSE(vp::DropCachedPages(temp.path() / "missing"));
}
