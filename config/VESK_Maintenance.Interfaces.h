#pragma once
// Interfaces of the small objects that travel as XML text: the backup information of one incremental
// backup level with its history, the list of incremental backup files, and a service's version.
// Objects are shared (std::shared_ptr) and freed with their last reference; each object belongs to
// one thread at a time.

#include "platform/Guid.h"
#include "platform/OleDate.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::config {

class IBackupHistoryItem {
public:
  static inline const platform::TGUID IID =
      *platform::TGUID::FromString("{11CEB4FA-0A6A-46E7-AB5D-49EEC3B446FD}");
  virtual ~IBackupHistoryItem() = default;
  virtual void SetBackupFileName(const std::string &Value) = 0;
  virtual std::string GetBackupFileName() const = 0;
  virtual void SetBackupID(const std::string &Value) = 0;
  virtual std::string GetBackupID() const = 0;
  virtual void SetBackupLevel(int16_t Value) = 0;
  virtual int16_t GetBackupLevel() const = 0;
};

// The list operations of the base library's counted list, then AddNew (see VESK_Maintenance.Classes.h).
class TBackupHistory;
using IBackupHistory = TBackupHistory;

class IBackupInfo {
public:
  static inline const platform::TGUID IID =
      *platform::TGUID::FromString("{E0F5B297-678B-430A-8E5B-2833E581A30B}");
  virtual ~IBackupInfo() = default;
  virtual void SetBackupName(const std::string &Value) = 0;
  virtual void SetBackupDescription(const std::string &Value) = 0;
  virtual void SetBackupID(const std::string &Value) = 0;
  virtual void SetBackupLevel(int16_t Value) = 0;
  virtual void SetBackupTimeStamp(platform::TDateTime Value) = 0;
  virtual void SetVYRBackupFileName(const std::string &Value) = 0;
  // The "BackupInfo" document in the 8-bit text form: indented, or on one line.
  virtual std::string GetAsXML() const = 0;
  virtual std::string GetAsFlatXML() const = 0;
  virtual void SetAsXML(const std::string &Value) = 0;
  virtual void SetBackupFileName(const std::string &Value) = 0;
  virtual void SetDatabaseIdentifier(const std::string &Value) = 0;
  virtual void SetIsVeskDB(bool Value) = 0;
  virtual std::string GetBackupFileName() const = 0;
  virtual std::string GetBackupName() const = 0;
  virtual std::string GetBackupDescription() const = 0;
  virtual platform::TDateTime GetBackupTimeStamp() const = 0;
  virtual int16_t GetBackupLevel() const = 0;
  virtual std::string GetBackupID() const = 0;
  virtual std::shared_ptr<IBackupHistory> GetBackupHistory() const = 0;
  virtual std::string GetVYRBackupFileName() const = 0;
  virtual std::string GetDatabaseIdentifier() const = 0;
  virtual bool GetIsVeskDB() const = 0;
};

class IIncr_BackupFileData {
public:
  static inline const platform::TGUID IID =
      *platform::TGUID::FromString("{774FB38C-650E-486A-B0B5-575BE3A87F3C}");
  virtual ~IIncr_BackupFileData() = default;
  virtual std::string GetBackupInfo() const = 0;
  virtual platform::TDateTime GetFileDate() const = 0;
  virtual std::string GetFileName() const = 0;
  virtual void SetBackupInfo(const std::string &Value) = 0;
  virtual void SetFileDate(platform::TDateTime Value) = 0;
  virtual void SetFileName(const std::string &Value) = 0;
};

// The list operations of the base library's counted list, then GetAsXML, SetAsXML, AddNew.
class TIncr_BackupFilesData;
using IIncr_BackupFilesData = TIncr_BackupFilesData;

class IServiceVersion {
public:
  static inline const platform::TGUID IID =
      *platform::TGUID::FromString("{8AF41999-EB69-485A-BB3D-27D21EE7CF85}");
  virtual ~IServiceVersion() = default;
  virtual int32_t GetMajor() const = 0;
  virtual int32_t GetMinor() const = 0;
  virtual int32_t GetRevision() const = 0;
  virtual int32_t GetBuild() const = 0;
};

} // namespace vesk::config
