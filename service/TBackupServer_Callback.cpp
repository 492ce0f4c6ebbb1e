/*
 * Sends callback messages to the peer through one shared I/O handler. Each message is an Int64
 * code followed by its fields, written in a fixed order by a helper made for that call. The field
 * order and types are the protocol, so a change here needs the same change in the reader at the
 * other end. One message must be complete before the next begins, or their bytes would mix.
 * CB_SendFile is the one method that also reads from the connection.
 */
#include "service/TBackupServer_Callback.h"

#include "base/Prj_Debug.h"

namespace vesk::service {

TBackupServer_Callback::TBackupServer_Callback(platform::TIOHandler &AIOHandler)
    : FIOHandler(AIOHandler), FGUID(platform::TGUID::Create()) {}

void TBackupServer_Callback::CB_EnumAliases(const std::string &Alias) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_ENUMALIASES);
  io.WriteString(Alias);
}

// Time survives the trip exactly, since a double holds every 32-bit integer.
void TBackupServer_Callback::CB_ParseFolder(const std::string &Name, int32_t Time, int64_t Size,
                                            int32_t Attr) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_PARSEFOLDER);
  io.WriteString(Name);
  // The packed DOS time travels as the same number in a double, not as a calendar date.
  io.WriteDateTime(static_cast<double>(Time));
  io.WriteInt64(Size);
  io.WriteInt32(Attr);
}

void TBackupServer_Callback::CB_GBAK_Progress(const std::string &Line) {
  // Traced before the write, so the line is logged even if sending it fails.
  base::DebugTrace("TBackupServer_Callback.CB_GBAK_Progress --> " + Line);
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_GBAKPROGRESS);
  io.WriteString(Line);
}

// Position as thousandths of Max, cut to a whole number and never below 1. Max must not be zero;
// CB_ZipProgress sees to that. There is no upper limit, so a Position beyond Max gives more than
// 1000.
int64_t TBackupServer_Callback::PerMille(int64_t Max, int64_t Position) {
  // Wraps like the Int64 product it stands for.
  auto product = static_cast<int64_t>(static_cast<uint64_t>(Position) * 1000u);
  // Position 512 of Max 2048 gives 512000 / 2048 = 250. Position 1 of 5000 gives 0.2, which is cut
  // to 0 and then raised to 1.
  auto perMille = static_cast<int64_t>(static_cast<double>(product) / static_cast<double>(Max));
  return perMille < 1 ? 1 : perMille;
}

void TBackupServer_Callback::CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) {
  // With no known total there is nothing to divide by, so no message is sent at all.
  if (Max <= 0) return;
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_ZIPPROGRESS);
  // The peer gets a fixed maximum of 1000 in place of Max, matching the scale of PerMille.
  io.WriteInt64(1000);
  io.WriteInt64(PerMille(Max, Position));
  io.WriteString(Msg);
}

// The code is the whole message; no fields follow.
void TBackupServer_Callback::CB_ProcessMessages() {
  TIdIOHandlerHelper(FIOHandler).WriteInt64(CB_CODE_PROCESSMESSAGES);
}

void TBackupServer_Callback::CB_EnumBackupFiles(const std::string &Alias, const std::string &SubStruct,
                                                const std::string &BackupFileName,
                                                const std::string &BackupName, TDateTime FileDate) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_ENUMBACKUPFILES);
  io.WriteString(Alias);
  io.WriteString(SubStruct);
  io.WriteString(BackupFileName);
  io.WriteString(BackupName);
  io.WriteDateTime(FileDate);
}

// Same fields in the same order as CB_EnumBackupFiles, with the flag added at the end. It has its
// own code, so a reader of the shorter message never meets the extra field.
void TBackupServer_Callback::CB_EnumBackupFilesExt(const std::string &Alias, const std::string &SubStruct,
                                                   const std::string &BackupFileName,
                                                   const std::string &BackupName, TDateTime FileDate,
                                                   bool VYRIncluded) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_ENUMBACKUPFILESEXT);
  io.WriteString(Alias);
  io.WriteString(SubStruct);
  io.WriteString(BackupFileName);
  io.WriteString(BackupName);
  io.WriteDateTime(FileDate);
  io.WriteBoolean(VYRIncluded);
}

void TBackupServer_Callback::CB_EnumLogFiles(const std::string &Alias, const std::string &LogFileName,
                                             TDateTime FileDate, int64_t FileSize) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_ENUMLOGFILES);
  io.WriteString(Alias);
  io.WriteString(LogFileName);
  io.WriteDateTime(FileDate);
  io.WriteInt64(FileSize);
}

void TBackupServer_Callback::CB_DBInfo(platform::TStream &DBInfo) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_DBINFO);
  io.WriteStream(DBInfo);
}

// Has the same shape as CB_DBInfo; only the code tells the peer which of the two streams is
// coming.
void TBackupServer_Callback::CB_DBExtendedUserInfo(platform::TStream &DBExtendedUserInfo) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_DBEXTENDEDUSERINFO);
  io.WriteStream(DBExtendedUserInfo);
}

// The name takes the peer's view: the bytes go out from AFileStream and the peer receives them.
void TBackupServer_Callback::CB_ReceiveFile(const std::string &AFileName, platform::TStream &AFileStream,
                                            const TBufferedStream_Progress &AProgressProc) {
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_RECEIVEFILE);
  io.WriteString(AFileName);
  io.WriteStream(AFileStream, AProgressProc);
}

// The reverse of CB_ReceiveFile: asks the peer for the file AFileID and reads the answer into
// AFileStream.
void TBackupServer_Callback::CB_SendFile(const std::string &AFileID, platform::TStream *&AFileStream,
                                         bool ADeleteOrigin, const TBufferedStream_Progress &AProgressProc) {
  // Must come before the code is written, or the peer would be asked for a stream that nobody here
  // reads.
  if (!AFileStream) return;
  TIdIOHandlerHelper io(FIOHandler);
  io.WriteInt64(CB_CODE_SENDFILE);
  io.WriteString(AFileID);
  io.WriteBoolean(ADeleteOrigin);
  io.ReadStream(AFileStream, AProgressProc);
}

} // namespace vesk::service
