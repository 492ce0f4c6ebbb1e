// The header-page tools on synthetic database files of the three on-disk structures.
#include "firebird/FirebirdSQL.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace vesk::firebird;
namespace fs = std::filesystem;

// Builds a synthetic file image at fixed offsets: the page size at 16, the version word at 18, the
// flags at 42, and clumplets from clumpletAt up to a zero type byte.
struct HeaderFile {
  std::string page;
  // Stores the low byte first, so 4096 (0x1000) becomes 00 10 on any host.
  static void put16(std::string &p, size_t at, uint16_t v) {
    p[at] = char(v & 0xFF);
    p[at + 1] = char(v >> 8);
  }
  HeaderFile(int ods, uint16_t flags, int pageSize = 4096) : page(size_t(pageSize), '\0') {
    // The varied filler (3, 10, 17, ...) makes a stray write show up in a byte comparison, which a
    // page of zeros could hide.
    for (size_t i = 0; i < page.size(); ++i)
      page[i] = char((i * 7 + 3) & 0xFF); // bytes that must survive
    put16(page, 16, uint16_t(pageSize));
    // The top bit is set beside the major version, so ODS 12 is stored as 0x800C and a reader has
    // to mask the bit off.
    put16(page, 18, uint16_t(0x8000 | ods));
    put16(page, 42, flags);
    // The clumplet list starts at a different offset in each structure. 128 serves ODS 13 and also
    // the unsupported ODS 10 case.
    clumpletAt = ods == 11 ? 96 : ods == 12 ? 132 : 128;
    // Ends the empty list. Without it the filler at this offset would be read as a clumplet type.
    page[clumpletAt] = 0;
  }
  // Overwrites the terminator with type, one-byte length and data, then writes a new terminator
  // behind them. Data must stay within 255 bytes and inside the page. A 16-byte value added at 128
  // moves clumpletAt to 146.
  void addClumplet(uint8_t type, const std::string &data) {
    page[clumpletAt] = char(type);
    page[clumpletAt + 1] = char(data.size());
    page.replace(clumpletAt + 2, data.size(), data);
    clumpletAt += 2 + data.size();
    page[clumpletAt] = 0;
  }
  fs::path write(const fs::path &file) const {
    vesk::test::writeFile(file, page + std::string(4096, 'd')); // a second page
    return file;
  }
  size_t clumpletAt;
};

// The uint8_t casts keep a byte of 0x80 or more from being sign-extended into the other half of
// the word.
uint16_t flagsOf(const std::string &bytes) {
  return uint16_t(uint8_t(bytes[42]) | (uint8_t(bytes[43]) << 8));
}

TEST(FbHeader, NormalStateNeedsNothingAndStaysUnchanged) {
  vesk::test::TempDir dir;
  const auto file = HeaderFile(12, 0x0012).write(dir / "DATA.FDB");
  const std::string before = vesk::test::readFile(file);
  EXPECT_FALSE(TFirebirdSQL_Tools::FixupRequired(file));
  EXPECT_FALSE(TFirebirdSQL_Tools::FixupDatabase(file, true));
  EXPECT_EQ(vesk::test::readFile(file), before);
  EXPECT_EQ(TFirebirdSQL_Tools::DeltaFileName(file), (dir / "DATA.FDB").string() + ".delta");
}

TEST(FbHeader, StalledFileWithItsDeltaBesideItNeedsNoFixup) {
  vesk::test::TempDir dir;
  const auto file = HeaderFile(12, 0x0412).write(dir / "Data.fdb");
  // These flags differ from those of the normal-state test only by 0x0400, so that bit is what
  // asks for a fixup until the delta exists.
  EXPECT_TRUE(TFirebirdSQL_Tools::FixupRequired(file));
  vesk::test::writeFile(dir / "Data.fdb.delta", "x");
  EXPECT_FALSE(TFirebirdSQL_Tools::FixupRequired(file));
}

TEST(FbHeader, DifferenceFileClumpletNamesTheDeltaThatIsTested) {
  vesk::test::TempDir dir;
  HeaderFile h(11, 0x0400);
  // Makes the reader step over a clumplet by its length before it reaches type 12.
  h.addClumplet(3, "xy"); // another clumplet first
  const std::string delta = (dir / "elsewhere.delta").string();
  h.addClumplet(12, delta);
  const auto file = h.write(dir / "DATA.FDB");
  EXPECT_EQ(TFirebirdSQL_Tools::DeltaFileName(file), delta);
  vesk::test::writeFile(dir / "DATA.FDB.delta", "x"); // the default name does not count
  EXPECT_TRUE(TFirebirdSQL_Tools::FixupRequired(file));
  vesk::test::writeFile(delta, "x");
  EXPECT_FALSE(TFirebirdSQL_Tools::FixupRequired(file));
}

TEST(FbHeader, Ods13FixupGetsANewGuidAndZeroSequenceAndChangesNothingElse) {
  vesk::test::TempDir dir;
  // A page size other than the default shows that the size is taken from the header.
  HeaderFile h(13, 0x0410, 8192);
  const std::string guid = "0123456789abcdef";
  h.addClumplet(10, guid);
  h.addClumplet(11, "SEQUENCE");
  // The GUID clumplet takes 2 + 16 = 18 bytes, so the sequence data starts at 128 + 18 + 2 = 148.
  const size_t guidAt = 128 + 2, seqAt = 128 + 18 + 2;
  const auto file = h.write(dir / "x.fdb");
  ASSERT_TRUE(TFirebirdSQL_Tools::FixupRequired(file));
  EXPECT_TRUE(TFirebirdSQL_Tools::FixupDatabase(file, true));
  const std::string after = vesk::test::readFile(file);
  ASSERT_EQ(after.size(), h.page.size() + 4096);
  EXPECT_EQ(flagsOf(after), 0x0030); // state normal, read-only 0x20 set
  EXPECT_NE(after.substr(guidAt, 16), guid);
  EXPECT_EQ(after.substr(seqAt, 8), std::string(8, '\0'));
  for (size_t i = 0; i < after.size(); ++i) {
    // Skips only the flags, the 16 GUID bytes and the 8 sequence bytes. h.page still holds the
    // image from before the fixup and serves as the expected content.
    if (i == 42 || i == 43 || (i >= guidAt && i < guidAt + 16) || (i >= seqAt && i < seqAt + 8)) continue;
    const char expected = i < h.page.size() ? h.page[i] : 'd';
    ASSERT_EQ(after[i], expected) << "byte " << i;
  }
  EXPECT_FALSE(TFirebirdSQL_Tools::FixupRequired(file));
}

TEST(FbHeader, ReadOnlyFlagFollowsTheStructure) {
  vesk::test::TempDir dir;
  const auto ods11 = HeaderFile(11, 0x0400).write(dir / "a.fdb");
  const auto ods12 = HeaderFile(12, 0x0400).write(dir / "b.fdb");
  EXPECT_TRUE(TFirebirdSQL_Tools::FixupDatabase(ods11, true));
  EXPECT_TRUE(TFirebirdSQL_Tools::FixupDatabase(ods12, false));
  // With true, ODS 11 gets 0x0200 as its read-only bit, where ODS 13 above gets 0x0020. With false
  // only the state bit is cleared.
  EXPECT_EQ(flagsOf(vesk::test::readFile(ods11)), 0x0200);
  EXPECT_EQ(flagsOf(vesk::test::readFile(ods12)), 0x0000);
}

TEST(FbHeader, VersionWordWithFlagBitReadsItsMajorVersion) {
  vesk::test::TempDir dir;
  const auto file = HeaderFile(12, 0).write(dir / "v.fdb");
  TFirebirdDatabaseFileStream s(file, vesk::platform::FileMode::OpenRead);
  EXPECT_EQ(s.ODS_Major(), 12);
}

TEST(FbHeader, DamagedOrForeignHeadersAreRefusedAndNotWritten) {
  vesk::test::TempDir dir;
  // A list of clumplets whose last one declares a length beyond the page.
  HeaderFile tail(12, 0x0400);
  // Each clumplet takes 102 bytes from 132 on. The last starts at 4008, where 86 data bytes
  // remain, and declares 86 + 50 = 136, which runs past 4096.
  for (size_t at = 132; at + 2 < tail.page.size(); at += 2 + 100) {
    const size_t len = std::min<size_t>(100, tail.page.size() - at - 2);
    tail.page[at] = 3;
    tail.page[at + 1] = char(at + 2 + 100 > tail.page.size() ? len + 50 : 100);
  }
  struct Case {
    const char *name;
    std::string page;
  } cases[] = {
      {"clumplet past the page", tail.page},
      {"page size 1000",
       [] {
         // The backup-state flag is set in each of these cases, so a refusal comes from the damage
         // and not from a state that needs no fixup.
         HeaderFile h(12, 0x0400);
         HeaderFile::put16(h.page, 16, 1000);
         return h.page;
       }()},
      {"ODS 10", HeaderFile(10, 0x0400).page},
  };
  for (const auto &c : cases) {
    const auto file = dir / "bad.fdb";
    vesk::test::writeFile(file, c.page);
    EXPECT_THROW(TFirebirdSQL_Tools::FixupDatabase(file, false), EFirebirdSQLException) << c.name;
    EXPECT_EQ(vesk::test::readFile(file), c.page) << c.name;
  }
  EXPECT_THROW(TFirebirdSQL_Tools::FixupRequired(dir / "missing.fdb"), vesk::platform::EFOpenError);
  const auto tiny = dir / "tiny.fdb";
  vesk::test::writeFile(tiny, "short");
  EXPECT_THROW(TFirebirdSQL_Tools::DeltaFileName(tiny), std::exception);
}

} // namespace
