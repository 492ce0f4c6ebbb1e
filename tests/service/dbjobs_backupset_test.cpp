// The parts of a backup set that need no server: the description file, the volumes of a split
// archive and the segment lines of a multi-file backup.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include "platform/OleDate.h"
#include "platform/ServerFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;

namespace {

TEST(BackupDescription, SixLinesInWindows1252WithCrLf) {
  test::TempDir dir{"dbjobs-bfd"};
  TDSServer_DatabaseAction action(nullptr);
  action.SetActionDatabaseFile("/data/Kunden/Haupt.FDB"); // not there: nothing connects
  const platform::TDateTime stamp = platform::EncodeDate(2026, 3, 7) + platform::EncodeTime(9, 5, 4, 0);
  const fs::path file = dir / "00000003.bfd";
  // The old content is longer than the new, so writing over it without truncation would leave a
  // tail that the comparison below finds.
  test::writeFile(file, "an older, longer file that is replaced completely\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  ASSERT_TRUE(action.WriteBackupDescription(file.string(), "Wöchentlich", "(Defekt) Montag", stamp));
  const std::string dashes(50, '-');
  // The literal is split after the umlaut because the following 'c' is a hex digit and would be
  // read as part of the escape.
  EXPECT_EQ(test::readFile(file), "Datensicherung vom: 2026-03-07 09:05:04\r\n"
                                  "Datenbank: /data/Kunden/Haupt.FDB\r\n"
                                  "W\xf6"
                                  "chentlich\r\n" +
                                      dashes + "\r\n(Defekt) Montag\r\n" + dashes + "\r\n");
  // A folder that does not exist gives false, not an exception.
  EXPECT_FALSE(action.WriteBackupDescription((dir / "missing" / "x.bfd").string(), "t", "n", stamp));
}

// Each line of the file is a field that listings read by its number.
TEST(BackupDescription, LineBreaksForgeNoFieldAndTheFileIsForTheServersGroup) {
  test::TempDir dir{"dbjobs-bfd"};
  TDSServer_DatabaseAction action(nullptr);
  action.SetActionDatabaseFile("/data/Haupt.FDB");
  const fs::path file = dir / "00000004.bfd";
  // CR LF becomes one space and a lone CR or LF one space each, so "real\nname\r" ends as "real
  // name " with a trailing blank.
  ASSERT_TRUE(action.WriteBackupDescription(file.string(), "title\r\nFORGED NAME", "real\nname\r", 0.0));
  std::vector<std::string> lines;
  // Only text closed by CR LF counts as a line; a tail without it would be dropped.
  for (size_t pos = 0, end; (end = test::readFile(file).find("\r\n", pos)) != std::string::npos;
       pos = end + 2)
    lines.push_back(test::readFile(file).substr(pos, end - pos));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "title FORGED NAME");
  EXPECT_EQ(lines[4], "real name ");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask includes the set-id and sticky bits, so the mode must be exactly 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, platform::ServerGroup());
  for (const auto &entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "00000004.bfd") << "a temporary file was left";
}

TEST(ZipVolumes, ListsTheVolumesOfOneArchiveOnly) {
  test::TempDir dir{"dbjobs-volumes"};
  for (const char *name :
       {"00000004.zip", "00000004.z01", "00000004.z02", "00000004.bfd", "00000005.zip", "00000005.z01"})
    test::writeFile(dir / name, "x");
  // A folder whose name begins like a volume's must not be listed.
  fs::create_directories(dir / "00000004.zfolder");
  // The entry already there must stay: volumes are appended to the caller's list.
  std::vector<std::string> volumes{"kept"};
  TDSServer_CustomDatabaseAction::ListZipVolumes((dir / "00000004.zip").string(), volumes);
  // The numbered volumes come first and the .zip last, which is the order in which they join into
  // one archive.
  EXPECT_EQ(volumes,
            (std::vector<std::string>{"kept", (dir / "00000004.z01").string(),
                                      (dir / "00000004.z02").string(), (dir / "00000004.zip").string()}));
}

TEST(GBAKBackupFileLines, SegmentsAndTheirSize) {
  // Without splitting, the path stays as it is, and the segment count and size have no effect.
  EXPECT_EQ(TDSServer_CustomDatabaseAction::GBAKBackupFileLines("/b/x.gbk", false, 3, 5),
            std::vector<std::string>{"/b/x.gbk"});
  // The number goes before the extension, and the size is given in bytes: 2000 * 1048576 =
  // 2097152000.
  EXPECT_EQ(TDSServer_CustomDatabaseAction::GBAKBackupFileLines("/b/x.gbk", true, 3, 2000),
            (std::vector<std::string>{"/b/x_001.gbk = 2097152000", "/b/x_002.gbk = 2097152000",
                                      "/b/x_003.gbk = 2097152000"}));
  // 2047 MiB is the largest segment the request's 32-bit field holds.
  EXPECT_EQ(TDSServer_CustomDatabaseAction::GBAKBackupFileLines("x.gbk", true, 1, 2047),
            std::vector<std::string>{"x_001.gbk = 2146435072"});
  // 2048 MiB is 2147483648 bytes, one more than a signed 32-bit field holds. 4096 MiB is 2^32,
  // which would wrap to 0 in such a field.
  for (int32_t tooLarge : {2048, 4096, 0, -1})
    EXPECT_THROW(TDSServer_CustomDatabaseAction::GBAKBackupFileLines("x.gbk", true, 2, tooLarge),
                 EDatabaseAction)
        << tooLarge;
}

} // namespace
