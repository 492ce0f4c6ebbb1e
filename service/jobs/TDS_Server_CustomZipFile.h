#pragma once
// Backup archives. TDS_Server_CustomZipFile is the archive object of an engine action: it keeps the
// descriptive values of a backup as "Name=Value" lines (CR LF after each) in the archive comment,
// enciphers the files before packing and deciphers them after unpacking (Rijndael, SHA-256 of the
// product key text), and reports to the client through its parent action. Packing and unpacking
// are virtual; TDS_Server_ZipForgeFile does them with the platform's ZIP layer: libzip writes and
// reads the archive, split into volumes <base>.z01, <base>.z02, ... <base>.zip of
// the size and at the level its caller gives (TArchivePacking), ZIP64 records, no stored paths, the
// comment in Windows-1252. Nothing is read from the settings of the thread that packs.
//
// Ownership: the object is a child action (the action's GetZipFile makes it); its lines reach the
// root action's collected lines and the client. Threads: the request's connection thread only.
// The comment values of a backup set travel as one TArchiveDescription into Zip, which writes them
// once the name is known (setting the name reads an older archive's comment, which replaces what
// was set before).
//
// Errors: a metadata write before ZipName is set raises EZipFileObject "ZipName is not assigned!";
// an invalid "BackupTimeStamp" text raises platform::EConvertError from BackupTimeStamp();
// encipherment failures raise from Zip / UnZip. Packing and unpacking failures come back as false,
// with a progress line.
//
// Unpacking writes only into BaseDir: entry names are reduced to bare names, and names that are
// absolute or hold ".." are refused with a line; an archive in which two entries come down to one
// bare name is refused whole, before anything is unpacked. With Move, the sources are deleted only after
// every volume and the central directory are written and synced; a failed packing leaves the sources and
// removes every volume it wrote.

#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "platform/OleDate.h"
#include "service/jobs/TDSServer_Custom.h"

#include "platform/ZipArchive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {
class EZipFileFailure;
}

namespace vesk::service {

class EZipFileObject : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// How an archive is packed: the deflate level (0 stores) and the volume size in bytes (0: one file).
struct TArchivePacking {
  int32_t Level = 0;
  uint64_t VolumeSize = 0;
  // What the backup settings ask for: their level (held to 0..9) and volumes of MaxBackupFileSizeMB
  // MiB (0 and below: one file).
  static TArchivePacking Of(const config::TBackupRestoreSettings &ASettings);
};

// The comment values of a backup set, written in this order; blank texts and unset values are left
// out.
struct TArchiveDescription {
  std::string ServerVersion;
  std::optional<platform::TDateTime> TimeStamp;
  std::string Name, Title;
  std::optional<bool> VYRIncluded;
  std::string DatabaseFile;
  std::string Descr1, Descr2;
  std::optional<int32_t> PageSize;
};

// One entry of a backup archive read as a stream (TDS_Server_CustomZipFile::OpenEntryStream).
class TArchiveEntryStream {
public:
  virtual ~TArchiveEntryStream() = default;
  // Up to ASize bytes of the entry's content into AData; 0 once it has ended whole. Raises when
  // the entry is damaged or ends early (its CRC is checked at its end), so a short entry never
  // reads as a complete one.
  virtual size_t Read(char *AData, size_t ASize) = 0;
};

class TDS_Server_CustomZipFile : public TDSServer_CustomAction {
public:
  explicit TDS_Server_CustomZipFile(TDSServer_CustomAction *AAction);
  ~TDS_Server_CustomZipFile() override;

  // Packs FilesList into ZipName as APacking says, with the current comment and ADescription's
  // values; ContentEncrypted := aEncryptBeforeZip.
  bool Zip(const TArchivePacking &APacking, bool aEncryptBeforeZip,
           const std::optional<TArchiveDescription> &ADescription = std::nullopt);
  // Where a streamed archive ends: its final name (in the folder of ZipName) and description, or
  // nothing to drop it; Files (names or masks, as in FilesList) go into it after the streamed entry,
  // packed as the entry is and, when the entry is enciphered, enciphered in place first as Zip does.
  struct TStreamEnd {
    std::string ZipName;
    TArchiveDescription Description;
    std::vector<std::string> Files;
  };
  using TAwaitStreamEnd = std::function<std::optional<TStreamEnd>()>;
  // Packs one entry AEntryName read from AInput as its bytes come, into volumes that are hidden
  // until the end: once the entry is written, AAwaitEnd decides the archive's name and comment and
  // the files that follow the entry (it may wait for the rest of the job). Push 5006 counts the
  // entry's bytes against AExpectedSize. False, with a line, when the input raises, the packing
  // fails or the archive is dropped; nothing is left then. AEncrypt enciphers the entry's bytes on
  // the way (the same bytes as enciphering the file in place) and marks the archive
  // ContentEncrypted.
  bool ZipStream(const TArchivePacking &APacking, const std::string &AEntryName,
                 const platform::TZipStreamInput &AInput, uint64_t AExpectedSize,
                 const TAwaitStreamEnd &AAwaitEnd, bool AEncrypt = false);
  // Unpacks the entries matching FilesList (all when it is empty) into BaseDir; fills ExtractedFiles.
  bool UnZip();
  // The entry of ZipName whose bare name is ABareName as a stream, inflated and, when the content
  // is enciphered, deciphered as it is read: the bytes UnZip would write into its file, with the
  // same progress (push 5006 over the entry's bytes). Nothing is written to disk. Null when the
  // archive has no such entry or this archive class does not stream; raises EZipFileObject when
  // the archive cannot be opened. The stream must not outlive this object.
  virtual std::unique_ptr<TArchiveEntryStream> OpenEntryStream(const std::string &) { return nullptr; }

  const std::vector<std::string> &FilesList() const { return fFilesList; }
  void SetFilesList(const std::vector<std::string> &Value) { fFilesList = Value; }
  const std::vector<std::string> &ExtractedFiles() const { return fExtractedFiles; }
  const std::string &ZipName() const { return fZipName; }
  // The archive's name; an existing archive's comment is read (it replaces the values set so far).
  void SetZipName(const std::string &Value) { AssignZipName(Value); }
  const std::string &BaseDir() const { return fBaseDir; }
  void SetBaseDir(const std::string &Value) { fBaseDir = Value; }
  bool Move() const { return fMove; }
  void SetMove(bool Value) { fMove = Value; }

  std::string GetCommentValue(const std::string &AValueName) const;
  // Does nothing when the name or the value is blank.
  void SetCommentValue(const std::string &AValueName, const std::string &AValue);

  std::string BackupName() const { return GetCommentValue("BackupName"); }
  void SetBackupName(const std::string &v) { SetCommentValue("BackupName", v); }
  std::string BackupTitle() const { return GetCommentValue("BackupTitle"); }
  void SetBackupTitle(const std::string &v) { SetCommentValue("BackupTitle", v); }
  platform::TDateTime BackupTimeStamp() const;
  void SetBackupTimeStamp(platform::TDateTime v);
  std::string BackupServerVersion() const;
  void SetBackupServerVersion(const std::string &v) { SetCommentValue("BackupServerVersion", v); }
  std::string BackupDatabaseFile() const { return GetCommentValue("BackupDatabaseFile"); }
  void SetBackupDatabaseFile(const std::string &v) { SetCommentValue("BackupDatabaseFile", v); }
  std::string BackupDescr(int Index) const;
  void SetBackupDescr(int Index, const std::string &v);
  int32_t PageSize() const;
  void SetPageSize(int32_t v) { SetCommentValue("PageSize", std::to_string(v)); }
  bool ContentEncrypted() const;
  void SetContentEncrypted(bool v) { SetCommentValue("ContentEncrypted", v ? "True" : "False"); }
  bool VYRIncluded() const;
  void SetVYRIncluded(bool v) { SetCommentValue("VYR", v ? "True" : "False"); }
  // Sets each value of ADescription.
  void Describe(const TArchiveDescription &ADescription);

  // XML Schema dateTime of a local date-time ("2024-03-01T12:30:00.000+01:00", "Z" at offset 0), and
  // back into local time; ParseXmlDateTime raises platform::EConvertError for other texts.
  static std::string FormatXmlDateTime(platform::TDateTime Value);
  static platform::TDateTime ParseXmlDateTime(const std::string &Text);

  virtual std::string GetZipperVersion() const { return {}; }
  virtual std::string GetComment() const { return {}; }
  virtual void SetComment(const std::string &) {}

protected:
  virtual void AssignZipName(const std::string &Value) { fZipName = Value; }
  virtual bool DoZip(const TArchivePacking &) { return false; }
  virtual bool DoZipStream(const TArchivePacking &, const std::string &, const platform::TZipStreamInput &,
                           uint64_t, const TAwaitStreamEnd &) {
    return false;
  }
  virtual bool DoUnZip() { return false; }
  void EncryptFiles();
  void DecryptFiles();

  std::vector<std::string> fFilesList;
  std::vector<std::string> fExtractedFiles;
  std::string fZipName;
  std::string fBaseDir;
  bool fMove = false;
  bool fStreamEncrypted = false; // the streamed entry of ZipStream is enciphered
};

class TDS_Server_ZipForgeFile : public TDS_Server_CustomZipFile {
public:
  explicit TDS_Server_ZipForgeFile(TDSServer_CustomAction *AAction);

  // Makes this the class of every action's archive object (done once when the program starts).
  static void Register();

  std::string GetZipperVersion() const override;
  std::string GetComment() const override { return fComment; }
  void SetComment(const std::string &Value) override;

protected:
  void AssignZipName(const std::string &Value) override;
  bool DoZip(const TArchivePacking &APacking) override;
  bool DoZipStream(const TArchivePacking &APacking, const std::string &AEntryName,
                   const platform::TZipStreamInput &AInput, uint64_t AExpectedSize,
                   const TAwaitStreamEnd &AAwaitEnd) override;
  bool DoUnZip() override;

public:
  std::unique_ptr<TArchiveEntryStream> OpenEntryStream(const std::string &ABareName) override;

private:
  class TEntryStream;
  void ReadComment(const std::string &Value);
  void OverallProgress(double Percent);
  void ProcessFileFailure(const platform::EZipFileFailure &Failure);
  void StreamProgress(uint64_t Bytes, uint64_t Expected);
  // Reports a failed packing as its line; false.
  bool ZipFailed(const std::exception &E);

  int64_t FZipForgeOverallProgressTickCount = 0;
  bool fSucceeded = true;
  std::string fComment;
  bool fZipCommentReaded = false;
};

} // namespace vesk::service
