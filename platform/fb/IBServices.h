#pragma once
// The services components of the Firebird access layer (the stand-ins for IBX's services): an
// attachment to the service manager of a server and the requests the system makes of it.
//
// TIBCustomService: ServerName ("host" or "host/port"), Protocol, Params (user_name, password,
// also with the prefix "isc_spb_"), Attach/Detach. The local protocol reaches the server over
// loopback ("localhost:service_mgr"), never an engine inside this process.
// TIBControlService: ServiceStart builds the start buffer through the virtual PrepareServiceStart
// (the hook that subclasses override) and sends it. Start buffer strings are UTF-8 bytes, the file
// name encoding of this system. IsServiceRunning asks the server; WaitForServiceEnd reads the
// output to its end, so an error of the request is raised there.
// TIBControlAndQueryService: GetNextLine/Eof read the request's output line by line (the verbose
// lines of gbak), GetNextChunk in blocks.
// The concrete requests: TIBBackupService and TIBRestoreService (gbak), TIBValidationService
// (gfix: validation, sweep, limbo), TIBConfigService (database properties; each operation returns
// when the server has finished it), TIBSecurityService (users), TIBServerProperties (version and
// server information).
// One thread at a time per component. Raises EIBInterBaseError (server) and EIBClientError.

#include "platform/fb/FbTypes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Firebird {
class IService;
}

namespace vesk::fb {

enum class TProtocol { TCP, SPX, NamedPipe, Local };

// The services API's start buffer: an action byte, then items. A string item is its tag, two
// bytes of length little-endian and the bytes (left out when the text is empty); an integer item
// is its tag and four bytes little-endian.
class TServiceStartBuffer {
public:
  void Clear() { bytes_.clear(); }
  void AddByte(uint8_t value) { bytes_ += char(value); }
  void AddString(uint8_t tag, const std::string &text);
  void AddInteger(uint8_t tag, int32_t value);
  const std::string &Bytes() const { return bytes_; }
  bool Empty() const { return bytes_.empty(); }

private:
  std::string bytes_;
};

class TIBCustomService {
public:
  TIBCustomService() = default;
  virtual ~TIBCustomService();
  TIBCustomService(const TIBCustomService &) = delete;
  TIBCustomService &operator=(const TIBCustomService &) = delete;

  std::string ServerName;
  TProtocol Protocol = TProtocol::Local;
  TParamList Params;
  bool LoginPrompt = false; // kept for the callers; there is never a prompt

  void Attach();
  void Detach();
  bool Active() const { return service_ != nullptr; }
  void SetActive(bool value);
  // The service manager's name as passed to fbclient.
  std::string ServiceManagerName() const;

  // Raw query; the answer buffer.
  std::string Query(const std::string &sendItems, const std::string &receiveItems, size_t bufferSize = 32768);

protected:
  void CheckActive() const;
  // After a request that failed: waits until the server has ended it (at most 10 s), else
  // attaches anew, so that the next request never finds the service busy.
  void FinishFailedRequest() noexcept;
  Firebird::IService *service_ = nullptr;
};

class TIBControlService : public TIBCustomService {
public:
  // Builds the start buffer (PrepareServiceStart) and starts the request.
  virtual void ServiceStart();
  bool IsServiceRunning();
  // Reads the output to its end (discarding it); an error of the request is raised here.
  void WaitForServiceEnd();

  int ServiceAction() const { return action_; }
  void SetServiceAction(int action) { action_ = action; }
  TServiceStartBuffer &ServiceStartBuffer() { return startBuffer_; }

protected:
  // Fills the start buffer; the default sends nothing but the action byte.
  virtual void PrepareServiceStart();
  // Sends the start buffer, and queries the running request's output for one item; a failure
  // finishes the request before the error goes on.
  void StartRequest();
  std::string RequestOutput(uint8_t item);

  int action_ = 0;
  TServiceStartBuffer startBuffer_;
};

class TIBControlAndQueryService : public TIBControlService {
public:
  void ServiceStart() override;
  // The next output line without its line end; Eof is set when the output has ended.
  std::string GetNextLine();
  // The next block of output; empty (and Eof) at the end. A request whose file is "stdout" (a
  // backup) sends its bytes here.
  std::string GetNextChunk();
  // For a request that reads "stdin" (a restore): feeds it from ARead until the request has ended.
  // ARead fills at most the given count of bytes and answers how many it wrote; 0 ends the input
  // (the server then fails a request that wanted more). The request's output lines go to AOnLine.
  // An error of the request is raised here.
  using TInputReader = std::function<size_t(char *, size_t)>;
  void FeedInput(const TInputReader &ARead, const std::function<void(const std::string &)> &AOnLine = {});
  bool Eof() const { return eof_; }

private:
  bool eof_ = true;
  std::string pending_;
};

// A backup file line: "file" or "file = length".
struct TBackupFileItem {
  std::string FileName;
  int64_t Length = 0;
};
std::vector<TBackupFileItem> ParseBackupFileLines(const TParamList &lines);

class TIBBackupRestoreService : public TIBControlAndQueryService {
public:
  bool Verbose = false;
  TParamList BackupFile; // one line per file; "file = length in bytes" for segments
};

enum class TBackupOption {
  IgnoreChecksums,
  IgnoreLimbo,
  MetadataOnly,
  NoGarbageCollection,
  OldMetadataDesc,
  NonTransportable,
  ConvertExtTables,
  NoDBTriggers,
};
using TBackupOptions = std::set<TBackupOption>;

class TIBBackupService : public TIBBackupRestoreService {
public:
  std::string DatabaseName;
  TBackupOptions Options;
  int BlockingFactor = 0;

protected:
  void PrepareServiceStart() override;
};

enum class TRestoreOption {
  DeactivateIndexes,
  NoShadow,
  NoValidityCheck,
  OneRelationAtATime,
  Replace,
  CreateNewDB,
  UseAllSpace,
  MetadataOnly,
};
using TRestoreOptions = std::set<TRestoreOption>;

class TIBRestoreService : public TIBBackupRestoreService {
public:
  TParamList DatabaseName; // one line per database file
  TRestoreOptions Options{TRestoreOption::CreateNewDB};
  int PageSize = 4096;
  int PageBuffers = 0;

protected:
  void PrepareServiceStart() override;
};

enum class TValidateOption {
  LimboTransactions,
  CheckDB,
  IgnoreChecksum,
  KillShadows,
  MendDB,
  SweepDB,
  ValidateDB,
  ValidateFull,
};
using TValidateOptions = std::set<TValidateOption>;

class TIBValidationService : public TIBControlAndQueryService {
public:
  std::string DatabaseName;
  TValidateOptions Options;

protected:
  void PrepareServiceStart() override;
};

enum class TShutdownMode { Forced, DenyTransaction, DenyAttachment };

// Each operation starts a properties request and returns when the server has finished it.
class TIBConfigService : public TIBControlService {
public:
  std::string DatabaseName;

  void ShutdownDatabase(TShutdownMode mode, int wait);
  void BringDatabaseOnline();
  void SetSweepInterval(int interval);
  void SetAsyncMode(bool value); // true: forced writes off
  void SetReadOnly(bool value);
  void SetPageBuffers(int value);
  void SetReserveSpace(bool value);
  void SetDBSqlDialect(int value);

private:
  void run(uint8_t tag, int32_t value, bool asByte);
  void runOptions(int32_t options);
};

struct TUserInfo {
  std::string UserName, FirstName, MiddleName, LastName;
  int UserID = 0, GroupID = 0;
};

class TIBSecurityService : public TIBControlAndQueryService {
public:
  std::string UserName, FirstName, MiddleName, LastName, Password;
  int UserID = 0, GroupID = 0;

  void AddUser();
  void DeleteUser();
  void ModifyUser();
  void DisplayUsers();
  void DisplayUser(const std::string &name);
  const std::vector<TUserInfo> &UserInfo() const { return users_; }
  int UserInfoCount() const { return int(users_.size()); }

private:
  void runUserAction(int action, bool withDetails);
  std::vector<TUserInfo> users_;
};

struct TVersionInfo {
  std::string ServerVersion;        // e.g. "LI-V3.0.11.33703 Firebird 3.0"
  std::string ServerImplementation; // e.g. "Firebird/Linux/AMD/Intel/x64"
  int ServiceVersion = 0;
  // The dotted version number inside ServerVersion, e.g. 3.0.11.33703.
  std::vector<int> VersionNumbers() const;
  // Whether the server's version is at least the given dotted version ("2.5").
  bool IsMinimumVersion(const std::string &version) const;
};

struct TDatabaseInfo {
  int NoOfAttachments = 0;
  int NoOfDatabases = 0;
  std::vector<std::string> DbName;
};

class TIBServerProperties : public TIBCustomService {
public:
  void FetchVersionInfo();
  void FetchDatabaseInfo();
  const TVersionInfo &VersionInfo() const { return version_; }
  const TDatabaseInfo &DatabaseInfo() const { return databases_; }

private:
  TVersionInfo version_;
  TDatabaseInfo databases_;
};

} // namespace vesk::fb
