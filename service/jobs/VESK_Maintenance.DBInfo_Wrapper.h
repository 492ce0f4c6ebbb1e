#pragma once
// TDBInfo_Wrapper: the database information record a client shows in its database panel. The
// service fills it (TDSServer_DBInfoActions::LoadDBInfo) and sends it as the binary component stream
// of the record ("TPF0", class name, the stored properties in declaration order, two list ends);
// peer services and clients read such a stream back with ReadFromStream.
//
// Stream rules: integers, 64-bit integers and Booleans are always written; strings only when not
// empty; date-times only when not 0; string lists (as "<name>.Strings") only when they hold lines.
// Integers take the smallest of the 1-, 2- and 4-byte forms, 64-bit values the 8-byte form only
// beyond 32 bits; strings are 8-bit forms when ASCII, else UTF-8 or UTF-16, whichever is shorter.
//
// A plain value object: copy it freely; one thread at a time. ReadFromStream raises
// EDBInfo_WrapperError for a stream that is not such a record (and leaves the values read so far).
//
// ExtendedUserInfoXML renders the extended list of connected users: the document "ExtentedUserInfo"
// with one "ExtentedUserInfoRecord" per row, built with the XML document model (base/qv_XML.h) and
// written by its pretty formatter: 2 blanks per level, CR LF line ends, ANSI bytes.

#include "platform/OleDate.h"
#include "platform/Stream.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::fb {
class TIBDatabaseInfo;
}

namespace vesk::service {

class EDBInfo_WrapperError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using TDBInfoStrings = std::vector<std::string>;

// The published properties in declaration order (the order of the stream): type, name, initial value.
#define VESK_DBINFO_PROPERTIES(X)                                                                            \
  X(int64_t, Allocation, 0)                                                                                  \
  X(int32_t, BaseLevel, 0)                                                                                   \
  X(std::string, DBFileName, {})                                                                             \
  X(std::string, DBSiteName, {})                                                                             \
  X(int32_t, DBImplementationNo, 0)                                                                          \
  X(int32_t, DBImplementationClass, 0)                                                                       \
  X(int32_t, NoReserve, 0)                                                                                   \
  X(int32_t, ODSMinorVersion, 0)                                                                             \
  X(int32_t, ODSMajorVersion, 0)                                                                             \
  X(int32_t, PageSize, 0)                                                                                    \
  X(std::string, Version, {})                                                                                \
  X(int32_t, CurrentMemory, 0)                                                                               \
  X(int32_t, ForcedWrites, 0)                                                                                \
  X(int32_t, MaxMemory, 0)                                                                                   \
  X(int32_t, NumBuffers, 0)                                                                                  \
  X(int32_t, SweepInterval, 0)                                                                               \
  X(TDBInfoStrings, UserNames, {})                                                                           \
  X(int32_t, Fetches, 0)                                                                                     \
  X(int32_t, Marks, 0)                                                                                       \
  X(int32_t, Reads, 0)                                                                                       \
  X(int32_t, Writes, 0)                                                                                      \
  X(TDBInfoStrings, BackoutCount, {})                                                                        \
  X(TDBInfoStrings, DeleteCount, {})                                                                         \
  X(TDBInfoStrings, ExpungeCount, {})                                                                        \
  X(TDBInfoStrings, InsertCount, {})                                                                         \
  X(TDBInfoStrings, PurgeCount, {})                                                                          \
  X(TDBInfoStrings, ReadIdxCount, {})                                                                        \
  X(TDBInfoStrings, ReadSeqCount, {})                                                                        \
  X(TDBInfoStrings, UpdateCount, {})                                                                         \
  X(int32_t, DBSQLDialect, 0)                                                                                \
  X(int32_t, ReadOnly, 0)                                                                                    \
  X(int32_t, Online, 0)                                                                                      \
  X(int32_t, Logging, 0)                                                                                     \
  X(std::string, InternalClientNo, {})                                                                       \
  X(std::string, LifeTimeCycle, {})                                                                          \
  X(int32_t, DBVersion, 0)                                                                                   \
  X(int32_t, UpdateForbidden, 0)                                                                             \
  X(platform::TDateTime, LastReorg, 0)                                                                       \
  X(platform::TDateTime, LastBackup, 0)                                                                      \
  X(platform::TDateTime, LastRestore, 0)                                                                     \
  X(std::string, TestEmailAddress, {})                                                                       \
  X(bool, BackupMode, false)                                                                                 \
  X(bool, VYRBackupMode, false)                                                                              \
  X(std::string, DeltaFileName, {})                                                                          \
  X(int64_t, DocumentsSize, 0)                                                                               \
  X(int64_t, DocumentsSizeExt, 0)                                                                            \
  X(int32_t, TransactionInLimboState, 0)                                                                     \
  X(int32_t, BackupWeekDays, 1)                                                                              \
  X(int32_t, ReorgWeekDays, 8)                                                                               \
  X(int32_t, KYVLimitUploadKiB, 0)                                                                           \
  X(int32_t, KYVLimitDownloadKiB, 0)                                                                         \
  X(std::string, VYRConnectionString, {})                                                                    \
  X(int64_t, VYRFileSize, 0)                                                                                 \
  X(int32_t, VYRForcedWrites, 0)                                                                             \
  X(int32_t, VYRSweepInterval, 0)

class TDBInfo_Wrapper {
public:
  static constexpr const char *ClassName = "TDBInfo_Wrapper";

#define VESK_DBINFO_ACCESSORS(Type, Name, Init)                                                              \
  const Type &Name() const {                                                                                 \
    return F##Name;                                                                                          \
  }                                                                                                          \
  void Set##Name(const Type &Value) {                                                                        \
    F##Name = Value;                                                                                         \
  }
  VESK_DBINFO_PROPERTIES(VESK_DBINFO_ACCESSORS)
#undef VESK_DBINFO_ACCESSORS

  // Copies the values the database-information request gives (Allocation to ReadOnly); nothing
  // happens without a component. Raises what the request raises (values copied so far remain).
  void LoadFromDBInfo(fb::TIBDatabaseInfo *ADBInfo);

  // The component stream of the record, from the stream's position.
  void WriteToStream(platform::TStream &AStream) const;
  // Reads a component stream of the record from the stream's position into this object; properties
  // absent from the stream keep their values.
  void ReadFromStream(platform::TStream &AStream);

  bool operator==(const TDBInfo_Wrapper &) const = default;

private:
#define VESK_DBINFO_FIELDS(Type, Name, Init) Type F##Name = Init;
  VESK_DBINFO_PROPERTIES(VESK_DBINFO_FIELDS)
#undef VESK_DBINFO_FIELDS
};

// One row of the extended user list: column names and texts, in result order.
using TExtendedUserInfoRow = std::vector<std::pair<std::string, std::string>>;
// The document bytes (Windows-1252, CR LF line ends); texts are trimmed of characters up to 32.
std::string ExtendedUserInfoXML(const std::vector<TExtendedUserInfoRow> &ARows);

} // namespace vesk::service
