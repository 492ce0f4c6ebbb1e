#pragma once
// TBackupServer_Callback: IDS_Callback over one request's connection. Each call writes its push code
// and payload at once on the calling thread (nothing is queued), so pushes arrive in call order.
// CB_SendFile alone reads: the client's Stream after its two values.
//
// Does no locking; the engine serialises pushes with the client lock. The I/O handler is not owned
// and must outlive the object. Raises platform::ETcpError on a broken connection.

#include "platform/Guid.h"
#include "platform/IOHandler.h"
#include "service/VESK_Maintenance.Interfaces.h"

namespace vesk::service {

class TBackupServer_Callback : public IDS_Callback {
public:
  explicit TBackupServer_Callback(platform::TIOHandler &AIOHandler);

  void CB_EnumAliases(const std::string &Alias) override;
  void CB_ParseFolder(const std::string &Name, int32_t Time, int64_t Size, int32_t Attr) override;
  void CB_GBAK_Progress(const std::string &Line) override;
  void CB_ZipProgress(int64_t Max, int64_t Position, const std::string &Msg) override;
  void CB_ProcessMessages() override;
  void CB_EnumBackupFiles(const std::string &Alias, const std::string &SubStruct,
                          const std::string &BackupFileName, const std::string &BackupName,
                          TDateTime FileDate) override;
  void CB_EnumBackupFilesExt(const std::string &Alias, const std::string &SubStruct,
                             const std::string &BackupFileName, const std::string &BackupName,
                             TDateTime FileDate, bool VYRIncluded) override;
  void CB_EnumLogFiles(const std::string &Alias, const std::string &LogFileName, TDateTime FileDate,
                       int64_t FileSize) override;
  void CB_DBInfo(platform::TStream &DBInfo) override;
  void CB_DBExtendedUserInfo(platform::TStream &DBExtendedUserInfo) override;
  void CB_ReceiveFile(const std::string &AFileName, platform::TStream &AFileStream,
                      const TBufferedStream_Progress &AProgressProc) override;
  void CB_SendFile(const std::string &AFileID, platform::TStream *&AFileStream, bool ADeleteOrigin,
                   const TBufferedStream_Progress &AProgressProc) override;

  const platform::TGUID &GUID() const { return FGUID; }

  // The per-mille that push 5006 carries: Trunc(Position * 1000 / Max), at least 1, no upper clamp.
  // Requires: Max > 0.
  static int64_t PerMille(int64_t Max, int64_t Position);

private:
  platform::TIOHandler &FIOHandler;
  platform::TGUID FGUID;
};

} // namespace vesk::service
