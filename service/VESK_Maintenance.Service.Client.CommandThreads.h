/*
 * Carries each client command over the connection as typed request values and a typed reply. The
 * caller fills an object's public fields, HandleParams writes them in a fixed order, and
 * HandleResult later stores the answer in FResult. Small base classes hold the shared shapes, such
 * as "database name out, Boolean back"; a class with more values calls its base's HandleParams
 * first and appends its own. A macro then puts the command number on a finished shape. The write
 * order and the value types are the contract with the serving side, so neither may change on one
 * side alone.
 */
#pragma once
// The call threads of the client's commands: one class per command code, each a thin name over its
// request writer (HandleParams) and reply reader (HandleResult). Only the client unit includes this.

#include "service/VESK_Maintenance.Service.Client.CallThread.h"
#include "service/VESK_Maintenance.Service.CommandFrame.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::service::client_threads {

namespace fs = std::filesystem;
using TThreadBase = TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread;

// Splits at each comma, trims blanks and tabs around each piece and drops pieces that are empty
// after that. " a.fbk, ,b c.fbk" gives "a.fbk" and "b c.fbk". Quotes have no special meaning, so a
// comma inside a name separates too. Order and duplicates are kept.
inline std::vector<std::string> splitFileNames(const std::string &commaText) {
  std::vector<std::string> names;
  size_t start = 0;
  // The test includes start == size, so empty text and a trailing comma take one more pass with an
  // empty piece, which is dropped. For "a," start goes 0, 2, 3 and the loop ends with one name.
  while (start <= commaText.size()) {
    size_t end = commaText.find(',', start);
    // Needed for the last piece, which has no comma after it. Left at npos, end + 1 would wrap to
    // 0 and the loop would start over without end.
    if (end == std::string::npos) end = commaText.size();
    std::string name = commaText.substr(start, end - start);
    // A piece of blanks alone gives npos here and is skipped below, so last is only used when both
    // positions are valid. Blanks inside a name stay.
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

// Makes a concrete command class: inherits the base's constructors, turns the class name into text
// and fixes the number. Base may itself come from this macro; the nearest CommandID override then
// wins, so 22 built on the class of 3 sends the same request under its own number. ClassNameText
// is static, not virtual, so it must be read from the concrete type.
#define VESK_CALL_THREAD(Name, Base, Code)                                                                   \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
    static constexpr std::string_view ClassNameText = #Name;                                                 \
    int64_t CommandID() const override { return Code; }                                                      \
  };

// Root of the commands whose request begins with the database.
class TCustom_VESK_Database_Thread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  std::string fDatabase;

protected:
  // Overrides in derived classes must call this before writing anything of their own, or the
  // database no longer comes first.
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(fDatabase); }
};

// Getters: the database, then the reply into FResult (wire types of CommandFrame.h).
template <class T> class TGetPropertyThread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  // Value-initialized, so it is false, 0 or empty until a reply has been read.
  T FResult{};

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = ReadValue<T>(io); }
};

// Sends the database and then the new value. The reply is a Boolean whatever T is, so FResult and
// FNewValue have different types in most uses.
template <class T> class TSetPropertyThread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  bool FResult = false;
  T FNewValue{};

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_Database_Thread::HandleParams(io);
    // T alone picks the wire form. Changing the template argument of a property class therefore
    // changes the protocol, not just the field.
    WriteValue(io, FNewValue);
  }
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// Serves more than plain getters. Commands that act on a database, such as 9 to 13, derive from it
// as well, because they also send the database first and read one Boolean.
class TCustom_VESK_GetBooleanProperty_Thread : public TGetPropertyThread<bool> {
public:
  using TGetPropertyThread<bool>::TGetPropertyThread;
};
class TCustom_VESK_GetIntegerProperty_Thread : public TGetPropertyThread<int32_t> {
public:
  using TGetPropertyThread<int32_t>::TGetPropertyThread;
};
// Date and time values travel as a double; no conversion takes place in this class.
class TCustom_VESK_GetDateTimeProperty_Thread : public TGetPropertyThread<double> {
public:
  using TGetPropertyThread<double>::TGetPropertyThread;
};
class TCustom_VESK_GetStringProperty_Thread : public TGetPropertyThread<std::string> {
public:
  using TGetPropertyThread<std::string>::TGetPropertyThread;
};
class TCustom_VESK_SetBooleanProperty_Thread : public TSetPropertyThread<bool> {
public:
  using TSetPropertyThread<bool>::TSetPropertyThread;
};
class TCustom_VESK_SetIntegerProperty_Thread : public TSetPropertyThread<int32_t> {
public:
  using TSetPropertyThread<int32_t>::TSetPropertyThread;
};
// FNewValue is the same double form that the date getters return, so a value read by 65 can be
// handed to 64 as it is.
class TCustom_VESK_SetDateTimeProperty_Thread : public TSetPropertyThread<double> {
public:
  using TSetPropertyThread<double>::TSetPropertyThread;
};
class TCustom_VESK_SetStringProperty_Thread : public TSetPropertyThread<std::string> {
public:
  using TSetPropertyThread<std::string>::TSetPropertyThread;
};

// Reads a Bool reply into FResult.
class TBoolReplyThread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  // Stays false until HandleResult runs, so a call that ends early with an exception leaves the
  // same value as a refused command.
  bool FResult = false;

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// Reads a Str reply into FResult.
class TStringReplyThread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  // Empty before the reply is read; an empty reply looks the same from this field alone.
  std::string FResult;

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadString(); }
};

// Bool reply of a command on the database only.
class TDatabaseBoolThread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  // Same request and reply as the Boolean getter base, but a separate type, so code that takes one
  // of them does not accept the other.
  bool FResult = false;

protected:
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// --- commands with their own request values

class TVESK_EnumAliases_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  bool FWithoutReadOnly = false;

protected:
  // The flag is the whole request. No database is sent, since this branch does not derive from the
  // database base.
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteBoolean(FWithoutReadOnly); }
};
VESK_CALL_THREAD(TVESK_EnumAliases_Thread, TVESK_EnumAliases_Thread_Base, 1)

class TVESK_EnumBackupFiles_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  // Both values are sent even when empty; the fields have no "not set" state that would leave one
  // out.
  std::string FAlias, FSubStruct;

protected:
  // Commands 3 and 22 share this request. The reply read here is a single Boolean, so file names
  // are not found in any field of this class.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
  }
};
VESK_CALL_THREAD(TVESK_EnumBackupFiles_Thread, TVESK_EnumBackupFiles_Thread_Base, 3)
VESK_CALL_THREAD(TVESK_EnumBackupFilesExt_Thread, TVESK_EnumBackupFiles_Thread, 22)

class TVESK_DeleteBackupFile_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string FSaveDirAlias, FSaveDir_SubStruct, FBackupFileName;

protected:
  // The three parts go out separately and are not joined into a path on the client.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(FSaveDirAlias);
    io.WriteString(FSaveDir_SubStruct);
    io.WriteString(FBackupFileName);
  }
};
VESK_CALL_THREAD(TVESK_DeleteBackupFile_Thread, TVESK_DeleteBackupFile_Thread_Base, 4)

VESK_CALL_THREAD(TVESK_ClearAliasList_Thread, TBoolReplyThread, 5)

class TVESK_AddAliasToAliasList_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fAlias;

protected:
  // The session keeps added names only as long as the connection, so a later command sees them
  // only on that same connection. A false FResult can mean that the limit of 64 names, or of 65536
  // bytes together, would have been passed.
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(fAlias); }
};
VESK_CALL_THREAD(TVESK_AddAliasToAliasList_Thread, TVESK_AddAliasToAliasList_Thread_Base, 6)

class TVESK_DBUpdate_Thread_Base : public TDatabaseBoolThread {
public:
  using TDatabaseBoolThread::TDatabaseBoolThread;
  std::string FUpdateDB;

protected:
  // Goes through TDatabaseBoolThread to the database writer, giving the order database, FUpdateDB.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TDatabaseBoolThread::HandleParams(io);
    io.WriteString(FUpdateDB);
  }
};
VESK_CALL_THREAD(TVESK_DBUpdate_Thread, TVESK_DBUpdate_Thread_Base, 7)

class TVESK_DBUpdateInclVYR_Thread_Base : public TVESK_DBUpdate_Thread_Base {
public:
  using TVESK_DBUpdate_Thread_Base::TVESK_DBUpdate_Thread_Base;

protected:
  // The request of 7 with one more Boolean at the end. It derives from the base without a number,
  // so 21 is the only CommandID in its chain below the thread base.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TVESK_DBUpdate_Thread_Base::HandleParams(io);
    // A constant and not a field: the caller cannot turn it off except by using command 7.
    io.WriteBoolean(true);
  }
};
VESK_CALL_THREAD(TVESK_DBUpdateInclVYR_Thread, TVESK_DBUpdateInclVYR_Thread_Base, 21)

VESK_CALL_THREAD(TVESK_SweepDB_Thread, TDatabaseBoolThread, 8)

// A Boolean getter base with one Bool request value after the database.
class TSilentThread : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FSilent = false;

protected:
  // Commands 9, 23 and 27 send exactly these two values and differ in their number alone, so a
  // change here touches all three.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FSilent);
  }
};
VESK_CALL_THREAD(TVESK_CreateDB_Thread, TSilentThread, 9)
VESK_CALL_THREAD(TVESK_Create_VYR_DB_Thread, TSilentThread, 23)
VESK_CALL_THREAD(TVESK_Create_Bilanz_DB_Thread, TSilentThread, 27)

class TVESK_FireEvent_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FEventName;

protected:
  // The event name follows the database, and the Boolean reply is read by the inherited getter.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FEventName);
  }
};
VESK_CALL_THREAD(TVESK_FireEvent_Thread, TVESK_FireEvent_Thread_Base, 10)

class TVESK_Backup_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FAlias, FSubStruct, FBackupName, FBackupTitle;
  bool FSimpleMode = false;

protected:
  // Six values in all: the database, four strings and a Boolean. The strings have the same type,
  // so swapping two of them would compile and still be accepted as well-formed, only with the
  // wrong meaning.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
    io.WriteString(FBackupName);
    io.WriteString(FBackupTitle);
    io.WriteBoolean(FSimpleMode);
  }
};
// 14 derives from this class and reuses its whole request, so a value added for 11 also reaches
// 14, 20 and 29.
VESK_CALL_THREAD(TVESK_Backup_Thread, TVESK_Backup_Thread_Base, 11)
VESK_CALL_THREAD(TVESK_BackupReorg_Thread, TVESK_Backup_Thread, 14)

class TVESK_BackupInclVYR_Thread_Base : public TVESK_Backup_Thread {
public:
  using TVESK_Backup_Thread::TVESK_Backup_Thread;

protected:
  // Appends a seventh value to the backup request. The flag must stay last, because the first six
  // are written by the shared base.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TVESK_Backup_Thread::HandleParams(io);
    io.WriteBoolean(true);
  }
};
VESK_CALL_THREAD(TVESK_BackupInclVYR_Thread, TVESK_BackupInclVYR_Thread_Base, 20)
VESK_CALL_THREAD(TVESK_BackupReorgInclVYR_Thread, TVESK_BackupInclVYR_Thread, 29)

class TVESK_Restore_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FAlias, FSubStruct, FBackupFileName;
  bool FSimpleMode = false;

protected:
  // The third string is a backup file name, where the backup request has a name and a title; the
  // two layouts are therefore not interchangeable.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FAlias);
    io.WriteString(FSubStruct);
    io.WriteString(FBackupFileName);
    io.WriteBoolean(FSimpleMode);
  }
};
VESK_CALL_THREAD(TVESK_Restore_Thread, TVESK_Restore_Thread_Base, 12)

class TVESK_RestoreInclVYR_Thread_Base : public TVESK_Restore_Thread_Base {
public:
  using TVESK_Restore_Thread_Base::TVESK_Restore_Thread_Base;
  std::string FVYRConnectionString;

protected:
  // The connection string comes after the simple-mode flag, as the sixth value, because the base
  // has already written the first five.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TVESK_Restore_Thread_Base::HandleParams(io);
    io.WriteString(FVYRConnectionString);
  }
};
VESK_CALL_THREAD(TVESK_RestoreInclVYR_Thread, TVESK_RestoreInclVYR_Thread_Base, 24)

class TSimpleModeThread : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FSimpleMode = false;

protected:
  // Shared by 13 and 19, which both send just the database and this flag.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FSimpleMode);
  }
};
VESK_CALL_THREAD(TVESK_Reorg_Thread, TSimpleModeThread, 13)
VESK_CALL_THREAD(TVESK_BackupAndReceiveBackupFile_Thread, TSimpleModeThread, 19)

// 15 into a local file. The content goes into a temporary file beside the destination, which
// replaces the destination only once it is complete.
class TVESK_DownloadFile_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fSourceFileName, fDestinationFileName;

protected:
  // Only the source name is sent. The destination is used locally and is not a request value. The
  // file content is read here, inside the request phase, because the closing Boolean comes after
  // it.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fSourceFileName);
    // Must be asked before the stream is read; otherwise the server's answer would be taken for
    // file content. In this case no temporary file is created and an existing destination stays as
    // it was.
    if (ServerAnsweredInsteadOfStream()) {
      FNoFile = true;
      return;
    }
    // Being in the destination's own directory keeps the rename within one file system. The new
    // GUID in the name keeps simultaneous downloads to the same destination from writing into one
    // file.
    const std::string part = fDestinationFileName + "." + platform::NewGuidText() + ".part";
    try {
      io.ReadFile(part);
      // Replaces an existing file of that name. A failure here also lands in the catch below,
      // which removes the finished part file.
      fs::rename(part, fDestinationFileName);
    } catch (...) {
      // The error_code form of remove does not throw when the file is missing or locked, so the
      // exception that goes on to the caller is the one that stopped the transfer.
      std::error_code ec;
      fs::remove(part, ec);
      throw;
    }
  }
  // The reply is read even when no file came, since its value is still on the connection and would
  // be taken for part of the next answer. Only then is the result forced to false.
  void HandleResult(TIdIOHandlerHelper &io) override {
    TBoolReplyThread::HandleResult(io);
    if (FNoFile) FResult = false;
  }

private:
  // Carries the finding from HandleParams to HandleResult. Nothing here sets it back, so it
  // describes one call per object.
  bool FNoFile = false;
};
VESK_CALL_THREAD(TVESK_DownloadFile_Thread, TVESK_DownloadFile_Thread_Base, 15)

class TVESK_DownloadFileStream_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fSourceFileName;
  // Target supplied by the caller, to be set before the call and kept alive until it ends; this
  // class neither creates nor frees it.
  platform::TStream *fStream = nullptr;

protected:
  // The content goes straight into the caller's stream with no temporary copy, so nothing here
  // undoes what a broken transfer has already written.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fSourceFileName);
    if (ServerAnsweredInsteadOfStream()) {
      FNoFile = true;
      return;
    }
    io.ReadStream(fStream);
  }
  void HandleResult(TIdIOHandlerHelper &io) override {
    TBoolReplyThread::HandleResult(io);
    if (FNoFile) FResult = false;
  }

private:
  bool FNoFile = false;
};
// Shares number 15 with the file variant: the request is the same, and only the place where the
// client puts the content differs.
VESK_CALL_THREAD(TVESK_DownloadFileStream_Thread, TVESK_DownloadFileStream_Thread_Base, 15)

class TVESK_UploadFile_Thread_Base : public TBoolReplyThread {
public:
  using TBoolReplyThread::TBoolReplyThread;
  std::string fSourceFileName, fDestinationFileName;

protected:
  // The destination name goes first, so the receiver knows the target before the content arrives.
  // The content is part of the request and is sent completely before HandleResult reads the
  // Boolean.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fDestinationFileName);
    io.WriteFile(fSourceFileName, TransferProgress(fSourceFileName, false));
  }
};
VESK_CALL_THREAD(TVESK_UploadFile_Thread, TVESK_UploadFile_Thread_Base, 16)

VESK_CALL_THREAD(TVESK_PreloadUDFLibs_Thread, TCustom_VESK_GetBooleanProperty_Thread, 18)

class TVESK_SendAndRestoreBackupFile_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupFileName;
  bool FSimpleMode = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupFileName);
    io.WriteBoolean(FSimpleMode);
    // The server gets the text unchanged as one string, while the client keeps the split and
    // trimmed names. "a.fbk, b.fbk" is sent as written and leaves two entries in FOwnFiles, so the
    // field may hold a list despite its singular name.
    FOwnFiles = splitFileNames(FBackupFileName);
  }
};
VESK_CALL_THREAD(TVESK_SendAndRestoreBackupFile_Thread, TVESK_SendAndRestoreBackupFile_Thread_Base, 25)

class TVESK_GetIpFromHost_Thread_Base : public TStringReplyThread {
public:
  using TStringReplyThread::TStringReplyThread;
  std::string fHostName;

protected:
  // The host name is the only request value; there is no database in front of it.
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(fHostName); }
};
VESK_CALL_THREAD(TVESK_GetIpFromHost_Thread, TVESK_GetIpFromHost_Thread_Base, 26)

class TVESK_GetIpFromHostExt_Thread_Base : public TStringReplyThread {
public:
  using TStringReplyThread::TStringReplyThread;
  std::string fHostName;
  int64_t fPort = 0;

protected:
  // The request of 26 plus a port, sent as 64 bits. No range check is made here, so the caller's
  // number goes out as it is.
  void HandleParams(TIdIOHandlerHelper &io) override {
    io.WriteString(fHostName);
    io.WriteInt64(fPort);
  }
};
VESK_CALL_THREAD(TVESK_GetIpFromHostExt_Thread, TVESK_GetIpFromHostExt_Thread_Base, 28)

VESK_CALL_THREAD(TVESK_EnumLogFiles_Thread, TBoolReplyThread, 30)

class TVESK_DBCloseConnections_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  // This default and the -1 below are sent like any other value. Leaving a field untouched does
  // not shorten the request.
  std::string FIPAddress = "*";
  int64_t FProcessID = -1;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FIPAddress);
    io.WriteInt64(FProcessID);
  }
};
VESK_CALL_THREAD(TVESK_DBCloseConnections_Thread, TVESK_DBCloseConnections_Thread_Base, 31)

class TVESK_Fixup_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FSetReadOnly = false;

protected:
  // The flag follows the database; the reply is the inherited Boolean.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FSetReadOnly);
  }
};
VESK_CALL_THREAD(TVESK_Fixup_Thread, TVESK_Fixup_Thread_Base, 32)

class TVESK_Incr_Backup_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupName, FBackupTitle;
  int32_t FBackupLevel = 0;

protected:
  // The level is sent last and as 32 bits; a negative or large value is not stopped here.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupName);
    io.WriteString(FBackupTitle);
    io.WriteInt32(FBackupLevel);
  }
};
VESK_CALL_THREAD(TVESK_Incr_Backup_Thread, TVESK_Incr_Backup_Thread_Base, 40)

class TVESK_Incr_Restore_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupFileName, FVYRConnectionString;
  bool FForceCloseConnections = false;

protected:
  // Unlike the restore of 24, there is no alias, sub-structure or simple-mode flag, and the
  // connection string stands before the final Boolean.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupFileName);
    io.WriteString(FVYRConnectionString);
    io.WriteBoolean(FForceCloseConnections);
  }
};
VESK_CALL_THREAD(TVESK_Incr_Restore_Thread, TVESK_Incr_Restore_Thread_Base, 41)

class TVESK_Incr_BackupAndReceiveBackupFile_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string fBackupFileName;
  // Holds 0 to 255 only; assigning 256 would store 0 before anything is sent.
  uint8_t fBackupLevel = 0;
  bool FSuppressDatabaseTriggers = false;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(fBackupFileName);
    // Widened to 32 bits, so the level has the same wire type as in command 40 although the field
    // is one byte. Writing a single byte would shift all that follows.
    io.WriteInt32(fBackupLevel);
    io.WriteBoolean(FSuppressDatabaseTriggers);
  }
};
VESK_CALL_THREAD(TVESK_Incr_BackupAndReceiveBackupFile_Thread,
                 TVESK_Incr_BackupAndReceiveBackupFile_Thread_Base, 42)

class TVESK_Incr_SendAndRestoreBackupFile_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  std::string FBackupFileNames;

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteString(FBackupFileNames);
    // Same split as for command 25: one comma-separated string goes out, and the separate names
    // stay with the client.
    FOwnFiles = splitFileNames(FBackupFileNames);
  }
};
VESK_CALL_THREAD(TVESK_Incr_SendAndRestoreBackupFile_Thread, TVESK_Incr_SendAndRestoreBackupFile_Thread_Base,
                 43)

class TVESK_Incr_GetBackupFilesData_Thread_Base : public TStringReplyThread {
public:
  using TStringReplyThread::TStringReplyThread;
  std::string FDatabaseIdentifier;

protected:
  // Sends the identifier text, not a database name, and so builds on the string reply base instead
  // of the database base.
  void HandleParams(TIdIOHandlerHelper &io) override { io.WriteString(FDatabaseIdentifier); }
};
VESK_CALL_THREAD(TVESK_Incr_GetBackupFilesData_Thread, TVESK_Incr_GetBackupFilesData_Thread_Base, 44)

VESK_CALL_THREAD(TVESK_GetVersion_Thread, TStringReplyThread, 51)
VESK_CALL_THREAD(TVESK_ConnectedUserCount_Thread, TCustom_VESK_GetIntegerProperty_Thread, 52)
VESK_CALL_THREAD(TVESK_DBInfo_Thread, TCustom_VESK_GetBooleanProperty_Thread, 53)
VESK_CALL_THREAD(TVESK_GetMachineGUID_Thread, TStringReplyThread, 1000)

enum class TVESK_GetUserNamePW_Thread_ExecParam { epUserName, epUserPW, epWriteAccessPW };

// One class for three commands, written out by hand because its number depends on a field, which
// the macro cannot express. ClassNameText is therefore repeated here and must follow a rename. It
// adds no request values of its own.
class TVESK_GetUserNamePW_Thread : public TThreadBase {
public:
  using TThreadBase::TThreadBase;
  static constexpr std::string_view ClassNameText = "TVESK_GetUserNamePW_Thread";
  TVESK_GetUserNamePW_Thread_ExecParam FExecParam = TVESK_GetUserNamePW_Thread_ExecParam::epUserName;
  std::string FResult;
  // Looks at FExecParam each time it is asked, so the field must be set before the call starts and
  // left alone during it. The default gives 54.
  int64_t CommandID() const override {
    switch (FExecParam) {
    case TVESK_GetUserNamePW_Thread_ExecParam::epUserPW:
      return 55;
    case TVESK_GetUserNamePW_Thread_ExecParam::epWriteAccessPW:
      return 56;
    default:
      return 54;
    }
  }

protected:
  // The reply comes in the encrypted string form, so the plain reader of TStringReplyThread does
  // not fit, and this class derives from the thread base directly.
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadEncryptedString(); }
};

VESK_CALL_THREAD(TVESK_DBFileExists_Thread, TCustom_VESK_GetBooleanProperty_Thread, 57)

enum class TVESK_LoggingState { lsRead, lsOn, lsOff };

// Reads or sets the state through one class. The field decides both the number and the length of
// the request, so it must not change while the call runs.
class TVESK_LoggingState_Thread : public TCustom_VESK_Database_Thread {
public:
  using TCustom_VESK_Database_Thread::TCustom_VESK_Database_Thread;
  static constexpr std::string_view ClassNameText = "TVESK_LoggingState_Thread";
  TVESK_LoggingState FNewLoggingState = TVESK_LoggingState::lsRead;
  bool FResult = false;
  // Must test the same condition as HandleParams. If they disagreed, 61 would carry an extra value
  // or 60 would lack one, and the peers would be out of step.
  int64_t CommandID() const override { return FNewLoggingState == TVESK_LoggingState::lsRead ? 61 : 60; }

protected:
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_Database_Thread::HandleParams(io);
    // lsRead sends the database alone; lsOn adds true and lsOff adds false.
    if (FNewLoggingState != TVESK_LoggingState::lsRead)
      io.WriteBoolean(FNewLoggingState == TVESK_LoggingState::lsOn);
  }
  void HandleResult(TIdIOHandlerHelper &io) override { FResult = io.ReadBoolean(); }
};

// Property commands.
VESK_CALL_THREAD(TVESK_SetMandantNr_Thread, TCustom_VESK_SetIntegerProperty_Thread, 58)
VESK_CALL_THREAD(TVESK_GetMandantNr_Thread, TCustom_VESK_GetIntegerProperty_Thread, 59)
VESK_CALL_THREAD(TVESK_SetUpdatesDisabled_Thread, TCustom_VESK_SetBooleanProperty_Thread, 62)
VESK_CALL_THREAD(TVESK_GetUpdatesDisabled_Thread, TCustom_VESK_GetBooleanProperty_Thread, 63)
VESK_CALL_THREAD(TVESK_SetLastBackup_Thread, TCustom_VESK_SetDateTimeProperty_Thread, 64)
VESK_CALL_THREAD(TVESK_GetLastBackup_Thread, TCustom_VESK_GetDateTimeProperty_Thread, 65)
VESK_CALL_THREAD(TVESK_SetLastReorg_Thread, TCustom_VESK_SetDateTimeProperty_Thread, 66)
VESK_CALL_THREAD(TVESK_GetLastReorg_Thread, TCustom_VESK_GetDateTimeProperty_Thread, 67)
VESK_CALL_THREAD(TVESK_SetLastRestore_Thread, TCustom_VESK_SetDateTimeProperty_Thread, 68)
VESK_CALL_THREAD(TVESK_GetLastRestore_Thread, TCustom_VESK_GetDateTimeProperty_Thread, 69)
VESK_CALL_THREAD(TVESK_SetDBOnline_Thread, TCustom_VESK_SetBooleanProperty_Thread, 70)
VESK_CALL_THREAD(TVESK_GetDBOnline_Thread, TCustom_VESK_GetBooleanProperty_Thread, 71)
VESK_CALL_THREAD(TVESK_SetSWBackupWeekdays_Thread, TCustom_VESK_SetIntegerProperty_Thread, 72)
VESK_CALL_THREAD(TVESK_GetSWBackupWeekdays_Thread, TCustom_VESK_GetIntegerProperty_Thread, 73)
VESK_CALL_THREAD(TVESK_SetSWReorgWeekdays_Thread, TCustom_VESK_SetIntegerProperty_Thread, 74)
VESK_CALL_THREAD(TVESK_GetSWReorgWeekdays_Thread, TCustom_VESK_GetIntegerProperty_Thread, 75)
VESK_CALL_THREAD(TVESK_SetForcedWrites_Thread, TCustom_VESK_SetBooleanProperty_Thread, 76)
VESK_CALL_THREAD(TVESK_GetForcedWrites_Thread, TCustom_VESK_GetBooleanProperty_Thread, 77)
VESK_CALL_THREAD(TVESK_SetLifeTimeCycle_Thread, TCustom_VESK_SetIntegerProperty_Thread, 78)
VESK_CALL_THREAD(TVESK_GetLifeTimeCycle_Thread, TCustom_VESK_GetIntegerProperty_Thread, 79)
VESK_CALL_THREAD(TVESK_SetSweepInterval_Thread, TCustom_VESK_SetIntegerProperty_Thread, 80)
VESK_CALL_THREAD(TVESK_GetSweepInterval_Thread, TCustom_VESK_GetIntegerProperty_Thread, 81)
VESK_CALL_THREAD(TVESK_GetKYVLimitUploadKiB_Thread, TCustom_VESK_GetIntegerProperty_Thread, 82)
VESK_CALL_THREAD(TVESK_SetKYVLimitUploadKiB_Thread, TCustom_VESK_SetIntegerProperty_Thread, 83)
VESK_CALL_THREAD(TVESK_GetKYVLimitDownloadKiB_Thread, TCustom_VESK_GetIntegerProperty_Thread, 84)
VESK_CALL_THREAD(TVESK_SetKYVLimitDownloadKiB_Thread, TCustom_VESK_SetIntegerProperty_Thread, 85)
VESK_CALL_THREAD(TVESK_GetVYRConnectionString_Thread, TCustom_VESK_GetStringProperty_Thread, 86)
VESK_CALL_THREAD(TVESK_SetVYRConnectionString_Thread, TCustom_VESK_SetStringProperty_Thread, 87)
VESK_CALL_THREAD(TVESK_DBExtendedUserInfo_Thread, TCustom_VESK_GetBooleanProperty_Thread, 88)
VESK_CALL_THREAD(TVESK_SetVYRForcedWrites_Thread, TCustom_VESK_SetBooleanProperty_Thread, 90)
VESK_CALL_THREAD(TVESK_GetVYRForcedWrites_Thread, TCustom_VESK_GetBooleanProperty_Thread, 91)
VESK_CALL_THREAD(TVESK_SetVYRSweepInterval_Thread, TCustom_VESK_SetIntegerProperty_Thread, 92)
VESK_CALL_THREAD(TVESK_GetVYRSweepInterval_Thread, TCustom_VESK_GetIntegerProperty_Thread, 93)
VESK_CALL_THREAD(TVESK_GetTestEmailAddress_Thread, TCustom_VESK_GetStringProperty_Thread, 94)
VESK_CALL_THREAD(TVESK_SetTestEmailAddress_Thread, TCustom_VESK_SetStringProperty_Thread, 95)
VESK_CALL_THREAD(TVESK_GetFixupRequired_Thread, TCustom_VESK_GetBooleanProperty_Thread, 96)
VESK_CALL_THREAD(TVESK_GetDatabaseIdentifier_Thread, TCustom_VESK_GetStringProperty_Thread, 98)

class TVESK_SetBackupMode_Thread_Base : public TCustom_VESK_GetBooleanProperty_Thread {
public:
  using TCustom_VESK_GetBooleanProperty_Thread::TCustom_VESK_GetBooleanProperty_Thread;
  bool FBackupMode = false;

protected:
  // On the wire this equals a Boolean property setter: database, Boolean, Boolean reply. It is
  // built on the getter base, so the new value is in FBackupMode and there is no FNewValue.
  void HandleParams(TIdIOHandlerHelper &io) override {
    TCustom_VESK_GetBooleanProperty_Thread::HandleParams(io);
    io.WriteBoolean(FBackupMode);
  }
};
VESK_CALL_THREAD(TVESK_SetBackupMode_Thread, TVESK_SetBackupMode_Thread_Base, 97)

#undef VESK_CALL_THREAD

} // namespace vesk::service::client_threads
