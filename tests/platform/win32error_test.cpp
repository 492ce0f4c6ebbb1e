/*
 * Checks the translation of failed system calls into Windows error numbers and then into German
 * message texts. An errno alone is mapped by a fixed table, while the path variant also looks at
 * the file system where errno is too coarse. A context argument changes the result for files being
 * created. The last test joins both steps: whatever number an errno yields must have a text.
 */
#include "platform/Win32Error.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace vesk::platform;
using namespace vesk::platform::win32;

TEST(Win32Error, ErrnoMapsToTheNumbersWindowsShows) {
  struct Case {
    int err;
    uint32_t code;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ECANCELED, ERROR_CANCELLED},
      {EILSEQ, ERROR_INVALID_NAME},
      {EROFS, ERROR_WRITE_PROTECT},
      {EPROTO, ERROR_CAN_NOT_COMPLETE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << c.err;
  // The same EEXIST gives 80 when a file is being created and 183 otherwise.
  EXPECT_EQ(Win32ErrorFromErrno(EEXIST, ErrnoContext::CreateFile), ERROR_FILE_EXISTS);
  EXPECT_EQ(ERROR_FILE_EXISTS, 80u);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, 183u);
  EXPECT_EQ(ERROR_CAN_NOT_COMPLETE, 1003u);
}

// open reports ENOENT for both a missing file and a missing folder, so the path must be examined
// to tell them apart. A file used as a folder gives ENOTDIR, and 300 characters exceed the usual
// limit of 255 for one name.
TEST(Win32Error, MissingFileAndMissingFolderDiffer) {
  vesk::test::TempDir dir;
  vesk::test::writeFile(dir / "file", "x");
  struct Case {
    std::filesystem::path path;
    uint32_t code;
  } cases[] = {
      {dir / "missing.txt", ERROR_FILE_NOT_FOUND},
      {dir / "nofolder" / "missing.txt", ERROR_PATH_NOT_FOUND},
      {dir / "file" / "below.txt", ERROR_PATH_NOT_FOUND},
      {dir / std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto &c : cases) {
    errno = 0;
    const int fd = ::open(c.path.c_str(), O_RDONLY);
    ASSERT_LT(fd, 0);
    EXPECT_EQ(Win32ErrorForPath(errno, c.path), c.code) << c.path;
  }
  errno = 0;
  // O_EXCL makes open fail on the existing file instead of opening it.
  ASSERT_LT(::open((dir / "file").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600), 0);
  EXPECT_EQ(Win32ErrorForPath(errno, dir / "file", ErrnoContext::CreateFile), ERROR_FILE_EXISTS);
}

TEST(Win32Error, MessagesAreTheSystemTexts) {
  EXPECT_EQ(Win32ErrorMessage(ERROR_FILE_NOT_FOUND), "Das System kann die angegebene Datei nicht finden.");
  EXPECT_EQ(Win32ErrorMessage(ERROR_ACCESS_DENIED), "Zugriff verweigert");
  EXPECT_EQ(Win32ErrorMessage(ERROR_CANCELLED), "Der Vorgang wurde vom Benutzer abgebrochen.");
  // An unknown code gives an empty text, which is what the loop below tests for.
  EXPECT_EQ(Win32ErrorMessage(987654), "");
  // Covers the Linux errno range up to 133, unassigned numbers included, so the fallback code
  // needs a text too.
  for (int err = 1; err < 134; ++err) {
    const uint32_t code = Win32ErrorFromErrno(err);
    EXPECT_FALSE(Win32ErrorMessage(code).empty())
        << "errno " << err << " gives " << code << " without a text";
  }
}
