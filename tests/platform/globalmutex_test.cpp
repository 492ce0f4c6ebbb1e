/*
 * Checks a mutex that is known by name and excludes both threads and processes, using lock files
 * in the folder named by VESK_LOCK_DIR. The fixture points that variable at a temporary folder and
 * supplies one unique name; separate objects built from this name compete for the same mutex.
 * Ownership belongs to the thread, so contention is tested from a second thread or a forked child.
 * Children report through their exit code, and pipes fix the order of steps where parent and child
 * must take turns.
 */
#include "platform/GlobalMutex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vesk::platform;
using namespace std::chrono_literals;
using vesk::test::TempDir;

namespace {

class GlobalMutexTest : public ::testing::Test {
protected:
  // Runs before the test body, so the variable is set before the first GlobalMutex is built, and
  // forked children inherit it.
  void SetUp() override { ::setenv("VESK_LOCK_DIR", (dir / "locks").c_str(), 1); }
  TempDir dir{"globalmutex"};
  // Unique per test, so runs side by side do not meet on one mutex; the backslash also sends it
  // through the escaping of file names.
  const std::string name = vesk::test::uniqueName("Global\\_FD7979D7_EF86");
};

// One byte through a pipe, so that parent and child take turns.
void signal(int fd) {
  // ASSERT_EQ needs a void function and leaves only this helper on failure, not the calling test.
  ASSERT_EQ(::write(fd, "x", 1), 1);
}
// Blocks until the other side has written its byte.
void await(int fd) {
  char c;
  ASSERT_EQ(::read(fd, &c, 1), 1);
}

// Returns -1 when waiting fails or a signal ended the child; exit codes are 0 to 255, so the two
// cannot be confused.
int waitChild(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

} // namespace

TEST(GlobalMutexNames, MapToPlainFileNamesOneToOne) {
  // '%' is escaped itself, which keeps "a/b" (a%2Fb) apart from a literal "a%2Fb" (a%252Fb). A dot
  // is escaped only at the start of the name, so no result begins with one.
  struct Case {
    std::string name, file;
  } cases[] = {
      {"Global\\_FD7979D7_EF86", "Global%5C_FD7979D7_EF86.lock"},
      {"{A-B}", "%7BA-B%7D.lock"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.lock"},
      {"a/b", "a%2Fb.lock"},
      {"a%2Fb", "a%252Fb.lock"},
      {"x.y", "x.y.lock"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(GlobalMutex::FileNameFor(c.name), c.file) << c.name;
  // The names are longer than the 255 bytes a file name may have and differ only in their last
  // character, so merely cutting them off would make them collide.
  const std::string longA(1000, 'a'), longB = std::string(999, 'a') + "b";
  EXPECT_LE(GlobalMutex::FileNameFor(longA).size(), 255u);
  EXPECT_NE(GlobalMutex::FileNameFor(longA), GlobalMutex::FileNameFor(longB));
}

TEST_F(GlobalMutexTest, ThreadsExcludeEachOtherAndOwnershipNests) {
  GlobalMutex mine(name);
  ASSERT_EQ(mine.Acquire(), WaitResult::Acquired);
  {
    GlobalMutex again(name); // another handle, same thread: nests
    EXPECT_EQ(again.Acquire(0ms), WaitResult::Acquired);
    again.Release();
  }
  EXPECT_TRUE(mine.OwnedByCurrentThread());

  std::atomic<bool> gotIt{false};
  std::thread other([&] {
    GlobalMutex theirs(name);
    // While the main thread owns the mutex, a try fails at once, a timed wait runs out, and a
    // release by this thread raises because it is not the owner.
    EXPECT_FALSE(theirs.TryAcquire());
    EXPECT_EQ(theirs.Acquire(30ms), WaitResult::Timeout);
    EXPECT_THROW(theirs.Release(), EGlobalMutexError);
    EXPECT_EQ(theirs.Acquire(), WaitResult::Acquired); // waits for the release below
    gotIt = true;
    theirs.Release();
  });
  // Gives the other thread time to get past its 30 ms wait and into the unlimited Acquire; gotIt
  // must still be false then.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(gotIt.load());
  mine.Release();
  other.join();
  EXPECT_TRUE(gotIt.load());
  EXPECT_FALSE(mine.OwnedByCurrentThread());
}

// The lock owns the mutex exactly for its scope, also when the scope is left by an exception.
TEST_F(GlobalMutexTest, ALockOwnsForItsScope) {
  // The probe needs its own thread, because on the calling thread Acquire would nest and succeed.
  // The join comes before the result is read.
  auto freeForOthers = [&] {
    bool free = false;
    std::thread other([&] {
      GlobalMutex theirs(name);
      free = theirs.TryAcquire();
      if (free) theirs.Release();
    });
    other.join();
    return free;
  };
  {
    const GlobalMutexLock lock(name);
    EXPECT_FALSE(freeForOthers());
    // This object never acquired anything, yet reports ownership, since that goes by thread and
    // name.
    GlobalMutex probe(name);
    EXPECT_TRUE(probe.OwnedByCurrentThread());
  }
  EXPECT_TRUE(freeForOthers());
  try {
    const GlobalMutexLock lock(name);
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(freeForOthers());
  GlobalMutex after(name);
  EXPECT_FALSE(after.OwnedByCurrentThread());
}

TEST_F(GlobalMutexTest, ProcessesExcludeEachOther) {
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  GlobalMutex mine(name);
  ASSERT_EQ(mine.Acquire(), WaitResult::Acquired);
  // The fork happens while the parent owns the mutex; the child must not count as owner through
  // its copy of the parent's memory.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Test failures in the child would not reach the parent, so each failed step has its own exit
    // code and 0 means that all went well.
    int code = 0;
    try {
      GlobalMutex theirs(name);
      if (theirs.TryAcquire()) code = 10; // the parent holds it
      if (code == 0 && theirs.Acquire(20ms) != WaitResult::Timeout) code = 11;
      char c = 0;
      // The bytes are exchanged even after an earlier failure, as the parent would otherwise wait
      // for the "r" in vain.
      if (::write(toParent[1], "r", 1) != 1 || ::read(toChild[0], &c, 1) != 1) code = 12;
      if (code == 0 && theirs.Acquire(10s) != WaitResult::Acquired) code = 13; // after the parent's release
      if (code == 0) theirs.Release();
    } catch (...) {
      code = 20;
    }
    ::_exit(code);
  }
  // Releasing before this byte arrives could let the child find the mutex free in its first two
  // checks.
  await(toParent[0]);
  mine.Release();
  signal(toChild[1]);
  EXPECT_EQ(waitChild(pid), 0);
  EXPECT_TRUE(mine.TryAcquire());
  mine.Release();
  for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
    ::close(fd);
}

TEST_F(GlobalMutexTest, AHolderThatDiesLeavesItAbandoned) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit runs no destructors, so the mutex is still owned when the process ends.
    GlobalMutex theirs(name);
    ::_exit(theirs.Acquire() == WaitResult::Acquired ? 0 : 1); // ends without releasing
  }
  ASSERT_EQ(waitChild(pid), 0);
  GlobalMutex mine(name);
  // Abandoned also grants ownership, which is why it is followed by a Release; the next Acquire is
  // then an ordinary one.
  EXPECT_EQ(mine.Acquire(5s), WaitResult::Abandoned);
  mine.Release();
  EXPECT_EQ(mine.Acquire(0ms), WaitResult::Acquired); // released cleanly this time

  mine.Release();
  std::thread([&] { EXPECT_EQ(GlobalMutex(name).Acquire(), WaitResult::Acquired); }).join();
  // the object above was destroyed while owning: that released it
  EXPECT_EQ(mine.Acquire(0ms), WaitResult::Acquired);
  mine.Release();

  // This object outlives the thread, so no destructor releases the mutex when the thread ends,
  // unlike the temporary object above.
  GlobalMutex shared(name);
  std::thread([&] { EXPECT_EQ(shared.Acquire(), WaitResult::Acquired); }).join(); // the thread ends owning
  EXPECT_EQ(mine.Acquire(1s), WaitResult::Abandoned);
  mine.Release();
}

TEST_F(GlobalMutexTest, TheLockFolderIsPrivate) {
  GlobalMutex m(name);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(m.LockFile().parent_path(), dir / "locks");

  // An existing folder that others may enter is refused. Its mode is set by chmod, since the umask
  // would trim the mode given at creation.
  std::filesystem::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  ::setenv("VESK_LOCK_DIR", (dir / "open").c_str(), 1);
  EXPECT_THROW(GlobalMutex{name}, EGlobalMutexError);

  // A regular file in the middle of the path means the lock folder cannot be created.
  vesk::test::writeFile(dir / "file", "x");
  ::setenv("VESK_LOCK_DIR", (dir / "file" / "locks").c_str(), 1);
  EXPECT_THROW(GlobalMutex{name}, EGlobalMutexError);
  EXPECT_THROW(GlobalMutex{""}, EGlobalMutexError);
}
