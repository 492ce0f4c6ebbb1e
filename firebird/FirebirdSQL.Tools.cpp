/*
 * Opens the database file for each call, picks the fixup tool by the ODS major version and hands
 * it the stream. The tool is chosen from the file's own version word, so callers need only the
 * path.
 */
#include "firebird/FirebirdSQL.Tools.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace vesk::firebird {

using vesk::platform::FileMode;

IFirebirdDBFixupToolPtr TFirebirdSQL_Tools::CreateFixupTool(TFirebirdDatabaseFileStream &stream) {
  switch (stream.ODS_Major()) {
  case 11:
    return std::make_shared<TODS11Fixup>();
  case 12:
    return std::make_shared<TODS12Fixup>();
  case 13:
    return std::make_shared<TODS13Fixup>();
  default:
    throw EFirebirdSQLException("Nicht unterstützte ODS-Version " + std::to_string(stream.ODS_Major()) +
                                " der Datei \"" + stream.FileName().string() + "\".");
  }
}

bool TFirebirdSQL_Tools::FixupRequired(const std::filesystem::path &aDatabaseFile) {
  TFirebirdDatabaseFileStream stream(aDatabaseFile, FileMode::OpenRead);
  return CreateFixupTool(stream)->FixupRequired(stream);
}

std::string TFirebirdSQL_Tools::DeltaFileName(const std::filesystem::path &aDatabaseFile) {
  TFirebirdDatabaseFileStream stream(aDatabaseFile, FileMode::OpenRead);
  return CreateFixupTool(stream)->DeltaFileName(stream);
}

bool TFirebirdSQL_Tools::FixupDatabase(const std::filesystem::path &aDatabaseFile, bool aSetReadOnly) {
  // LOCK_NB makes flock fail at once instead of waiting for the holder. The lock hangs on the open
  // file and ends when the stream closes it.
  TFirebirdDatabaseFileStream stream(aDatabaseFile, FileMode::OpenReadWrite);
  // The server locks the files it has open; a file in use is never written.
  if (::flock(stream.Handle(), LOCK_EX | LOCK_NB) != 0)
    throw vesk::platform::EFOpenError("Die Datei \"" + aDatabaseFile.string() +
                                      "\" wird von einem anderen Prozess verwendet: " + std::strerror(errno));
  auto tool = CreateFixupTool(stream);
  // Tested under the lock, just before the repair. False means nothing was written: the file is
  // not stalled, or its difference file exists.
  if (!tool->FixupRequired(stream)) return false;
  return tool->Fixup(stream, aSetReadOnly);
}

} // namespace vesk::firebird
