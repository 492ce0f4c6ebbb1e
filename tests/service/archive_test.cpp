// The archive object of the engine: comment metadata, split packing with encipherment, unpacking
// that stays in its folder, and the failures of damaged input and failed packing.
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "tests/service/archive_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

using namespace vesk::service;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// Drives the archive object that a TDSServer_Action hands out: a name, a list of files and
// metadata go in, then Zip, ZipStream or UnZip runs. Results are read from three sides, the return
// value, the lines recorded by the callback and the files on disk, with outside tools as a further
// witness. Where a test has to show what the archive itself carries, it builds a second
// TDSServer_Action that shares nothing with the first but the callback.
class Archive : public ::testing::Test {
protected:
  void SetUp() override {
    // Settings path and registration come before the action is built, so GetZipFile already finds
    // both in place.
    TGlobals::SetDSSettingsFile((env.path() / "DSSettings.dat").string()); // missing: the defaults
    TDS_Server_ZipForgeFile::Register();
    cb = std::make_shared<RecordingCallback>();
    root = std::make_unique<TDSServer_Action>(cb);
    zip = root->GetZipFile();
    ASSERT_NE(zip, nullptr);
  }
  static TDSServer_Information &DSServerInfo() { return TDSServer_Custom::DSServerInfo(); }
  // Level 6, volumes of 1 MiB.
  static TArchivePacking packing() { return {6, 1048576}; }

  // Declared first, so the environment variables are set before the other members exist, and its
  // folder is removed only after the action is gone.
  PrivateEnvironment env;
  TempDir dir;
  std::shared_ptr<RecordingCallback> cb;
  std::unique_ptr<TDSServer_Action> root;
  // Obtained from root and not deleted here; the tests use it only while root lives.
  TDS_Server_CustomZipFile *zip = nullptr;
};

} // namespace

TEST_F(Archive, MetadataFollowsTheCommentRules) {
  // Without an archive name the setters raise instead of storing a value.
  EXPECT_THROW(zip->SetBackupName("x"), EZipFileObject);
  try {
    zip->SetPageSize(8192);
    ADD_FAILURE() << "SetPageSize without an archive name did not raise";
  } catch (const EZipFileObject &e) {
    EXPECT_STREQ(e.what(), "ZipName is not assigned!");
  }
  zip->SetZipName((dir / "new.zip").string()); // does not exist: nothing read
  // With nothing read, the getters answer with defaults: a page size of 16384, Firebird 1.5 and a
  // time stamp of 0.
  EXPECT_EQ(zip->PageSize(), 16384);
  EXPECT_EQ(zip->BackupServerVersion(), "Firebird 1.5");
  EXPECT_EQ(zip->BackupTimeStamp(), 0);
  zip->SetBackupName("Tagessicherung");
  // Blank and empty values are ignored, so the name set before them stays.
  zip->SetBackupName("   ");
  zip->SetBackupName("");
  EXPECT_EQ(zip->BackupName(), "Tagessicherung");
  // A value that is no number is stored, but reads back as the default.
  zip->SetCommentValue("PAGESIZE", "abc");
  EXPECT_EQ(zip->PageSize(), 16384);
  // Replaces the abc line in place, so the comment below has a single PAGESIZE line, still in
  // second position.
  zip->SetPageSize(4096);
  zip->SetBackupDescr(2, "zwei");
  zip->SetVYRIncluded(true);
  EXPECT_EQ(zip->GetComment(),
            "BackupName=Tagessicherung\r\nPAGESIZE=4096\r\nBackupDescr2=zwei\r\nVYR=True\r\n");

  struct Case {
    const char *value;
    bool expected;
  };
  // Only the word True counts, in any case and with blanks around it; 1 and yes read as false.
  for (const Case c : {Case{"True", true}, Case{"  tRUE ", true}, Case{"1", false}, Case{"yes", false}}) {
    zip->SetCommentValue("ContentEncrypted", c.value);
    EXPECT_EQ(zip->ContentEncrypted(), c.expected) << c.value;
  }
  // The first line of a name wins.
  zip->SetComment("a=1\r\nA=2\r\n");
  EXPECT_EQ(zip->GetCommentValue("a"), "1");
  // Names match without regard to case, so setting A changes the first line, which keeps its own
  // spelling a.
  zip->SetCommentValue("A", "3");
  EXPECT_EQ(zip->GetComment(), "a=3\r\nA=2\r\n");
}

TEST_F(Archive, TimeStampsAreXmlSchemaDateTimes) {
  zip->SetZipName((dir / "t.zip").string());
  const vesk::platform::TDateTime when = vesk::platform::EncodeDateTime({2024, 3, 1, 12, 30, 15, 250});
  zip->SetBackupTimeStamp(when);
  const std::string text = zip->GetCommentValue("BackupTimeStamp");
  // The first 23 characters are date and time to the millisecond. What follows depends on the
  // machine's time zone: Z makes 24 characters, an offset such as +01:00 makes 29.
  EXPECT_EQ(text.substr(0, 23), "2024-03-01T12:30:15.250") << text;
  EXPECT_TRUE(text.size() == 24 ? text.back() == 'Z' : text.size() == 29) << text;
  EXPECT_NEAR(zip->BackupTimeStamp(), when, 1e-8);
  // Two spellings of one moment: 13:30:15.250 at two hours ahead of UTC is 11:30:15.250 UTC.
  EXPECT_NEAR(TDS_Server_CustomZipFile::ParseXmlDateTime("2024-03-01T11:30:15.250Z"),
              TDS_Server_CustomZipFile::ParseXmlDateTime("2024-03-01T13:30:15.250+02:00"), 1e-8);
  // A word, a month 13, a blank in place of the T and an offset without minutes. Storing them is
  // accepted; the error comes when the time stamp is read.
  for (const char *bad : {"gestern", "2024-13-01T00:00:00", "2024-03-01 12:00:00", "2024-03-01T12:00:00+2"}) {
    zip->SetCommentValue("BackupTimeStamp", bad);
    EXPECT_THROW(zip->BackupTimeStamp(), vesk::platform::EConvertError) << bad;
  }
}

TEST_F(Archive, EncipheredSplitBackupRoundTripsAndPassesSevenZip) {
  fs::create_directory(dir / "src");
  // Random bytes do not shrink, so 2500000 of them fill two volumes of 1048576 and part of a
  // third: backup.z01, backup.z02 and backup.zip, with no backup.z03.
  const std::string content = randomBytes(2'500'000, 1);
  writeFile(dir / "src" / "backup.gbk", content);
  const fs::path archive = dir / "out" / "backup.zip";
  fs::create_directory(dir / "out");
  zip->SetZipName(archive.string());
  zip->SetBackupName("Sicherung für März");
  zip->SetFilesList({(dir / "src" / "backup.gbk").string()});
  // Moving removes the source once the archive is complete.
  zip->SetMove(true);
  ASSERT_TRUE(zip->Zip(packing(), true));

  EXPECT_TRUE(cb->saw("libzip - Version "));
  EXPECT_TRUE(cb->saw("backup.gbk\" wird verschlüsselt!"));
  EXPECT_FALSE(fs::exists(dir / "src" / "backup.gbk")); // moved into the archive
  EXPECT_TRUE(fs::exists(dir / "out" / "backup.z01"));
  EXPECT_TRUE(fs::exists(dir / "out" / "backup.z02"));
  EXPECT_FALSE(fs::exists(dir / "out" / "backup.z03"));
  // Passes without a password, because the encipherment is applied to the file before packing and
  // the ZIP entries themselves are ordinary ones.
  const ShellResult t = shell("7z t " + quoted(archive));
  EXPECT_EQ(t.rc, 0) << t.out;
  // The comment is Windows-1252 on disk.
  EXPECT_NE(shell("unzip -z " + quoted(dir / "out" / "backup.zip")).out.find("Sicherung f\xfcr M\xe4rz"),
            std::string::npos);

  // A second object reads the metadata from the archive, then unpacks and deciphers.
  TDSServer_Action other(cb);
  TDS_Server_CustomZipFile *reader = other.GetZipFile();
  reader->SetZipName(archive.string());
  // Known from the comment alone, before anything is unpacked; naming the archive was enough to
  // read it.
  EXPECT_TRUE(reader->ContentEncrypted());
  EXPECT_EQ(reader->BackupName(), "Sicherung für März");
  // This folder does not exist yet, so unpacking has to create it.
  reader->SetBaseDir((dir / "restore").string());
  // When unpacking, the list holds masks for entry names instead of paths on disk.
  reader->SetFilesList({"*.gbk"});
  ASSERT_TRUE(reader->UnZip());
  ASSERT_EQ(reader->ExtractedFiles(), std::vector<std::string>{(dir / "restore" / "backup.gbk").string()});
  EXPECT_TRUE(readFile(dir / "restore" / "backup.gbk") == content);
  EXPECT_TRUE(cb->saw("backup.gbk\" wird entschlüsselt!"));
}

TEST_F(Archive, FailedPackingKeepsTheSourcesAndLeavesNoVolumes) {
  writeFile(dir / "a.gbk", randomBytes(1'500'000, 2));
  fs::create_directory(dir / "out");
  zip->SetZipName((dir / "out" / "set.zip").string());
  // One good source and one missing: the good one must not be lost although a move was asked for.
  zip->SetFilesList({(dir / "a.gbk").string(), (dir / "missing.gbk").string()});
  zip->SetMove(true);
  // Failure is reported by the return value and the callback lines, not by an exception.
  EXPECT_FALSE(zip->Zip(packing(), false));
  EXPECT_TRUE(cb->saw(" FileFailure "));
  EXPECT_TRUE(cb->saw("missing.gbk\""));
  EXPECT_TRUE(fs::exists(dir / "a.gbk"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(Archive, AForeignFileIsNoValidArchive) {
  // The text begins with the signature of a local file header, so looking at the first four bytes
  // alone would not unmask it.
  writeFile(dir / "fake.zip", "PK\x03\x04 this is not really an archive");
  zip->SetZipName((dir / "fake.zip").string()); // the comment read fails quietly
  zip->SetBaseDir((dir / "x").string());
  EXPECT_FALSE(zip->UnZip());
  EXPECT_TRUE(cb->saw("fake.zip\" ist fehlerhaft/keine gültige Archivdatei!"));
  EXPECT_TRUE(zip->ExtractedFiles().empty());
}

TEST_F(Archive, UnpackingNeverLeavesTheBaseFolder) {
  const fs::path archive = dir / "evil.zip";
  // Python's zipfile stores the names as given, including steps upwards and an absolute path.
  const ShellResult made = shell("python3 -c \"import zipfile; z = zipfile.ZipFile('" + archive.string() +
                                 "', 'w'); [z.writestr(n, 'x') for n in ('../evil.txt', '/abs.txt', "
                                 "'sub/dir/ok.txt', 'a/../../b.txt')]\"");
  ASSERT_EQ(made.rc, 0) << made.out;
  fs::create_directory(dir / "base");
  zip->SetZipName(archive.string());
  zip->SetBaseDir((dir / "base").string());
  // False because some entries were refused, yet the valid entry after the first two is still
  // unpacked.
  EXPECT_FALSE(zip->UnZip());
  // The folders in sub/dir/ok.txt are dropped, and the file lands directly in the base folder.
  EXPECT_EQ(zip->ExtractedFiles(), std::vector<std::string>{(dir / "base" / "ok.txt").string()});
  EXPECT_TRUE(fs::exists(dir / "base" / "ok.txt"));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_TRUE(cb->saw("\"../evil.txt\" liegt außerhalb des Zielverzeichnisses"));
  size_t entries = 0;
  for (auto &e : fs::directory_iterator(dir / "base"))
    (void)e, ++entries;
  // The count also rules out a created sub folder and a stray b.txt.
  EXPECT_EQ(entries, 1u);
}

// Two entries that come down to one bare name would be unpacked to one file (the second over the
// first) and that file deciphered twice: such an archive is refused before anything is unpacked.
TEST_F(Archive, TwoEntriesOfOneBareNameAreRefused) {
  const fs::path archive = dir / "twice.zip";
  const ShellResult made =
      shell("python3 -c \"import zipfile; z = zipfile.ZipFile('" + archive.string() +
            "', 'w'); z.writestr('one/00000001.gbk', 'first'); "
            "z.writestr('00000001.bfd', 'd'); z.writestr('two/00000001.gbk', 'second')\"");
  ASSERT_EQ(made.rc, 0) << made.out;
  fs::create_directory(dir / "base");
  zip->SetZipName(archive.string());
  zip->SetBaseDir((dir / "base").string());
  // The folders one and two differ, but both entries come down to 00000001.gbk. The check covers
  // the whole archive first, so the .bfd entry between them is not unpacked either.
  EXPECT_FALSE(zip->UnZip());
  EXPECT_TRUE(zip->ExtractedFiles().empty());
  EXPECT_TRUE(fs::is_empty(dir / "base"));
  EXPECT_TRUE(cb->saw("mehrere Einträge mit dem Namen \"00000001.gbk\""));
}

TEST_F(Archive, ZipNameReadsAnExistingArchivesCommentOnce) {
  writeFile(dir / "f.gbk", "data");
  const fs::path archive = dir / "a.zip";
  zip->SetZipName(archive.string());
  zip->SetBackupName("erste");
  zip->SetFilesList({(dir / "f.gbk").string()});
  ASSERT_TRUE(zip->Zip(packing(), false));

  // A new object, so the values below can only come from the archive's comment.
  TDSServer_Action other(cb);
  TDS_Server_CustomZipFile *z = other.GetZipFile();
  z->SetZipName((dir / "none.zip").string());
  z->SetBackupName("vorher");
  z->SetZipName(archive.string()); // replaces the values set so far
  EXPECT_EQ(z->BackupName(), "erste");
  EXPECT_FALSE(z->ContentEncrypted());
  z->SetBackupName("geändert");
  z->SetZipName(archive.string()); // same name: not read again
  // The changed name exists in the object alone; reading the archive again would have brought back
  // erste.
  EXPECT_EQ(z->BackupName(), "geändert");
}

TEST_F(Archive, AWildcardLineEnciphersEveryMatchingFileAndNoFolder) {
  fs::create_directories(dir / "set" / "x.gbk"); // a folder that matches the mask
  // A link that matches, to a file outside the folder: neither enciphered in place nor packed.
  writeFile(dir / "elsewhere.db", "delta");
  fs::create_symlink(dir / "elsewhere.db", dir / "set" / "link.gbk");
  writeFile(dir / "set" / "a.gbk", "alpha");
  writeFile(dir / "set" / "b.gbk", "beta");
  writeFile(dir / "set" / "c.txt", "gamma");
  zip->SetZipName((dir / "w.zip").string());
  // The mask matches two regular files, a folder and a link; only the two files may be enciphered
  // and packed.
  zip->SetFilesList({(dir / "set" / "*.gbk").string()});
  ASSERT_TRUE(zip->Zip(packing(), true));
  EXPECT_TRUE(cb->saw("a.gbk\" wird verschlüsselt!"));
  EXPECT_TRUE(cb->saw("b.gbk\" wird verschlüsselt!"));
  EXPECT_FALSE(cb->saw("x.gbk\" wird"));
  EXPECT_FALSE(cb->saw("link.gbk"));
  EXPECT_EQ(readFile(dir / "elsewhere.db"), "delta");
  EXPECT_FALSE(cb->saw("c.txt"));
  // Encipherment rewrites the sources themselves, and without a move they stay behind in that
  // form.
  EXPECT_NE(readFile(dir / "set" / "a.gbk"), "alpha");
  EXPECT_EQ(readFile(dir / "set" / "c.txt"), "gamma");
  const ShellResult listing = shell("unzip -l " + quoted(dir / "w.zip"));
  EXPECT_NE(listing.out.find("a.gbk"), std::string::npos);
  EXPECT_EQ(listing.out.find("c.txt"), std::string::npos);
  EXPECT_EQ(listing.out.find("link.gbk"), std::string::npos);
}

// A streamed archive takes the files its end names after the streamed entry (the VYR part of a set),
// packed like the entry and, in an enciphered set, enciphered in place first like Zip's files: the
// archive unpacks and deciphers to every original, entries in that order, its comment as decided.
TEST_F(Archive, AStreamedArchiveTakesTheFilesItsEndNamesAfterItsEntry) {
  const std::string backup = randomBytes(1'500'000, 3), part = randomBytes(1'200'000, 4), last = "VYR";
  // The plain pass has to come first: the callback keeps its lines across both passes, so a line
  // about encipherment from an earlier pass would spoil the check for its absence.
  for (const bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt ? "enciphered" : "plain");
    const TempDir work;
    fs::create_directory(work / "vyr");
    writeFile(work / "vyr" / "VYR_BACKUP.z01", part);
    writeFile(work / "vyr" / "VYR_BACKUP.zip", last);
    // Only the name to begin with; the end callback supplies the final one, under which the
    // archive is found afterwards.
    zip->SetZipName((work / "hidden.zip").string());
    size_t at = 0;
    // Hands out the backup piece by piece and returns 0 when it is used up.
    const auto input = [&](void *data, size_t count) {
      const size_t n = std::min(count, backup.size() - at);
      std::memcpy(data, backup.data() + at, n);
      at += n;
      return n;
    };
    TArchiveDescription description;
    description.Name = "Abend";
    description.VYRIncluded = true;
    // Final path, description and further files are given by a callback, so they can be settled as
    // late as the end of the stream.
    const auto end = [&]() -> std::optional<TDS_Server_CustomZipFile::TStreamEnd> {
      return TDS_Server_CustomZipFile::TStreamEnd{
          (work / "00000001.zip").string(),
          description,
          {(work / "vyr" / "VYR_BACKUP.z01").string(), (work / "vyr" / "VYR_BACKUP.zip").string()}};
    };
    ASSERT_TRUE(zip->ZipStream(packing(), "00000001.gbk", input, backup.size(), end, encrypt));
    EXPECT_EQ(cb->saw("VYR_BACKUP.z01\" wird verschlüsselt!"), encrypt);
    // The part on disk differs from the original exactly when the set is enciphered, which shows
    // that it was changed in place.
    EXPECT_EQ(readFile(work / "vyr" / "VYR_BACKUP.z01") == part, !encrypt);
    const ShellResult t = shell("7z t " + quoted(work / "00000001.zip"));
    EXPECT_EQ(t.rc, 0) << t.out;
    const ShellResult l = shell("7z l -slt " + quoted(work / "00000001.zip"));
    const size_t entry = l.out.find("Path = 00000001.gbk"), first = l.out.find("Path = VYR_BACKUP.z01"),
                 second = l.out.find("Path = VYR_BACKUP.zip");
    // Checking the last name is enough: a missing earlier one gives npos, the largest value, and
    // fails the comparisons below.
    ASSERT_NE(second, std::string::npos) << l.out;
    EXPECT_LT(entry, first);
    EXPECT_LT(first, second);

    TDSServer_Action other(cb);
    TDS_Server_CustomZipFile *reader = other.GetZipFile();
    reader->SetZipName((work / "00000001.zip").string());
    EXPECT_TRUE(reader->VYRIncluded());
    EXPECT_EQ(reader->ContentEncrypted(), encrypt);
    reader->SetBaseDir((work / "restore").string());
    // No list of files is set on this object, so all three entries are unpacked.
    ASSERT_TRUE(reader->UnZip());
    EXPECT_EQ(reader->ExtractedFiles().size(), 3u);
    EXPECT_TRUE(readFile(work / "restore" / "00000001.gbk") == backup);
    EXPECT_TRUE(readFile(work / "restore" / "VYR_BACKUP.z01") == part);
    EXPECT_EQ(readFile(work / "restore" / "VYR_BACKUP.zip"), last);
  }
}
