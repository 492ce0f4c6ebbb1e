#pragma once
// The backup-information documents: TBackupInfo ("BackupInfo", the description of one incremental
// backup level with the levels it builds on), TIncr_BackupFilesData ("BackupFiles", a list of backup
// files each with its TBackupInfo text), and TServiceVersion (a four-part version number).
//
// Text form: documents are written as UTF-8 and handed out with every byte as one Windows-1252
// character (the form archive comments and peers carry); SetAsXML takes the same form back. AsXML is
// indented with two blanks per level, AsFlatXML and "BackupFiles" are one line; every text ends with
// CR LF. An empty or blank text reads as an empty document.
//
// Raises: EXMLParseError for text that is no well-formed XML; platform::EConvertError for a Vesk flag,
// date or time that does not convert (values read before stay set), for a "BackupFiles" file date
// that does not convert (the items before stay), and from TServiceVersion::Create for fewer than four
// parts or a part that is no integer. One thread per object.

#include "base/qv_Generics.Collections.h"
#include "config/VESK_Maintenance.Interfaces.h"

#include <memory>
#include <string>

namespace vesk::config {

class TBackupHistoryItem : public IBackupHistoryItem {
public:
  void SetBackupFileName(const std::string &Value) override { FBackupFileName = Value; }
  std::string GetBackupFileName() const override { return FBackupFileName; }
  void SetBackupID(const std::string &Value) override { FBackupID = Value; }
  std::string GetBackupID() const override { return FBackupID; }
  void SetBackupLevel(int16_t Value) override { FBackupLevel = Value; }
  int16_t GetBackupLevel() const override { return FBackupLevel; }

private:
  std::string FBackupFileName;
  int16_t FBackupLevel = 0;
  std::string FBackupID;
};

class TBackupHistory : public base::TInterfacedList<std::shared_ptr<IBackupHistoryItem>> {
public:
  static std::shared_ptr<IBackupHistory> Create() { return base::NewInterfaced<TBackupHistory>(); }
  // Appends a new item with these values and returns it.
  std::shared_ptr<IBackupHistoryItem> AddNew(const std::string &aBackupID, const std::string &aBackupFileName,
                                             int16_t aBackupLevel);
};

class TBackupInfo : public IBackupInfo {
public:
  static std::shared_ptr<IBackupInfo> Create() { return std::make_shared<TBackupInfo>(); }

  void SetBackupName(const std::string &Value) override { FBackupName = Value; }
  void SetBackupDescription(const std::string &Value) override { FBackupDescription = Value; }
  void SetBackupID(const std::string &Value) override { FBackupID = Value; }
  void SetBackupLevel(int16_t Value) override { FBackupLevel = Value; }
  void SetBackupTimeStamp(platform::TDateTime Value) override { FBackupTimeStamp = Value; }
  void SetVYRBackupFileName(const std::string &Value) override { FVYRBackupFileName = Value; }
  std::string GetAsXML() const override { return document(true); }
  std::string GetAsFlatXML() const override { return document(false); }
  void SetAsXML(const std::string &Value) override;
  void SetBackupFileName(const std::string &Value) override { FBackupFileName = Value; }
  void SetDatabaseIdentifier(const std::string &Value) override { FDatabaseIdentifier = Value; }
  void SetIsVeskDB(bool Value) override { FIsVeskDB = Value; }
  std::string GetBackupFileName() const override { return FBackupFileName; }
  std::string GetBackupName() const override { return FBackupName; }
  std::string GetBackupDescription() const override { return FBackupDescription; }
  platform::TDateTime GetBackupTimeStamp() const override { return FBackupTimeStamp; }
  int16_t GetBackupLevel() const override { return FBackupLevel; }
  std::string GetBackupID() const override { return FBackupID; }
  std::shared_ptr<IBackupHistory> GetBackupHistory() const override { return FBackupHistory; }
  std::string GetVYRBackupFileName() const override { return FVYRBackupFileName; }
  std::string GetDatabaseIdentifier() const override { return FDatabaseIdentifier; }
  bool GetIsVeskDB() const override { return FIsVeskDB; }

private:
  std::string document(bool indented) const;

  std::string FBackupName;
  platform::TDateTime FBackupTimeStamp = 0;
  std::string FBackupDescription;
  std::shared_ptr<IBackupHistory> FBackupHistory = TBackupHistory::Create();
  std::string FVYRBackupFileName;
  int16_t FBackupLevel = -1;
  std::string FBackupID;
  std::string FBackupFileName;
  std::string FDatabaseIdentifier;
  bool FIsVeskDB = false;
};

class TIncr_BackupFileData : public IIncr_BackupFileData {
public:
  std::string GetBackupInfo() const override { return FBackupInfo; }
  platform::TDateTime GetFileDate() const override { return FFileDate; }
  std::string GetFileName() const override { return FFileName; }
  void SetBackupInfo(const std::string &Value) override { FBackupInfo = Value; }
  void SetFileDate(platform::TDateTime Value) override { FFileDate = Value; }
  void SetFileName(const std::string &Value) override { FFileName = Value; }

private:
  std::string FBackupInfo;
  platform::TDateTime FFileDate = 0;
  std::string FFileName;
};

class TIncr_BackupFilesData : public base::TInterfacedList<std::shared_ptr<IIncr_BackupFileData>> {
public:
  static std::shared_ptr<IIncr_BackupFilesData> Create() {
    return base::NewInterfaced<TIncr_BackupFilesData>();
  }
  std::string GetAsXML() const;
  // Appends the documents' items to the list.
  void SetAsXML(const std::string &Value);
  std::shared_ptr<IIncr_BackupFileData> AddNew(const std::string &aFileName, platform::TDateTime aFileDate,
                                               const std::string &aBackupInfo);
};

class TServiceVersion : public IServiceVersion {
public:
  // Splits at "." and converts the first four parts; further parts are ignored.
  static std::shared_ptr<IServiceVersion> Create(const std::string &aVersionString);
  int32_t GetMajor() const override { return fMajor; }
  int32_t GetMinor() const override { return fMinor; }
  int32_t GetRevision() const override { return fRevision; }
  int32_t GetBuild() const override { return fBuild; }

private:
  int32_t fMajor = 0, fMinor = 0, fRevision = 0, fBuild = 0;
};

// The file date as the "BackupFiles" document writes it ("26.02.2021 14:05:09", the date alone at
// midnight), and its inverse (raises platform::EConvertError).
std::string FileDateToText(platform::TDateTime value);
platform::TDateTime TextToFileDate(const std::string &text);

} // namespace vesk::config
