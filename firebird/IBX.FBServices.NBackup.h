#pragma once
// The nbackup backup and restore requests of the services API. PrepareServiceStart builds the
// start buffer byte for byte: backup: action 20, database (106), options (108: 1 keeps database
// triggers from firing), backup file (6), level (5), direct I/O (7: "on"/"off"); restore: action
// 21, database (106), one file item (6) per line of BackupFile in list order. Empty texts add no
// item. ServiceStart returns when the server has finished the request and raises its error.
// One thread at a time. Raises EIBInterBaseError / EIBClientError.

#include "firebird/IBX.FBServices.Custom.h"

#include <cstdint>
#include <string>

namespace vesk::firebird {

class TFBNBak_CustomBackupAndRestoreService : public TFB_CustomControlAndQueryService {
public:
  void ServiceStart() override;
};

class TFBNBak_CustomBackupService : public TFBNBak_CustomBackupAndRestoreService {
public:
  virtual void SetBackupLevel(int32_t value) { FBackupLevel = value; }

protected:
  void PrepareServiceStart() override;

  bool FDirectIO = true;
  int32_t FBackupLevel = 0;
  std::string FBackupFile;
  bool FSuppressDatabaseTriggers = true;
};

class TFBNBak_CustomRestoreService : public TFBNBak_CustomBackupAndRestoreService {
protected:
  void PrepareServiceStart() override;

  vesk::fb::TParamList FBackupFile; // level files in the order they are applied
};

class TFBNBak_BackupService : public TFBNBak_CustomBackupService {
public:
  int32_t BackupLevel() const { return FBackupLevel; }
  const std::string &BackupFile() const { return FBackupFile; }
  void SetBackupFile(const std::string &value) { FBackupFile = value; }
  bool DirectIO() const { return FDirectIO; }
  void SetDirectIO(bool value) { FDirectIO = value; }
  bool SuppressDatabaseTriggers() const { return FSuppressDatabaseTriggers; }
  void SetSuppressDatabaseTriggers(bool value) { FSuppressDatabaseTriggers = value; }
};

class TFBNBak_RestoreService : public TFBNBak_CustomRestoreService {
public:
  const vesk::fb::TParamList &BackupFile() const { return FBackupFile; }
  void SetBackupFile(const vesk::fb::TParamList &value) { FBackupFile.Assign(value); }
};

} // namespace vesk::firebird
