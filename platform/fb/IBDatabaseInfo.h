#pragma once
// TIBDatabaseInfo: the database-information request on a connected TIBDatabase (the stand-in for
// IBX's TIBDatabaseInfo). Every property asks the server when it is read. Per-table counters are
// lines "relation id=count". One thread at a time, like its database. Raises EIBInterBaseError;
// EIBClientError when there is no connected database.

#include "platform/fb/FbTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::fb {

class TIBDatabase;

class TIBDatabaseInfo {
public:
  explicit TIBDatabaseInfo(TIBDatabase *database = nullptr) : Database(database) {}
  TIBDatabase *Database;

  int64_t Allocation();
  int BaseLevel();
  std::string DBFileName();
  std::string DBSiteName();
  int DBImplementationNo();
  int DBImplementationClass();
  int NoReserve();
  int ODSMinorVersion();
  int ODSMajorVersion();
  int PageSize();
  std::string Version();
  int CurrentMemory();
  int ForcedWrites();
  int MaxMemory();
  int NumBuffers();
  int SweepInterval();
  std::vector<std::string> UserNames();
  int Fetches();
  int Marks();
  int Reads();
  int Writes();
  TParamList BackoutCount();
  TParamList DeleteCount();
  TParamList ExpungeCount();
  TParamList InsertCount();
  TParamList PurgeCount();
  TParamList ReadIdxCount();
  TParamList ReadSeqCount();
  TParamList UpdateCount();
  int DBSQLDialect();
  int ReadOnly();
  int64_t OldestTransaction();
  int64_t OldestActive();
  int64_t NextTransaction();

  // The integer answer of one isc_info_* item.
  int64_t GetLongDatabaseInfo(unsigned char item);

private:
  std::string answer(unsigned char item, size_t size = 32767);
  TParamList counts(unsigned char item);
};

} // namespace vesk::fb
