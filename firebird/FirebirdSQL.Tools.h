#pragma once
// TFirebirdSQL_Tools: the header-page tools on a database file path. FixupRequired and
// DeltaFileName open the file for reading and let others read and write it; FixupDatabase opens it
// for reading and writing under an exclusive lock and fails (EFOpenError) while another process,
// such as the server, holds a lock on it. Files of an ODS other than 11, 12 and 13 raise
// EFirebirdSQLException. Missing files raise the stream's EFOpenError. Any thread.

#include "firebird/FirebirdSQL.Classes.h"

#include <filesystem>
#include <string>

namespace vesk::firebird {

class TFirebirdSQL_Tools {
public:
  static bool FixupRequired(const std::filesystem::path &aDatabaseFile);
  static std::string DeltaFileName(const std::filesystem::path &aDatabaseFile);
  static bool FixupDatabase(const std::filesystem::path &aDatabaseFile, bool aSetReadOnly);
  static IFirebirdDBFixupToolPtr CreateFixupTool(TFirebirdDatabaseFileStream &stream);
};

} // namespace vesk::firebird
