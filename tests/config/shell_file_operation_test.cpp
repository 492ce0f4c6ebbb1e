// The file-operation component: the four operations on real files, destinations, and its events.

#include "config/ShellFileOperation.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk;
using namespace vesk::config;
namespace fs = std::filesystem;

namespace {

// The tests run the component on real files in a temporary folder and check the result of Execute,
// the files on disk and the sequence of event texts. Recorder turns the four callbacks into
// strings in one vector, so a comparison covers their order as well as their number. Its lambdas
// keep the Recorder's address, so it must stay alive and in place while the wired component can
// still fire.
struct Recorder {
  std::vector<std::string> events;
  void wire(TSHFileOperation &op) {
    op.OnBeforeOperation = [this](TSHFileOperation *) { events.push_back("before"); };
    op.OnAfterOperation = [this](TSHFileOperation *) { events.push_back("after"); };
    op.OnAborted = [this](TSHFileOperation *) { events.push_back("aborted"); };
    op.OnError = [this](TSHFileOperation *, int32_t code) {
      events.push_back("error " + std::to_string(code));
    };
  }
};

} // namespace

TEST(ShellFileOperation, CopiesMovesRenamesAndDeletes) {
  test::TempDir dir;
  test::writeFile(dir / "a.txt", "A");
  test::writeFile(dir / "b.txt", "B");
  fs::create_directory(dir / "into");
  base::TComponentPtr<TSHFileOperation> op(base::NewComponent<TSHFileOperation>(nullptr));
  Recorder r;
  r.wire(*op);

  op->Options = {fofSilent, fofNoConfirmation};
  op->SourceFileList = {(dir / "a.txt").string(), (dir / "b.txt").string()};
  op->DestinationFileList = {(dir / "into").string()};
  // FileOPType has not been set yet, so this run also shows that copying is the default operation.
  EXPECT_TRUE(op->Execute());
  EXPECT_EQ(test::readFile(dir / "into" / "a.txt"), "A");
  EXPECT_EQ(test::readFile(dir / "into" / "b.txt"), "B");
  EXPECT_EQ(r.events, (std::vector<std::string>{"before", "after"}));

  op->FileOPType = foMove;
  // The two earlier flags stay set. The added one makes the destination a file name of its own:
  // a.txt becomes moved.txt, not moved.txt/a.txt.
  op->Options.insert(fofMultiDestFiles);
  op->SourceFileList = {(dir / "a.txt").string()};
  op->DestinationFileList = {(dir / "moved.txt").string()};
  EXPECT_TRUE(op->Execute());
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_EQ(test::readFile(dir / "moved.txt"), "A");

  op->FileOPType = foRename;
  op->SourceFileList = {(dir / "moved.txt").string()};
  op->DestinationFileList = {(dir / "renamed.txt").string()};
  EXPECT_TRUE(op->Execute());
  EXPECT_TRUE(fs::exists(dir / "renamed.txt"));

  // A delete never uses the destinations, even when there are some.
  op->FileOPType = foDelete;
  // The pattern is passed on unexpanded. It matches the two files from the copy step, and the
  // folder itself must survive.
  op->SourceFileList = {(dir / "into" / "*.txt").string()};
  op->DestinationFileList = {(dir / "renamed.txt").string()};
  EXPECT_TRUE(op->Execute());
  EXPECT_TRUE(fs::is_empty(dir / "into"));
  EXPECT_TRUE(fs::exists(dir / "renamed.txt"));
}

TEST(ShellFileOperation, FailuresGoToOnErrorAfterTheOtherEvents) {
  test::TempDir dir;
  base::TComponentPtr<TSHFileOperation> op(base::NewComponent<TSHFileOperation>(nullptr));
  Recorder r;
  r.wire(*op);
  op->DestinationFileList = {dir.path().string()};
  EXPECT_FALSE(op->Execute()); // no source at all
  EXPECT_EQ(r.events, (std::vector<std::string>{"before", "after", "error 87"}));

  r.events.clear();
  op->Options = {fofSilent, fofNoErrorUI};
  test::writeFile(dir / "here.txt", "x");
  // One good source does not help: the missing one stops the operation before "sub" is created.
  op->SourceFileList = {(dir / "here.txt").string(), (dir / "missing.txt").string()};
  op->DestinationFileList = {(dir / "sub").string()};
  EXPECT_FALSE(op->Execute());
  EXPECT_EQ(r.events, (std::vector<std::string>{"before", "after", "error 2"}));
  EXPECT_FALSE(fs::exists(dir / "sub")); // nothing was done

  // A copy onto a file in a path that cannot be a folder fails in the batch.
  r.events.clear();
  op->SourceFileList = {(dir / "here.txt").string()};
  op->DestinationFileList = {(dir / "here.txt" / "x.txt").string()};
  EXPECT_FALSE(op->Execute());
  // The assertion ends the test before events[2] could be read out of range.
  ASSERT_EQ(r.events.size(), 3u);
  // rfind with position 0 is a prefix test, so the error number itself is left open.
  EXPECT_EQ(r.events[2].rfind("error ", 0), 0u);

  TSHFileOperation silent(nullptr); // no handlers: nothing is called
  silent.SourceFileList = {(dir / "missing.txt").string()};
  silent.DestinationFileList = {dir.path().string()};
  EXPECT_FALSE(silent.Execute());
}
