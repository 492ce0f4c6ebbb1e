// The engine base's file operations with their lines and progress pushes, the write test of a
// folder, the read-only attribute, system error texts and the process priority.

#include "config/ShellFileOperation.h"
#include "platform/Win32Error.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

using namespace vesk;
using namespace vesk::service;
namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

namespace {

// The client's side of the pushes: progress lines (without their time and computer prefix) and the
// archive progress.
class RecordingCallback : public TNullCallback {
public:
  // CB_ZipProgress fills this by position, so the field order must stay that of the callback's
  // arguments: Max, Position, Msg.
  struct Progress {
    int64_t max, position;
    std::string name;
  };
  std::vector<std::string> lines;
  std::vector<Progress> progress;
  // Runs inside the push, on the stack of the operation that reports. Tests use it to act in the
  // middle of a copy, by cancelling it or by throwing into it; left empty, a push is just
  // recorded.
  std::function<void()> onProgress;

  // Cuts a leading prefix that starts with '<' and ends with "]> ": "<x [y]> Kopiere" becomes
  // "Kopiere", the +3 stepping over the three characters of the end mark. rfind with position 0
  // matches at the very start, so a line that merely contains '<' later on is kept whole, as is
  // one without the end mark.
  void CB_GBAK_Progress(const std::string &Line) override {
    auto end = Line.find("]> ");
    lines.push_back(Line.rfind('<', 0) == 0 && end != std::string::npos ? Line.substr(end + 3) : Line);
  }
  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override {
    // Stored before the hook runs, so a push whose hook throws is still on record.
    progress.push_back({Max, Position, Msg});
    if (onProgress) onProgress();
  }
};

// An action whose file-operation components the test can reach.
class OpenAction : public TDSServer_Action {
public:
  using TDSServer_Action::TDSServer_Action;
  // Gives access to the component that the SHFile... methods work with, so that a test can swap
  // its port or cancel it while action is busy.
  base::Tqv_FileOperation &FileOperation() { return *FFileOperation; }
  config::TSHFileOperation &SHFileOperation() { return *FSHFileOperation; }
};

// A disk that is full after the first block of a copy.
class FullDiskPort : public base::Tqv_FileOperationPort {
public:
  // The block at offset 0 goes through, cut to at most 4096 bytes; a later offset fails with
  // ENOSPC. A source must therefore be larger than 4096 bytes to meet the failure. errno is set
  // before the return because the error text is derived from it.
  int64_t CopyBlock(int in, int out, int64_t offset, size_t count) override {
    if (offset > 0) {
      errno = ENOSPC;
      return -1;
    }
    return Tqv_FileOperationPort::CopyBlock(in, out, offset, std::min<size_t>(count, 4096));
  }
};

// The parentheses matter: this is 54 times the dot, whereas braces would build a string of two
// characters.
const std::string kDots(54, '.');
// The five lines that surround or follow a reported error. It copies kDots, which must stay
// defined above it, since globals of one source file are initialised from top to bottom.
const std::vector<std::string> kBanner = {kDots, kDots, ERROR_BANNER_LINE, kDots, kDots};

// Joins groups of lines in the given order, so that an expected output can mix single lines with
// kBanner.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each test gets its own folder, callback and action. cb has to be declared before action, whose
// constructor takes it; members are built in order of declaration.
struct FileOps : ::testing::Test {
  TempDir tmp{"engine-fileops"};
  std::shared_ptr<RecordingCallback> cb = std::make_shared<RecordingCallback>();
  OpenAction action{cb};
  // Creates the folder and returns it with a trailing slash. That delimiter makes a copy treat the
  // destination as a folder rather than as the new file's name.
  std::string dir(const std::string &name) {
    fs::create_directories(tmp / name);
    return (tmp / name).string() + "/";
  }
  std::string file(const std::string &name, const std::string &content = "data") {
    writeFile(tmp / name, content);
    return (tmp / name).string();
  }
};

} // namespace

TEST_F(FileOps, CopyAnnouncesReportsProgressAndKeepsTheName) {
  const std::string src = file("1.gbk", std::string(300000, 'x'));
  const std::string target = dir("out");
  ASSERT_TRUE(action.SHFileCopy(src, target));
  EXPECT_EQ(readFile(tmp / "out/1.gbk"), std::string(300000, 'x'));
  EXPECT_EQ(cb->lines, std::vector<std::string>{"Kopiere " + src + " nach " + target});
  ASSERT_FALSE(cb->progress.empty());
  // The last push must show a finished copy, with the position at the maximum.
  EXPECT_EQ(cb->progress.back().position, cb->progress.back().max);
  bool named = false;
  for (const auto &p : cb->progress)
    named |= p.name == "1.gbk";
  EXPECT_TRUE(named) << "the progress names the file without its folder";

  // A destination without a delimiter is the new file's name; silent copies say nothing.
  cb->lines.clear();
  ASSERT_TRUE(action.SHFileCopy(src, (tmp / "out/2.gbk").string(), true));
  EXPECT_TRUE(fs::exists(tmp / "out/2.gbk"));
  EXPECT_TRUE(cb->lines.empty());
}

TEST_F(FileOps, ListCopyPutsEveryEntryIntoTheFolder) {
  const std::string a = file("a.fdb"), b = file("b.fdb", "other");
  const std::string target = (tmp / "safety").string(); // no delimiter: still the folder
  // The folder "safety" does not exist yet, so the copy has to create it. With a list of sources
  // the destination counts as a folder even without the delimiter, unlike in the copy of a single
  // file.
  ASSERT_TRUE(action.SHFileCopy(std::vector<std::string>{a, b}, target));
  EXPECT_EQ(readFile(tmp / "safety/a.fdb"), "data");
  EXPECT_EQ(readFile(tmp / "safety/b.fdb"), "other");
  EXPECT_EQ(cb->lines, (std::vector<std::string>{"Kopiere " + a + " nach " + target,
                                                 "Kopiere " + b + " nach " + target}));
}

TEST_F(FileOps, NamesAreLiteralUnlessTheCallerAsksForAMask) {
  const std::string folder = dir("b");
  file("b/x.gbk");
  file("b/y.gbk");
  const std::string out = dir("out");

  // A mask in a name (as a client could send it) names no file: nothing is copied or deleted.
  EXPECT_FALSE(action.SHFileCopy(folder + "*.gbk", out, true));
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(action.SHFileDelete(folder + "*.gbk", true)) << "no file of that name: nothing to delete";
  EXPECT_TRUE(fs::exists(tmp / "b/x.gbk") && fs::exists(tmp / "b/y.gbk"));
  // An asterisk is an ordinary character in a POSIX file name, so this file really is called
  // "*.gbk". Deleting it without nfMask must remove this one file and leave x.gbk and y.gbk alone.
  const std::string literal = file("b/*.gbk");
  EXPECT_TRUE(action.SHFileDelete(literal, true));
  EXPECT_FALSE(fs::exists(literal));
  EXPECT_TRUE(fs::exists(tmp / "b/x.gbk") && fs::exists(tmp / "b/y.gbk"));

  // The engine's own masks.
  EXPECT_TRUE(action.SHFileCopy(folder + "*.gbk", out, true, base::nfMask));
  EXPECT_TRUE(fs::exists(tmp / "out/x.gbk") && fs::exists(tmp / "out/y.gbk"));
  cb->lines.clear();
  // A masked delete is announced once, with the mask itself, not once for each file it matches.
  EXPECT_TRUE(action.SHFileDelete(folder + "*.gbk", false, base::nfMask));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(cb->lines, std::vector<std::string>{"Lösche " + folder + "*.gbk!"});
}

TEST_F(FileOps, FailuresBecomeTheCodeLineTheBannerAndFalse) {
  // 100000 bytes do not fit into the single block of 4096 that FullDiskPort lets through, so the
  // copy breaks off after it has already written something.
  const std::string src = file("big.gbk", std::string(100000, 'y'));
  const std::string target = file("old.gbk", "old");
  action.FileOperation().SetPort(std::make_shared<FullDiskPort>());
  EXPECT_FALSE(action.SHFileCopy(src, target, true));
  // Held as a signed 32-bit number, so the line shows a negative decimal: an HRESULT such as
  // 0x80070002 reads -2147024894.
  const int32_t hr = base::HResultFromWin32(platform::win32::ERROR_DISK_FULL);
  EXPECT_EQ(cb->lines, concat({{"(Fehlercode " + std::to_string(hr) + " - " +
                                platform::Win32ErrorMessage(platform::win32::ERROR_DISK_FULL) + ")"},
                               kBanner}));
  EXPECT_EQ(readFile(target), "old") << "a failed copy leaves the old file";

  // A missing source of a copy or rename fails too.
  action.FileOperation().SetPort(nullptr);
  cb->lines.clear();
  EXPECT_FALSE(action.SHFileRename((tmp / "gone.gbk").string(), "new.gbk", true));
  // Stops the test here if nothing was reported, because reading lines[0] of an empty vector is
  // undefined.
  ASSERT_FALSE(cb->lines.empty());
  EXPECT_EQ(cb->lines[0], "(Fehlercode " + std::to_string(base::HResultFromWin32(2)) + " - " +
                              platform::Win32ErrorMessage(2) + ")");

  // The second component reports the same way.
  cb->lines.clear();
  // Just the operation type is set, with no source or destination, and Execute refuses that. This
  // component reports the plain Windows code 87, where FFileOperation above reports an HRESULT.
  action.SHFileOperation().FileOPType = config::foCopy;
  EXPECT_FALSE(action.SHFileOperation().Execute());
  EXPECT_EQ(cb->lines, concat({{"(Fehlercode 87 - " + platform::Win32ErrorMessage(87) + ")"}, kBanner}));
}

TEST_F(FileOps, RenameStaysInTheFolder) {
  const std::string src = file("x.gbk");
  const std::string newName = (tmp / "Defekt_x.gbk").string();
  ASSERT_TRUE(action.SHFileRename(src, newName));
  EXPECT_TRUE(fs::exists(newName));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(cb->lines, std::vector<std::string>{"Benenne " + src + " um in " + newName});
}

TEST_F(FileOps, FilesDeleteStopsAtTheFirstFailure) {
  const std::string a = file("a.fdb"), c = file("c.fdb");
  const std::string bad = (tmp / "sub/..").string(); // can never name a file
  // The list is worked through in order: a is deleted, bad fails, c is not reached. The line for
  // bad is still expected, since each entry is announced before it is tried.
  EXPECT_FALSE(action.SHFilesDelete({a, bad, c}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(c)) << "entries after the failure are not attempted";
  ASSERT_GE(cb->lines.size(), 2u);
  EXPECT_EQ(cb->lines[0], "Lösche " + a + "!");
  EXPECT_EQ(cb->lines[1], "Lösche " + bad + "!");
  for (const auto &line : cb->lines)
    EXPECT_NE(line, "Lösche " + c + "!");
  // Deleting c by itself works, which shows that it survived because of the stop and not because
  // it could not be deleted.
  EXPECT_TRUE(action.SHFilesDelete({c}, true));
  EXPECT_FALSE(fs::exists(c));
}

TEST_F(FileOps, ACancelledBatchSaysSoAndFails) {
  const std::string a = file("a.fdb", std::string(200000, 'a')), b = file("b.fdb");
  // The cancel comes from within a progress push, so it falls in the middle of the batch without a
  // second thread or any timing. b.fdb must then not be started.
  cb->onProgress = [&] { action.FileOperation().Cancel(); };
  EXPECT_FALSE(action.SHFileCopy(std::vector<std::string>{a, b}, dir("out"), true));
  EXPECT_FALSE(fs::exists(tmp / "out/b.fdb"));
  ASSERT_FALSE(cb->lines.empty());
  EXPECT_EQ(cb->lines[0], "Operation abgebrochen!");
}

TEST_F(FileOps, APushThatRaisesNeverEscapes) {
  const std::string a = file("a.fdb", std::string(200000, 'a'));
  cb->onProgress = [] { throw std::runtime_error("Verbindung getrennt"); };
  // Starts as true so that the later check can fail: if the call threw, ok would keep this value.
  bool ok = true;
  EXPECT_NO_THROW(ok = action.SHFileCopy(a, dir("out"), true));
  EXPECT_FALSE(ok);
  // The batch reports the failed step first; the exception's own text comes last.
  const auto tail = concat({kBanner, {"Verbindung getrennt"}});
  // std::equal below reads as many lines as tail has, here 5 + 1 = 6, and would run past the start
  // of a shorter list.
  ASSERT_GE(cb->lines.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), cb->lines.rbegin()));
}

TEST_F(FileOps, WriteAccessOfFolders) {
  file("plain");
  struct Case {
    std::string directory;
    bool ok;
    uint32_t code;
  } cases[] = {
      {tmp.path().string(), true, 0},
      {tmp.path().string() + "/", true, 0},
      {(tmp / "missing").string(), false, platform::win32::ERROR_PATH_NOT_FOUND},
      {(tmp / "plain").string(), false, platform::win32::ERROR_PATH_NOT_FOUND}, // a path through a file
      {"", false, platform::win32::ERROR_PATH_NOT_FOUND},
  };
  for (const auto &c : cases) {
    // A value that no case expects, so that a success which forgets to set the code to 0 is
    // noticed.
    uint32_t code = 99;
    EXPECT_EQ(TDSServer_CustomAction::CheckWriteAccess(c.directory, code), c.ok) << c.directory;
    EXPECT_EQ(code, c.code) << c.directory;
  }
  // One entry is left, the file "plain" from the start of the test. Two would mean that a write
  // test had left its file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1)
      << "the test file is gone again";

  EXPECT_TRUE(action.VerifyWriteAccess(tmp.path().string()));
  EXPECT_TRUE(cb->lines.empty());
  const std::string missing = (tmp / "missing").string();
  EXPECT_FALSE(action.VerifyWriteAccess(missing));
  // Eleven lines are expected: the banner of five, the message, and the banner again. The
  // successful check before it must not have pushed anything.
  EXPECT_EQ(cb->lines,
            concat({kBanner,
                    {"Im Verzeichnis \"" + missing + "\" kann nicht geschrieben werden (Fehlercode 3 - " +
                     platform::Win32ErrorMessage(3) + ")!"},
                    kBanner}));
}

TEST_F(FileOps, MakeFileWriteableClearsTheReadOnlyAttribute) {
  const std::string f = file("ro.zip");
  // Mode 0440. The call is expected to turn it into 0640, adding the owner's write bit and leaving
  // the group's unset.
  fs::permissions(f, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(TDSServer_CustomAction::MakeFileWriteable(f));
  EXPECT_NE(fs::status(f).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::group_write, fs::perms::none) << "only the owner's bit";
  EXPECT_TRUE(TDSServer_CustomAction::MakeFileWriteable(f)) << "already writable";
  EXPECT_FALSE(TDSServer_CustomAction::MakeFileWriteable((tmp / "missing.zip").string()));
}

TEST(EngineErrors, SystemTextsOfCodes) {
  const std::string notFound = platform::Win32ErrorMessage(2);
  ASSERT_FALSE(notFound.empty());
  EXPECT_EQ(TDSServer_Custom::GetErrorstring(2), notFound);
  EXPECT_EQ(TDSServer_Custom::GetErrorstring(0x80070002u), notFound) << "HRESULT of a Windows code";
  EXPECT_EQ(TDSServer_Custom::GetErrorstring(0x7FFF1234u), "");

  // errno is assigned directly before each call, since library calls in between may change it.
  // Zero means no error and gives an empty text.
  errno = 0;
  EXPECT_EQ(TDSServer_Custom::GetLastErrorMessage(), "");
  errno = ENOENT;
  EXPECT_EQ(TDSServer_Custom::GetLastErrorMessage(), "(Fehlercode 2 - " + notFound + ")");
  // Shows that errno is translated and not printed as it is: EACCES is 13 on Linux but appears as
  // Windows code 5. ENOENT could not show this, being 2 in both.
  errno = EACCES;
  EXPECT_EQ(TDSServer_Custom::GetLastErrorMessage(),
            "(Fehlercode 5 - " + platform::Win32ErrorMessage(5) + ")");
}

namespace {

struct Priority : ::testing::Test {
  TempDir tmp{"engine-priority"};
  // The settings path is static state shared by the whole process, so TearDown must reset it, or
  // later tests would use a path in a folder of this test.
  void SetUp() override { TGlobals::SetDSSettingsFile((tmp / "DSSettings.dat").string()); }
  void TearDown() override { TGlobals::SetDSSettingsFile({}); }
};

} // namespace

TEST_F(Priority, IdleClassReachesEveryThreadOfTheProcess) {
  std::promise<pid_t> tidOfOther;
  std::atomic<bool> stop{false};
  // Linux keeps the nice value per thread, so setting it for the caller alone would leave this
  // thread unchanged. It must still be running when its priority is read, hence the loop until
  // stop is set.
  std::thread other([&] {
    tidOfOther.set_value(gettid());
    while (!stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const pid_t otherTid = tidOfOther.get_future().get();

  auto cb = std::make_shared<RecordingCallback>();
  TDSServer_Action action(cb);
  TDSServer_Custom::DSServerInfo().BackupRestoreSettings().SetProcessPriorityClass(3);
  action.SetProcessPriority();
  EXPECT_EQ(cb->lines, std::vector<std::string>{"Setze Priorität des Backup-Servers auf \"Niedrig\""});
  // The checks up to the join are EXPECT and not ASSERT: returning early would destroy a thread
  // that was not joined, which terminates the program.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), 19);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(otherTid)), 19);
  stop = true;
  other.join();

  // Back to normal (allowed for a privileged test run, which CI is).
  if (geteuid() == 0) {
    cb->lines.clear();
    TDSServer_Custom::DSServerInfo().BackupRestoreSettings().SetProcessPriorityClass(2);
    action.SetProcessPriority();
    EXPECT_EQ(cb->lines, std::vector<std::string>{"Setze Priorität des Backup-Servers auf \"Normal\""});
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
  }
}

TEST_F(Priority, ARefusedRaiseIsReportedAndTheJobGoesOn) {
  // The body gives up its user rights for good, so it runs in a child process; this style starts
  // the test program anew for it. Exit code 3 means that the rights could not be dropped, 1 that
  // the lines differ, 0 success. The group is changed before the user, because afterwards the
  // right to do so is gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // An unprivileged account may not raise its priority.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
        auto cb = std::make_shared<RecordingCallback>();
        TDSServer_Action action(cb);
        TDSServer_Custom::DSServerInfo().BackupRestoreSettings().SetProcessPriorityClass(1);
        action.SetProcessPriority();
        const auto expected = concat({{"Setze Priorität des Backup-Servers auf \"Hoch\""},
                                      kBanner,
                                      {"SetProcessPriority", platform::Win32ErrorMessage(5)}});
        std::_Exit(cb->lines == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
