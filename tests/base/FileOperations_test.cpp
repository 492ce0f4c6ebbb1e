// The file-operation batch on real temporary trees.
#include "base/qv_FileOperations.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::readFile;
using vesk::test::TempDir;
using vesk::test::writeFile;

namespace {

// 591 is binary 1001001111: six bits set for the six options listed in the first test. Clearing
// bit 0 gives 590, which drops fofAllowUndo.
const Tqv_FileOperationOptions kProductSet = Tqv_FileOperationOptions::FromSetValue(591);

// These codes carry a Win32 error in the low 16 bits below 0x8007, for example 0x70 = 112 for a
// full disk. The literals are unsigned with the top bit set, hence the casts.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kPathNotFound = static_cast<HRESULT>(0x80070003u);
constexpr HRESULT kFileExists = static_cast<HRESULT>(0x80070050u);
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070u);
constexpr HRESULT kInvalidName = static_cast<HRESULT>(0x8007007Bu);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7u);

// Files left over from writing to a temporary name.
size_t partFiles(const fs::path &dir) {
  size_t n = 0;
  for (auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".part") ++n;
  return n;
}

// Handlers only record, so a test can check both which error came first and how often the batch
// was aborted. tmp is declared before fop and therefore outlives it.
struct FileOps : ::testing::Test {
  TempDir tmp{"vesk-fileops"};
  Tqv_FileOperation fop;
  std::vector<HRESULT> errors;
  int aborted = 0;

  FileOps() {
    fop.Options = kProductSet;
    fop.OnError = [this](Tqv_FileOperation *, HRESULT code) { errors.push_back(code); };
    fop.OnAborted = [this](Tqv_FileOperation *) { ++aborted; };
  }
  // A trailing delimiter in rel survives the join, and the batch depends on it: "dst/" means into
  // that folder, "dst" a name. An empty rel gives the temporary folder itself with a delimiter at
  // the end.
  std::string p(const std::string &rel) const { return (tmp.path() / rel).string(); }
  // Makes missing parent folders first, so tests can name deep paths directly.
  void file(const std::string &rel, const std::string &content = "x") {
    fs::create_directories(fs::path(p(rel)).parent_path());
    writeFile(p(rel), content);
  }
};

// A port that reports every rename as crossing file systems and can fail the n-th block copy.
struct CrossDevicePort : Tqv_FileOperationPort {
  int failBlock = 0; // 1-based; 0: never
  int blocks = 0;
  // EXDEV is what the system reports for a rename between file systems; it sends a move down the
  // path of copying and then deleting.
  int Rename(int, const std::string &, int, const std::string &, bool) override { return EXDEV; }
  int64_t CopyBlock(int in, int out, int64_t offset, size_t count) override {
    if (++blocks == failBlock) {
      // Fails the way a system call does, with errno set before -1 is returned; the batch reports
      // this one as kDiskFull.
      errno = ENOSPC;
      return -1;
    }
    return Tqv_FileOperationPort::CopyBlock(in, out, offset, count);
  }
};

// Writes only the two ends and leaves a hole between them, so a file of 5 GiB needs hardly any
// disk space. The tail ends exactly at size. A failed ASSERT leaves only this function, not the
// calling test.
void writeSparse(const fs::path &file, int64_t size, const std::string &head, const std::string &tail) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<int64_t>(tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// Returns fewer bytes than asked for at the end of the file, and an empty string when opening or
// reading fails, so a comparison with the expected bytes then fails.
std::string readAt(const fs::path &file, int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  int fd = ::open(file.c_str(), O_RDONLY);
  ssize_t n = ::pread(fd, bytes.data(), count, offset);
  ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

} // namespace

TEST(FileOperationOptions, SetValuesAndShellFlags) {
  EXPECT_EQ(kProductSet, (Tqv_FileOperationOptions{fofAllowUndo, fofFilesOnly, fofNoConfirmation,
                                                   fofNoConfirmMkDir, fofNoErrorUi, fofSilent}));
  EXPECT_EQ(FileOperationFlags(kProductSet), 0x40u | 0x80u | 0x10u | 0x200u | 0x400u | 0x4u);
  // 590 is 591 without bit 0, and only 0x40 disappears from the flags.
  EXPECT_EQ(FileOperationFlags(Tqv_FileOperationOptions::FromSetValue(590)),
            0x80u | 0x10u | 0x200u | 0x400u | 0x4u);
  EXPECT_EQ(FileOperationFlags({fofxDontDisplayLocations, fofxRecycleOnDelete}), 0x80000000u | 0x80000u);
  EXPECT_EQ(FileOperationFlags(Tqv_FileOperationOptions::FromSetValue(0xF8000000u)), 0u); // beyond ordinal 26
}

TEST_F(FileOps, CopiesMaskMatchesIntoAMissingFolderKeepingNamesAndTimes) {
  file("src/a.gbk", "A");
  file("src/B.GBK", "B");
  file("src/c.txt", "C");
  // The name of this folder matches the mask, so only its being a folder can keep it out.
  fs::create_directories(p("src/dir.gbk"));
  // A time far in the past, because a copy that took the current time could not be mistaken for
  // it.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("src/a.gbk").c_str(), old, 0), 0);

  // The mask ignores case, so B.GBK is taken too. The delimiter at the end makes the target a
  // folder, and both missing levels are created.
  fop.Operations().AddCopyOperation(p("src/*.gbk"), p("new/deeper/"));
  ASSERT_TRUE(fop.Execute());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(readFile(p("new/deeper/a.gbk")), "A");
  EXPECT_EQ(readFile(p("new/deeper/B.GBK")), "B");
  EXPECT_FALSE(fs::exists(p("new/deeper/c.txt")));
  EXPECT_FALSE(fs::exists(p("new/deeper/dir.gbk"))) << "fofFilesOnly keeps folders out of a mask";
  struct stat st;
  ASSERT_EQ(::stat(p("new/deeper/a.gbk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(partFiles(tmp.path()), 0u);
}

// The same queue is executed three times with different options: Execute does not use the
// operations up.
TEST_F(FileOps, CopyToAFileNameAndCollisions) {
  file("src/one.gbk", "new");
  file("dst/target.gbk", "old");
  fop.Operations().AddCopyOperation(p("src/one.gbk"), p("dst/target.gbk"));
  fop.Options.Exclude(fofNoConfirmation);
  EXPECT_FALSE(fop.Execute()) << "an existing file is not replaced without fofNoConfirmation";
  EXPECT_EQ(errors.back(), kFileExists);
  EXPECT_EQ(readFile(p("dst/target.gbk")), "old");

  fop.Options.Include(fofNoConfirmation);
  EXPECT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(p("dst/target.gbk")), "new");

  // fofNoConfirmation is still set, yet the existing file is not replaced: the new copy gets a
  // number before the extension.
  fop.Options.Include(fofRenameOnCollision);
  EXPECT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(p("dst/target (2).gbk")), "new");
}

TEST_F(FileOps, LiteralNamesNeverWiden) {
  file("src/a*.gbk", "literal");
  file("src/ab.gbk", "other");
  // Read as a mask, this name would also match ab.gbk; read literally, it is one file whose name
  // contains an asterisk.
  fop.Operations().AddCopyOperation(p("src/a*.gbk"), p("dst/"), nfLiteral);
  fop.Operations().AddDeleteOperation(p("src/a?.gbk"), nfLiteral); // no such entry: skipped
  ASSERT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(p("dst/a*.gbk")), "literal");
  EXPECT_FALSE(fs::exists(p("dst/ab.gbk")));
  EXPECT_TRUE(fs::exists(p("src/ab.gbk")));

  // Dot names would address the folder itself or its parent instead of an entry in it. Each is
  // refused as an invalid name, whether it is the item, the new name or the target.
  struct Case {
    std::function<void(Tqv_FileOperationItems &)> add;
  } refused[] = {
      {[&](auto &ops) { ops.AddDeleteOperation(p("src/.."), nfLiteral); }},
      {[&](auto &ops) { ops.AddDeleteOperation(p("src/."), nfLiteral); }},
      {[&](auto &ops) { ops.AddRenameOperation(p("src/ab.gbk"), ".."); }},
      {[&](auto &ops) { ops.AddCopyOperation(p("src/ab.gbk"), p("dst/..")); }},
  };
  for (auto &c : refused) {
    fop.Operations().Clear();
    errors.clear();
    c.add(fop.Operations());
    EXPECT_FALSE(fop.Execute());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), kInvalidName);
  }
  EXPECT_TRUE(fs::exists(p("src/ab.gbk")));
  EXPECT_TRUE(fs::exists(tmp.path()));

  // A literal copy, move or rename of a missing file fails; a mask that matches nothing does not.
  for (auto add : std::vector<std::function<void(Tqv_FileOperationItems &)>>{
           [&](auto &ops) { ops.AddCopyOperation(p("src/missing.gbk"), p("dst/"), nfLiteral); },
           [&](auto &ops) { ops.AddMoveOperation(p("src/missing.gbk"), p("dst/"), nfLiteral); },
           [&](auto &ops) { ops.AddRenameOperation(p("src/missing.gbk"), "new.gbk", nfLiteral); }}) {
    // Each case needs a queue of its own; otherwise the failure of an earlier operation would hide
    // the result of this one.
    fop.Operations().Clear();
    add(fop.Operations());
    EXPECT_FALSE(fop.Execute());
  }
  fop.Operations().Clear();
  // Deleting is the exception among literal names: a missing item was skipped above, while copy,
  // move and rename fail on it.
  fop.Operations().AddCopyOperation(p("src/missing*.gbk"), p("dst/"));
  EXPECT_TRUE(fop.Execute());
}

// The new name is cut down to its last part, so the file stays in its folder and nothing appears
// under /elsewhere. A new folder brings its missing parents along, and the delete mask ignores
// case.
TEST_F(FileOps, RenameNewFolderAndDeleteWithMask) {
  file("src/data.fdb", "db");
  file("src/x.tmp");
  file("src/y.TMP");
  fop.Operations().AddRenameOperation(p("src/data.fdb"), "/elsewhere/renamed.fdb"); // only the name counts
  fop.Operations().AddNewOperation(p("made/below/new"), FILE_ATTRIBUTE_DIRECTORY, "");
  fop.Operations().AddDeleteOperation(p("src/*.tmp"));
  ASSERT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(p("src/renamed.fdb")), "db");
  EXPECT_TRUE(fs::is_directory(p("made/below/new")));
  EXPECT_FALSE(fs::exists(p("src/x.tmp")));
  EXPECT_FALSE(fs::exists(p("src/y.TMP")));
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

TEST_F(FileOps, RecursionNeverFollowsFolderLinks) {
  file("outside/precious.txt", "keep");
  file("tree/sub/f.txt", "f");
  // Following this link while copying would duplicate the outside folder; following it while
  // deleting would empty it.
  fs::create_directory_symlink(p("outside"), p("tree/sub/link"));
  fop.Operations().AddCopyOperation(p("tree"), p("copy/"));
  ASSERT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(p("copy/tree/sub/f.txt")), "f");
  // The link is made again as a link with the same target, not replaced by what it points to.
  EXPECT_TRUE(fs::is_symlink(p("copy/tree/sub/link")));
  EXPECT_EQ(fs::read_symlink(p("copy/tree/sub/link")), p("outside"));

  fop.Operations().Clear();
  fop.Operations().AddDeleteOperation(p("tree"));
  // The copy holds a link to the outside folder as well, so this delete has to stop at a link too.
  fop.Operations().AddDeleteOperation(p("copy"));
  ASSERT_TRUE(fop.Execute());
  EXPECT_FALSE(fs::exists(p("tree")));
  EXPECT_EQ(readFile(p("outside/precious.txt")), "keep");
}

// Every file below root with its content, for comparing whole trees.
std::map<std::string, std::string> treeOf(const fs::path &root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test must come first, because is_regular_file looks through a link at its target.
    // Folders get "/" as their value, so an added or missing empty folder shows in a comparison as
    // well.
    tree[rel] = it->is_symlink()        ? "-> " + fs::read_symlink(it->path()).string()
                : it->is_regular_file() ? readFile(it->path())
                                        : "/";
  }
  return tree;
}

TEST_F(FileOps, AFolderIsNeverCopiedOrMovedIntoItself) {
  file("src/a.gbk", "a");
  file("src/inner/b.gbk", "b");
  // The link gives src a second path, so comparing path texts would not notice that alias/inner
  // lies inside src.
  fs::create_directory_symlink(p("src"), p("alias"));
  const auto before = treeOf(tmp.path());
  struct Case {
    const char *what;
    std::function<void(Tqv_FileOperationItems &)> add;
  } cases[] = {
      {"into itself", [&](auto &ops) { ops.AddCopyOperation(p("src"), p("src/")); }},
      {"into a sub-folder", [&](auto &ops) { ops.AddCopyOperation(p("src"), p("src/inner/")); }},
      {"into a sub-folder to be made",
       [&](auto &ops) { ops.AddCopyOperation(p("src/"), p("src/new/deep/")); }},
      {"through a link to itself", [&](auto &ops) { ops.AddCopyOperation(p("src"), p("alias/inner/x")); }},
      {"moved into a sub-folder",
       [&](auto &ops) { ops.AddMoveOperation(p("src"), p("src/inner/"), nfLiteral); }},
      {"merged into itself", [&](auto &ops) { ops.AddMoveOperation(p("src/inner"), p("src/inner/inner/")); }},
  };
  // Every case must be refused before the first write: the snapshot also covers folders, so even
  // an empty src/new would be noticed.
  for (const auto &c : cases) {
    fop.Operations().Clear();
    errors.clear();
    c.add(fop.Operations());
    EXPECT_FALSE(fop.Execute()) << c.what;
    ASSERT_FALSE(errors.empty()) << c.what;
    EXPECT_EQ(errors.front(), COPYENGINE_E_DEST_SUBTREE) << c.what;
    EXPECT_EQ(treeOf(tmp.path()), before) << c.what << ": nothing is written";
  }
  // A sibling, or the folder's own place, is no sub-folder.
  fop.Operations().Clear();
  fop.Operations().AddCopyOperation(p("src"), p("copy/"));
  // p("") is the folder that holds src, so this copies src onto its own place, which is allowed.
  fop.Operations().AddCopyOperation(p("src"), p(""));
  EXPECT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(p("copy/src/inner/b.gbk")), "b");
}

TEST_F(FileOps, ATrailingDelimiterNamesTheFolderItself) {
  file("dir/x.gbk");
  file("dir/sub/y.gbk");
  file("plain.gbk");
  // The delimiter at the end does not mean the contents of dir: the folder itself arrives as
  // copies/dir.
  fop.Operations().AddCopyOperation(p("dir/"), p("copies/"), nfLiteral);
  ASSERT_TRUE(fop.Execute());
  EXPECT_TRUE(fs::exists(p("copies/dir/sub/y.gbk")));

  // A mask with a delimiter at the end must still find the folder, so both name forms have to
  // delete it.
  for (Tqv_NameForm form : {nfMask, nfLiteral}) {
    fop.Operations().Clear();
    fop.Operations().AddDeleteOperation(p("copies/dir/"), form);
    EXPECT_TRUE(fop.Execute());
    EXPECT_FALSE(fs::exists(p("copies/dir"))) << static_cast<int>(form);
    // Puts the folder back for the next name form; otherwise the second round would have nothing
    // to delete.
    fs::create_directories(p("copies/dir/sub"));
  }
  // A file is no folder: a mask skips it, a literal name fails; the file stays.
  errors.clear();
  fop.Operations().Clear();
  fop.Operations().AddDeleteOperation(p("plain.gbk/"));
  EXPECT_TRUE(fop.Execute());
  fop.Operations().Clear();
  fop.Operations().AddDeleteOperation(p("plain.gbk/"), nfLiteral);
  EXPECT_FALSE(fop.Execute());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), static_cast<HRESULT>(0x8007010Bu)); // ERROR_DIRECTORY
  EXPECT_TRUE(fs::exists(p("plain.gbk")));
}

// Swaps a folder for a link to another folder once, while the batch is inside it.
struct LinkSwap {
  fs::path folder, target;
  bool done = false;
  void swap() {
    // The handlers below call this on many progress reports. A second run would rename the link
    // instead of the folder.
    if (done) return;
    done = true;
    // The real folder stays reachable under the new name, so the test can see afterwards what the
    // batch did to it.
    fs::rename(folder, folder.string() + ".moved");
    fs::create_directory_symlink(target, folder);
  }
};

// The batch has to keep working on the folder it entered, not on whatever its path names later.
// Both halves swap the folder from inside a progress report, that is, in the middle of the walk.
TEST_F(FileOps, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  file("outside/b.gbk", "precious");
  file("outside/secret.gbk", "secret");
  const auto outside = treeOf(p("outside"));

  // A delete inside the folder, which is swapped after its first file is gone.
  file("del/sub/a.gbk");
  file("del/sub/b.gbk");
  LinkSwap del{p("del/sub"), p("outside")};
  fop.OnProgress = [&](Tqv_FileOperation *, int32_t, int32_t, const Iqv_FileOperationProgressInfoPtr &) {
    // a.gbk gone while the folder still exists means that the batch is between the files of this
    // folder.
    if (!fs::exists(p("del/sub/a.gbk")) && fs::exists(p("del/sub"))) del.swap();
  };
  fop.Operations().AddDeleteOperation(p("del"));
  // The result is not checked here; what counts is which files are left on either side.
  fop.Execute();
  EXPECT_TRUE(del.done);
  EXPECT_EQ(treeOf(p("outside")), outside);
  // b.gbk exists in both folders. Going by path, the batch would have deleted the outside one and
  // left this one.
  EXPECT_FALSE(fs::exists(p("del/sub.moved/b.gbk"))) << "the real folder was emptied";

  // A copy of a folder that is swapped right after its copy was made.
  file("src/sub/own.gbk", "own");
  LinkSwap copy{p("src/sub"), p("outside")};
  fop.OnProgress = [&](Tqv_FileOperation *, int32_t, int32_t, const Iqv_FileOperationProgressInfoPtr &) {
    // The folder exists at the target, but its files may still be uncopied, so a reader going by
    // path would now end up in the outside folder.
    if (fs::exists(p("dst/src/sub"))) copy.swap();
  };
  fop.Operations().Clear();
  fop.Operations().AddCopyOperation(p("src"), p("dst/"));
  EXPECT_TRUE(fop.Execute());
  EXPECT_TRUE(copy.done);
  EXPECT_EQ(readFile(p("dst/src/sub/own.gbk")), "own");
  // secret.gbk exists only in the outside folder, so finding it here would prove that the link was
  // followed.
  EXPECT_FALSE(fs::exists(p("dst/src/sub/secret.gbk"))) << "read through the link";
  EXPECT_EQ(treeOf(p("outside")), outside);
}

// With every rename refused, the move has to rebuild files, sub-folders and links at the target
// before the source goes.
TEST_F(FileOps, MoveAcrossFileSystemsCopiesThenDeletes) {
  file("src/tree/a.gbk", std::string(3 << 20, 'a'));
  file("src/tree/deep/b.gbk", "b");
  // The target is relative and must arrive as the same text; resolving it would tie the copy to
  // the old place.
  fs::create_symlink("a.gbk", p("src/tree/link"));
  auto port = std::make_shared<CrossDevicePort>();
  fop.SetPort(port);
  fop.Operations().AddMoveOperation(p("src/tree"), p("dst/"));
  ASSERT_TRUE(fop.Execute());
  EXPECT_FALSE(fs::exists(p("src/tree")));
  EXPECT_EQ(readFile(p("dst/tree/a.gbk")), std::string(3 << 20, 'a'));
  EXPECT_EQ(readFile(p("dst/tree/deep/b.gbk")), "b");
  EXPECT_EQ(fs::read_symlink(p("dst/tree/link")), "a.gbk");
}

TEST_F(FileOps, FailedCopyOfACrossDeviceMoveKeepsTheSource) {
  // 20 MiB take at least two blocks, so the failure set for block 2 happens with part of the file
  // already written.
  const std::string big(20 << 20, 'z');
  file("src/big.gbk", big);
  file("dst/big.gbk", "older copy");
  auto port = std::make_shared<CrossDevicePort>();
  port->failBlock = 2;
  fop.SetPort(port);
  fop.Operations().AddMoveOperation(p("src/big.gbk"), p("dst/"));
  EXPECT_FALSE(fop.Execute());
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), kDiskFull);
  EXPECT_EQ(readFile(p("src/big.gbk")), big);
  // The older file survives because the data is first written under a temporary name; the count of
  // part files below shows that this one is removed after the failure.
  EXPECT_EQ(readFile(p("dst/big.gbk")), "older copy");
  EXPECT_EQ(partFiles(tmp.path()), 0u);
}

TEST_F(FileOps, MoveToAnotherRealFileSystem) {
  TempDir shm("vesk-fileops-shm");
  fs::path other = "/dev/shm";
  struct stat a, b;
  // Different device numbers are what makes a rename fail for real. Where both paths share one,
  // the test would prove nothing and is skipped.
  if (::stat(other.c_str(), &b) != 0 || ::stat(tmp.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here; the port test covers the path";
  fs::path target = other / vesk::test::uniqueName("vesk-fileops");
  file("src/m.gbk", "moved");
  fop.Operations().AddMoveOperation(p("src/m.gbk"), target.string() + "/");
  EXPECT_TRUE(fop.Execute());
  EXPECT_EQ(readFile(target / "m.gbk"), "moved");
  EXPECT_FALSE(fs::exists(p("src/m.gbk")));
  // The target lies outside the temporary folder of the fixture, so it has to be removed here.
  fs::remove_all(target);
}

// Execute first queues all operations and only then performs them. A failure in the first phase
// means that the second never starts, so even the valid copy of 1.gbk is not made.
TEST_F(FileOps, AFailureWhileQueuingSkipsTheRestAndPerformsNothing) {
  file("src/1.gbk");
  file("src/2.gbk");
  file("src/3.gbk");
  file("plain.txt");
  fop.Operations().AddCopyOperation(p("src/1.gbk"), p("dst/"));
  fop.Operations().AddCopyOperation(p("src/2.gbk"), p("plain.txt/sub/")); // a path through a file
  fop.Operations().AddCopyOperation(p("src/3.gbk"), p("dst/"));
  int started = 0;
  fop.OnStartOperations = [&](Tqv_FileOperation *) { ++started; };
  EXPECT_FALSE(fop.Execute());
  EXPECT_EQ(started, 0);
  EXPECT_GE(errors.size(), 2u);
  for (HRESULT e : errors)
    EXPECT_EQ(e, kPathNotFound);
  EXPECT_FALSE(fs::exists(p("dst")));
}

TEST_F(FileOps, AFailureInTheMiddleOfTheBatch) {
  // Each round rebuilds files, queue and options, so nothing from the first round can satisfy the
  // checks of the second.
  for (bool early : {false, true}) {
    fs::remove_all(p("dst"));
    file("src/1.gbk");
    file("src/2.gbk");
    file("src/3.gbk");
    errors.clear();
    fop.Operations().Clear();
    for (auto n : {"1", "2", "3"})
      fop.Operations().AddCopyOperation(p("src/") + n + ".gbk", p("dst/"));
    fop.Options = kProductSet;
    if (early) fop.Options.Include(fofxEarlyFailure);
    // This runs after queuing and before the first copy. Removing the file here moves the failure
    // into the performing phase; removed earlier, it would be an empty or failed lookup instead.
    fop.OnStartOperations = [&](Tqv_FileOperation *) { fs::remove(p("src/2.gbk")); };
    EXPECT_FALSE(fop.Execute());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), kFileNotFound);
    EXPECT_TRUE(fs::exists(p("dst/1.gbk")));
    // Without fofxEarlyFailure the batch goes on to the third file after the error; with it, the
    // batch stops at the second.
    EXPECT_EQ(fs::exists(p("dst/3.gbk")), !early);
    // A failed item is not an abort: Aborted stays false even when the batch stops early.
    EXPECT_FALSE(fop.Aborted());
  }
}

TEST_F(FileOps, CancelFromAnotherThreadDuringALargeCopy) {
  file("src/big.gbk", std::string(40 << 20, 'c'));
  fop.Operations().AddCopyOperation(p("src/big.gbk"), p("dst/"));
  fop.Cancel(); // before Execute: forgotten
  int progress = 0;
  fop.OnProgress = [&](Tqv_FileOperation *sender, int32_t, int32_t,
                       const Iqv_FileOperationProgressInfoPtr &) {
    // Joining makes the request certain to be set before the handler returns, so the copy is
    // cancelled at a known point. Only the first report starts a thread.
    if (++progress == 1) std::thread([sender] { sender->Cancel(); }).join();
  };
  EXPECT_FALSE(fop.Execute());
  EXPECT_TRUE(fop.Aborted());
  EXPECT_TRUE(fop.Cancelled());
  EXPECT_EQ(aborted, 1);
  EXPECT_EQ(errors.back(), kCancelled);
  EXPECT_FALSE(fs::exists(p("dst/big.gbk")));
  EXPECT_EQ(partFiles(tmp.path()), 0u);

  // Without fofSilent the progress dialog decides; Cancel changes nothing.
  fop.Options.Exclude(fofSilent);
  // Back to zero, so that the handler calls Cancel again in the second run, where it must have no
  // effect.
  progress = 0;
  errors.clear();
  EXPECT_TRUE(fop.Execute());
  EXPECT_FALSE(fop.Aborted());
  EXPECT_EQ(readFile(p("dst/big.gbk")).size(), 40u << 20);
}

TEST_F(FileOps, ProgressIsRightForFilesOver4GiB) {
  // More than 32 bits can count, and not a round number, so a last partial block is copied as
  // well.
  const int64_t size = (5ll << 30) + 12345;
  writeSparse(p("huge.bin"), size, "head", "tail");
  // The system's dialog of a batch without fofSilent sees the 64-bit byte counts.
  struct Recorder : Tqv_CustomOperationsProgressDialog {
    uint64_t sizeTotal = 0, sizeDone = 0;
    HRESULT UpdateProgress(uint64_t, uint64_t, uint64_t sc, uint64_t st, uint64_t, uint64_t) override {
      sizeDone = sc;
      sizeTotal = st;
      return S_OK;
    }
  };
  // The test keeps its own reference, so the recorded byte counts can be read after the batch has
  // let go of the dialog.
  auto recorder = std::make_shared<Recorder>();
  SetNativeProgressDialogFactory([recorder] { return recorder; });
  fop.Options.Exclude(fofSilent);
  std::vector<std::pair<int32_t, int32_t>> reports;
  // These values are 32 bits wide, so the byte counts cannot arrive here directly; only the ratio
  // of done to total is checked.
  fop.OnProgress = [&](Tqv_FileOperation *, int32_t total, int32_t done,
                       const Iqv_FileOperationProgressInfoPtr &) { reports.emplace_back(total, done); };
  fop.Operations().AddCopyOperation(p("huge.bin"), p("dst/"));
  const bool ok = fop.Execute();
  // Comes before the ASSERT, which would leave the test early and keep the recorder installed for
  // later tests.
  SetNativeProgressDialogFactory(nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(fs::file_size(p("dst/huge.bin")), static_cast<uintmax_t>(size));
  EXPECT_EQ(readAt(p("dst/huge.bin"), size - 4, 4), "tail");
  EXPECT_EQ(recorder->sizeTotal, static_cast<uint64_t>(size));
  EXPECT_EQ(recorder->sizeDone, static_cast<uint64_t>(size));
  ASSERT_FALSE(reports.empty());
  for (auto [total, done] : reports) {
    EXPECT_GT(total, 0);
    EXPECT_GT(done, 0);
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(reports.back().first, reports.back().second);
  // Somewhere past the 4 GiB mark the ratio must show it (a 32-bit wrap would show a small value).
  bool beyond = std::any_of(reports.begin(), reports.end(), [](auto r) {
    return static_cast<double>(r.second) / r.first > 0.85 && static_cast<double>(r.second) / r.first < 1.0;
  });
  EXPECT_TRUE(beyond);
}

TEST_F(FileOps, ProgressInformationOfEachOperation) {
  file("src/f.gbk", "f");
  std::vector<Iqv_FileOperationProgressInfoPtr> infos;
  fop.OnProgressAction = [&](Tqv_FileOperation *, int32_t, int32_t,
                             const Iqv_FileOperationProgressInfoPtr &info) { infos.push_back(info); };
  fop.Operations().AddCopyOperation(p("src/f.gbk"), p("dst/g.gbk"));
  fop.Operations().AddDeleteOperation(p("src/f.gbk"));
  fop.Operations().AddNewOperation(p("dst/folder"), FILE_ATTRIBUTE_DIRECTORY, "");
  ASSERT_TRUE(fop.Execute());
  // An operation may report more than once, so the list is read from its two ends, not by
  // operation number.
  ASSERT_GE(infos.size(), 3u);
  auto copy = infos.front();
  ASSERT_TRUE(copy && copy->Source() && copy->Destination());
  EXPECT_EQ(copy->OperationType(), foCopy);
  EXPECT_EQ(copy->Source()->Name(), "f.gbk");
  EXPECT_EQ(copy->Source()->FullName(), p("src/f.gbk"));
  EXPECT_EQ(copy->NewName(), "g.gbk");
  // Next to last, because creating the folder adds a single report after those of the delete.
  auto del = infos[infos.size() - 2];
  EXPECT_EQ(del->OperationType(), foDelete);
  EXPECT_TRUE(del->Source() && !del->Destination() && del->NewName().empty());
  auto made = infos.back();
  EXPECT_EQ(made->OperationType(), foNew);
  EXPECT_FALSE(made->Source());
  // The destination is the folder that receives the new item, with a delimiter at the end; the
  // item itself is named by NewName.
  EXPECT_EQ(made->Destination()->FullName(), p("dst/"));
  EXPECT_EQ(made->NewName(), "folder");
}

TEST(FileOperationSink, FiltersEmptyProgressAndReportsItemsWithoutPath) {
  Tqv_FileOperation fop;
  std::vector<HRESULT> errors;
  std::vector<Iqv_FileOperationProgressInfoPtr> infos;
  fop.OnError = [&](Tqv_FileOperation *, HRESULT code) { errors.push_back(code); };
  fop.OnProgress = [&](Tqv_FileOperation *, int32_t, int32_t, const Iqv_FileOperationProgressInfoPtr &info) {
    infos.push_back(info);
  };
  // The sink is driven by hand without a batch, so its handling of odd calls can be seen one call
  // at a time.
  Tqv_FileOperation::Tqv_DefaultFileOperationProgressSink sink(&fop);
  // A zero in either position is dropped before it reaches the handler, so handlers can divide by
  // the total.
  sink.UpdateProgress(0, 5);
  sink.UpdateProgress(5, 0);
  EXPECT_TRUE(infos.empty());
  sink.UpdateProgress(5, 1);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_FALSE(infos[0]) << "nothing announced yet";

  struct NoPath : IShellItem {
    HRESULT GetDisplayName(Tqv_ItemDisplayName, std::string &) const override { return E_FAIL; }
  };
  // The missing path is reported through OnError, but the sink answers S_OK, so it does not stop
  // the operation itself.
  EXPECT_EQ(sink.PreDeleteItem(0, std::make_shared<NoPath>()), S_OK);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], E_FAIL);
  sink.UpdateProgress(5, 2);
  // The item without a path leaves no information behind, so handlers must expect a null pointer
  // here.
  EXPECT_FALSE(infos.back());
}

TEST_F(FileOps, AnExceptionOfAHandlerStopsTheBatchAndLeavesExecute) {
  file("src/1.gbk");
  file("src/2.gbk");
  fop.Operations().AddCopyOperation(p("src/1.gbk"), p("dst/"));
  fop.Operations().AddCopyOperation(p("src/2.gbk"), p("dst/"));
  fop.OnProgress = [](Tqv_FileOperation *, int32_t, int32_t, const Iqv_FileOperationProgressInfoPtr &) {
    throw std::runtime_error("handler failed");
  };
  // The exception arrives with its own type at the caller of Execute, instead of being turned into
  // an error code.
  EXPECT_THROW(fop.Execute(), std::runtime_error);
  EXPECT_FALSE(fs::exists(p("dst/2.gbk")));
  // The throwing handler has to go first. The queue is still filled, so the next run performs both
  // copies; a 1.gbk left from the first run may be replaced under the options in use.
  fop.OnProgress = nullptr;
  EXPECT_TRUE(fop.Execute()) << "the object is reusable";
}
