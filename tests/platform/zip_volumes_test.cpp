// Split ZIP sets written by us are checked with Info-ZIP and 7-Zip; sets written by Info-ZIP are read
// by us; damaged and foreign files are refused without harm.
#include "platform/ServerFiles.h"
#include "platform/ZipArchive.h"
#include "platform/ZipVolumes.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace vesk::platform;
namespace fs = std::filesystem;
using namespace vesk::test;

namespace {

// Packs files in a temporary folder and lets Info-ZIP, 7-Zip and TZipArchiveReader judge the
// result. One parameterised round trip runs over a table of split layouts; the other tests
// replace, damage or withhold parts of a set. Damage is done by reading a finished volume into a
// string, changing bytes and writing it back before a reader is opened on it. The sorted folder
// listing serves throughout as proof that a failed step left nothing behind.
std::vector<std::string> namesIn(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // A directory iterator has no fixed order, and callers compare the list with literal ones.
  std::sort(names.begin(), names.end());
  return names;
}

// The order of the files becomes the order of the entries, which the tests rely on when they
// compare by index. The sources must stay in place until Close, which is where a vanished one is
// noticed.
std::vector<fs::path> pack(const fs::path &zip, const std::vector<fs::path> &files, TZipWriteOptions opt) {
  TZipArchiveWriter w(zip, std::move(opt));
  for (const auto &f : files)
    w.AddFile(f, f.filename().string());
  return w.Close();
}

} // namespace

struct SplitCase {
  const char *label;
  // One file per element, named file0.gbk, file1.gbk and so on; 0 makes an empty file.
  std::vector<size_t> fileSizes;
  bool random; // incompressible content
  // 0 turns splitting off, and with it the check for the split marker.
  uint64_t volumeSize;
  int level;
  size_t expectedVolumes; // 0: do not check
  // Info-ZIP 3.0 cannot join any split set (not even its own) in which one entry spans three or
  // more volumes; such layouts are checked with 7-Zip alone.
  bool infoZipJoins;
};

// The case's name in test listings and failures (gtest would print the struct's bytes, pointers and all).
void PrintTo(const SplitCase &c, std::ostream *os) {
  *os << c.label;
}

// The fixture is empty because GetParam supplies all that a case needs. The plain TEST of the same
// name further down runs once, without a parameter and without the Layouts prefix.
class ZipSplitSets : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ZipSplitSets, InfoZipAnd7ZipAcceptWhatWeWriteAndWeReadItBack) {
  const SplitCase &c = GetParam();
  TempDir dir;
  fs::create_directory(dir / "src");
  std::vector<fs::path> files;
  for (size_t i = 0; i < c.fileSizes.size(); ++i) {
    files.push_back(dir / "src" / ("file" + std::to_string(i) + ".gbk"));
    writeFile(files.back(), c.random ? randomBytes(c.fileSizes[i], i) : pageLike(c.fileSizes[i], i));
  }
  fs::create_directory(dir / "out");
  const fs::path zip = dir / "out" / "backup.zip";
  TZipWriteOptions opt;
  opt.VolumeSize = c.volumeSize;
  opt.CompressionLevel = c.level;
  // The lone byte E4 is not valid UTF-8, so the later comparisons also show that the comment is
  // kept byte for byte.
  opt.Comment = "BackupName=x\r\nBackupTitle=T\xe4tig\r\n";
  const auto volumes = pack(zip, files, opt);

  ASSERT_FALSE(volumes.empty());
  // The volume that bears the archive's own name comes last; the numbered ones precede it.
  EXPECT_EQ(volumes.back(), zip);
  if (c.expectedVolumes) {
    EXPECT_EQ(volumes.size(), c.expectedVolumes);
  }
  // Covers the numbered volumes: index 0 must be backup.z01, index 1 backup.z02. Writing i + 1 <
  // size avoids the wrap-around that size() - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < volumes.size(); ++i) {
    char ext[32];
    std::snprintf(ext, sizeof ext, ".z%02zu", i + 1);
    EXPECT_EQ(volumes[i], dir / "out" / (std::string("backup") + ext));
    EXPECT_LE(fs::file_size(volumes[i]), c.volumeSize);
  }
  // Only the set itself is left: no temporary files.
  EXPECT_EQ(namesIn(dir / "out").size(), volumes.size());
  // The marker is expected whenever a volume size was set, even if all fits in one volume;
  // volumes[0] is then the .zip itself.
  if (c.volumeSize) {
    EXPECT_EQ(readFile(volumes[0]).substr(0, 4), std::string("PK\x07\x08", 4));
  }

  const ShellResult seven = shell("7z t " + quoted(zip));
  EXPECT_EQ(seven.rc, 0) << seven.out;
  EXPECT_NE(seven.out.find("Everything is Ok"), std::string::npos) << seven.out;

  // These layouts return early: 7-Zip has tested them above, and the contents are compared through
  // our own reader alone.
  if (!c.infoZipJoins) {
    TZipArchiveReader reader(zip);
    fs::create_directory(dir / "back");
    for (size_t i = 0; i < files.size(); ++i) {
      reader.Extract(i, dir / "back" / reader.Entries()[i].Name);
      EXPECT_TRUE(readFile(dir / "back" / reader.Entries()[i].Name) == readFile(files[i])) << files[i];
    }
    return;
  }
  const fs::path joined = dir / "joined.zip";
  // A split size of 0 makes zip write the set as one archive, the form that unzip can read.
  const ShellResult join = shell("zip -s 0 " + quoted(zip) + " --out " + quoted(joined));
  ASSERT_EQ(join.rc, 0) << join.out;
  const ShellResult test = shell("unzip -t " + quoted(joined));
  EXPECT_EQ(test.rc, 0) << test.out;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  for (const auto &f : files)
    EXPECT_TRUE(shell("unzip -p " + quoted(joined) + " " + f.filename().string()).out == readFile(f)) << f;
  EXPECT_EQ(shell("unzip -z " + quoted(joined)).out.find("BackupTitle=T\xe4tig") != std::string::npos, true);

  TZipArchiveReader reader(zip);
  // The reader must report the same comment, and the same volumes in the same order, as the writer
  // returned from Close.
  EXPECT_EQ(reader.Comment(), opt.Comment);
  EXPECT_EQ(reader.Volumes(), volumes);
  ASSERT_EQ(reader.Entries().size(), files.size());
  fs::create_directory(dir / "back");
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(reader.Entries()[i].Name, files[i].filename().string());
    EXPECT_EQ(reader.Entries()[i].Size, c.fileSizes[i]);
    reader.Extract(i, dir / "back" / reader.Entries()[i].Name);
    EXPECT_TRUE(readFile(dir / "back" / reader.Entries()[i].Name) == readFile(files[i])) << files[i];
  }
}

// The expected counts follow from 65536 bytes per volume: 100000 random bytes need two, 150000
// need three, and 200000 need four, since three hold only 196608. The 40 files of 7001 bytes come
// to 280040 and fill more than four volumes, but each is far smaller than one, so no entry spans
// three. The labels become test names, in which gtest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ZipSplitSets,
    ::testing::Values(
        SplitCase{"OneFileNoSplit", {300000}, false, 0, 6, 1, true},
        SplitCase{"TwoVolumes", {100000}, true, 64 * 1024, 6, 2, true},
        SplitCase{"IncompressibleOverFourVolumes", {200000}, true, 64 * 1024, 6, 4, false},
        SplitCase{"StoredOverThreeVolumes", {150000}, true, 64 * 1024, 0, 3, false},
        SplitCase{"FitsInOneVolume", {1000}, false, 64 * 1024, 9, 1, true},
        // Many small incompressible files: local headers meet volume boundaries again and again.
        SplitCase{"ManyFilesAcrossBoundaries", std::vector<size_t>(40, 7001), true, 64 * 1024, 1, 0, true},
        SplitCase{"EmptyFileAmongOthers", {0, 90000, 10}, true, 64 * 1024, 6, 2, true}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ZipSplitSets, ReadsSetsThatInfoZipSplit) {
  TempDir dir;
  // The 180000 random bytes alone exceed two volumes of 64 KiB (131072), so set.z02 must exist.
  std::vector<std::string> contents = {randomBytes(180000, 1), pageLike(500000, 2), "small"};
  std::string args;
  for (size_t i = 0; i < contents.size(); ++i) {
    writeFile(dir / ("f" + std::to_string(i)), contents[i]);
    args += " f" + std::to_string(i);
  }
  // Running zip inside the folder gives the entries bare names; -z takes the archive comment from
  // standard input, which echo feeds.
  const ShellResult made =
      shell("cd " + quoted(dir.path()) + " && echo 'Kommentar' | zip -q -z -s 64k set.zip" + args);
  ASSERT_EQ(made.rc, 0) << made.out;
  ASSERT_TRUE(fs::exists(dir / "set.z02"));

  // The folder holds the sources and the set, so the set's size is the listing less the sources.
  EXPECT_EQ(ZipVolumeFiles(dir / "set.zip").size(), namesIn(dir.path()).size() - contents.size());
  TZipArchiveReader reader(dir / "set.zip");
  EXPECT_TRUE(reader.IsSplit());
  EXPECT_NE(reader.Comment().find("Kommentar"), std::string::npos);
  ASSERT_EQ(reader.Entries().size(), contents.size());
  for (size_t i = 0; i < contents.size(); ++i) {
    // All entries go to the same target, so from the second one on Extract has to replace an
    // existing file.
    reader.Extract(i, dir / "x");
    EXPECT_TRUE(readFile(dir / "x") == contents[i]) << i;
  }
}

TEST(ZipArchive, AesArchivesPassSevenZipWithTheirPasswordOnly) {
  TempDir dir;
  writeFile(dir / "level1.nbk", pageLike(200000, 5));
  TZipWriteOptions opt;
  // No encryption kind is set here, so the AES-256 found in the listing below is the default of
  // the options.
  opt.Password = "0123456789abcdef0123456789ABCDEF";
  opt.VolumeSize = 64 * 1024;
  pack(dir / "a.zip", {dir / "level1.nbk"}, opt);

  const ShellResult good = shell("7z t -p" + opt.Password + " " + quoted(dir / "a.zip"));
  EXPECT_EQ(good.rc, 0) << good.out;
  // The listing is asked for without a password: the directory stays readable and only the
  // contents are enciphered.
  EXPECT_NE(shell("7z l -slt " + quoted(dir / "a.zip")).out.find("AES-256"), std::string::npos);
  EXPECT_NE(shell("7z t -pwrong " + quoted(dir / "a.zip")).rc, 0);

  TZipArchiveReader withKey(dir / "a.zip", opt.Password);
  ASSERT_EQ(withKey.Entries().size(), 1u);
  EXPECT_TRUE(withKey.Entries()[0].Encrypted);
  withKey.Extract(0, dir / "out.nbk");
  EXPECT_TRUE(readFile(dir / "out.nbk") == readFile(dir / "level1.nbk"));

  // Opening works without the password for the same reason; the refusal comes from Extract, and it
  // must not leave a target file.
  TZipArchiveReader noKey(dir / "a.zip");
  EXPECT_THROW(noKey.Extract(0, dir / "nokey.nbk"), EZipFileFailure);
  EXPECT_FALSE(fs::exists(dir / "nokey.nbk"));
}

TEST(ZipArchive, FailedPackingLeavesNoVolumesAndKeepsTheOlderArchive) {
  TempDir dir;
  writeFile(dir / "a.gbk", randomBytes(100000, 1));
  writeFile(dir / "b.gbk", randomBytes(100000, 2));
  fs::create_directory(dir / "out");
  const fs::path zip = dir / "out" / "set.zip";
  TZipWriteOptions opt;
  opt.VolumeSize = 64 * 1024;
  // The older set that has to survive; its listing is taken before the second writer exists.
  const auto old = pack(zip, {dir / "a.gbk"}, opt);
  const auto before = namesIn(dir / "out");

  TZipArchiveWriter w(zip, opt);
  // The intact file is added first, so that the failure can strike when part of the new set has
  // already been packed.
  w.AddFile(dir / "a.gbk", "a.gbk");
  w.AddFile(dir / "b.gbk", "b.gbk");
  fs::remove(dir / "b.gbk"); // vanishes before it is packed
  try {
    w.Close();
    FAIL() << "Close succeeded without its source";
  } catch (const EZipFileFailure &e) {
    // The exception names the source's path on disk, not the entry name.
    EXPECT_EQ(e.FileName(), (dir / "b.gbk").string());
  }
  // Equal listings rule out both lost volumes of the old set and leftovers of the new one; 7-Zip
  // then confirms that the set still hangs together.
  EXPECT_EQ(namesIn(dir / "out"), before);
  EXPECT_EQ(shell("7z t " + quoted(zip)).rc, 0);
}

TEST(ZipArchive, ASmallerSetReplacesABiggerOneWithoutItsSurplusVolumes) {
  TempDir dir;
  writeFile(dir / "big", randomBytes(300000, 1));
  writeFile(dir / "small", randomBytes(1000, 2));
  TZipWriteOptions opt;
  opt.VolumeSize = 64 * 1024;
  pack(dir / "set.zip", {dir / "big"}, opt);
  // 300000 random bytes exceed four volumes of 65536 (262144), so the first set runs to set.z04
  // plus set.zip.
  ASSERT_TRUE(fs::exists(dir / "set.z04"));
  const auto volumes = pack(dir / "set.zip", {dir / "small"}, opt);
  EXPECT_EQ(volumes.size(), 1u);
  // The sources lie in the same folder. A surviving set.z01 to set.z04 would appear between big
  // and set.zip.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"big", "set.zip", "small"}));
}

TEST(ZipArchive, RefusesNothingToPackAndDuplicateNames) {
  TempDir dir;
  writeFile(dir / "a", "x");
  TZipArchiveWriter none(dir / "n.zip", {});
  // Close without a single AddFile is an error, not an empty archive.
  EXPECT_THROW(none.Close(), EZipError);
  TZipArchiveWriter dup(dir / "d.zip", {});
  dup.AddFile(dir / "a", "a");
  EXPECT_THROW(dup.AddFile(dir / "a", "a"), EZipError);
  // A source that is already missing is refused when it is added; one that vanishes later is
  // reported by Close.
  EXPECT_THROW(dup.AddFile(dir / "missing", "m"), EZipFileFailure);
  // Both writers are still alive at this point, so neither may have created a file before packing.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a"});
}

TEST(ZipArchive, DamagedAndForeignFilesAreRefusedCleanly) {
  TempDir dir;
  writeFile(dir / "data", randomBytes(100000, 3));
  TZipWriteOptions opt;
  opt.VolumeSize = 64 * 1024;
  // Two volumes, good.z01 and good.zip; the second holds the directory and end records that are
  // damaged below.
  ASSERT_EQ(pack(dir / "good.zip", {dir / "data"}, opt).size(), 2u);
  const std::string last = readFile(dir / "good.zip");

  struct Bad {
    const char *name;
    std::string bytes;
  };
  std::string cdDamaged = last;
  // PK 01 02 opens a central directory header, where the extra field's length is a little-endian
  // number at offset 30. FF in its low byte makes it at least 255.
  const size_t cd = cdDamaged.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  cdDamaged[cd + 30] = '\xff'; // extra length runs past the directory
  std::string farDisk = last;
  // PK 06 07 opens the ZIP64 locator near the end of the file, hence the search from the back. Its
  // last field, at offset 16, is the number of volumes; hex 40 in the low byte is 64.
  const size_t locator = farDisk.rfind(std::string("PK\x06\x07", 4));
  ASSERT_NE(locator, std::string::npos);
  farDisk[locator + 16] = '\x40'; // claims a set of 64 volumes
  // The end record's fixed part is 22 bytes, and the cut one has 4 + 17 = 21. Half of the last
  // volume loses the records at its end.
  const std::vector<Bad> cases = {
      {"empty", ""},
      {"text", "this is no archive at all, just words\r\n"},
      {"end record cut", std::string("PK\x05\x06", 4) + std::string(17, '\0')},
      {"cut", last.substr(0, last.size() / 2)},
      {"central directory damaged", cdDamaged},
      {"volumes missing", farDisk},
  };
  for (const Bad &b : cases) {
    SCOPED_TRACE(b.name);
    writeFile(dir / "bad.zip", b.bytes);
    EXPECT_FALSE(IsZipArchive(dir / "bad.zip"));
    EXPECT_THROW(TZipArchiveReader(dir / "bad.zip"), EZipError);
  }
  EXPECT_FALSE(IsZipArchive(dir / "missing.zip"));
  // With its first volume gone, an otherwise intact set must be refused on opening, not first on
  // extraction.
  fs::remove(dir / "good.z01");
  EXPECT_THROW(TZipArchiveReader(dir / "good.zip"), EZipError);
}

// Volumes and extracted files hold backups: readable by the database server's group, nobody else.
TEST(ZipArchive, VolumesAndExtractedFilesAreForTheServersGroupOnly) {
  TempDir dir;
  writeFile(dir / "data", randomBytes(200000, 5));
  TZipWriteOptions opt;
  opt.VolumeSize = 64 * 1024;
  const auto volumes = pack(dir / "set.zip", {dir / "data"}, opt);
  // Makes sure that numbered volumes are among the files checked, not the last one alone.
  ASSERT_GT(volumes.size(), 1u);
  TZipArchiveReader reader(dir / "set.zip");
  reader.Extract(0, dir / "out");
  std::vector<fs::path> files(volumes.begin(), volumes.end());
  files.push_back(dir / "out");
  for (const fs::path &file : files) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0640 with
    // none of them set.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << file;
    EXPECT_EQ(st.st_gid, ServerGroup()) << file;
  }
}

TEST(ZipArchive, ADamagedEntryFailsItsExtractionAndLeavesNoFile) {
  TempDir dir;
  writeFile(dir / "data", randomBytes(50000, 4));
  TZipWriteOptions opt;
  // Level 0 stores the data unchanged, so the flipped byte upsets no deflate structure and only
  // the CRC can give it away.
  opt.CompressionLevel = 0;
  pack(dir / "a.zip", {dir / "data"}, opt);
  std::string bytes = readFile(dir / "a.zip");
  // Offset 20000 lies well inside the 50000 stored bytes, behind the short local header. XOR with
  // a nonzero value is sure to change the byte.
  bytes[20000] ^= 0x55;
  writeFile(dir / "a.zip", bytes);
  TZipArchiveReader reader(dir / "a.zip");
  EXPECT_THROW(reader.Extract(0, dir / "out"), EZipFileFailure);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.zip", "data"}));
}

// Damaged sets either raise or give back exactly what was packed: an extraction that succeeds wrote
// the packed bytes of its entry to its target, and no extraction leaves anything else in the folder.
TEST(ZipArchive, RandomDamageRaisesOrExtractsThePackedBytes) {
  TempDir dir;
  const std::vector<std::string> packed = {pageLike(20000, 1), randomBytes(90000, 2)};
  writeFile(dir / "a", packed[0]);
  writeFile(dir / "b", packed[1]);
  TZipWriteOptions opt;
  opt.VolumeSize = 64 * 1024;
  pack(dir / "s.zip", {dir / "a", dir / "b"}, opt);
  const std::string z01 = readFile(dir / "s.z01"), last = readFile(dir / "s.zip");
  const std::vector<std::string> folder = {"a", "b", "s.z01", "s.zip"};
  // A fixed seed, and mt19937's sequence is set by the standard, so a round number in a failure
  // message can be run again.
  std::mt19937 rng(7);
  int extracted = 0;
  for (int round = 0; round < 300; ++round) {
    // Each round starts from the intact volumes, so damage does not pile up.
    std::string a = z01, b = last;
    for (int k = 0; k < 4; ++k) {
      // About one hit in three goes to the first volume, the others to the last.
      std::string &t = rng() % 3 == 0 ? a : b;
      // Mostly hit the records at the end of the last volume.
      const size_t at = rng() % 2 ? t.size() - 1 - rng() % std::min<size_t>(t.size(), 300) : rng() % t.size();
      // The new byte may happen to equal the old one, so a round can change fewer than four bytes.
      t[at] = static_cast<char>(rng());
    }
    writeFile(dir / "s.z01", a);
    writeFile(dir / "s.zip", b);
    // Opening may fail as well, which ends the round. Exceptions of other types are not caught
    // here and fail the test.
    try {
      TZipArchiveReader reader(dir / "s.zip");
      for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const fs::path target = dir / "x";
        try {
          reader.Extract(i, target);
        } catch (const EZipError &) {
          // A failed extraction must leave neither the target nor a temporary file; the loop then
          // goes on to the next entry.
          EXPECT_FALSE(fs::exists(target)) << "round " << round << " entry " << i;
          EXPECT_EQ(namesIn(dir.path()), folder) << "round " << round << " entry " << i;
          continue;
        }
        ++extracted;
        // Damage could make the directory list more entries than were packed; this check guards
        // the index into packed.
        ASSERT_LT(i, packed.size()) << "round " << round << ": an entry that was never packed";
        // (the directory's size field may be the damaged part; the bytes are checked against their CRC)
        EXPECT_EQ(fs::file_size(target), packed[i].size()) << "round " << round << " entry " << i;
        EXPECT_TRUE(readFile(target) == packed[i]) << "round " << round << " entry " << i;
        // Removed so that the next failed extraction can be checked for a target of its own.
        fs::remove(target);
        EXPECT_EQ(namesIn(dir.path()), folder) << "round " << round << " entry " << i;
      }
    } catch (const EZipError &) {
    }
  }
  // Without this the test would also pass if every round were refused.
  EXPECT_GT(extracted, 0) << "some damage leaves an entry readable";
}

// An entry read as a stream from a split set gives exactly the packed bytes; damage inside the
// entry's data or a volume cut short raises from a Read, never an early end that looks complete.
TEST(ZipArchive, AnEntryReadAsAStreamGivesItsBytesOrRaises) {
  const std::string packed = pageLike(300000, 3);
  struct Case {
    const char *label;
    std::function<void(std::string &z01)> damage;
    // Tells whether Read must reach the end or raise.
    bool intact;
  };
  const std::vector<Case> cases = {
      {"intact", [](std::string &) {}, true},
      {"a byte of the data flipped", [](std::string &v) { v[v.size() / 2] ^= 0x21; }, false},
      {"first volume cut short", [](std::string &v) { v.resize(v.size() / 2); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeFile(dir / "e.gbk", packed);
    TZipWriteOptions opt;
    opt.VolumeSize = 64 * 1024;
    opt.CompressionLevel = 1;
    pack(dir / "s.zip", {dir / "e.gbk"}, opt);
    std::string z01 = readFile(dir / "s.z01");
    // The middle of the first volume is entry data, as the local header sits at its start, so both
    // kinds of damage hit the deflated content.
    c.damage(z01);
    writeFile(dir / "s.z01", z01);
    // Opening the reader and the entry stays outside the try block: the end records are in the
    // untouched last volume, so damage to the first must not show before a Read.
    TZipArchiveReader reader(dir / "s.zip");
    const std::unique_ptr<TZipEntryStream> entry = reader.OpenEntry(0);
    std::string got;
    bool raised = false;
    try {
      // Far smaller than the entry, so 300000 bytes take at least 43 reads and cross the volume
      // boundary on the way.
      std::array<char, 7000> buffer{};
      while (const size_t n = entry->Read(buffer.data(), buffer.size()))
        got.append(buffer.data(), n);
    } catch (const EZipFileFailure &e) {
      raised = true;
      // A stream has no target file, so the exception carries the entry's name.
      EXPECT_EQ(e.FileName(), "e.gbk");
    }
    EXPECT_EQ(raised, !c.intact);
    // In the damaged cases got may hold bytes delivered before the failure, so only the intact one
    // is compared.
    if (c.intact) {
      EXPECT_TRUE(got == packed);
      EXPECT_EQ(entry->Position(), packed.size());
    }
  }
}

TEST(ZipArchive, EntryNamesAreReducedToBareNamesOrRefused) {
  // Both slashes count as separators, and a folder entry comes down to an empty name. Two dots
  // inside a name, as in a..b.gbk, are no step upwards and stay allowed.
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"backup.gbk", "backup.gbk"}, {"dir/sub/backup.gbk", "backup.gbk"},
      {"dir\\x.fbk", "x.fbk"},      {"folder/", ""},
      {"a..b.gbk", "a..b.gbk"},     {"./x", "x"}};
  for (const auto &[name, bare] : ok)
    EXPECT_EQ(ZipEntryBareName(name), bare) << name;
  // Refused are absolute paths, drive letters with or without a slash, and paths with a step
  // upwards, even where the last part alone would make a harmless name.
  for (const std::string name :
       {"/etc/passwd", "\\x", "C:\\x.gbk", "c:x", "../x", "a/../../x", "a\\..\\x", ".."})
    EXPECT_THROW(ZipEntryBareName(name), EZipError) << name;
}

TEST(ZipArchive, EngineVersionNamesTheLibraryInUse) {
  EXPECT_EQ(ZipEngineName(), "libzip");
  // Cutting the output to the version's length drops the line break that pkg-config adds.
  EXPECT_EQ(ZipEngineVersion(),
            shell("pkg-config --modversion libzip").out.substr(0, ZipEngineVersion().size()));
}
