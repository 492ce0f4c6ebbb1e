// The toolbox's one-call shell operations, their asynchronous forms and the terminal mode.
#include "base/VESK.Toolbox.h"
#include "platform/Dispatcher.h"
#include "platform/VirtualChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::TempDir;

namespace {

// A folder of n files of 200 KiB each.
fs::path filledFolder(const TempDir &dir, const std::string &name, int n) {
  const fs::path folder = dir / name;
  fs::create_directories(folder);
  // Name and content follow the index: n = 3 gives f0.bin full of 'a', f1.bin of 'b' and f2.bin of
  // 'c', so a test can pick out single files.
  for (int i = 0; i < n; ++i)
    vesk::test::writeFile(folder / ("f" + std::to_string(i) + ".bin"),
                          std::string(200 * 1024, char('a' + i)));
  return folder;
}

// Counts the direct children only, a subfolder as one. A path that is missing or is no folder
// gives 0, so a 0 alone does not prove that the folder exists.
size_t entries(const fs::path &folder) {
  std::error_code e;
  if (!fs::is_directory(folder, e)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

// The steps build on each other: the copy fills the folder that the move takes f0.bin from, the
// rename works on the moved file, and the delete clears what the move left behind. Changing one
// step changes the input of the later ones.
TEST(ToolboxShell, OneCallOperations) {
  TempDir dir;
  const fs::path source = filledFolder(dir, "src", 3);
  std::vector<std::pair<int64_t, int64_t>> progress;
  auto record = [&](int64_t total, int64_t done) { progress.emplace_back(total, done); };

  EXPECT_TRUE(TToolbox::SHCreateDirectory((dir / "made" / "deep").string(), nullptr, true));
  EXPECT_TRUE(fs::is_directory(dir / "made" / "deep"));
  EXPECT_TRUE(TToolbox::SHCopyFile((source / "*").string(), (dir / "copy").string() + "/", record, true));
  EXPECT_EQ(entries(dir / "copy"), 3u);
  EXPECT_FALSE(progress.empty());
  // The folder "moved" does not exist yet and the target has another file name, so this one call
  // must create the folder and rename the file as well.
  EXPECT_TRUE(TToolbox::SHMoveFile((dir / "copy" / "f0.bin").string(), (dir / "moved" / "g.bin").string(),
                                   nullptr, true));
  EXPECT_TRUE(fs::exists(dir / "moved" / "g.bin"));
  EXPECT_FALSE(fs::exists(dir / "copy" / "f0.bin"));
  // Only the last part of the new name counts: with "C:\\anything\\h.bin" the file stays in
  // "moved" and becomes h.bin.
  EXPECT_TRUE(
      TToolbox::SHRenameFile((dir / "moved" / "g.bin").string(), "C:\\anything\\h.bin", nullptr, true));
  EXPECT_TRUE(fs::exists(dir / "moved" / "h.bin"));
  EXPECT_TRUE(TToolbox::SHDelete((dir / "copy" / "*.bin").string(), nullptr, true));
  EXPECT_EQ(entries(dir / "copy"), 0u);
}

TEST(ToolboxShell, RemoveDirectory) {
  TempDir dir;
  // A folder that does not exist: false, nothing raised, also when asked to raise.
  EXPECT_FALSE(TToolbox::SHRemoveDirectory((dir / "none").string(), nullptr, false));
  EXPECT_NO_THROW(EXPECT_FALSE(TToolbox::SHRemoveDirectory((dir / "none").string(), nullptr, true)));
  // With and without a trailing delimiter: the folder with everything in it.
  for (const char *tail : {"", "/"}) {
    const fs::path folder = filledFolder(dir, "gone", 2);
    // The subfolder makes sure that the removal also handles nested folders, not only files.
    fs::create_directories(folder / "sub");
    EXPECT_TRUE(TToolbox::SHRemoveDirectory(folder.string() + tail, nullptr, true)) << tail;
    EXPECT_FALSE(fs::exists(folder)) << tail;
    EXPECT_TRUE(fs::exists(dir.path()));
  }
}

TEST(ToolboxShell, FailuresRaiseWithTheCodeInEightDigits) {
  TempDir dir;
  vesk::test::writeFile(dir / "plain.txt", "x");
  vesk::test::writeFile(dir / "a.txt", "a");
  // The path leads through plain.txt, which is a regular file, so no folder "sub" can be made
  // below it and the copy has to fail.
  const std::string below = (dir / "plain.txt" / "sub" / "a.txt").string();
  try {
    TToolbox::SHCopyFile((dir / "a.txt").string(), below, nullptr, true);
    FAIL() << "nothing raised";
  } catch (const EToolboxException &e) {
    // The code is an x, a leading 8 and seven upper-case hex digits: x80004005 matches, a
    // shortened x5 does not.
    EXPECT_TRUE(std::regex_match(e.what(), std::regex(R"(SHCopyFile failure\. .+ \(x8[0-9A-F]{7}\))")))
        << e.what();
  }
  EXPECT_FALSE(TToolbox::SHCopyFile((dir / "a.txt").string(), below, nullptr, false));
  EXPECT_THROW(TToolbox::SHMoveFile((dir / "missing").string() + "/x", below, nullptr, true),
               EToolboxException);
}

TEST(ToolboxShell, AProgressProcedureThatRaisesStopsTheBatch) {
  TempDir dir;
  const fs::path source = filledFolder(dir, "src", 4);
  auto raising = [](int64_t, int64_t) { throw std::runtime_error("halt"); };
  // The copy drops the exception and answers false.
  bool result = true;
  // The result starts as true, so the false checked below can only come from the call.
  EXPECT_NO_THROW(
      result = TToolbox::SHCopyFile((source / "*").string(), (dir / "copy").string() + "/", raising, false));
  EXPECT_FALSE(result);
  EXPECT_LT(entries(dir / "copy"), 4u);
  // The move passes it on once the batch has stopped.
  try {
    TToolbox::SHMoveFile((source / "*").string(), (dir / "moved").string() + "/", raising, false);
    FAIL() << "nothing raised";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "halt");
  }
  EXPECT_LT(entries(dir / "moved"), 4u);
  // The copy left all four sources in place. Each file must now be on exactly one side: one moved
  // file gives 3 + 1, while a file present on both sides would make the sum 5.
  EXPECT_EQ(entries(source) + entries(dir / "moved"), 4u); // nothing lost
}

TEST(ToolboxShell, AsyncExecution) {
  const auto start = std::chrono::steady_clock::now();
  // An empty function counts as success, just like one that does nothing.
  EXPECT_TRUE(TToolbox::AsyncExecution({}));
  EXPECT_TRUE(TToolbox::AsyncExecution([] {}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  bool result = true;
  EXPECT_NO_THROW(result = TToolbox::AsyncExecution([] { throw std::runtime_error("worker"); }));
  EXPECT_FALSE(result);

  // The caller's dispatcher keeps being pumped while the worker runs.
  auto dispatcher = vesk::platform::TDispatcher::Pumped();
  bool ranOnCaller = false;
  const auto caller = std::this_thread::get_id();
  // The outer function runs on the worker and hands the inner one to the dispatcher made on this
  // thread. The flag becomes true only if this thread runs the inner one while it waits for the
  // worker.
  EXPECT_TRUE(TToolbox::AsyncExecution(
      [&] { dispatcher->Send([&] { ranOnCaller = std::this_thread::get_id() == caller; }); }));
  EXPECT_TRUE(ranOnCaller);
}

TEST(ToolboxShell, AsyncFormsRelayProgressToTheCallingThread) {
  TempDir dir;
  const fs::path source = filledFolder(dir, "src", 3);
  const auto caller = std::this_thread::get_id();
  // Plain integers are enough as long as the progress calls arrive on the calling thread, which is
  // what the second counter checks.
  int calls = 0, elsewhere = 0;
  auto counting = [&](int64_t, int64_t) {
    ++calls;
    if (std::this_thread::get_id() != caller) ++elsewhere;
  };
  EXPECT_TRUE(
      TToolbox::AsyncSHCopyFile((source / "*").string(), (dir / "copy").string() + "/", counting, true));
  EXPECT_EQ(entries(dir / "copy"), 3u);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(elsewhere, 0);

  // A raising progress procedure is recorded, the batch goes on, the result is false.
  bool result = true;
  // Unlike SHMoveFile above, which stops and passes the exception on, this form still moves all
  // three files.
  EXPECT_NO_THROW(result = TToolbox::AsyncSHMoveFile((source / "*").string(), (dir / "moved").string() + "/",
                                                     [](int64_t, int64_t) { throw std::runtime_error("p"); },
                                                     true));
  EXPECT_FALSE(result);
  EXPECT_EQ(entries(dir / "moved"), 3u);
  // A failure with aRaiseExceptionOnError only makes the result false.
  vesk::test::writeFile(dir / "plain.txt", "x");
  EXPECT_NO_THROW(result = TToolbox::AsyncSHCopyFile((dir / "moved" / "f0.bin").string(),
                                                     (dir / "plain.txt" / "f0.bin").string(), nullptr, true));
  EXPECT_FALSE(result);
  EXPECT_TRUE(TToolbox::AsyncSHCreateDirectory((dir / "new").string(), nullptr, true));
  EXPECT_TRUE(TToolbox::AsyncSHRenameFile((dir / "copy" / "f1.bin").string(), "f9.bin", nullptr, true));
  EXPECT_TRUE(TToolbox::AsyncSHDelete((dir / "copy" / "f9.bin").string(), nullptr, true));
  // The folder still holds f0.bin and f2.bin, so this removes a filled folder.
  EXPECT_TRUE(TToolbox::AsyncSHRemoveDirectory((dir / "copy").string(), nullptr, true));
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(ToolboxShell, TerminalModeOnAConsole) {
  vesk::platform::SetVirtualChannelApi(std::make_shared<vesk::platform::TNoVirtualChannelApi>());
  EXPECT_FALSE(TToolbox::TerminalModeRunning());
  // The API was set through a free function and not on an object of this test, so it is cleared
  // here, after the check that needs it.
  vesk::platform::SetVirtualChannelApi(nullptr);
}
