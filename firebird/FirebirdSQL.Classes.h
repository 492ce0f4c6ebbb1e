#pragma once
// Reading and repairing the header page of a Firebird database file without the server.
// TFirebirdDatabaseFileStream: a file stream that knows the file's ODS major version.
// IFirebirdDBFixupTool: per ODS version, whether the file is left in nbackup state without its
// difference file (FixupRequired), the name of that file (DeltaFileName), and the repair (Fixup:
// backup state normal, optionally read-only; ODS 13 also gets a new database GUID and a zero
// replication sequence). Every field is checked before the file is touched: a page size that
// Firebird never writes, a file shorter than its header page or a clumplet that runs past the page
// raise EFirebirdSQLException and nothing is written. One thread at a time per stream.

#include "platform/Stream.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vesk::firebird {

class EFirebirdSQLException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TFirebirdDatabaseFileStream : public vesk::platform::TFileStream {
public:
  TFirebirdDatabaseFileStream(const std::filesystem::path &file, vesk::platform::FileMode mode);
  // The ODS major version (bit 15 of the version word masked off), read on first use.
  int16_t ODS_Major();

private:
  int16_t FODS_Major = -1;
};

class IFirebirdDBFixupTool {
public:
  virtual ~IFirebirdDBFixupTool() = default;
  virtual std::string DeltaFileName(TFirebirdDatabaseFileStream &stream) = 0;
  virtual bool FixupRequired(TFirebirdDatabaseFileStream &stream) = 0;
  virtual bool Fixup(TFirebirdDatabaseFileStream &stream, bool setReadOnly) = 0;
};
using IFirebirdDBFixupToolPtr = std::shared_ptr<IFirebirdDBFixupTool>;

template <int ODS> class TODSFixup : public IFirebirdDBFixupTool {
public:
  std::string DeltaFileName(TFirebirdDatabaseFileStream &stream) override;
  bool FixupRequired(TFirebirdDatabaseFileStream &stream) override;
  bool Fixup(TFirebirdDatabaseFileStream &stream, bool setReadOnly) override;
};

using TODS11Fixup = TODSFixup<11>;
using TODS12Fixup = TODSFixup<12>;
using TODS13Fixup = TODSFixup<13>;

extern template class TODSFixup<11>;
extern template class TODSFixup<12>;
extern template class TODSFixup<13>;

} // namespace vesk::firebird
