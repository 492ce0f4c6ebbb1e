// The maintenance tools: machine identity, packing in place, comments, encipherment, the folder
// walk, progress links, the client lock and the VYR connection type.
#include "config/SettingsFile.h"
#include "platform/KeyStore.h"
#include "platform/KeyTexts.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/VESK_Maintenance.VYRHost.h"
#include "tests/service/archive_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vesk::service;
using namespace vesk::test;
namespace fs = std::filesystem;
using Tools = TVESK_Maintenance_Tools;

namespace {

// GoogleTest builds a new fixture object for each test, so every test gets its own env and dir.
// env is declared first and therefore exists before dir and outlives it.
class ToolsTest : public ::testing::Test {
protected:
  PrivateEnvironment env;
  TempDir dir;
};

} // namespace

TEST_F(ToolsTest, MachineIdentityIsMadeOnceAndKept) {
  vesk::platform::KeyStore store(vesk::platform::Hive::Machine);
  // The value must be absent at the start: the test shows that the first MachineGUID call creates
  // and stores it, and that a later call returns the same text.
  EXPECT_FALSE(store.ReadString(TGlobals::MachineKey, TGlobals::MachineValue));
  const std::string first = TGlobals::MachineGUID();
  ASSERT_TRUE(vesk::platform::TGUID::FromString(first)) << first;
  EXPECT_EQ(first.front(), '{');
  EXPECT_EQ(TGlobals::MachineGUID(), first);
  EXPECT_EQ(store.ReadString(TGlobals::MachineKey, TGlobals::MachineValue).value_or(""), first);
}

TEST_F(ToolsTest, CompressFileReplacesTheFileByItsArchiveAndDecompressFileUndoesIt) {
  // Both passes use the same path, so the second one starts from the file that the first one
  // restored.
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    const fs::path file = dir / "backup.gbk";
    const std::string content(300000, 'D');
    writeFile(file, content);
    std::vector<int64_t> seen;
    ASSERT_TRUE(Tools::CompressFile(
        file.string(), 6, "Level=1\r\n",
        [&](void *, int64_t max, int64_t pos) {
          EXPECT_EQ(max, 100);
          seen.push_back(pos);
        },
        encrypted));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    const ShellResult list = shell("7z l -slt " + quoted(file));
    EXPECT_NE(list.out.find("Path = backup.gbk\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("AES-256") != std::string::npos, encrypted);
    if (encrypted) {
      // CompressFile takes only a flag, not a key. The archive must open with the 64-character key
      // text named "protocol", and 7z must fail with another password.
      const std::string key = vesk::platform::GetKeyText("protocol", 64);
      EXPECT_EQ(shell("7z t -p" + key + " " + quoted(file)).rc, 0);
      EXPECT_NE(shell("7z t -pwrong " + quoted(file)).rc, 0);
    }
    EXPECT_EQ(Tools::ReadZipComment(file.string()), "Level=1\r\n");
    ASSERT_TRUE(Tools::DecompressFile(file.string()));
    EXPECT_TRUE(readFile(file) == content);
    // The count covers the whole folder: after packing and unpacking, backup.gbk must be its only
    // entry.
    size_t count = 0;
    for (auto &e : fs::directory_iterator(dir.path()))
      (void)e, ++count;
    EXPECT_EQ(count, 1u); // no archive left under a temporary name
  }
}

TEST_F(ToolsTest, DecompressFileLeavesAFileThatIsNoArchiveAlone) {
  writeFile(dir / "plain.gbk", "no archive");
  EXPECT_FALSE(Tools::DecompressFile((dir / "plain.gbk").string()));
  EXPECT_EQ(readFile(dir / "plain.gbk"), "no archive");
  // A missing file gives false just as a file that is no archive does; neither case throws.
  EXPECT_FALSE(Tools::DecompressFile((dir / "missing.gbk").string()));
}

TEST_F(ToolsTest, ReadZipCommentConvertsFromWindows1252) {
  // A missing file yields an empty comment, while an existing file that is no archive throws
  // EZipError at the end of this test.
  EXPECT_EQ(Tools::ReadZipComment((dir / "none.zip").string()), "");
  writeFile(dir / "x", "x");
  ASSERT_TRUE(Tools::CompressFile((dir / "x").string(), 1, "Größe=1", {}, false));
  EXPECT_EQ(Tools::ReadZipComment((dir / "x").string()), "Größe=1");
  // The archive itself must hold the single bytes F6 and DF for ö and ß, not their two-byte UTF-8
  // forms. The literal is split because a hex escape takes every hex digit that follows, so the e
  // of "e=1" would otherwise become part of \xdf.
  EXPECT_NE(shell("unzip -z " + quoted(dir / "x"))
                .out.find("Gr\xf6\xdf"
                          "e=1"),
            std::string::npos);
  writeFile(dir / "y", "no archive");
  EXPECT_THROW(Tools::ReadZipComment((dir / "y").string()), vesk::platform::EZipError);
}

TEST_F(ToolsTest, StringsAndFilesRoundTripThroughTheCipher) {
  const std::string key(64, 'A');
  const std::string cipher = Tools::EncryptString("Passwört", key);
  EXPECT_NE(cipher, "Passwört");
  EXPECT_EQ(Tools::DecryptString(cipher, key), "Passwört");
  // A wrong key is not reported as an error here; it just gives a text other than the original.
  EXPECT_NE(Tools::DecryptString(cipher, std::string(64, 'B')), "Passwört");
  writeFile(dir / "f", std::string(100000, 'z'));
  std::vector<int64_t> seen;
  // Encryption works in place: the same path holds the cipher text afterwards, and DecryptFile
  // turns it back. DecryptFile also accepts an empty progress callback.
  Tools::EncryptFile((dir / "f").string(), [&](void *, int64_t, int64_t pos) { seen.push_back(pos); }, key);
  EXPECT_NE(readFile(dir / "f"), std::string(100000, 'z'));
  EXPECT_FALSE(seen.empty());
  Tools::DecryptFile((dir / "f").string(), {}, key);
  EXPECT_EQ(readFile(dir / "f"), std::string(100000, 'z'));
}

TEST_F(ToolsTest, EnumFilesSkipsFoldersWhoseNameStartsWithADot) {
  fs::create_directories(dir / "sub" / "deeper");
  fs::create_directories(dir / ".hidden");
  fs::create_directories(dir / "x.bs"); // a folder matching the mask is no file
  for (const fs::path &p : {dir / "a.bs", dir / "b.BS", dir / "c.txt", dir / "sub" / "d.bs",
                            dir / "sub" / "deeper" / "e.bs", dir / ".hidden" / "f.bs", dir / ".g.bs"})
    writeFile(p, "x");
  std::vector<std::string> found;
  // The mask ignores case, so "*.BS" finds a.bs and b.BS alike. The dot rule applies to folders
  // only: .g.bs is reported, but .hidden/f.bs is not.
  Tools::EnumFiles(dir.path().string(), "*.BS", true,
                   [&](const std::string &path, const Tools::TSearchRec &rec) {
                     found.push_back(fs::relative(fs::path(path) / rec.Name, dir.path()).string());
                     EXPECT_EQ(rec.Size, 1);
                     EXPECT_NE(rec.Time, 0);
                   });
  // Sorted because the order in which the walk reports files is not part of the expectation.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{".g.bs", "a.bs", "b.BS", "sub/d.bs", "sub/deeper/e.bs"}));
  found.clear();
  Tools::EnumFiles(dir.path().string(), "*.bs", false,
                   [&](const std::string &, const Tools::TSearchRec &rec) { found.push_back(rec.Name); });
  // Without recursion only the top level counts: a.bs, b.BS and .g.bs. The folder x.bs matches the
  // mask but is left out.
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(ToolsTest, ProgressLinksReportPercentages) {
  std::vector<int64_t> seen;
  auto proc = [&](void *, int64_t max, int64_t pos) {
    EXPECT_EQ(max, 100);
    seen.push_back(pos);
  };
  Tools::TShellProgressLink shellLink(proc);
  // The maximum comes before the position, and a maximum of 0 reports 0 rather than dividing by
  // it. Fractions are cut off, not rounded: 2 of 3 gives 66, 7 of 8 gives 87 (from 87.5), and 99.9
  // gives 99.
  shellLink.ReceiveProgress(nullptr, 0, 0);
  shellLink.ReceiveProgress(nullptr, 3, 2);
  Tools::TEncryptProgressLink encryptLink(proc);
  encryptLink.ReceiveProgress(0, 5);
  encryptLink.ReceiveProgress(8, 7);
  Tools::TZipForgeProgressLink zipLink(proc);
  zipLink.ReceiveProgress(99.9);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 66, 0, 87, 99}));
  EXPECT_THROW(zipLink.ProcessFailure("f", 5, "kaputt"), vesk::platform::EZipFileFailure);
  // A link built on an empty callback must accept progress without calling it.
  Tools::TShellProgressLink silent(TProgress_Proc{});
  silent.ReceiveProgress(nullptr, 1, 1);
}

TEST_F(ToolsTest, TheClientLockIsReentrantPerThreadAndExcludesOthers) {
  EXPECT_TRUE(vesk::platform::TGUID::FromString(Tools::LockMutexName()));
  ASSERT_TRUE(Tools::LockClient());
  // The second call on the same thread succeeds at once, and each successful LockClient needs its
  // own UnLockClient before another thread can get the lock.
  ASSERT_TRUE(Tools::LockClient());
  std::atomic<bool> taken{false};
  std::thread other([&] {
    // An unlock by a thread that does not own the lock must leave the main thread's hold intact,
    // so the LockClient below has to wait.
    Tools::UnLockClient(); // holds nothing: harmless
    taken = Tools::LockClient();
    Tools::UnLockClient();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  Tools::UnLockClient();
  // One of the two holds is still open here, so the other thread must still be waiting. Only the
  // next unlock lets it through, and join makes sure its result is set before the last check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  Tools::UnLockClient();
  other.join();
  EXPECT_TRUE(taken);
}

TEST_F(ToolsTest, VYRDatabaseIsHereComparesMachineIdentities) {
  std::string answer;
  std::string askedHost;
  int32_t askedPort = 0;
  // The reader stands in for the query to the remote machine and captures locals of this test by
  // reference, so it has to be replaced before they go out of scope.
  Tools::SetRemoteMachineGUIDReader([&](const std::string &host, int32_t port) {
    askedHost = host, askedPort = port;
    return answer;
  });
  answer = TGlobals::MachineGUID();
  EXPECT_TRUE(VYRDatabaseIsHere("dbhost:/data/vyr.fdb"));
  EXPECT_EQ(askedHost, "dbhost");
  EXPECT_EQ(askedPort, 3055);
  // A fresh GUID differs from this machine's, so the database counts as remote. The port asked is
  // five above the one in the connection string: 3051 gives 3056, and the 3055 seen without a port
  // fits Firebird's default of 3050.
  answer = vesk::platform::NewGuidText();
  EXPECT_FALSE(VYRDatabaseIsHere("dbhost/3051:/data/vyr.fdb"));
  EXPECT_EQ(askedPort, 3056);
  // An answer that is no GUID throws instead of counting as "not here", and so does the call made
  // once the reader is removed.
  answer = "n/a";
  EXPECT_THROW(VYRDatabaseIsHere("dbhost:/data/vyr.fdb"), EMaintenanceTools);
  Tools::SetRemoteMachineGUIDReader({});
  EXPECT_THROW(VYRDatabaseIsHere("dbhost:/data/vyr.fdb"), EMaintenanceTools);
}

TEST_F(ToolsTest, ServerTempDirComesFromTheSettingsFile) {
  const fs::path file = dir / "DSSettings.dat";
  vesk::config::TSettingsFile settings;
  settings.BackupRestoreSettings.SetTempDirectory((dir / "tmp").string());
  settings.SaveToFile(file);
  TGlobals::SetDSSettingsFile(file.string());
  // The setting is saved without a trailing slash, and both functions append one.
  EXPECT_EQ(TGlobals::ServerTempDir(), (dir / "tmp").string() + "/");
  EXPECT_EQ(Tools::VeskTempDirectory(), (dir / "tmp").string() + "/");
  TGlobals::SetDSSettingsFile((dir / "missing.dat").string());
  EXPECT_ANY_THROW(TGlobals::ServerTempDir());
  // An empty name replaces the path set above, so the missing file does not stay configured. The
  // path must then end in "/DSSettings.dat", which is 15 characters long.
  TGlobals::SetDSSettingsFile({});
  EXPECT_EQ(TGlobals::DSSettingsFile().substr(TGlobals::DSSettingsFile().size() - 15), "/DSSettings.dat");
}

TEST_F(ToolsTest, SingleFileOperationsReportTheirResult) {
  writeFile(dir / "a", "1");
  EXPECT_TRUE(Tools::SHCopyFile((dir / "a").string(), (dir / "b").string()));
  EXPECT_EQ(readFile(dir / "b"), "1");
  // The second argument of SHRenameFile is a bare name, and the file stays in its folder;
  // SHMoveFile below takes a full target path.
  EXPECT_TRUE(Tools::SHRenameFile((dir / "b").string(), "c"));
  EXPECT_TRUE(fs::exists(dir / "c"));
  EXPECT_TRUE(Tools::SHCreateDirectory((dir / "d").string()));
  EXPECT_TRUE(Tools::SHMoveFile((dir / "c").string(), (dir / "d" / "c").string()));
  EXPECT_TRUE(fs::exists(dir / "d" / "c"));
  // The folder still holds c at this point, so deletion has to include the contents.
  EXPECT_TRUE(Tools::DeleteDirectory((dir / "d").string()));
  EXPECT_FALSE(fs::exists(dir / "d"));
  // A folder named with its trailing delimiter is deleted too.
  ASSERT_TRUE(Tools::SHCreateDirectory((dir / "e").string()));
  writeFile(dir / "e" / "x", "1");
  EXPECT_TRUE(Tools::DeleteDirectory((dir / "e").string() + "/"));
  EXPECT_FALSE(fs::exists(dir / "e"));
}
