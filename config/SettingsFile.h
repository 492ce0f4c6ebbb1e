#pragma once
// The settings file "DSSettings.dat" as a whole: six blocks back to back, without header or length,
// in the order aliases, database user, backup and restore settings, write-access user, IP ranges,
// log-file aliases.
//
// Load reads all six blocks or fails as a whole: a block cut short, a wrong tag or a length that runs
// past the end raises ESettingsFileError naming the block and the offset, and the object keeps what
// it held before. A missing file, and a file that ends at a block boundary, give the defaults for the
// blocks that are not there. Save writes a temporary file beside the target and renames it over the
// target; on failure the old file stays. A new file gets mode 0600 (it holds passwords), a replaced
// one keeps its owner, group and mode.
//
// One object belongs to one thread. Error texts never hold a credential.

#include "config/IPV4_Unit.h"
#include "config/VESK_Maintenance.BackupAliasList.h"
#include "config/VESK_Maintenance.BackupRestoreSettings.h"
#include "config/VESK_Maintenance.LogFilesAliasList.h"
#include "config/VESK_Maintenance.UserObj.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vesk::config {

inline constexpr const char *DSSettingsFileName = "DSSettings.dat";

class ESettingsFileError : public std::runtime_error {
public:
  ESettingsFileError(const std::string &what, int block, int64_t offset)
      : std::runtime_error(what), block_(block), offset_(offset) {}
  int Block() const { return block_; } // 1 to 6
  int64_t Offset() const { return offset_; }

private:
  int block_;
  int64_t offset_;
};

class TSettingsFile {
public:
  TBackupPathAliasList AliasList;
  TUserObj User;
  TBackupRestoreSettings BackupRestoreSettings;
  TUserObj WriteAccessUser;
  TIPRangeList IPRangeList;
  TLogFilesAliasList LogFilesList;

  TSettingsFile(); // the defaults of every block (IP ranges as read from an empty file)

  // Reads the six blocks from the stream's position.
  void LoadFromStream(platform::TStream &stream);
  void SaveToStream(platform::TStream &stream);
  // A file that does not exist gives the defaults; one that cannot be opened raises EFOpenError.
  void LoadFromFile(const std::filesystem::path &file);
  void SaveToFile(const std::filesystem::path &file);
};

} // namespace vesk::config
