#pragma once
// IDS_Callback: the one way an engine action talks to its requesting client while a command runs
// (progress lines, listings, streams, files in both directions). The server's implementation turns
// each call into a push on the request's connection (TBackupServer_Callback).
//
// Held through IDS_CallbackPtr (shared); the pushes of one request come from one thread at a time,
// which the engine ensures with the process-wide client lock. Calls raise the connection layer's
// error (platform::ETcpError) when the connection breaks.

#include "platform/OleDate.h"
#include "platform/Stream.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::service {

// Push codes, sent as Int64 between a command's acceptance and its end marker.
inline constexpr int64_t CB_CODE_ENUMALIASES = 5001;
inline constexpr int64_t CB_CODE_ENUMBACKUPFILES = 5002;
inline constexpr int64_t CB_CODE_GBAKPROGRESS = 5003;
inline constexpr int64_t CB_CODE_PARSEFOLDER = 5004;
inline constexpr int64_t CB_CODE_PROCESSMESSAGES = 5005;
inline constexpr int64_t CB_CODE_ZIPPROGRESS = 5006;
inline constexpr int64_t CB_CODE_DBINFO = 5007;
inline constexpr int64_t CB_CODE_RECEIVEFILE = 5008;
inline constexpr int64_t CB_CODE_ENUMBACKUPFILESEXT = 5009;
inline constexpr int64_t CB_CODE_SENDFILE = 5010;
inline constexpr int64_t CB_CODE_ENUMLOGFILES = 5011;
inline constexpr int64_t CB_CODE_DBEXTENDEDUSERINFO = 5012;
inline constexpr int64_t CB_CODE_INCRENUMBACKUPFILES = 5013; // reserved: accepted by clients, never sent

using platform::TDateTime; // OLE dates

class IDS_Callback {
public:
  virtual ~IDS_Callback() = default;

  virtual void CB_EnumAliases(const std::string &Alias) = 0;
  // Time is the packed DOS date and time of the entry.
  virtual void CB_ParseFolder(const std::string &Name, int32_t Time, int64_t Size, int32_t Attr) = 0;
  virtual void CB_GBAK_Progress(const std::string &Line) = 0;
  virtual void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) = 0;
  virtual void CB_ProcessMessages() = 0;
  virtual void CB_EnumBackupFiles(const std::string &Alias, const std::string &SubStruct,
                                  const std::string &BackupFileName, const std::string &BackupName,
                                  TDateTime FileDate) = 0;
  virtual void CB_EnumBackupFilesExt(const std::string &Alias, const std::string &SubStruct,
                                     const std::string &BackupFileName, const std::string &BackupName,
                                     TDateTime FileDate, bool VYRIncluded) = 0;
  virtual void CB_EnumLogFiles(const std::string &Alias, const std::string &LogFileName, TDateTime FileDate,
                               int64_t FileSize) = 0;
  // The streams below stay the caller's.
  virtual void CB_DBInfo(platform::TStream &DBInfo) = 0;
  virtual void CB_DBExtendedUserInfo(platform::TStream &DBExtendedUserInfo) = 0;
  // Hands a file to the client.
  virtual void CB_ReceiveFile(const std::string &AFileName, platform::TStream &AFileStream,
                              const TBufferedStream_Progress &AProgressProc) = 0;
  // Asks the client to send a file into AFileStream; with no stream nothing happens.
  virtual void CB_SendFile(const std::string &AFileID, platform::TStream *&AFileStream, bool ADeleteOrigin,
                           const TBufferedStream_Progress &AProgressProc) = 0;
};

// A callback that drops every push: the base of a callback that keeps only some of them.
class TNullCallback : public IDS_Callback {
public:
  void CB_EnumAliases(const std::string &) override {}
  void CB_ParseFolder(const std::string &, int32_t, int64_t, int32_t) override {}
  void CB_GBAK_Progress(const std::string &) override {}
  void CB_ZipProgress(int64_t, int64_t, const std::string &) override {}
  void CB_ProcessMessages() override {}
  void CB_EnumBackupFiles(const std::string &, const std::string &, const std::string &, const std::string &,
                          TDateTime) override {}
  void CB_EnumBackupFilesExt(const std::string &, const std::string &, const std::string &,
                             const std::string &, TDateTime, bool) override {}
  void CB_EnumLogFiles(const std::string &, const std::string &, TDateTime, int64_t) override {}
  void CB_DBInfo(platform::TStream &) override {}
  void CB_DBExtendedUserInfo(platform::TStream &) override {}
  void CB_ReceiveFile(const std::string &, platform::TStream &, const TBufferedStream_Progress &) override {}
  void CB_SendFile(const std::string &, platform::TStream *&, bool,
                   const TBufferedStream_Progress &) override {}
};

using IDS_CallbackPtr = std::shared_ptr<IDS_Callback>;

} // namespace vesk::service
