// The backup-information documents: what is written under which condition, how it reads back, and
// that the documents are valid XML for a separate parser (xmllint).

#include "base/OXmlPDOM.Helper.h"
#include "config/VESK_Maintenance.Classes.h"
#include "platform/TextEncoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vesk;
using namespace vesk::config;

namespace {

// The document's bytes (the 8-bit text form back to bytes).
std::string bytesOf(const std::string &text) {
  // Each character of the text form stands for one document byte, so byte C3 is held as the
  // character Ã (C3 83 in UTF-8). Converting to Windows-1252 gives the single byte C3 back, and
  // the checks below can then compare against real UTF-8.
  return platform::Utf8ToCp1252(text);
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Writes the raw bytes to a temporary file and goes by the exit status of xmllint, whose messages
// are kept in a second file and shown on failure. The tool must be on the search path; without it
// the shell returns a non-zero status and the calling test fails.
void expectXmllintAccepts(const std::string &text) {
  test::TempDir dir;
  test::writeFile(dir / "doc.xml", bytesOf(text));
  const std::string cmd = "xmllint --noout " + (dir / "doc.xml").string() + " 2>" + (dir / "err").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::readFile(dir / "err") << "\n" << bytesOf(text);
}

// The values are picked to be awkward: markup characters, quotes, an umlaut, an empty file name in
// the history and a text that ends like a CDATA section. A writer that skips escaping, or a reader
// that mixes up items, loses at least one of them.
std::shared_ptr<IBackupInfo> full() {
  auto info = TBackupInfo::Create();
  info->SetBackupLevel(2);
  info->SetBackupID("ID-2");
  info->SetBackupFileName("L2_x.BS");
  info->GetBackupHistory()->AddNew("ID-0", "L0_x.BS", 0);
  info->GetBackupHistory()->AddNew("ID-1", "", 1);
  info->SetVYRBackupFileName("vyr.BS");
  info->SetDatabaseIdentifier("DB-<&>\"1\"");
  info->SetIsVeskDB(true);
  info->SetBackupName("Sicherung M\xC3\xA4rz");
  // "]]>" is the mark that closes a CDATA section, and this document is itself put into CDATA by
  // the file list test.
  info->SetBackupDescription("a < b & c ]]>");
  // Day and time of day are added to one number, with the time as a fraction: 14:05:09 is 50709 of
  // 86400 seconds, about 0.587. The milliseconds are zero because the document stores whole
  // seconds.
  info->SetBackupTimeStamp(platform::EncodeDate(2021, 2, 26) + platform::EncodeTime(14, 5, 9, 0));
  return info;
}

} // namespace

TEST(BackupInfo, ANewObjectWritesOnlyTheFrame) {
  const std::string xml = bytesOf(TBackupInfo::Create()->GetAsXML());
  // With a start position of 0, rfind can match only at the very beginning, so this asks whether
  // the text starts with the frame.
  EXPECT_EQ(
      xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<BackupInfo version=\"1.2021.2.26\">", 0), 0u)
      << xml;
  EXPECT_TRUE(contains(xml, "<LevelInfo>"));
  EXPECT_FALSE(contains(xml, "<Backup "));
  // Searching without the angle bracket covers the opening tag and the closing tag at once.
  EXPECT_FALSE(contains(xml, "Information"));
  EXPECT_EQ(xml.substr(xml.size() - 2), "\r\n");
  expectXmllintAccepts(TBackupInfo::Create()->GetAsXML());
}

TEST(BackupInfo, AFullDocumentReadsBackTheSame) {
  const auto info = full();
  // The indented and the flat form go through the same checks, so layout must not change what is
  // read.
  for (const std::string &text : {info->GetAsXML(), info->GetAsFlatXML()}) {
    expectXmllintAccepts(text);
    auto back = TBackupInfo::Create();
    back->SetAsXML(text);
    EXPECT_EQ(back->GetBackupLevel(), 2);
    EXPECT_EQ(back->GetBackupID(), "ID-2");
    EXPECT_EQ(back->GetBackupFileName(), "L2_x.BS");
    // An ASSERT, because the GetItem calls below need both items to exist.
    ASSERT_EQ(back->GetBackupHistory()->GetCount(), 2);
    EXPECT_EQ(back->GetBackupHistory()->GetItem(0)->GetBackupID(), "ID-0");
    EXPECT_EQ(back->GetBackupHistory()->GetItem(0)->GetBackupFileName(), "L0_x.BS");
    EXPECT_EQ(back->GetBackupHistory()->GetItem(1)->GetBackupLevel(), 1);
    EXPECT_EQ(back->GetBackupHistory()->GetItem(1)->GetBackupFileName(), ""); // not another item's
    EXPECT_EQ(back->GetVYRBackupFileName(), "vyr.BS");
    EXPECT_EQ(back->GetDatabaseIdentifier(), "DB-<&>\"1\"");
    EXPECT_TRUE(back->GetIsVeskDB());
    EXPECT_EQ(back->GetBackupName(), "Sicherung M\xC3\xA4rz");
    EXPECT_EQ(back->GetBackupDescription(), "a < b & c ]]>");
    // The stamp was split into a date text and a time text and put together again, so the
    // comparison allows for rounding in the last digits.
    EXPECT_DOUBLE_EQ(back->GetBackupTimeStamp(), info->GetBackupTimeStamp());
  }
  const std::string xml = bytesOf(info->GetAsXML());
  EXPECT_TRUE(contains(xml, "<Date>2021/02/26</Date>")) << xml;
  EXPECT_TRUE(contains(xml, "<Time>14:05:09</Time>"));
  // Two blanks per nesting depth: LevelInfo has two, Backup four and ID six.
  EXPECT_TRUE(contains(xml, "\r\n    <Backup Level=\"2\">\r\n      <ID>ID-2</ID>")) << xml;
  EXPECT_TRUE(contains(xml, "<Name>Sicherung M\xC3\xA4rz</Name>")); // UTF-8 bytes in the document
  // The text form holds each byte as one character: the umlaut is two characters there.
  EXPECT_TRUE(contains(info->GetAsXML(), platform::Cp1252ToUtf8("M\xC3\xA4rz")));
  // The flat form may have one line end, the CR LF that closes the document. Those two bytes are
  // cut off before looking for a line feed.
  EXPECT_FALSE(
      contains(bytesOf(info->GetAsFlatXML()).substr(0, bytesOf(info->GetAsFlatXML()).size() - 2), "\n"));
}

TEST(BackupInfo, ConditionsOfTheInformationPart) {
  // An identifier by itself does not bring the information part into the document; once a time
  // stamp is set, the identifier is written too, with Vesk="False" because the flag was not set.
  auto alone = TBackupInfo::Create();
  alone->SetDatabaseIdentifier("DB");
  EXPECT_FALSE(contains(bytesOf(alone->GetAsXML()), "DatabaseIdentifier"));
  alone->SetBackupTimeStamp(platform::EncodeDate(2020, 1, 1));
  EXPECT_TRUE(
      contains(bytesOf(alone->GetAsXML()), "<DatabaseIdentifier Vesk=\"False\">DB</DatabaseIdentifier>"));
}

TEST(BackupInfo, HistoryIsReadInLevelOrderAndOnlyBelowTheLevel) {
  // The document is at level 1, so of its history level 0 is kept and level 5 is dropped, although
  // 5 stands first. Index 0 must therefore be "zero".
  const std::string doc = "<BackupInfo><LevelInfo><Backup Level=\"1\"/><BackupHistory>"
                          "<Backup Level=\"5\"><ID>five</ID></Backup>"
                          "<Backup Level=\"0\"><ID>zero</ID><FileName/></Backup>"
                          "</BackupHistory></LevelInfo></BackupInfo>";
  auto info = TBackupInfo::Create();
  info->SetAsXML(doc);
  EXPECT_EQ(info->GetBackupLevel(), 1);
  ASSERT_EQ(info->GetBackupHistory()->GetCount(), 1);
  EXPECT_EQ(info->GetBackupHistory()->GetItem(0)->GetBackupID(), "zero");
  EXPECT_EQ(info->GetBackupHistory()->GetItem(0)->GetBackupLevel(), 0);
}

TEST(BackupInfo, EmptyAndMinimalDocumentsKeepTheDefaults) {
  // An empty text and a text of blanks count as documents without content and raise no parse
  // error. Level -1 and time stamp 0 are the values of an untouched object.
  for (const char *doc :
       {"", "  \r\n", "<BackupInfo/>", "<BackupInfo version=\"1\"><LevelInfo/></BackupInfo>"}) {
    auto info = TBackupInfo::Create();
    info->SetAsXML(doc);
    EXPECT_EQ(info->GetBackupLevel(), -1) << doc;
    EXPECT_EQ(info->GetBackupTimeStamp(), 0) << doc;
  }
}

TEST(BackupInfo, BadTextsRaise) {
  auto info = TBackupInfo::Create();
  // Broken XML raises the parser's own error, while well-formed XML with an unusable value raises
  // EConvertError, as the loop below shows.
  EXPECT_THROW(info->SetAsXML("<BackupInfo>"), base::EXMLParseError);
  const std::string frame = "<BackupInfo><Information><Name>n</Name>%s</Information></BackupInfo>";
  // In turn: a word that is no Boolean, month 13, hour 25, a date with two parts and a month that
  // is no number.
  for (const char *bad : {"<DatabaseIdentifier Vesk=\"ja\">x</DatabaseIdentifier>",
                          "<CreatedOn><Date>2021/13/01</Date><Time>10:00:00</Time></CreatedOn>",
                          "<CreatedOn><Date>2021/01/01</Date><Time>25:00:00</Time></CreatedOn>",
                          "<CreatedOn><Date>2021/01</Date><Time>10:00:00</Time></CreatedOn>",
                          "<CreatedOn><Date>2021/x/01</Date><Time>10:00:00</Time></CreatedOn>"}) {
    std::string doc = frame;
    // The placeholder is replaced as plain text, two characters long; no printf formatting takes
    // place.
    doc.replace(doc.find("%s"), 2, bad);
    auto target = TBackupInfo::Create();
    EXPECT_THROW(target->SetAsXML(doc), platform::EConvertError) << bad;
  }
  // Only one of date and time: no time stamp, no error.
  auto half = TBackupInfo::Create();
  half->SetAsXML(
      "<BackupInfo><Information><CreatedOn><Date>2021/01/01</Date></CreatedOn></Information></BackupInfo>");
  EXPECT_EQ(half->GetBackupTimeStamp(), 0);
}

TEST(BackupFiles, ListReadsBackInOrderWithTheInfoTexts) {
  auto files = TIncr_BackupFilesData::Create();
  const auto info = full();
  files->AddNew("/srv/L0.zip", platform::EncodeDate(2021, 4, 21) + platform::EncodeTime(8, 30, 0, 0),
                info->GetAsXML());
  // The second entry has a date without a time and a minimal flat document, to differ from the
  // first in every value.
  files->AddNew("/srv/L1.zip", platform::EncodeDate(2021, 4, 22), TBackupInfo::Create()->GetAsFlatXML());
  const std::string text = files->GetAsXML();
  expectXmllintAccepts(text);
  const std::string xml = bytesOf(text);
  EXPECT_TRUE(contains(xml, "<BackupFiles version=\"1.2021.4.21\">"));
  // File dates are written day first, and a time of midnight is left out, as in the next check.
  EXPECT_TRUE(contains(xml, "<FileDate>21.04.2021 08:30:00</FileDate>"));
  EXPECT_TRUE(contains(xml, "<FileDate>22.04.2021</FileDate>"));
  // The inner document brings its own XML declaration, which is not allowed in the middle of
  // another document except as character data.
  EXPECT_TRUE(contains(xml, "<![CDATA[<?xml"));

  auto back = TIncr_BackupFilesData::Create();
  back->SetAsXML(text);
  ASSERT_EQ(back->GetCount(), 2);
  EXPECT_EQ(back->GetItem(0)->GetFileName(), "/srv/L0.zip");
  EXPECT_DOUBLE_EQ(back->GetItem(0)->GetFileDate(), files->GetItem(0)->GetFileDate());
  // XML keeps line ends inside CDATA only as LF; the document text is otherwise the same.
  std::string expected = info->GetAsXML();
  std::erase(expected, '\r');
  EXPECT_EQ(back->GetItem(0)->GetBackupInfo(), expected);
  // The text with bare line feeds must still load as a document, down to the umlaut and the "]]>".
  auto inner = TBackupInfo::Create();
  inner->SetAsXML(back->GetItem(0)->GetBackupInfo());
  EXPECT_EQ(inner->GetBackupName(), "Sicherung M\xC3\xA4rz");
  EXPECT_EQ(inner->GetBackupDescription(), "a < b & c ]]>");
}

TEST(BackupFiles, ABadFileDateStopsReadingAndKeepsTheItemsBefore) {
  auto files = TIncr_BackupFilesData::Create();
  // Entries are added one after the other: "a" is complete, the date of "b" raises, and "c" is not
  // reached. The name of "b" had been given, yet no half-filled item may remain.
  EXPECT_THROW(
      files->SetAsXML(
          "<BackupFiles><BackupFile><FileName>a</FileName><FileDate>01.01.2021</FileDate></BackupFile>"
          "<BackupFile><FileName>b</FileName><FileDate>gestern</FileDate></BackupFile>"
          "<BackupFile><FileName>c</FileName><FileDate>01.01.2021</FileDate></BackupFile></BackupFiles>"),
      platform::EConvertError);
  ASSERT_EQ(files->GetCount(), 1);
  EXPECT_EQ(files->GetItem(0)->GetFileName(), "a");
}

TEST(ServiceVersion, FourPartsOrAnError) {
  const auto v = TServiceVersion::Create("4.1.2.77");
  EXPECT_EQ(v->GetMajor(), 4);
  EXPECT_EQ(v->GetMinor(), 1);
  EXPECT_EQ(v->GetRevision(), 2);
  EXPECT_EQ(v->GetBuild(), 77);
  // Parts after the fourth are ignored, so the build is 4 and not 5. Too few parts, or a part that
  // is no number, raise.
  EXPECT_EQ(TServiceVersion::Create("1.2.3.4.5")->GetBuild(), 4);
  EXPECT_THROW(TServiceVersion::Create("4.1.2"), platform::EConvertError);
  EXPECT_THROW(TServiceVersion::Create("4.1.x.7"), platform::EConvertError);
  EXPECT_THROW(TServiceVersion::Create(""), platform::EConvertError);
}
