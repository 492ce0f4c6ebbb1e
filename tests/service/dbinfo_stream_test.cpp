// The database information record as a component stream: the exact bytes of each value form, the
// rules for left-out values, and reading such streams back (also forms that other writers use).

#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vesk::platform::TMemoryStream;
using vesk::service::EDBInfo_WrapperError;
using vesk::service::ExtendedUserInfoXML;
using vesk::service::TDBInfo_Wrapper;

namespace {

std::string bytesOf(const TDBInfo_Wrapper &w) {
  TMemoryStream s;
  w.WriteToStream(s);
  return s.DataString();
}

// The length goes into a single byte, so the text may hold at most 255 bytes; 256 would wrap to a
// length of 0.
std::string shortStr(const std::string &s) {
  return std::string(1, char(s.size())) + s;
}

// name + value for one property, as the stream holds it.
std::string prop(const std::string &name, const std::string &value) {
  return shortStr(name) + value;
}
// The tag 0x02 announces a one-byte signed integer, so v must lie within -128 to 127.
std::string int8(int v) {
  return std::string{'\x02', char(v)};
}

// The bytes that follow the property's name (up to the end of the stream); empty when absent.
std::string afterName(const std::string &stream, const std::string &name) {
  // The length byte is part of the search key and keeps similar names apart. "BackupMode" is
  // sought as 0x0A plus its ten letters, which does not match inside "VYRBackupMode", where an 'R'
  // stands before the 'B'; likewise "DocumentsSize" (13) does not match "DocumentsSizeExt" (16).
  std::string key = shortStr(name);
  size_t at = stream.find(key);
  return at == std::string::npos ? std::string() : stream.substr(at + key.size());
}

// Reads into a fresh record, so a property that the stream lacks keeps its default value.
TDBInfo_Wrapper readBack(const std::string &bytes) {
  TMemoryStream s(bytes);
  TDBInfo_Wrapper w;
  w.ReadFromStream(s);
  return w;
}

TEST(DBInfoStream, DefaultRecordIsExactlyTheIntegersAndBooleans) {
  std::string expected = std::string("TPF0") + shortStr("TDBInfo_Wrapper") + shortStr("");
  // The whole stream is compared at once, so the order of these names matters as much as their
  // values. Integers are written even when they are 0, unlike empty strings, empty lists and zero
  // dates.
  for (const char *name : {"Allocation",
                           "BaseLevel",
                           "DBImplementationNo",
                           "DBImplementationClass",
                           "NoReserve",
                           "ODSMinorVersion",
                           "ODSMajorVersion",
                           "PageSize",
                           "CurrentMemory",
                           "ForcedWrites",
                           "MaxMemory",
                           "NumBuffers",
                           "SweepInterval",
                           "Fetches",
                           "Marks",
                           "Reads",
                           "Writes",
                           "DBSQLDialect",
                           "ReadOnly",
                           "Online",
                           "Logging",
                           "DBVersion",
                           "UpdateForbidden"})
    expected += prop(name, int8(0));
  // A Boolean is a lone tag byte without a value after it: 0x08 for false, 0x09 for true.
  expected += prop("BackupMode", "\x08") + prop("VYRBackupMode", "\x08");
  for (const char *name : {"DocumentsSize", "DocumentsSizeExt", "TransactionInLimboState"})
    expected += prop(name, int8(0));
  // These two defaults are not zero: a new record starts with 1 and 8.
  expected += prop("BackupWeekDays", int8(1)) + prop("ReorgWeekDays", int8(8));
  for (const char *name :
       {"KYVLimitUploadKiB", "KYVLimitDownloadKiB", "VYRFileSize", "VYRForcedWrites", "VYRSweepInterval"})
    expected += prop(name, int8(0));
  // One zero byte ends the property list, the other the empty list of child components.
  expected += std::string(2, '\0');
  EXPECT_EQ(bytesOf(TDBInfo_Wrapper()), expected);
}

struct IntCase {
  int64_t value;
  std::string bytes;
};

TEST(DBInfoStream, IntegersTakeTheSmallestSignedForm) {
  // The first byte is the tag for the width, and the value follows with its low byte first. 127 is
  // the last value for one byte, so 128 moves to two bytes as 80 00, 32768 to four and 2147483648
  // to eight. The explicit lengths keep the zero bytes, at which a plain literal would end.
  const IntCase cases[] = {
      {127, std::string("\x02\x7F", 2)},
      {-128, std::string("\x02\x80", 2)},
      {128, std::string("\x03\x80\x00", 3)},
      {-129, std::string("\x03\x7F\xFF", 3)},
      {32768, std::string("\x04\x00\x80\x00\x00", 5)},
      {-2147483648LL, std::string("\x04\x00\x00\x00\x80", 5)},
      {2147483648LL, std::string("\x13\x00\x00\x00\x80\x00\x00\x00\x00", 9)},
      {-2147483649LL, std::string("\x13\xFF\xFF\xFF\x7F\xFF\xFF\xFF\xFF", 9)},
  };
  for (const auto &c : cases) {
    TDBInfo_Wrapper w;
    w.SetAllocation(c.value); // 64-bit
    // The page size is a 32-bit property, so the two values beyond that range are tried on the
    // 64-bit allocation only.
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) w.SetPageSize(int32_t(c.value));
    std::string s = bytesOf(w);
    // What follows the name runs on to the end of the stream, so only as many bytes as expected
    // are compared.
    EXPECT_EQ(afterName(s, "Allocation").substr(0, c.bytes.size()), c.bytes) << c.value;
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
      EXPECT_EQ(afterName(s, "PageSize").substr(0, c.bytes.size()), c.bytes) << c.value;
    }
    EXPECT_EQ(readBack(s).Allocation(), c.value);
  }
}

struct StringCase {
  std::string value;
  std::string bytes;
};

TEST(DBInfoStream, StringsTakeTheirForm) {
  const std::string a300(300, 'a');
  // ASCII text takes a one-byte length up to 255 bytes and a four-byte length beyond: 300 is
  // 0x012C, stored as 2C 01 00 00. Other text takes the shorter of UTF-8 and UTF-16. The UTF-8
  // length counts bytes, the UTF-16 length counts two-byte units, so three umlauts give 3 although
  // six bytes follow. The first literal is split before "abc" because the hex escape would
  // otherwise take in those letters.
  const StringCase cases[] = {
      {"abc", std::string("\x06\x03"
                          "abc",
                          5)},
      {std::string(255, 'x'), std::string("\x06\xFF", 2) + std::string(255, 'x')},
      {a300, std::string("\x0C\x2C\x01\x00\x00", 5) + a300},
      // UTF-8 (7 bytes) shorter than UTF-16 (12 bytes)
      {"M\xC3\xBCller", std::string("\x14\x07\x00\x00\x00"
                                    "M\xC3\xBCller",
                                    12)},
      // UTF-8 (6 bytes) as long as UTF-16 (6 bytes): UTF-16
      {"\xC3\xA4\xC3\xB6\xC3\xBC", std::string("\x12\x03\x00\x00\x00\xE4\x00\xF6\x00\xFC\x00", 11)},
      // three-byte characters: UTF-16 is shorter
      {"\xE6\x97\xA5\xE6\x9C\xAC", std::string("\x12\x02\x00\x00\x00\xE5\x65\x2C\x67", 9)},
  };
  for (const auto &c : cases) {
    TDBInfo_Wrapper w;
    w.SetDBFileName(c.value);
    std::string s = bytesOf(w);
    EXPECT_EQ(afterName(s, "DBFileName").substr(0, c.bytes.size()), c.bytes) << c.value;
    EXPECT_EQ(readBack(s).DBFileName(), c.value);
  }
}

TEST(DBInfoStream, ListsDatesAndBooleans) {
  TDBInfo_Wrapper w;
  // The empty name in the middle must survive as an item of its own, written as a string of length
  // 0, so that the names after it keep their positions.
  w.SetUserNames({"SYSDBA", "", "ANNA"});
  w.SetLastBackup(45000.5);
  w.SetBackupMode(true);
  std::string s = bytesOf(w);
  // A list opens with 0x01, holds its items as ordinary tagged strings and closes with a zero
  // byte.
  const std::string list = std::string("\x01") + "\x06" + shortStr("SYSDBA") + "\x06" + shortStr("") +
                           "\x06" + shortStr("ANNA") + std::string(1, '\0');
  EXPECT_EQ(afterName(s, "UserNames.Strings").substr(0, list.size()), list);
  // The date is stored as the eight raw bytes of the double behind its tag, so copying the memory
  // of the same value gives the expected bytes.
  double d = 45000.5;
  char raw[8];
  std::memcpy(raw, &d, 8);
  EXPECT_EQ(afterName(s, "LastBackup").substr(0, 9), "\x11" + std::string(raw, 8));
  EXPECT_EQ(afterName(s, "BackupMode").substr(0, 1), "\x09");
  // left out: empty strings and lists, zero dates
  EXPECT_EQ(afterName(s, "LastReorg"), "");
  // An empty result proves that the name is absent: after a name that is present, at least its
  // value and the closing zero bytes would follow.
  EXPECT_EQ(afterName(s, "BackoutCount.Strings"), "");
  EXPECT_EQ(afterName(s, "DBSiteName"), "");
}

// The values go where a round trip could lose something: an integer beyond 32 bits, a non-ASCII
// path, a repeated list entry, a date before day zero and a negative number.
TEST(DBInfoStream, FullRecordRoundTrips) {
  TDBInfo_Wrapper w;
  w.SetAllocation(5000000000LL);
  w.SetDBFileName("/var/lib/db/Kunde Ä.fdb");
  w.SetVersion("LI-V3.0.11.33703 Firebird 3.0");
  w.SetUserNames({"SYSDBA", "SYSDBA"});
  w.SetReadSeqCount({"128=4", "129=17"});
  w.SetInternalClientNo("n/a");
  w.SetLastReorg(46000.25);
  w.SetLastRestore(-1.25);
  w.SetVYRBackupMode(true);
  w.SetDocumentsSizeExt(3 * 1048576 + 100);
  w.SetDocumentsSize(3);
  w.SetBackupWeekDays(127);
  w.SetReorgWeekDays(-5);
  w.SetVYRConnectionString("host/3050:/db/vyr.fdb");
  TDBInfo_Wrapper back = readBack(bytesOf(w));
  EXPECT_TRUE(back == w);
}

TEST(DBInfoStream, ReadsFormsOfOtherWriters) {
  // A filer prefix, an ANSI long string, a 10-byte extended date and an identifier for a Boolean.
  std::string s = "TPF0";
  // The prefix byte stands before the class name, and the object name is filled here, where the
  // record's own writer leaves it empty.
  s += std::string("\xF0", 1) + shortStr("TDBInfo_Wrapper") + shortStr("DBInfo");
  // The byte F6 is an umlaut in the ANSI code page and must come back as the UTF-8 pair C3 B6.
  s += prop("DBSiteName", std::string("\x0C\x04\x00\x00\x00"
                                      "K\xF6ln",
                                      9));
  // 2.5 as extended: mantissa 0xA000000000000000, exponent 16384
  s += prop("LastBackup", std::string("\x05\x00\x00\x00\x00\x00\x00\x00\xA0\x00\x40", 11));
  s += prop("BackupMode", std::string("\x07\x04True", 6));
  // 16 would fit into one byte; the reader must also take a form wider than needed.
  s += prop("ReorgWeekDays", std::string("\x03\x10\x00", 3));
  s += std::string(2, '\0');
  TDBInfo_Wrapper w = readBack(s);
  EXPECT_EQ(w.DBSiteName(), "K\xC3\xB6ln");
  EXPECT_DOUBLE_EQ(w.LastBackup(), 2.5);
  EXPECT_TRUE(w.BackupMode());
  EXPECT_EQ(w.ReorgWeekDays(), 16);
  EXPECT_EQ(w.BackupWeekDays(), 1); // absent: unchanged
}

TEST(DBInfoStream, RefusesStreamsThatAreNoRecord) {
  std::string good = bytesOf(TDBInfo_Wrapper());
  // Each entry spoils one thing in a good stream. Cutting five bytes removes the two end marks,
  // the last value and the final letter of its name, so the name is shorter than its length byte
  // says. The last two entries take off the end marks, add a property and put the marks back, so
  // that only the added property is at fault.
  const std::string bad[] = {
      "TPF1" + good.substr(4),                                                         // signature
      good.substr(0, good.size() - 5),                                                 // truncated
      good.substr(0, good.size() - 2) + prop("Bogus", int8(1)) + std::string(2, '\0'), // unknown property
      good.substr(0, good.size() - 2) + prop("PageSize", std::string("\x06\x01x", 3)) +
          std::string(2, '\0'), // wrong type
  };
  for (const auto &b : bad)
    EXPECT_THROW(readBack(b), EDBInfo_WrapperError);
}

TEST(ExtendedUserInfo, DocumentLayout) {
  EXPECT_EQ(ExtendedUserInfoXML({}),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<ExtentedUserInfo/>\r\n");
  // One record shows the text rules together: outer blanks are trimmed, a value of blanks only
  // becomes an empty element, markup characters are escaped and a bare line feed becomes CR LF.
  // The second record shows the conversion to the declared encoding, where the umlaut is the
  // single byte F6.
  std::string doc = ExtendedUserInfoXML({{{"Id", "7"},
                                          {"UserName", " SYSDBA\t"},
                                          {"RemoteAddress", "  "},
                                          {"RemoteProcess", "/usr/bin/a&b <x>"},
                                          {"Note", "line1\nline2"}},
                                         {{"Id", "K\xC3\xB6ln"}}});
  EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
                 "<ExtentedUserInfo>\r\n"
                 "  <ExtentedUserInfoRecord>\r\n"
                 "    <Id>7</Id>\r\n"
                 "    <UserName>SYSDBA</UserName>\r\n"
                 "    <RemoteAddress/>\r\n"
                 "    <RemoteProcess>/usr/bin/a&amp;b &lt;x&gt;</RemoteProcess>\r\n"
                 "    <Note>line1\r\nline2</Note>\r\n"
                 "  </ExtentedUserInfoRecord>\r\n"
                 "  <ExtentedUserInfoRecord>\r\n"
                 "    <Id>K\xF6ln</Id>\r\n"
                 "  </ExtentedUserInfoRecord>\r\n"
                 "</ExtentedUserInfo>\r\n");
}

} // namespace
