// The settings file as a whole: a file built byte by byte from the layout, round trips through our
// writer, damaged files, a missing file, and how a file is saved.

#include "config/SettingsFile.h"
#include "config/SettingsSecrets.h"
#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "platform/TextEncoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::config;

namespace {

// ---- the value encoding, written by hand

std::string le(uint32_t v, int bytes) {
  // Low byte first: le(300, 4) gives 2C 01 00 00. With fewer bytes the upper part is cut off,
  // which is how negative numbers come out in two's complement.
  std::string s;
  for (int i = 0; i < bytes; ++i)
    s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string tag(int t) {
  // Built with an explicit count so that tag 0 is a real zero byte and not an empty string.
  return std::string(1, static_cast<char>(t));
}
const std::string kBegin = tag(1), kEnd = tag(0), kFalse = tag(8), kTrue = tag(9);
// Tag 6 with Windows-1252 bytes.
std::string short8(const std::string &cp1252) {
  // One length byte, so the text may have at most 255 characters; longer ones need long8.
  return tag(6) + le(static_cast<uint32_t>(cp1252.size()), 1) + cp1252;
}
std::string long8(const std::string &cp1252) {
  return tag(12) + le(static_cast<uint32_t>(cp1252.size()), 4) + cp1252;
}
std::string utf8(const std::string &text) {
  // The length counts UTF-8 bytes, not characters.
  return tag(20) + le(static_cast<uint32_t>(text.size()), 4) + text;
}
// Tag 18 for ASCII text.
std::string wide(const std::string &ascii) {
  // The count is in characters while each takes two bytes, so "Archiv" has a count of 6 and 12
  // bytes of text. The zero high byte is right for ASCII alone.
  std::string s = tag(18) + le(static_cast<uint32_t>(ascii.size()), 4);
  for (char c : ascii)
    s += std::string(1, c) + '\0';
  return s;
}
std::string int8(int v) {
  return tag(2) + le(static_cast<uint32_t>(v), 1);
}
std::string int16(int v) {
  return tag(3) + le(static_cast<uint32_t>(v), 2);
}
std::string binary(const std::string &content) {
  return tag(10) + le(static_cast<uint32_t>(content.size()), 4) + content;
}
std::string address(int a, int b, int c, int d) {
  // Octets from 128 up need two bytes because the one-byte integer is signed: 168 stored in one
  // byte would read as -88.
  std::string s = kBegin;
  for (int o : {a, b, c, d})
    s += o < 128 ? int8(o) : int16(o);
  return binary(s + kEnd);
}
// Applying the same mask twice restores the text, so one function serves both directions.
std::string xorBytes(std::string s, uint8_t mask) {
  for (char &c : s)
    c = static_cast<char>(static_cast<uint8_t>(c) ^ mask);
  return s;
}

class SettingsFileTest : public ::testing::Test {
protected:
  // Has to run before handMadeFile, which enciphers passwords and must use the same key file as
  // the later load.
  void SetUp() override { ::setenv("VESK_KEYFILE", (dir / "keys.conf").c_str(), 1); }
  test::TempDir dir{"vesk-settings"};
};

struct Layout {
  std::string bytes;
  // The end of one block is also the start of the next, so boundaries[3] is the first byte of
  // block 5, and the last entry equals the file size.
  std::vector<size_t> boundaries; // end of each block
};

// Builds the file without our writer, so that a mistake made alike in writer and reader cannot
// hide. The blocks use different string tags for the same kind of value, since a reader has to
// take them all.
Layout handMadeFile() {
  Layout f;
  auto block = [&](const std::string &b) {
    f.bytes += b;
    f.boundaries.push_back(f.bytes.size());
  };
  // 1: aliases: a Windows-1252 name in tag 6, a long path in tag 12, a wide name in tag 18.
  block(short8("#V1") + kBegin + short8("B\xFCro") + long8("/srv/" + std::string(300, 'p')) + kTrue + kFalse +
        wide("Archiv") + utf8("/srv/gr\xC3\xBC\xC3\x9F") + kFalse + kTrue + kEnd);
  // 2: database user: filler, scrambled name, enciphered password, filler.
  block(short8("\x01\x02\x03") + utf8(platform::Cp1252ToUtf8(xorBytes("SYSDBA", TUserObj::UserNameMask))) +
        short8(EncipherSettingsPassword("geheim")) + long8(""));
  // 3: backup and restore settings, a few entries in any order and case.
  block(kBegin + short8("verifybackup=0") + short8("PageSize=8192") + short8("DirectIO=False") +
        short8("SMTP_Host=mail.example") + short8("Message_Default_Recipients=a@x,\"B C\"") +
        utf8("SMTP_UserName=" + ScrambleSMTPText("m\xC3\xBCller")) +
        short8("SMTP_Password=" + EncipherSettingsPassword("p\xC3\xA4ss")) + short8("TempDir=/var/tmp/") +
        short8("Unknown=1") + kEnd);
  // 4: write-access user, empty name and password.
  block(short8("") + wide("") + wide("") + short8("xyz"));
  // 5: allowed ranges.
  block(kFalse + kBegin + binary(address(192, 168, 0, 1) + address(192, 168, 0, 20) + short8("LAN") + kTrue) +
        binary(address(10, 0, 0, 0) + address(10, 255, 255, 255) + short8("VPN") + kFalse) + kEnd);
  // 6: log-file aliases.
  block(kBegin + short8("Logs") + short8("/var/log/vesk") + short8("*.log,*.txt") + kEnd);
  return f;
}

void expectHandMadeContent(const TSettingsFile &s) {
  // In a helper an ASSERT leaves just the helper; the calling test goes on.
  ASSERT_EQ(s.AliasList.Count(), 2);
  EXPECT_EQ(s.AliasList[0], (TBackupPathAlias{"B\xC3\xBCro", "/srv/" + std::string(300, 'p'), true, false}));
  EXPECT_EQ(s.AliasList[1], (TBackupPathAlias{"Archiv", "/srv/gr\xC3\xBC\xC3\x9F", false, true}));
  EXPECT_EQ(s.User.GetUserName(), "SYSDBA");
  EXPECT_EQ(s.User.GetPassWord(), "geheim");
  const TBackupRestoreSettings &b = s.BackupRestoreSettings;
  EXPECT_FALSE(b.VerifyBackup());
  EXPECT_EQ(b.PageSize(), 8192);
  EXPECT_FALSE(b.DirectIO());
  EXPECT_EQ(b.SMTP_Host(), "mail.example");
  EXPECT_EQ(b.Message_Default_Recipients(), (std::vector<std::string>{"a@x", "B C"}));
  EXPECT_EQ(b.SMTP_UserName(), "m\xC3\xBCller");
  EXPECT_EQ(b.SMTP_Password(), "p\xC3\xA4ss");
  EXPECT_EQ(b.TempDirectory(), "/var/tmp/");
  EXPECT_EQ(b.MaxBackupFileSizeMB(), 750); // untouched settings keep their defaults
  // The empty password was stored as an empty string without enciphering, and that must load
  // without an error.
  EXPECT_EQ(s.WriteAccessUser.GetUserName(), "");
  EXPECT_EQ(s.WriteAccessUser.GetPassWord(), "");
  EXPECT_FALSE(s.IPRangeList.AllowAll());
  ASSERT_EQ(s.IPRangeList.Count(), 2);
  EXPECT_EQ(s.IPRangeList[0], (TIPRange{true, {192, 168, 0, 1}, {192, 168, 0, 20}, "LAN"}));
  EXPECT_EQ(s.IPRangeList[1], (TIPRange{false, {10, 0, 0, 0}, {10, 255, 255, 255}, "VPN"}));
  ASSERT_EQ(s.LogFilesList.Count(), 1);
  EXPECT_EQ(s.LogFilesList[0], (TLogFilesAlias{"Logs", "/var/log/vesk", "*.log,*.txt"}));
}

// Compares the objects and not their bytes, because two saves of the same user differ in their
// filler.
bool sameContent(TSettingsFile &a, TSettingsFile &b) {
  return a.AliasList == b.AliasList && a.User.SameCredentials(b.User) &&
         a.BackupRestoreSettings == b.BackupRestoreSettings &&
         a.WriteAccessUser.SameCredentials(b.WriteAccessUser) && a.IPRangeList == b.IPRangeList &&
         a.LogFilesList == b.LogFilesList;
}

} // namespace

TEST_F(SettingsFileTest, ReadsAFileBuiltByteByByteFromTheLayout) {
  const Layout f = handMadeFile();
  platform::TMemoryStream stream(f.bytes);
  TSettingsFile s;
  s.LoadFromStream(stream);
  expectHandMadeContent(s);
  // The last block must end exactly at the end of the file, with nothing left unread.
  EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(f.bytes.size()));
}

TEST_F(SettingsFileTest, OurFileReadsBackToEqualObjects) {
  // Starts from the hand-made content, so the file that is written has something in every block,
  // and then adds duplicates and a character that needs a string form other than ASCII.
  platform::TMemoryStream hand(handMadeFile().bytes);
  TSettingsFile original;
  original.LoadFromStream(hand);
  original.AliasList.AddAlias("Zwei");
  original.AliasList.AddAlias("Zwei"); // the list forces no unique names
  original.IPRangeList.NewItem().Description = "\xE2\x82\xAC uro";

  const auto file = dir / "DSSettings.dat";
  original.SaveToFile(file);
  TSettingsFile copy;
  copy.LoadFromFile(file);
  EXPECT_TRUE(sameContent(original, copy));
  EXPECT_EQ(copy.AliasList.Count(), 4);

  // Secrets never appear in the file as they are.
  const std::string bytes = test::readFile(file);
  // The user name counts as a secret here too, although it is scrambled and not enciphered.
  for (const char *secret : {"geheim", "p\xC3\xA4ss", "SYSDBA"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

TEST_F(SettingsFileTest, ANewFileIsPrivateAndAReplacedOneKeepsOwnerGroupAndMode) {
  const auto file = dir / "DSSettings.dat";
  TSettingsFile s;
  s.SaveToFile(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The administrator gave the file to another owner and group and opened it to the group: a save
  // (the settings program runs as root) must not take that away.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const uid_t owner = 65534;
  const gid_t group = 65534;
  // Giving a file away needs root, so owner and group are changed and checked only then; the mode
  // is checked in any case.
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
  const std::string before = test::readFile(file);
  // Changes a setting so that the second save has different content, which the comparison with the
  // old bytes confirms.
  s.BackupRestoreSettings.SetSMTP_Host("mail.example");
  s.SaveToFile(file);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The wider mask includes the set-id and sticky bits, so none of them may appear by accident.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
  }
  EXPECT_NE(test::readFile(file), before);
  // Nothing but the settings file, the key file and its lock may remain, so a temporary file left
  // by saving would be noticed.
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path() == file || e.path().filename() == "keys.conf" ||
                e.path().filename() == "keys.conf.lock")
        << "left behind: " << e.path();
}

TEST_F(SettingsFileTest, SavingWhereNoFileCanBeMadeRaises) {
  // A regular file in place of a folder makes the path impossible even for root, whom missing
  // permissions would not stop.
  test::writeFile(dir / "plain", "x");
  TSettingsFile s;
  EXPECT_THROW(s.SaveToFile(dir / "plain" / "DSSettings.dat"), platform::EWriteError);
}

TEST_F(SettingsFileTest, AMissingOrEmptyFileGivesTheDefaults) {
  TSettingsFile fromMissing;
  // Loading a missing file must reset the object and not merely leave it alone, so this alias has
  // to disappear.
  fromMissing.AliasList.AddAlias("stale");
  fromMissing.LoadFromFile(dir / "nothing.dat");
  test::writeFile(dir / "empty.dat", "");
  TSettingsFile fromEmpty;
  fromEmpty.LoadFromFile(dir / "empty.dat");
  for (TSettingsFile *s : {&fromMissing, &fromEmpty}) {
    EXPECT_EQ(s->AliasList.Count(), 0);
    EXPECT_EQ(s->User.GetUserName(), "");
    EXPECT_EQ(s->BackupRestoreSettings, TBackupRestoreSettings());
    EXPECT_TRUE(s->IPRangeList.AllowAll());
    // The default list is not empty: it holds the local address, which matters as soon as AllowAll
    // is switched off.
    ASSERT_EQ(s->IPRangeList.Count(), 1);
    EXPECT_EQ(s->IPRangeList[0], (TIPRange{true, {127, 0, 0, 1}, {127, 0, 0, 1}, "local"}));
    EXPECT_EQ(s->LogFilesList.Count(), 0);
  }
}

// Every cut inside a block is an error that names the block; a cut at a block boundary is a short
// file whose remaining blocks keep their defaults.
TEST_F(SettingsFileTest, AFileCutShortAnywhereIsRefusedWithBlockAndOffset) {
  const Layout f = handMadeFile();
  // Length 0 is left out because an empty file gives the defaults, and the full length because it
  // is no cut.
  for (size_t len = 1; len < f.bytes.size(); ++len) {
    platform::TMemoryStream stream(f.bytes.substr(0, len));
    TSettingsFile s;
    s.AliasList.AddAlias("before");
    // Counts the blocks that end at or before the last remaining byte, whose index is len - 1, and
    // adds one. With ends at 10 and 20, a length of 15 leaves byte 14 as the last, one end lies at
    // or before it, and the cut is in block 2. Length 10 still belongs to block 1.
    const size_t block =
        std::upper_bound(f.boundaries.begin(), f.boundaries.end(), len - 1) - f.boundaries.begin() + 1;
    const bool atBoundary = std::find(f.boundaries.begin(), f.boundaries.end(), len) != f.boundaries.end();
    if (atBoundary) {
      EXPECT_NO_THROW(s.LoadFromStream(stream)) << len;
      continue;
    }
    try {
      s.LoadFromStream(stream);
      ADD_FAILURE() << "cut at " << len << " was accepted";
    } catch (const ESettingsFileError &e) {
      EXPECT_EQ(e.Block(), static_cast<int>(block)) << len;
      // The offset may name the start of the damaged value, so it can lie before the cut but not
      // behind it.
      EXPECT_LE(e.Offset(), static_cast<int64_t>(len)) << len;
      EXPECT_NE(std::string(e.what()).find("block " + std::to_string(block)), std::string::npos) << e.what();
      // A failed load must leave the object as it was, even if earlier blocks were read without
      // trouble.
      ASSERT_EQ(s.AliasList.Count(), 1) << "a failed load changed the object at " << len;
      EXPECT_EQ(s.AliasList[0].Alias, "before");
    }
  }
}

TEST_F(SettingsFileTest, WrongTagsAndRunawayLengthsNameBlockAndOffset) {
  const Layout f = handMadeFile();
  struct Case {
    const char *what;
    size_t at;         // byte to replace
    std::string bytes; // replacement
    int block;
    const char *text;
  };
  // These are the first bytes of blocks 5 and 6. In block 5 the AllowAll value comes first, then
  // the begin of the list, so b4 + 2 is the tag of the first range. In block 6, b5 + 1 is the tag
  // of the first string.
  const size_t b4 = f.boundaries[3], b5 = f.boundaries[4];
  // The lengths are far beyond the file, so they must be checked before memory is reserved.
  // 0xFFFFFFFF wide characters are twice as many bytes, which no longer fits 32 bits; a check done
  // in 32 bits would work with a wrapped number.
  const std::vector<Case> cases = {
      {"Boolean where AllowAll belongs", b4, tag(7), 5, "expected a Boolean"},
      {"no begin of list in block 6", b5, tag(2), 6, "expected begin of list"},
      {"string length past the end", b5 + 1, tag(12) + le(0x7FFFFFF0, 4), 6, "runs past the end"},
      {"wide string count past the end", b5 + 1, tag(18) + le(0xFFFFFFFF, 4), 6, "runs past the end"},
      {"binary length past the end", b4 + 2, tag(10) + le(0x10000000, 4), 5, "runs past the end"},
      {"unknown string tag in block 3", f.boundaries[1] + 1, tag(7), 3, "expected a string"},
  };
  for (const Case &c : cases) {
    std::string bytes = f.bytes;
    // Overwrites as many bytes as it inserts, so the file keeps its size and the blocks before the
    // damage stay intact.
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    platform::TMemoryStream stream(bytes);
    TSettingsFile s;
    try {
      s.LoadFromStream(stream);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ESettingsFileError &e) {
      EXPECT_EQ(e.Block(), c.block) << c.what;
      // The error points at the tag of the bad value, not at its length or at the place where
      // reading stopped.
      EXPECT_EQ(e.Offset(), static_cast<int64_t>(c.at)) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("offset " + std::to_string(c.at)), std::string::npos) << e.what();
    }
  }
}

TEST_F(SettingsFileTest, ErrorTextsNeverHoldAPassword) {
  Layout f = handMadeFile();
  // The block ends with an empty long string of five bytes, a tag and four length bytes. Removing
  // two leaves its length incomplete, so the error comes after the password has been read and
  // could have slipped into the text.
  f.bytes.resize(f.boundaries[1] - 2); // inside the database user's filler, after the password
  platform::TMemoryStream stream(f.bytes);
  TSettingsFile s;
  try {
    s.LoadFromStream(stream);
    FAIL();
  } catch (const ESettingsFileError &e) {
    EXPECT_EQ(std::string(e.what()).find("geheim"), std::string::npos);
    // The stored form must stay out of the message as well as the plain one.
    EXPECT_EQ(std::string(e.what()).find(EncipherSettingsPassword("geheim")), std::string::npos);
  }
}
