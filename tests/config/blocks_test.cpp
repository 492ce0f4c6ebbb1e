// The blocks of the settings file one by one: their bytes, their defaults and the edge cases of
// loading.

#include "config/IPV4_Unit.h"
#include "config/VESK_Maintenance.BackupAliasList.h"
#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "config/VESK_Maintenance.LogFilesAliasList.h"
#include "config/VESK_Maintenance.UserObj.h"
#include "config/ValueStream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk;
using namespace vesk::config;
using platform::TMemoryStream;

namespace {

// The loop variable is unsigned because a signed char from 0x80 up would give a negative index.
// Byte FC splits into 15 and 12, hence "FC".
std::string hex(const std::string &bytes) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Runs the callback on an empty stream and returns the bytes. A TValueWriter made inside the
// callback is already destroyed when DataString is called, so anything it does on destruction is
// included.
template <class F> std::string written(F &&write) {
  TMemoryStream m;
  write(m);
  return m.DataString();
}

// A block 3 made of the given entries.
std::string settingsBlock(const std::vector<std::string> &entries) {
  // The entries go in unchecked, so a test can also pass malformed ones such as "noequals".
  return written([&](TMemoryStream &m) {
    TValueWriter w(m);
    w.WriteListBegin();
    for (const auto &e : entries)
      w.WriteString(e);
    w.WriteListEnd();
  });
}

// Starts from a default object, so a setting that no entry names shows its default value.
TBackupRestoreSettings loadSettings(const std::vector<std::string> &entries) {
  TMemoryStream m(settingsBlock(entries));
  TBackupRestoreSettings s;
  s.LoadFromStream(&m);
  return s;
}

// Entries come back in stored order, which lets tests address them by index.
std::vector<std::string> readEntries(const std::string &block) {
  TMemoryStream m(block);
  TValueReader r(m);
  std::vector<std::string> out;
  r.ReadListBegin();
  while (!r.EndOfList())
    out.push_back(r.ReadString());
  r.ReadListEnd();
  return out;
}

// Tests that encipher or decipher use this fixture, which points VESK_KEYFILE into a temporary
// folder so that they stay away from the machine's own key file. The folder is a member and so
// exists before SetUp runs.
class KeyFile : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("VESK_KEYFILE", (dir / "keys.conf").c_str(), 1); }
  test::TempDir dir{"vesk-blocks"};
};

} // namespace

// ---- value encoding

TEST(ValueEncoding, StringsIntegersAndBooleansTakeTheirTags) {
  struct Case {
    std::function<void(TValueWriter &)> write;
    std::string hexBytes;
  };
  // For text beyond ASCII the shorter form wins, and a tie goes to UTF-16: "aü" takes 3 bytes in
  // UTF-8 against 4, so tag 14 is used; "ü" takes 2 against 2, so tag 12. The count after tag 12
  // is in UTF-16 units, not bytes. Integers take the smallest signed width that fits: 127 needs
  // one byte, 128 needs two, and -32769 needs four, low byte first.
  const std::vector<Case> cases = {
      {[](TValueWriter &w) { w.WriteString(""); }, "12 00 00 00 00"},
      {[](TValueWriter &w) { w.WriteString("#V1"); }, "06 03 23 56 31"},
      {[](TValueWriter &w) { w.WriteString("a\xC3\xBC"); }, "14 03 00 00 00 61 C3 BC"}, // aü: UTF-8
      {[](TValueWriter &w) { w.WriteString("\xC3\xBC"); }, "12 01 00 00 00 FC 00"},     // ü alone: 2 = 2
      {[](TValueWriter &w) { w.WriteString("\xE2\x82\xAC"); }, "12 01 00 00 00 AC 20"}, // €: 3 bytes > 2
      {[](TValueWriter &w) { w.WriteInteger(127); }, "02 7F"},
      {[](TValueWriter &w) { w.WriteInteger(-128); }, "02 80"},
      {[](TValueWriter &w) { w.WriteInteger(128); }, "03 80 00"},
      {[](TValueWriter &w) { w.WriteInteger(-32769); }, "04 FF 7F FF FF"},
      {[](TValueWriter &w) { w.WriteBoolean(true); }, "09"},
      {[](TValueWriter &w) { w.WriteBinary([](TMemoryStream &m) { m.WriteString("ab"); }); },
       "0A 02 00 00 00 61 62"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hex(written([&](TMemoryStream &m) {
                TValueWriter w(m);
                c.write(w);
              })),
              c.hexBytes);
  }
  // A length of 300 does not fit the single length byte of tag 06, so tag 0C with four length
  // bytes is used: 300 is 0x012C, stored as 2C 01 00 00. The explicit size 5 keeps the zero bytes
  // of the literal.
  EXPECT_EQ(
      written([](TMemoryStream &m) { TValueWriter(m).WriteString(std::string(300, 'a')); }).substr(0, 5),
      std::string("\x0C\x2C\x01\x00\x00", 5));
}

TEST(ValueEncoding, ReadersReadEveryStringTagAndSignExtend) {
  // Five values in a row, with explicit sizes because the literals contain zero bytes. The second
  // holds half of a surrogate pair (D83D), which must become the replacement character; the third
  // holds the full pair D83D DE00, which is U+1F600.
  TMemoryStream m(std::string("\x06\x02\xFC\x80", 4) + std::string("\x12\x01\x00\x00\x00\x3D\xD8", 7) +
                  std::string("\x12\x02\x00\x00\x00\x3D\xD8\x00\xDE", 9) + std::string("\x03\xFE\xFF", 3) +
                  std::string("\x02\xFF", 2));
  TValueReader r(m);
  EXPECT_EQ(r.ReadString(), "\xC3\xBC\xE2\x82\xAC"); // Windows-1252 ü€
  EXPECT_EQ(r.ReadString(), "\xEF\xBF\xBD");         // an unpaired surrogate
  EXPECT_EQ(r.ReadString(), "\xF0\x9F\x98\x80");     // a pair
  EXPECT_EQ(r.ReadInteger(), -2);
  EXPECT_EQ(r.ReadInteger(), -1);
  // Shows that the values together consumed exactly the bytes given; a wrong length in one of them
  // would have shifted the rest.
  EXPECT_TRUE(r.AtEnd());
}

TEST(ValueEncoding, AReleasedReaderLeavesTheStreamRightAfterItsLastValue) {
  TMemoryStream m;
  {
    TValueWriter w(m);
    w.WriteString("first");
    // Puts 8872 bytes behind the string, so that there is plenty to read ahead: 128 integers of
    // two bytes and 2872 of three.
    for (int i = 0; i < 3000; ++i)
      w.WriteInteger(i);
  }
  m.SetPosition(0);
  {
    // The inner scope matters: the stream is set back when the reader is destroyed, and until then
    // its position may lie far ahead. "first" takes a tag, a length byte and five letters, hence
    // 7.
    TValueReader r(m);
    EXPECT_EQ(r.ReadString(), "first");
    EXPECT_GT(m.GetPosition(), 7); // it read ahead
  }
  EXPECT_EQ(m.GetPosition(), 7);
  TValueReader next(m);
  // A second reader picks up at the first integer, which is what lets several blocks share one
  // stream.
  EXPECT_EQ(next.ReadInteger(), 0);
}

// ---- block 1

TEST(BackupAliasList, EmptyListIsSevenBytesAndOldListsReadWithoutEncryption) {
  TBackupPathAliasList list;
  // Five bytes for the marker string "#V1", then begin and end of an empty list.
  EXPECT_EQ(hex(written([&](TMemoryStream &m) { list.SaveToStream(m); })), "06 03 23 56 31 01 00");

  // Written before the version marker existed: three values per alias.
  TMemoryStream old(written([](TMemoryStream &m) {
    TValueWriter w(m);
    w.WriteListBegin();
    w.WriteString("A");
    w.WriteString("/a");
    w.WriteBoolean(true);
    w.WriteListEnd();
  }));
  list.LoadFromStream(&old);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], (TBackupPathAlias{"A", "/a", true, false}));
  // Saving writes the current form even if the old one was loaded: the marker is back and the
  // missing fourth value is stored as false (08) after the true (09).
  EXPECT_EQ(hex(written([&](TMemoryStream &m) { list.SaveToStream(m); })),
            "06 03 23 56 31 01 06 01 41 06 02 2F 61 09 08 00");
}

TEST(BackupAliasList, BadMarkersAndIndexesRaise) {
  TMemoryStream bad(written([](TMemoryStream &m) {
    TValueWriter w(m);
    // What follows "#V" must be a number, so "x" raises a conversion error before the list is
    // looked at.
    w.WriteString("#Vx");
    w.WriteListBegin();
    w.WriteListEnd();
  }));
  TBackupPathAliasList list;
  EXPECT_THROW(list.LoadFromStream(&bad), platform::EConvertError);
  // One alias makes 0 the only valid index, so 1 is just past the end and -1 just before the
  // start.
  list.AddAlias("a");
  EXPECT_THROW(list.GetPath(1), std::out_of_range);
  EXPECT_THROW(list.SetReadOnly(-1, true), std::out_of_range);
}

// ---- block 2 and 4

TEST_F(KeyFile, UserObjScramblesAndPadsDifferentlyOnEverySave) {
  TUserObj user;
  user.SetUserName("SYSDBA");
  user.SetPassWord("masterkey");
  EXPECT_EQ(user.GetUserName(), "SYSDBA");
  EXPECT_EQ(user.GetPassWord(), "masterkey");
  const std::string a = written([&](TMemoryStream &m) { user.SaveToStream(m); });
  const std::string b = written([&](TMemoryStream &m) { user.SaveToStream(m); });
  // The filler around name and password changes from save to save, so equal users cannot be
  // recognised by comparing bytes. Both versions must still load to the same credentials.
  EXPECT_NE(a, b);
  for (const std::string &bytes : {a, b}) {
    TMemoryStream m(bytes);
    TUserObj back;
    back.LoadFromStream(&m);
    EXPECT_EQ(back.GetUserName(), "SYSDBA");
    EXPECT_EQ(back.GetPassWord(), "masterkey");
    // The closing filler has to be consumed as well, otherwise the next block of a settings file
    // would be read from the wrong place.
    EXPECT_EQ(m.GetPosition(), static_cast<int64_t>(bytes.size()));
  }
}

TEST_F(KeyFile, UserObjCutAfterTheNameKeepsTheOldPassword) {
  TUserObj writer;
  writer.SetUserName("neu");
  writer.SetPassWord("neu-pw");
  const std::string bytes = written([&](TMemoryStream &m) { writer.SaveToStream(m); });
  // The end of the second string: walk the first two values.
  TMemoryStream probe(bytes);
  int64_t cut;
  {
    // The block holds filler, name, password and filler, so two reads end right before the
    // password. The position is taken from the reader because the stream itself may already be
    // further on.
    TValueReader r(probe);
    r.ReadString();
    r.ReadString();
    cut = r.Position();
  }
  // Two bytes more than the cut leave the password's tag and the first byte after it, too little
  // to read the value.
  TMemoryStream m(bytes.substr(0, static_cast<size_t>(cut) + 2));
  TUserObj user;
  user.SetPassWord("alt");
  // The plain load swallows the error and keeps what it had read by then: the new name together
  // with the old password.
  user.LoadFromStream(&m); // no error
  EXPECT_EQ(user.GetUserName(), "neu");
  EXPECT_EQ(user.GetPassWord(), "alt");

  TMemoryStream again(bytes.substr(0, static_cast<size_t>(cut) + 2));
  TUserObj strict;
  // The checked load raises instead and leaves the object as it was, without even the name that
  // could be read.
  EXPECT_THROW(strict.LoadFromStreamChecked(&again), EValueReadError);
  EXPECT_EQ(strict.GetUserName(), "");
}

// ---- block 3

TEST_F(KeyFile, DefaultSettingsSaveTwentyNineEntriesInOrder) {
  const TBackupRestoreSettings s;
  const auto entries = readEntries(written([&](TMemoryStream &m) { s.SaveToStream(m); }));
  // The checks below go by index, so adding, removing or moving an entry shifts them. Note the two
  // spellings of Boolean values: 0 for MultiFileDBS, True for DirectIO.
  ASSERT_EQ(entries.size(), 29u);
  EXPECT_EQ(entries[0], "MultiFileDBS=0");
  EXPECT_EQ(entries[1], "MaxFileSizeMB=2000");
  EXPECT_EQ(entries[2], "MaxBackupFileSizeMB=750");
  EXPECT_EQ(entries[20], "DirectIO=True");
  EXPECT_EQ(entries[27], "Message_From=Backup-Server");
  EXPECT_EQ(entries[28], "Message_Default_Recipients=");
  EXPECT_EQ(s.TempDirectory().back(), '/');
  EXPECT_EQ(s.ProcessPriorityClass(), 3);
}

TEST_F(KeyFile, SettingsEntriesLoadWithTheirRules) {
  struct Case {
    std::vector<std::string> entries;
    std::function<bool(const TBackupRestoreSettings &)> holds;
    const char *what;
  };
  using S = const TBackupRestoreSettings &;
  // A value that cannot be read does not always fall back to the default: MaxBackupFileSizeMB
  // starts at 750 but becomes 2000 for "abc". Numeric Booleans look at the low byte alone, so 256
  // (0x100) is false and 2 is true. Keys are compared without regard to case but are not trimmed.
  // MultiFileDBS and ShutdownDB stay off whatever the entry says.
  const std::vector<Case> cases = {
      {{"verifybackup=0"}, [](S s) { return !s.VerifyBackup(); }, "keys without regard to case"},
      {{" VerifyBackup=0"}, [](S s) { return s.VerifyBackup(); }, "a blank before the key"},
      {{"MultiFileDBS=1", "ShutdownDB=1"},
       [](S s) { return !s.MultiFileDBS() && !s.ShutdownDB(); },
       "always off"},
      {{"PageSize=1234"}, [](S s) { return s.PageSize() == 1234; }, "page size as read"},
      {{"MaxBackupFileSizeMB=abc"}, [](S s) { return s.MaxBackupFileSizeMB() == 2000; }, "fallback 2000"},
      {{"Activate_Notification=x"}, [](S s) { return s.Activate_Notification(); }, "fallback true"},
      {{"DirectIO=false"}, [](S s) { return !s.DirectIO(); }, "DirectIO text"},
      {{"DirectIO=0"}, [](S s) { return !s.DirectIO(); }, "DirectIO number"},
      {{"DirectIO=maybe"}, [](S s) { return s.DirectIO(); }, "DirectIO fallback"},
      {{"VerifyBackup=256"}, [](S s) { return !s.VerifyBackup(); }, "low byte zero"},
      {{"VerifyBackup=2"}, [](S s) { return s.VerifyBackup(); }, "low byte not zero"},
      {{"SMTP_Host="}, [](S s) { return s.SMTP_Host().empty(); }, "empty value ignored"},
      {{"SMTP_Host=a=b"}, [](S s) { return s.SMTP_Host() == "a=b"; }, "split at the first ="},
      {{"=x", "noequals"}, [](S s) { return s == TBackupRestoreSettings(); }, "no key"},
      {{"Message_From="}, [](S s) { return s.Message_From() == "Backup-Server"; }, "empty sender name"},
      {{"Process_Priority_Class=7"},
       [](S s) { return s.ProcessPriorityClass() == 3; },
       "priority out of range"},
      {{"Process_Priority_Class=1"}, [](S s) { return s.ProcessPriorityClass() == 1; }, "priority"},
      {{"SMTP_Port=26", "SMTP_Port=27"}, [](S s) { return s.SMTP_Port() == 27; }, "later entries win"},
      {{"TempDir=/x"}, [](S s) { return s.TempDirectory() == "/x"; }, "no delimiter added on load"},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(c.holds(loadSettings(c.entries))) << c.what;

  // The setters are stricter than loading: 1234 ends up as 16384 here, while the entry
  // PageSize=1234 above was kept, and SetTempDirectory adds the closing delimiter that loading
  // leaves out.
  TBackupRestoreSettings s;
  s.SetPageSize(1234);
  EXPECT_EQ(s.PageSize(), 16384);
  s.SetPageSize(4096);
  EXPECT_EQ(s.PageSize(), 4096);
  s.SetTempDirectory("/data/tmp");
  EXPECT_EQ(s.TempDirectory(), "/data/tmp/");
}

TEST_F(KeyFile, RecipientsAndSmtpCredentialsSurviveASave) {
  TBackupRestoreSettings s;
  // One plain name, one with a blank and one with a quote. The latter two are put in quotes and
  // the inner quote is doubled, giving "x""y".
  s.SetMessage_Default_Recipients({"A", "B C", "x\"y"});
  s.SetSMTP_UserName("J\xC3\xBCrgen \xE2\x82\xAC");
  // Omega and an emoji do not exist in Windows-1252, so this fails if the enciphering goes through
  // the 8-bit code page.
  s.SetSMTP_Password("\xCE\xA9-\xF0\x9F\x98\x80"); // beyond Windows-1252
  const std::string block = written([&](TMemoryStream &m) { s.SaveToStream(m); });
  EXPECT_EQ(readEntries(block)[28], "Message_Default_Recipients=A,\"B C\",\"x\"\"y\"");
  TMemoryStream m(block);
  TBackupRestoreSettings back;
  back.LoadFromStream(&m);
  EXPECT_EQ(back, s);
  EXPECT_EQ(block.find("\xCE\xA9-"), std::string::npos);
}

TEST(BackupRestoreSettings, ABlockWithoutListOrWithANonStringRaises) {
  TBackupRestoreSettings s;
  // The block starts with a short string where the begin of a list is expected.
  TMemoryStream noList(std::string("\x06\x01x", 3));
  EXPECT_THROW(s.LoadFromStream(&noList), EValueReadError);
  // A list with one good entry (0x0E is its 14 characters) and then the integer 5 in place of a
  // string.
  TMemoryStream nonString(std::string("\x01\x06\x0eVerifyBackup=0\x02\x05\x00", 19));
  EXPECT_THROW(s.LoadFromStream(&nonString), EValueReadError);
  // Entries take effect as they are read, so after an error the object holds a mix of new and old
  // values. A caller who needs all or nothing has to load into a separate object.
  EXPECT_FALSE(s.VerifyBackup()); // read before the error
}

// ---- block 5

TEST(IPRangeList, AddressBytesAndAccessRule) {
  const std::string content = written([](TMemoryStream &m) {
    TIPRangeList list;
    list.SetAllowAll(false);
    // The order is the allow flag, the first address, the last address and the description.
    list.NewItem() = TIPRange{true, {127, 0, 0, 1}, {192, 168, 0, 1}, ""};
    list.SaveToStream(m);
  });
  // An address is a list of four integers: 127 fits one signed byte (02 7F), while 192 and 168
  // need two (03 C0 00 and 03 A8 00).
  EXPECT_NE(hex(content).find("01 02 7F 02 00 02 00 02 01 00"), std::string::npos);
  EXPECT_NE(hex(content).find("01 03 C0 00 03 A8 00 02 00 02 01 00"), std::string::npos);

  TIPRangeList list;
  // An empty stream gives the defaults: everything is allowed, and once that is switched off, the
  // local address is still let in.
  TMemoryStream empty;
  list.LoadFromStream(&empty);
  EXPECT_TRUE(list.IPAllowed(TIPV4Address::FromString("10.0.0.1")));
  list.SetAllowAll(false);
  EXPECT_TRUE(list.IPAllowed(TIPV4Address::FromString("127.0.0.1")));
  EXPECT_FALSE(list.IPAllowed(TIPV4Address::FromString("127.0.0.2")));

  list.Clear();
  list.NewItem() = TIPRange{false, {10, 0, 0, 0}, {10, 255, 255, 255}, ""};
  EXPECT_FALSE(list.IPAllowed(TIPV4Address::FromString("10.1.2.3")));
  // The bounds belong to the range, so .10 and .20 pass while .9 and .21 do not.
  list.NewItem() = TIPRange{true, {192, 168, 0, 10}, {192, 168, 0, 20}, ""};
  list.NewItem() = TIPRange{true, {200, 0, 0, 1}, {255, 255, 255, 255}, ""};
  for (auto [ip, allowed] : std::vector<std::pair<const char *, bool>>{{"192.168.0.10", true},
                                                                       {"192.168.0.20", true},
                                                                       {"192.168.0.9", false},
                                                                       {"192.168.0.21", false},
                                                                       {"255.255.255.255", true},
                                                                       {"199.255.255.255", false}})
    EXPECT_EQ(list.IPAllowed(TIPV4Address::FromString(ip)), allowed) << ip;
}

TEST(IPRangeList, AddressTexts) {
  EXPECT_EQ(TIPV4Address::FromString("10.0.0.1").ToString(), "10.0.0.1");
  EXPECT_EQ(TIPV4Address::FromString("10.1").ToString(), "10.1.0.0");
  for (const char *bad : {"10.0.0.256", "10.0.0.1.5", "a.b.c.d", "-1.0.0.0", ""}) {
    try {
      TIPV4Address::FromString(bad);
      // Reached only if the text was accepted without an error.
      ADD_FAILURE() << bad;
    } catch (const EIPV4Error &e) {
      EXPECT_STREQ(e.what(), "Not a valid IPV4 Address!");
    }
  }
}

TEST(IPRangeList, ExportedFileReplacesTheRangesOnImport) {
  test::TempDir dir;
  TIPRangeList exported;
  exported.SetAllowAll(false);
  // A new list already holds the local range, which has to go so that the file contains a single
  // range.
  exported.Clear();
  exported.NewItem() = TIPRange{true, {10, 0, 0, 200}, {10, 0, 0, 250}, "B\xC3\xBCro"};
  exported.SaveToFile(dir / "ranges.ipr");
  TIPRangeList imported;
  // An extra range in the target list shows whether import replaces the ranges or adds to them.
  imported.NewItem().Description = "other";
  imported.LoadFromFile(dir / "ranges.ipr");
  EXPECT_EQ(imported, exported);
  // 200 does not fit a signed byte; read with the wrong width it would come back as -56.
  EXPECT_EQ(imported[0].FromIP.fOctet4, 200);
  // A missing range file is an error, unlike a missing settings file, which gives the defaults.
  EXPECT_THROW(imported.LoadFromFile(dir / "missing.ipr"), platform::EFOpenError);
}

TEST(IPRangeList, AFifthOctetIsRefused) {
  const std::string block = written([](TMemoryStream &m) {
    TValueWriter w(m);
    w.WriteBoolean(false);
    w.WriteListBegin();
    // Built by hand because our own writer stores four octets per address: the range is a binary
    // value that holds two address binaries, the description and the flag.
    w.WriteBinary([](TMemoryStream &range) {
      TValueWriter r(range);
      for (int i = 0; i < 2; ++i)
        r.WriteBinary([](TMemoryStream &a) {
          TValueWriter o(a);
          o.WriteListBegin();
          for (int k = 0; k < 5; ++k)
            o.WriteInteger(1);
          o.WriteListEnd();
        });
      r.WriteString("");
      r.WriteBoolean(true);
    });
    w.WriteListEnd();
  });
  TMemoryStream m(block);
  TIPRangeList list;
  EXPECT_THROW(list.LoadFromStream(&m), EIPV4Error);
}

// ---- block 6

TEST(LogFilesAliasList, EmptyListAndDefaults) {
  // This list has no version marker in front, so an empty one is just begin and end.
  TLogFilesAliasList list;
  EXPECT_EQ(hex(written([&](TMemoryStream &m) { list.SaveToStream(m); })), "01 00");
  EXPECT_EQ(list.AddAlias("x").FileMasks, "*.log");
}

TEST(LogFilesAliasList, CollectsByMasksOnceAndSkipsExecutablesAndFolders) {
  test::TempDir dir;
  for (const char *name : {"b.log", "a.txt", "firebird.log", "run.exe", "RUN.EXE", ".hidden.log"})
    test::writeFile(dir / name, "12345");
  // The folder's name fits *.log on purpose; only regular files may be listed.
  std::filesystem::create_directory(dir / "sub.log");
  auto names = [&](const std::string &masks) {
    TLogFilesAlias alias{"x", dir.path().string(), masks};
    std::vector<std::string> out;
    // The holder has a name so that it outlives the loop over its list.
    const auto holder = CollectLogFiles(alias);
    for (const TLogFile &f : holder->LogFiles())
      out.push_back(f.FileName.substr(dir.path().string().size() + 1));
    return out;
  };
  // Files are grouped by mask in the order of the masks and sorted by name within a mask. That is
  // why a.txt comes before .hidden.log here.
  EXPECT_EQ(names("*.txt,*.log"),
            (std::vector<std::string>{"a.txt", ".hidden.log", "b.log", "firebird.log"}));
  // firebird.log fits both masks but is listed once.
  EXPECT_EQ(names("*.log,fire*.log"), (std::vector<std::string>{".hidden.log", "b.log", "firebird.log"}));
  // The *.exe mask adds nothing to the three log files, whereas *.EXE in the next check returns
  // both files and so matches without regard to case.
  EXPECT_EQ(names("*.log,*.exe").size(), 3u);
  EXPECT_EQ(names("*.EXE"), (std::vector<std::string>{"RUN.EXE", "run.exe"}));
  EXPECT_TRUE(CollectLogFiles(TLogFilesAlias{"x", (dir / "none").string(), "*.log"})->LogFiles().Count() ==
              0);

  const auto files = CollectLogFiles(TLogFilesAlias{"x", dir.path().string(), "b.log"});
  ASSERT_EQ(files->LogFiles().Count(), 1);
  EXPECT_EQ(files->LogFiles()[0].FileSize, 5);
  // Dates count in days, so 1.0 / 24 allows one hour of difference.
  EXPECT_NEAR(files->LogFiles()[0].FileDate, platform::Now(), 1.0 / 24);
}
