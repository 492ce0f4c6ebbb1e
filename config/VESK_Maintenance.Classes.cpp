/*
 * Converts backup descriptions and lists of backup files to XML text and back, and parses the
 * dates and version numbers they use. Writing builds the document in a memory stream, closes the
 * root, finishes the writer and only then takes the bytes. Reading looks values up by path, so
 * element names and nesting must match between writer and reader. Blank text is accepted and
 * changes nothing, while malformed dates raise EConvertError. Reading adds to what an object
 * already holds instead of resetting it first.
 */
#include "config/VESK_Maintenance.Classes.h"

#include "base/OXmlPDOM.Helper.h"
#include "base/OXmlReadWrite.Helper.h"
#include "config/TextConvert.h"
#include "platform/TextEncoding.h"

#include <cstdio>
#include <map>
#include <vector>

namespace vesk::config {
namespace {

using base::TAttributes;
using base::TXMLWriter;
using base::TXMLWriterElement;
using H = base::TXMLWriterElementHelper;

// Both versions are written as the root element's version attribute; the SetAsXML methods do not
// look at them.
constexpr const char *kBackupInfoVersion = "1.2021.2.26";
constexpr const char *kBackupFilesVersion = "1.2021.4.21";

std::string twoDigits(int v) {
  // Sixteen bytes hold any 32-bit int with its sign. The width is a minimum: 7 gives "07", 123
  // stays "123".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// The document bytes as 8-bit text, ended by CR LF as a saved line list would be.
std::string asEightBitText(const platform::TMemoryStream &stream, bool addLineBreak) {
  std::string bytes = stream.DataString();
  if (addLineBreak) bytes += "\r\n";
  // ASCII bytes stay as they are. Each higher byte counts as one Windows-1252 character, so a
  // character stored in two UTF-8 bytes comes out as two characters.
  return platform::Cp1252ToUtf8(bytes);
}

bool isBlank(const std::string &text) {
  return Trim(text).empty();
}

// Keeps empty parts and returns at least one: "1..2" split at '.' gives "1", "" and "2", and an
// empty text gives one empty part. Callers can therefore judge the format by the number of parts.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    // When no separator is left, at is npos and the length becomes very large; substr cuts it at
    // the end of the text, which yields the last part.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::vector<int> threeIntegers(const std::string &text, char separator, const char *what) {
  const std::vector<std::string> parts = split(text, separator);
  // Checks just the number of parts, so the indexes below are valid: "2021/04/21" gives 2021, 4,
  // 21. The text in what is used for the error message alone.
  if (parts.size() != 3) throw platform::EConvertError("'" + text + "' is not a valid " + what);
  return {StrToInt(parts[0]), StrToInt(parts[1]), StrToInt(parts[2])};
}

} // namespace

// ---- TBackupHistory

std::shared_ptr<IBackupHistoryItem> TBackupHistory::AddNew(const std::string &aBackupID,
                                                           const std::string &aBackupFileName,
                                                           int16_t aBackupLevel) {
  auto item = std::make_shared<TBackupHistoryItem>();
  item->SetBackupID(aBackupID);
  item->SetBackupFileName(aBackupFileName);
  item->SetBackupLevel(aBackupLevel);
  Add(item);
  return item;
}

// ---- TBackupInfo

std::string TBackupInfo::document(bool indented) const {
  platform::TMemoryStream stream;
  TXMLWriter writer(stream);
  writer.Indent = indented;
  writer.XMLDeclaration("1.0", "utf-8");
  TXMLWriterElement root = writer.OpenElementR("BackupInfo");
  root.Attribute("version", kBackupInfoVersion);

  H::AddElement(root, "LevelInfo", [&](TXMLWriterElement level) {
    // A negative level means there is no backup of its own to describe. Level 0 is a real level
    // and is written.
    if (FBackupLevel >= 0)
      H::AddAttributedElement(level, "Backup", TAttributes{{"Level", std::to_string(FBackupLevel)}},
                              [&](TXMLWriterElement backup) {
                                if (!FBackupID.empty()) H::AddTextElement(backup, "ID", FBackupID);
                                if (!FBackupFileName.empty())
                                  H::AddTextElement(backup, "FileName", FBackupFileName);
                              });
    if (FBackupHistory->GetCount() > 0)
      H::AddElement(level, "BackupHistory", [&](TXMLWriterElement history) {
        // The whole history is written in list order, whatever its levels; SetAsXML later picks
        // and sorts the entries by level.
        for (int i = 0; i < FBackupHistory->GetCount(); ++i) {
          const auto item = FBackupHistory->GetItem(i);
          H::AddAttributedElement(history, "Backup",
                                  TAttributes{{"Level", std::to_string(item->GetBackupLevel())}},
                                  [&](TXMLWriterElement backup) {
                                    H::AddTextElement(backup, "ID", item->GetBackupID());
                                    H::AddTextElement(backup, "FileName", item->GetBackupFileName());
                                  });
        }
      });
    if (!FVYRBackupFileName.empty())
      H::AddElement(level, "VYRBackupInformation",
                    [&](TXMLWriterElement vyr) { H::AddTextElement(vyr, "FileName", FVYRBackupFileName); });
  });

  if (!FBackupName.empty() || !FBackupDescription.empty() || FBackupTimeStamp > 0)
    H::AddElement(root, "Information", [&](TXMLWriterElement info) {
      if (!FDatabaseIdentifier.empty())
        H::AddAttributedTextElement(info, "DatabaseIdentifier", FDatabaseIdentifier,
                                    TAttributes{{"Vesk", FIsVeskDB ? "True" : "False"}}, nullptr);
      if (!FBackupName.empty()) H::AddTextElement(info, "Name", FBackupName);
      if (!FBackupDescription.empty()) H::AddTextElement(info, "Description", FBackupDescription);
      // A timestamp of 0 counts as not set. Date and time are stored as separate texts such as
      // "2021/04/21" and "07:05:00", the separators SetAsXML splits at; milliseconds are lost.
      if (FBackupTimeStamp > 0) {
        const platform::DateTimeParts t = platform::DecodeDateTime(FBackupTimeStamp);
        H::AddElement(info, "CreatedOn", [&](TXMLWriterElement created) {
          H::AddTextElement(created, "Date",
                            std::to_string(t.Year) + "/" + twoDigits(t.Month) + "/" + twoDigits(t.Day));
          H::AddTextElement(created, "Time",
                            twoDigits(t.Hour) + ":" + twoDigits(t.Minute) + ":" + twoDigits(t.Second));
        });
      }
    });

  // The root must be closed and the writer finished before the stream is read, or the text could
  // lack its end.
  root.CloseElement(true);
  writer.Finish();
  // Only the compact form gets the closing CR LF; the indented one is returned as written.
  return asEightBitText(stream, !indented);
}

void TBackupInfo::SetAsXML(const std::string &Value) {
  if (isBlank(Value)) return; // an empty archive comment is a document without values
  base::TOXmlPDOM_XMLReader reader;
  reader.LoadFromXML(Value);
  std::string v;

  // Must come before the history, whose loop is bounded by FBackupLevel. Text that is no integer
  // or does not fit 16 bits, such as "40000", leaves the level unchanged.
  if (reader.TryGetElementValue("/BackupInfo/LevelInfo/Backup/@Level", v))
    if (const auto level = TryStrToInt(v); level && *level >= INT16_MIN && *level <= INT16_MAX)
      FBackupLevel = static_cast<int16_t>(*level);
  if (reader.TryGetElementValue("/BackupInfo/LevelInfo/Backup/ID", v)) FBackupID = v;
  if (reader.TryGetElementValue("/BackupInfo/LevelInfo/Backup/FileName", v)) FBackupFileName = v;
  if (reader.TryGetElementValue("/BackupInfo/LevelInfo/VYRBackupInformation/FileName", v))
    FVYRBackupFileName = v;

  // The history is read in level order, and only the levels below this one.
  std::map<int, base::PXMLNode> byLevel;
  reader.EnumChilds("/BackupInfo/LevelInfo/BackupHistory/Backup", [&](base::PXMLNode node) {
    // Entries without a numeric level are skipped. emplace does not replace, so the first of
    // several entries with the same level counts.
    if (const auto level = TryStrToInt(node.attribute("Level").value())) byLevel.emplace(*level, node);
  });
  // At level 2 the entries 0 and 1 are taken; at level 0 or below, none. A missing level leaves no
  // placeholder, so an item's position in the history need not equal its level.
  for (int i = 0; i < FBackupLevel; ++i) {
    const auto found = byLevel.find(i);
    if (found == byLevel.end()) continue;
    // Declared inside the loop so that an entry without ID or FileName gets empty text and not the
    // values of the entry before.
    std::string id, fileName;
    reader.TryGetElementValue("./ID", id, found->second);
    reader.TryGetElementValue("./FileName", fileName, found->second);
    FBackupHistory->AddNew(id, fileName, static_cast<int16_t>(i));
  }

  if (reader.TryGetElementValue("/BackupInfo/Information/DatabaseIdentifier/@Vesk", v))
    FIsVeskDB = StrToBool(v);
  if (reader.TryGetElementValue("/BackupInfo/Information/DatabaseIdentifier", v)) FDatabaseIdentifier = v;
  if (reader.TryGetElementValue("/BackupInfo/Information/Name", v)) FBackupName = v;
  if (reader.TryGetElementValue("/BackupInfo/Information/Description", v)) FBackupDescription = v;

  std::string date, time;
  // Both parts are needed; if one is missing, the timestamp stays as it was. A malformed one
  // raises an error after the other fields have already been taken over.
  if (reader.TryGetElementValue("/BackupInfo/Information/CreatedOn/Date", date) &&
      reader.TryGetElementValue("/BackupInfo/Information/CreatedOn/Time", time)) {
    const std::vector<int> d = threeIntegers(date, '/', "date");
    const std::vector<int> t = threeIntegers(time, ':', "time");
    FBackupTimeStamp = platform::EncodeDate(d[0], d[1], d[2]) + platform::EncodeTime(t[0], t[1], t[2], 0);
  }
}

// ---- TIncr_BackupFilesData

std::shared_ptr<IIncr_BackupFileData> TIncr_BackupFilesData::AddNew(const std::string &aFileName,
                                                                    platform::TDateTime aFileDate,
                                                                    const std::string &aBackupInfo) {
  auto item = std::make_shared<TIncr_BackupFileData>();
  item->SetFileName(aFileName);
  item->SetFileDate(aFileDate);
  item->SetBackupInfo(aBackupInfo);
  Add(item);
  return item;
}

std::string TIncr_BackupFilesData::GetAsXML() const {
  platform::TMemoryStream stream;
  TXMLWriter writer(stream);
  writer.XMLDeclaration("1.0", "utf-8");
  TXMLWriterElement root = writer.OpenElementR("BackupFiles");
  root.Attribute("version", kBackupFilesVersion);
  for (int i = 0; i < GetCount(); ++i) {
    const auto item = GetItem(i);
    H::AddElement(root, "BackupFile", [&](TXMLWriterElement file) {
      H::AddTextElement(file, "FileName", item->GetFileName());
      // FileDateToText and TextToFileDate form a pair, with a day-first format unlike the
      // year-first one in the backup information.
      H::AddTextElement(file, "FileDate", FileDateToText(item->GetFileDate()));
      TXMLWriterElement info = file.OpenElementR("BackupInfo");
      // The value may itself be an XML document. As CDATA it stays plain text inside this element
      // and does not become child elements.
      info.CData(item->GetBackupInfo(), false);
      info.CloseElement(false);
    });
  }
  root.CloseElement(true);
  writer.Finish();
  return asEightBitText(stream, true);
}

void TIncr_BackupFilesData::SetAsXML(const std::string &Value) {
  if (isBlank(Value)) return;
  base::TOXmlPDOM_XMLReader reader;
  reader.LoadFromXML(Value);
  reader.EnumChilds("/BackupFiles/BackupFile", [&](base::PXMLNode node) {
    std::string fileName, fileDate, backupInfo;
    reader.TryGetElementValue("./FileName", fileName, node);
    reader.TryGetElementValue("./FileDate", fileDate, node);
    reader.TryGetElementValue("./BackupInfo", backupInfo, node);
    // An entry without FileDate passes empty text to TextToFileDate, which raises EConvertError;
    // entries added before it remain in the list.
    AddNew(fileName, TextToFileDate(fileDate), backupInfo);
  });
}

// ---- file dates

std::string FileDateToText(platform::TDateTime value) {
  const platform::DateTimeParts t = platform::DecodeDateTime(value);
  std::string text = twoDigits(t.Day) + "." + twoDigits(t.Month) + "." + std::to_string(t.Year);
  // At exactly midnight the time is left out: "21.04.2021", otherwise "21.04.2021 07:05:00".
  // Milliseconds alone bring in " 00:00:00" but are not written themselves.
  if (t.Hour != 0 || t.Minute != 0 || t.Second != 0 || t.Millisecond != 0)
    text += " " + twoDigits(t.Hour) + ":" + twoDigits(t.Minute) + ":" + twoDigits(t.Second);
  return text;
}

platform::TDateTime TextToFileDate(const std::string &text) {
  const std::string s = Trim(text);
  const size_t blank = s.find(' ');
  // Without a blank, find returns npos and substr takes the whole text as the date.
  const std::string datePart = s.substr(0, blank);
  const std::vector<std::string> d = split(datePart, '.');
  if (d.size() != 3) throw platform::EConvertError("'" + text + "' is not a valid date and time");
  // The text has the day first and EncodeDate takes the year first, hence the reversed indexes.
  platform::TDateTime result = platform::EncodeDate(StrToInt(d[2]), StrToInt(d[1]), StrToInt(d[0]));
  if (blank != std::string::npos) {
    // Trimming again allows several blanks between date and time. Seconds are optional: "7:05" is
    // read as 7:05:00.
    const std::vector<std::string> t = split(Trim(s.substr(blank + 1)), ':');
    if (t.size() < 2 || t.size() > 3)
      throw platform::EConvertError("'" + text + "' is not a valid date and time");
    result += platform::EncodeTime(StrToInt(t[0]), StrToInt(t[1]), t.size() == 3 ? StrToInt(t[2]) : 0, 0);
  }
  return result;
}

// ---- TServiceVersion

std::shared_ptr<IServiceVersion> TServiceVersion::Create(const std::string &aVersionString) {
  const std::vector<std::string> parts = split(aVersionString, '.');
  if (parts.size() < 4)
    throw platform::EConvertError("'" + aVersionString + "' is not a valid version number");
  auto version = std::make_shared<TServiceVersion>();
  version->fMajor = StrToInt(parts[0]);
  version->fMinor = StrToInt(parts[1]);
  version->fRevision = StrToInt(parts[2]);
  version->fBuild = StrToInt(parts[3]);
  return version;
}

} // namespace vesk::config
