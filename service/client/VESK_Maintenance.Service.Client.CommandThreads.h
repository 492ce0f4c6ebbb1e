/*
 * Gives each remote command a thread class made of two parts: a request struct that holds the
 * fields and writes them to the connection, and a reply type that is read back. An operation fills
 * the public fields and starts the thread; the base class then works through the virtual
 * CommandID, HandleParams and HandleResult, which send the values and store the reply in FResult.
 * The order and types of the Write calls are the request format, so a moved or retyped field
 * changes what the service receives. The call's thread reads the fields without a lock, so they
 * must be set before the start and left alone until it has ended.
 */
#pragma once
// The call threads of the client's commands. Each class is a row of the table at the end: its name,
// command code, request (the values after the command number, in fields that the operations fill
// in), reply type (read into FResult after the end marker) and the default an operation answers
// when no reply was read. The classes that move files (15, 16) or choose their code (54 to 56, 60
// and 61) stand before the table. Only the client unit includes this.

#include "platform/TextEncoding.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "service/client/VESK_Maintenance.Service.Client.CallThread.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::service::client_threads {

namespace fs = std::filesystem;
using TThreadBase = TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread;

// --- requests: the values after the command number

struct TNoRequest {
  // Empty on purpose: TCallThread::HandleParams can call Write on any request type without a
  // special case. The classes for 15, 16 and 54 to 56 also build on it; the two file commands then
  // send their values from their own HandleParams.
  void Write(TIdIOHandlerHelper &) const {}
};

// Every database command sends the database first.
struct TDatabaseRequest {
  std::string fDatabase;
  // Not virtual. A derived request hides this Write with its own and has to call this one first;
  // without that call the database would be missing and the next value would stand in its place.
  void Write(TIdIOHandlerHelper &io) const { io.WriteString(fDatabase); }
};

// V decides both the field's type and, through WriteValue, how it is sent. Changing int32_t to
// another type in a table row therefore changes the request, not just the C++ side.
template <class V> struct TSetPropertyRequest : TDatabaseRequest {
  // Value-initialised, so an operation that leaves it unset sends 0, False or an empty string
  // instead of an indeterminate value.
  V FNewValue{};
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    WriteValue(io, FNewValue);
  }
};

// The database, then one value of a field named as the command has it.
#define VESK_DATABASE_REQUEST(Name, Type, Field)                                                             \
  struct Name : TDatabaseRequest {                                                                           \
    Type Field{};                                                                                            \
    void Write(TIdIOHandlerHelper &io) const {                                                               \
      TDatabaseRequest::Write(io);                                                                           \
      WriteValue(io, Field);                                                                                 \
    }                                                                                                        \
  };
// Each use creates a struct whose second value carries the given field name, so operations set
// FSilent or FEventName directly. TSilentRequest with FSilent true writes the database string and
// then the boolean True. The field's C++ type selects the WriteValue form, as in
// TSetPropertyRequest.
VESK_DATABASE_REQUEST(TSilentRequest, bool, FSilent)
VESK_DATABASE_REQUEST(TSimpleModeRequest, bool, FSimpleMode)
VESK_DATABASE_REQUEST(TFireEventRequest, std::string, FEventName)
VESK_DATABASE_REQUEST(TFixupRequest, bool, FSetReadOnly)
VESK_DATABASE_REQUEST(TBackupModeRequest, bool, FBackupMode)
#undef VESK_DATABASE_REQUEST

struct TEnumAliasesRequest {
  // Not derived from TDatabaseRequest: this boolean is the whole request and no database goes
  // ahead of it.
  bool FWithoutReadOnly = false;
  void Write(TIdIOHandlerHelper &io) const { io.WriteBoolean(FWithoutReadOnly); }
};

// Shared by commands 3 and 22, so a field added here changes both requests. No database is sent.
struct TEnumBackupFilesRequest {
  std::string FAlias, FSubStruct;
  // Both strings are written even when empty, which keeps the number of values fixed; skipping an
  // empty one would let the service take the next value for it.
  void Write(TIdIOHandlerHelper &io) const {
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
  }
};

// Names one file by three strings: alias, then subfolder part, then file name. All three have the
// same type, so a swapped pair would still compile and only show up as a wrong request.
struct TDeleteBackupFileRequest {
  std::string FSaveDirAlias, FSaveDir_SubStruct, FBackupFileName;
  void Write(TIdIOHandlerHelper &io) const {
    io.WriteString(FSaveDirAlias);
    io.WriteString(FSaveDir_SubStruct);
    io.WriteString(FBackupFileName);
  }
};

struct TAliasRequest {
  std::string fAlias;
  void Write(TIdIOHandlerHelper &io) const { io.WriteString(fAlias); }
};

// 7, and 21 with AIncludeVYR True after it.
template <bool InclVYR> struct TDBUpdateRequest : TDatabaseRequest {
  std::string FUpdateDB;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FUpdateDB);
    // InclVYR is a compile-time constant. Command 7 sends two strings and stops; command 21 sends
    // the same two and then True. The flag is left out for 7, not sent as False.
    if (InclVYR) io.WriteBoolean(true);
  }
};

// 11 and 14, and 20 and 29 with AIncludeVYR True after it.
template <bool InclVYR> struct TBackupRequest : TDatabaseRequest {
  // Four strings in a row, written in the order declared here. The compiler cannot notice a mix-up
  // between them, so keep the declaration and the Write calls in step.
  std::string FAlias, FSubStruct, FBackupName, FBackupTitle;
  bool FSimpleMode = false;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
    io.WriteString(FBackupName);
    io.WriteString(FBackupTitle);
    io.WriteBoolean(FSimpleMode);
    // The extra True has to stay last, so that the six values before it are identical in both
    // variants: 11 and 14 send six values, 20 and 29 send seven.
    if (InclVYR) io.WriteBoolean(true);
  }
};

struct TRestoreRequest : TDatabaseRequest {
  std::string FAlias, FSubStruct, FBackupFileName;
  bool FSimpleMode = false;
  // Command 12 sends exactly these five values. TRestoreInclVYRRequest reuses this method, so a
  // value added at the end here would also move the connection string of command 24 one place
  // back.
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
    io.WriteString(FBackupFileName);
    io.WriteBoolean(FSimpleMode);
  }
};

// Inherits all restore fields and appends one: the connection string is the sixth value, after
// FSimpleMode, because the inherited Write runs first.
struct TRestoreInclVYRRequest : TRestoreRequest {
  std::string FVYRConnectionString;
  void Write(TIdIOHandlerHelper &io) const {
    TRestoreRequest::Write(io);
    io.WriteString(FVYRConnectionString);
  }
};

// The files that the server pulls from this client (pushes 5010) are the ones named here.
struct TSendAndRestoreBackupFileRequest : TDatabaseRequest {
  // May name several files separated by commas. The text goes to the service unsplit, while
  // OwnFiles splits the same text for the local check, so both sides work from one field.
  std::string FBackupFileName;
  bool FSimpleMode = false;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FBackupFileName);
    io.WriteBoolean(FSimpleMode);
  }
  // TCallThread::HandleParams detects this method by its name and by its being callable on a const
  // request. Renaming it or dropping the const would still compile, but FOwnFiles would stay empty
  // and no push could have a file of this call deleted.
  std::vector<std::string> OwnFiles() const { return platform::SplitAtCommas(FBackupFileName); }
};

struct THostRequest {
  std::string fHostName;
  void Write(TIdIOHandlerHelper &io) const { io.WriteString(fHostName); }
};

struct THostPortRequest {
  std::string fHostName;
  // Held and sent as 64 bits although a port number needs far fewer; a narrower write would change
  // the size of the value on the connection.
  int64_t fPort = 0;
  void Write(TIdIOHandlerHelper &io) const {
    io.WriteString(fHostName);
    io.WriteInt64(fPort);
  }
};

struct TCloseConnectionsRequest : TDatabaseRequest {
  // Both this and FProcessID are written whether or not the operation sets them: a request with
  // only the database filled in sends the database, "*" and -1.
  std::string FIPAddress = "*";
  int64_t FProcessID = -1;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FIPAddress);
    io.WriteInt64(FProcessID);
  }
};

struct TIncrBackupRequest : TDatabaseRequest {
  std::string FBackupName, FBackupTitle;
  // Sent as a 32-bit integer, the same form that TIncrBackupAndReceiveRequest produces from its
  // one-byte level.
  int32_t FBackupLevel = 0;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FBackupName);
    io.WriteString(FBackupTitle);
    io.WriteInt32(FBackupLevel);
  }
};

// Unlike TRestoreRequest it has no alias or subfolder: the file name follows the database
// directly, then the connection string, which is written even when empty, then the flag.
struct TIncrRestoreRequest : TDatabaseRequest {
  std::string FBackupFileName, FVYRConnectionString;
  bool FForceCloseConnections = false;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FBackupFileName);
    io.WriteString(FVYRConnectionString);
    io.WriteBoolean(FForceCloseConnections);
  }
};

struct TIncrBackupAndReceiveRequest : TDatabaseRequest {
  std::string fBackupFileName;
  uint8_t fBackupLevel = 0; // sent widened
  bool FSuppressDatabaseTriggers = false;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(fBackupFileName);
    // The unsigned byte is converted to int32_t by the call, so a level of 2 is sent as the 32-bit
    // value 2, and the result lies between 0 and 255, never below zero.
    io.WriteInt32(fBackupLevel);
    io.WriteBoolean(FSuppressDatabaseTriggers);
  }
};

struct TIncrSendAndRestoreRequest : TDatabaseRequest {
  std::string FBackupFileNames;
  void Write(TIdIOHandlerHelper &io) const {
    TDatabaseRequest::Write(io);
    io.WriteString(FBackupFileNames);
  }
  // Makes the listed files known as this call's own, by the same detection as in
  // TSendAndRestoreBackupFileRequest.
  std::vector<std::string> OwnFiles() const { return platform::SplitAtCommas(FBackupFileNames); }
};

// Here the identifier takes the place of the database: command 44 sends this single string and no
// fDatabase.
struct TDatabaseIdentifierRequest {
  std::string FDatabaseIdentifier;
  void Write(TIdIOHandlerHelper &io) const { io.WriteString(FDatabaseIdentifier); }
};

// --- the call thread of a request and a reply

template <class Request, class Reply> class TCallThread : public TThreadBase, public Request {
public:
  using TThreadBase::TThreadBase;
  Reply FResult{};

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    // The qualified name picks the Write of the request type given to the template, which in turn
    // calls its bases. An inherited Write is found the same way, so a request without one of its
    // own still works.
    Request::Write(io);
    // Decided at compile time for each request type. Requests without OwnFiles drop the assignment
    // and FOwnFiles stays empty; for the others it is filled from the very text that was just
    // sent.
    if constexpr (requires(const Request &r) { r.OwnFiles(); }) FOwnFiles = Request::OwnFiles();
  }
  // The reply type selects how the value is read, so it has to match what the service sends for
  // the command. A reply in another form needs an override, as in TVESK_GetUserNamePW_Thread.
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = ReadValue<Reply>(io); }
};

// --- the classes outside the table

// 15: the path on the server, then its content, unless the server answered at once (no file: the
// reply is False whatever it says).
class TDownloadThread : public TCallThread<TNoRequest, bool> {
public:
  using TCallThread::TCallThread;
  // Static and named like the function that the table's macro generates, so code written for any
  // call thread type can ask for the default without an object.
  static bool DefaultResult() { return false; }
  std::string fSourceFileName;
  int64_t CommandID() const override { return 15; }

protected:
  // Called after the path has been sent and only when content follows. An implementation has to
  // read that content to its end, because the reply comes after it on the same connection.
  virtual void ReceiveContent(TIdIOHandlerHelper &io) = 0;
  // Sends and receives within the parameter step: the path goes out, then the content comes in
  // before the base class gets to the reply. It replaces the inherited version, which would write
  // nothing for TNoRequest.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fSourceFileName);
    // This check only looks ahead. The end marker stays unread, so after the early return the
    // normal path still finds it and the reply behind it.
    if (ServerAnsweredInsteadOfStream()) {
      FNoFile = true;
      return;
    }
    ReceiveContent(io);
  }
  void HandleResult(TIdIOHandlerHelper &io) override {
    // The reply is read even when there was no file, which takes it off the connection; only then
    // is it overruled. If the service sent no content but answers True, FResult still ends up
    // False.
    TCallThread::HandleResult(io);
    if (FNoFile) FResult = false;
  }

private:
  // Set in HandleParams and read in HandleResult of the same call, so it needs no lock. It is
  // never reset: an object serves one call.
  bool FNoFile = false;
};

// 15 into a local file. The content goes into a temporary file beside the destination, which
// replaces the destination only once it is complete.
class TVESK_DownloadFile_Thread : public TDownloadThread {
public:
  using TDownloadThread::TDownloadThread;
  static constexpr std::string_view ClassNameText = "TVESK_DownloadFile_Thread";
  // The local path. fSourceFileName, inherited, is the path on the server.
  std::string fDestinationFileName;

protected:
  void ReceiveContent(TIdIOHandlerHelper &io) override {
    // Appending to the full destination path keeps both files in one folder, so the rename does
    // not have to cross file systems. The new GUID keeps two downloads to the same destination
    // from writing into one temporary file: "a.zip" becomes "a.zip.", the GUID, ".part".
    const std::string part = fDestinationFileName + "." + platform::NewGuidText() + ".part";
    try {
      io.ReadFile(part);
      // Reached only if ReadFile returned without an exception. Until here an existing destination
      // file keeps its old content.
      fs::rename(part, fDestinationFileName);
    } catch (...) {
      // The error_code form of remove does not throw for a file system error, for instance when
      // the temporary file cannot be deleted. The exception that goes on is thus the one from the
      // transfer or the rename, which is what ends the call.
      std::error_code ec;
      fs::remove(part, ec);
      throw;
    }
  }
};

// 15 into the caller's stream.
class TVESK_DownloadFileStream_Thread : public TDownloadThread {
public:
  using TDownloadThread::TDownloadThread;
  static constexpr std::string_view ClassNameText = "TVESK_DownloadFileStream_Thread";
  // Belongs to the caller; this class never frees it or tests it for null. It has to be set before
  // the start and stay alive until the thread has ended, since the call's thread writes to it.
  platform::TStream *fStream = nullptr;

protected:
  // Writes straight into the stream. There is no temporary copy as in TVESK_DownloadFile_Thread,
  // so nothing here takes back content already written when a transfer breaks off.
  void ReceiveContent(TIdIOHandlerHelper &io) override { io.ReadStream(fStream); }
};

// 16: the path on the server, then the local file as a File, with progress.
class TVESK_UploadFile_Thread : public TCallThread<TNoRequest, bool> {
public:
  using TCallThread::TCallThread;
  static constexpr std::string_view ClassNameText = "TVESK_UploadFile_Thread";
  static bool DefaultResult() { return false; }
  // The roles are reversed compared with the download: here the source is the local file and the
  // destination the path on the server.
  std::string fSourceFileName, fDestinationFileName;
  int64_t CommandID() const override { return 16; }

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fDestinationFileName);
    // The local path doubles as the progress message, and False means that the progress handler
    // runs without the client lock. FOwnFiles is not filled here, so the uploaded source is not
    // among the files a push may have deleted.
    io.WriteFile(fSourceFileName, TransferProgress(fSourceFileName, false));
  }
};

enum class TVESK_GetUserNamePW_Thread_ExecParam { epUserName, epUserPW, epWriteAccessPW };

// 54, 55 or 56 as FExecParam says; the reply comes enciphered.
class TVESK_GetUserNamePW_Thread : public TCallThread<TNoRequest, std::string> {
public:
  using TCallThread::TCallThread;
  static constexpr std::string_view ClassNameText = "TVESK_GetUserNamePW_Thread";
  static std::string DefaultResult() { return {}; }
  TVESK_GetUserNamePW_Thread_ExecParam FExecParam = TVESK_GetUserNamePW_Thread_ExecParam::epUserName;
  int64_t CommandID() const override {
    switch (FExecParam) {
    case TVESK_GetUserNamePW_Thread_ExecParam::epUserPW:
      return 55;
    case TVESK_GetUserNamePW_Thread_ExecParam::epWriteAccessPW:
      return 56;
    // Covers epUserName and any value outside the enum, so every path returns a code.
    default:
      return 54;
    }
  }

protected:
  // Replaces the plain string read of TCallThread. Both give a std::string, so removing this
  // override would still compile, but the reply would be read in the wrong form.
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadEncryptedString(); }
};

enum class TVESK_LoggingState { lsRead, lsOn, lsOff };

// lsRead sends 61 and nothing more; lsOn and lsOff send 60 and the new state.
class TVESK_LoggingState_Thread : public TCallThread<TDatabaseRequest, bool> {
public:
  using TCallThread::TCallThread;
  static constexpr std::string_view ClassNameText = "TVESK_LoggingState_Thread";
  static bool DefaultResult() { return false; }
  // Starts as lsRead, so a thread whose state was never set asks for the logging state and does
  // not change it.
  TVESK_LoggingState FNewLoggingState = TVESK_LoggingState::lsRead;
  // HandleParams tests the same field, and the two have to agree: code 60 needs the extra boolean
  // and 61 must not have it.
  int64_t CommandID() const override { return FNewLoggingState == TVESK_LoggingState::lsRead ? 61 : 60; }

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCallThread::HandleParams(io);
    // The database has already been written by the inherited method. For lsOff the request is 60,
    // database, False; for lsOn it ends in True; for lsRead it is 61 and the database alone.
    if (FNewLoggingState != TVESK_LoggingState::lsRead)
      io.WriteBoolean(FNewLoggingState == TVESK_LoggingState::lsOn);
  }
};

// --- the table

#define VESK_CALL_THREAD(Name, Code, Request, Reply, Default)                                                \
  class Name : public TCallThread<Request, Reply> {                                                          \
  public:                                                                                                    \
    using TCallThread::TCallThread;                                                                          \
    static constexpr std::string_view ClassNameText = #Name;                                                 \
    static Reply DefaultResult() { return Reply(Default); }                                                  \
    int64_t CommandID() const override { return Code; }                                                      \
  };

// clang-format off
//              class                                         code  request                           reply        default
VESK_CALL_THREAD(TVESK_EnumAliases_Thread,                       1, TEnumAliasesRequest,              bool,        false)
VESK_CALL_THREAD(TVESK_EnumBackupFiles_Thread,                   3, TEnumBackupFilesRequest,          bool,        false)
VESK_CALL_THREAD(TVESK_DeleteBackupFile_Thread,                  4, TDeleteBackupFileRequest,         bool,        false)
VESK_CALL_THREAD(TVESK_ClearAliasList_Thread,                    5, TNoRequest,                       bool,        false)
VESK_CALL_THREAD(TVESK_AddAliasToAliasList_Thread,               6, TAliasRequest,                    bool,        false)
VESK_CALL_THREAD(TVESK_DBUpdate_Thread,                          7, TDBUpdateRequest<false>,          bool,        false)
VESK_CALL_THREAD(TVESK_SweepDB_Thread,                           8, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_CreateDB_Thread,                          9, TSilentRequest,                   bool,        false)
VESK_CALL_THREAD(TVESK_FireEvent_Thread,                        10, TFireEventRequest,                bool,        false)
VESK_CALL_THREAD(TVESK_Backup_Thread,                           11, TBackupRequest<false>,            bool,        false)
VESK_CALL_THREAD(TVESK_Restore_Thread,                          12, TRestoreRequest,                  bool,        false)
VESK_CALL_THREAD(TVESK_Reorg_Thread,                            13, TSimpleModeRequest,               bool,        false)
VESK_CALL_THREAD(TVESK_BackupReorg_Thread,                      14, TBackupRequest<false>,            bool,        false)
VESK_CALL_THREAD(TVESK_PreloadUDFLibs_Thread,                   18, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_BackupAndReceiveBackupFile_Thread,       19, TSimpleModeRequest,               bool,        false)
VESK_CALL_THREAD(TVESK_BackupInclVYR_Thread,                    20, TBackupRequest<true>,             bool,        false)
VESK_CALL_THREAD(TVESK_DBUpdateInclVYR_Thread,                  21, TDBUpdateRequest<true>,           bool,        false)
VESK_CALL_THREAD(TVESK_EnumBackupFilesExt_Thread,               22, TEnumBackupFilesRequest,          bool,        false)
VESK_CALL_THREAD(TVESK_Create_VYR_DB_Thread,                    23, TSilentRequest,                   bool,        false)
VESK_CALL_THREAD(TVESK_RestoreInclVYR_Thread,                   24, TRestoreInclVYRRequest,           bool,        false)
VESK_CALL_THREAD(TVESK_SendAndRestoreBackupFile_Thread,         25, TSendAndRestoreBackupFileRequest, bool,        false)
VESK_CALL_THREAD(TVESK_GetIpFromHost_Thread,                    26, THostRequest,                     std::string, "0.0.0.0")
VESK_CALL_THREAD(TVESK_Create_Bilanz_DB_Thread,                 27, TSilentRequest,                   bool,        false)
VESK_CALL_THREAD(TVESK_GetIpFromHostExt_Thread,                 28, THostPortRequest,                 std::string, "0.0.0.0")
VESK_CALL_THREAD(TVESK_BackupReorgInclVYR_Thread,               29, TBackupRequest<true>,             bool,        false)
VESK_CALL_THREAD(TVESK_EnumLogFiles_Thread,                     30, TNoRequest,                       bool,        false)
VESK_CALL_THREAD(TVESK_DBCloseConnections_Thread,               31, TCloseConnectionsRequest,         bool,        false)
VESK_CALL_THREAD(TVESK_Fixup_Thread,                            32, TFixupRequest,                    bool,        false)
VESK_CALL_THREAD(TVESK_Incr_Backup_Thread,                      40, TIncrBackupRequest,               bool,        false)
VESK_CALL_THREAD(TVESK_Incr_Restore_Thread,                     41, TIncrRestoreRequest,              bool,        false)
VESK_CALL_THREAD(TVESK_Incr_BackupAndReceiveBackupFile_Thread,  42, TIncrBackupAndReceiveRequest,     bool,        false)
VESK_CALL_THREAD(TVESK_Incr_SendAndRestoreBackupFile_Thread,    43, TIncrSendAndRestoreRequest,       bool,        false)
VESK_CALL_THREAD(TVESK_Incr_GetBackupFilesData_Thread,          44, TDatabaseIdentifierRequest,       std::string, "")
VESK_CALL_THREAD(TVESK_GetVersion_Thread,                       51, TNoRequest,                       std::string, "")
VESK_CALL_THREAD(TVESK_ConnectedUserCount_Thread,               52, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_DBInfo_Thread,                           53, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_DBFileExists_Thread,                     57, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetMandantNr_Thread,                     58, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetMandantNr_Thread,                     59, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_SetUpdatesDisabled_Thread,               62, TSetPropertyRequest<bool>,        bool,        false)
VESK_CALL_THREAD(TVESK_GetUpdatesDisabled_Thread,               63, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetLastBackup_Thread,                    64, TSetPropertyRequest<double>,      bool,        false)
VESK_CALL_THREAD(TVESK_GetLastBackup_Thread,                    65, TDatabaseRequest,                 double,      0.0)
VESK_CALL_THREAD(TVESK_SetLastReorg_Thread,                     66, TSetPropertyRequest<double>,      bool,        false)
VESK_CALL_THREAD(TVESK_GetLastReorg_Thread,                     67, TDatabaseRequest,                 double,      0.0)
VESK_CALL_THREAD(TVESK_SetLastRestore_Thread,                   68, TSetPropertyRequest<double>,      bool,        false)
VESK_CALL_THREAD(TVESK_GetLastRestore_Thread,                   69, TDatabaseRequest,                 double,      0.0)
VESK_CALL_THREAD(TVESK_SetDBOnline_Thread,                      70, TSetPropertyRequest<bool>,        bool,        false)
VESK_CALL_THREAD(TVESK_GetDBOnline_Thread,                      71, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetSWBackupWeekdays_Thread,              72, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetSWBackupWeekdays_Thread,              73, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_SetSWReorgWeekdays_Thread,               74, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetSWReorgWeekdays_Thread,               75, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_SetForcedWrites_Thread,                  76, TSetPropertyRequest<bool>,        bool,        false)
VESK_CALL_THREAD(TVESK_GetForcedWrites_Thread,                  77, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetLifeTimeCycle_Thread,                 78, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetLifeTimeCycle_Thread,                 79, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_SetSweepInterval_Thread,                 80, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetSweepInterval_Thread,                 81, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_GetKYVLimitUploadKiB_Thread,             82, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_SetKYVLimitUploadKiB_Thread,             83, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetKYVLimitDownloadKiB_Thread,           84, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_SetKYVLimitDownloadKiB_Thread,           85, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetVYRConnectionString_Thread,           86, TDatabaseRequest,                 std::string, "")
VESK_CALL_THREAD(TVESK_SetVYRConnectionString_Thread,           87, TSetPropertyRequest<std::string>, bool,        false)
VESK_CALL_THREAD(TVESK_DBExtendedUserInfo_Thread,               88, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetVYRForcedWrites_Thread,               90, TSetPropertyRequest<bool>,        bool,        false)
VESK_CALL_THREAD(TVESK_GetVYRForcedWrites_Thread,               91, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetVYRSweepInterval_Thread,              92, TSetPropertyRequest<int32_t>,     bool,        false)
VESK_CALL_THREAD(TVESK_GetVYRSweepInterval_Thread,              93, TDatabaseRequest,                 int32_t,     0)
VESK_CALL_THREAD(TVESK_GetTestEmailAddress_Thread,              94, TDatabaseRequest,                 std::string, "")
VESK_CALL_THREAD(TVESK_SetTestEmailAddress_Thread,              95, TSetPropertyRequest<std::string>, bool,        false)
VESK_CALL_THREAD(TVESK_GetFixupRequired_Thread,                 96, TDatabaseRequest,                 bool,        false)
VESK_CALL_THREAD(TVESK_SetBackupMode_Thread,                    97, TBackupModeRequest,               bool,        false)
VESK_CALL_THREAD(TVESK_GetDatabaseIdentifier_Thread,            98, TDatabaseRequest,                 std::string, "n/a")
VESK_CALL_THREAD(TVESK_GetMachineGUID_Thread,                 1000, TNoRequest,                       std::string, "n/a")
// clang-format on

#undef VESK_CALL_THREAD

} // namespace vesk::service::client_threads
