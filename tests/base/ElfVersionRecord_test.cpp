// The version reader never blocks on a file that is no regular file, and reads a descriptor that its
// caller has checked.
#include "base/ElfVersionRecord.h"
#include "base/qv_VersionInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vesk::base;
using namespace std::chrono_literals;

namespace {

fs::path selfExe() {
  return fs::read_symlink("/proc/self/exe");
}

// The errno of the reader's refusal, or 0 when it read something. A reader that blocks fails the
// test; a writer then opens the FIFO so that the blocked open returns and the test can end.
int refusalOf(const fs::path &file) {
  auto read = std::async(std::launch::async, [file] {
    try {
      ReadElfSection(file, kVersionRecordSection);
      return 0;
    } catch (const EElfFileError &e) {
      return e.ErrorCode;
    }
  });
  if (read.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << file << ": the reader blocks";
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return read.get();
}

TEST(ElfVersionRecordFiles, OnlyRegularFilesAreReadAndNothingBlocks) {
  vesk::test::TempDir tmp("vesk-elfrec");
  const fs::path fifo = tmp / "svc.upd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = tmp / "link";
  fs::create_symlink(selfExe(), link);
  struct Case {
    fs::path file;
    int refusal;
  };
  const std::vector<Case> cases{
      {fifo, ENOEXEC}, {tmp.path(), EISDIR}, {"/dev/null", ENOEXEC}, {tmp / "missing", ENOENT},
      {link, 0}, // a path may name a program through a link
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(refusalOf(c.file), c.refusal);
  }
  EXPECT_THROW(TVersionInfo info(fifo), EVersionInfoException);
}

TEST(ElfVersionRecordFiles, ADescriptorIsReadAsItIsAndRefusedWhenNoRegularFile) {
  const int exe = ::open(selfExe().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(exe, 0);
  const auto record = ReadElfSection(exe, kVersionRecordSection);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, *ReadElfSection(selfExe(), kVersionRecordSection));
  EXPECT_NE(::fcntl(exe, F_GETFD), -1); // still open: the caller's
  ::close(exe);

  vesk::test::TempDir tmp("vesk-elfrec");
  const fs::path fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  try {
    ReadElfSection(fd, kVersionRecordSection);
    ADD_FAILURE() << "a FIFO was read";
  } catch (const EElfFileError &e) {
    EXPECT_EQ(e.ErrorCode, ENOEXEC);
  }
  ::close(fd);
}

} // namespace
