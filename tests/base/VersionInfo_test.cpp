// Version records of executables, read from real ELF files.
#include "base/ElfVersionRecord.h"
#include "base/qv_VersionInfo.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VersionedCopy.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;
using namespace vesk::base;
using vesk::test::programWithRecord;
using vesk::test::TempDir;

// Reads version records out of real ELF files: first the one in the running test program, then
// records put into copies of another program. Each file read replaces the entries of the one
// before. Executables without a record give empty entries, while unreadable files and damaged
// records raise errors. The last test covers the four-part version numbers that such an entry is
// parsed into, and how they compare.
TEST(VersionInfo, ReadsTheRecordTheBuildWroteIntoThisProgram) {
  TVersionInfo own;
  EXPECT_EQ(own.FileVersion(), VESK_FILE_VERSION);
  EXPECT_EQ(own.ProductVersion(), VESK_FILE_VERSION);
  EXPECT_EQ(own.InternalName(), "test_base_VersionInfo");
  EXPECT_EQ(own.OriginalFilename(), "test_base_VersionInfo");
  EXPECT_EQ(own.CompanyName(), "VESK Software");
  EXPECT_EQ(own.LegalTrademarks(), "") << "blank entries are not stored";
  // Indexes 0 and 11 give an empty text instead of an error, unlike an unknown name.
  EXPECT_EQ(own.GetByIndex(0), "");
  EXPECT_EQ(own.GetByIndex(11), "");
  // Blanks around the name and its case do not matter.
  EXPECT_EQ(own.VersionInfoItemByName("  fileVersion \t"), VESK_FILE_VERSION);
  EXPECT_THROW(own.VersionInfoItemByName("NoSuchEntry"), EListError);
  EXPECT_EQ(ProgramVersionInfo().FileVersion(), VESK_FILE_VERSION);
  EXPECT_EQ(&ModuleVersionInfo(), &ProgramVersionInfo());
  auto parts = NewFileVersion(own.FileVersion());
  // Compare does not follow the usual sign rule: 1 means equal, 2 that the object itself is the
  // lower version, and 0 that it is the higher one.
  EXPECT_EQ(parts->Compare(*NewFileVersion(VESK_FILE_VERSION)), 1);
}

TEST(VersionInfo, ReadsAnotherFileWithoutRunningItAndForgetsTheFirst) {
  TempDir tmp("vesk-verinfo");
  // The Comments entry holds only blanks: it reads as empty and does not appear in the XML below.
  const fs::path upd = programWithRecord(
      tmp, "service.upd",
      BuildVersionRecord({{"FileVersion", "1.0.0.10"}, {"Comments", "  \t "}, {"CompanyName", "Other"}}));
  TVersionInfo info; // this program first
  info.SetLibraryName(upd);
  EXPECT_EQ(info.FileVersion(), "1.0.0.10");
  EXPECT_EQ(info.CompanyName(), "Other");
  EXPECT_EQ(info.Comments(), "");
  EXPECT_EQ(info.InternalName(), "") << "an entry of the file read before";
  // The order of the entries is not fixed, so the expected text is put together in whichever order
  // the result has; everything else must match exactly.
  EXPECT_EQ(
      info.AsXML(),
      "<MODUL>\r\n\t<MODUL_FILE>" + upd.string() + "</MODUL_FILE>\r\n\t<VERSIONINFO>" +
          (info.AsXML().find("<FILEVERSION>") < info.AsXML().find("<COMPANYNAME>")
               ? "\r\n\t\t<FILEVERSION>1.0.0.10</FILEVERSION>\r\n\t\t<COMPANYNAME>Other</COMPANYNAME>"
               : "\r\n\t\t<COMPANYNAME>Other</COMPANYNAME>\r\n\t\t<FILEVERSION>1.0.0.10</FILEVERSION>") +
          "\r\n\t</VERSIONINFO>\r\n</MODUL>");

  info.SetLibraryName("/bin/true"); // an ELF file without a record
  EXPECT_EQ(info.FileVersion(), "");
  EXPECT_EQ(info.AsXML(), "<MODUL>\r\n\t<MODUL_FILE>/bin/true</MODUL_FILE>\r\n\t<VERSIONINFO/>\r\n</MODUL>");
}

TEST(VersionInfo, FilesThatAreNoSoundExecutables) {
  TempDir tmp("vesk-verinfo");
  vesk::test::writeFile(tmp / "text.upd", "not an executable at all, but long enough to hold a header .....");
  // The literal is split because "E" is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  vesk::test::writeFile(tmp / "short.upd", "\x7f"
                                           "ELF\x02\x01");
  EXPECT_THROW(TVersionInfo(tmp / "text.upd"), EVersionInfoException);
  EXPECT_THROW(TVersionInfo(tmp / "short.upd"), EVersionInfoException);
  try {
    // FAIL is reached only if the constructor does not throw. The message has to be the system's
    // own text for a missing file.
    TVersionInfo missing(tmp / "missing.upd");
    FAIL();
  } catch (const EVersionInfoException &e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
  }
  // A record that runs to the end of its data.
  std::string cut = BuildVersionRecord({{"FileVersion", "2.0.0.0"}});
  // The ELF file around it stays intact and only the record lacks its last three bytes, so the
  // error comes from reading the record, not from the file format.
  cut.resize(cut.size() - 3);
  EXPECT_THROW(TVersionInfo(programWithRecord(tmp, "cut.upd", cut)), vesk::platform::EReadError);
}

TEST(FileVersion, ParsesAndComparesByNumbers) {
  struct Parse {
    const char *text;
    int32_t major, minor, release, build;
  } parses[] = {
      {"5.2.0.17", 5, 2, 0, 17},
      {"1.0.0.1 beta", 1, 0, 0, 1},
      {"x.-3. 7", 0, -3, 7, 0},
      {"1..2", 1, 0, 2, 0},
      {"", 0, 0, 0, 0},
      {"1.2.3.4.5", 1, 2, 3, 4},
      {"99999999999.1", INT32_MAX, 1, 0, 0},
  };
  // A part without a leading number counts as 0, as do missing parts; text behind a number and a
  // fifth part are ignored. 99999999999 is too large for 32 bits and stops at INT32_MAX instead of
  // wrapping round.
  for (const auto &p : parses) {
    auto v = NewFileVersion(p.text);
    // The outer parentheses are needed: the macro would otherwise take the commas inside the
    // braces as separators of its arguments.
    EXPECT_EQ((std::array{v->Major(), v->Minor(), v->Release(), v->Build()}),
              (std::array{p.major, p.minor, p.release, p.build}))
        << p.text;
  }
  struct Cmp {
    const char *self, *other;
    int result;
  } cmps[] = {{"1.2.3.4", "1.2.10.0", 2},
              {"1.2", "1.2.0.0", 1},
              {"2.0", "10.0", 2},
              {"1.0.0.10", "1.0.0.9", 0},
              {"1.0.0.0", "0.9.9.9", 0}};
  for (const auto &c : cmps)
    EXPECT_EQ(NewFileVersion(c.self)->Compare(*NewFileVersion(c.other)), c.result) << c.self;
}
