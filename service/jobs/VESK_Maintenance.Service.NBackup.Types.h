#pragma once
// The states, events and progress keys that the incremental backup and restore services share.
// Plain types; any thread.

#include <cstdint>
#include <functional>
#include <string>

namespace vesk::service {

enum class TBackupRestoreState {
  brsInit,
  brsBackup,
  brsRestore,
  brsCompressEncrypt,
  brsDecompressDecrypt,
  brsCompress,
  brsDecompress,
  brsCopyFile,
  brsMoveFile,
  brsDelete,
  brsFinished,
  brsCleanup,
  brsUpdBackupLevel,
  brsInfo,
  brsInternalException,
};

using TBackupRestoreStateEvent =
    std::function<void(void *Sender, TBackupRestoreState aState, const std::string &aInfo)>;
using TBackupRestore_Exception_Event =
    std::function<void(void *Sender, const std::string &aExceptionClass, const std::string &aInfo)>;
using TBackupRestoreProgressEvent = std::function<void(void *Sender, int64_t Max, int64_t Position)>;

// One key per step that reports progress; the job's percentage folds them together.
namespace NBackupProgressKey {
inline constexpr const char *MoveBackupFile = "{7BA3D863-4CDB-4B4D-A4C4-0EE5B300F042}";
inline constexpr const char *CompressBackupFile = "{6DECB023-5D17-400C-A7A2-C02A6468D8EA}";
inline constexpr const char *VYRBackup = "{0F3C427A-7DFD-4725-BB66-CB847321447F}";
inline constexpr const char *ReceiveVYRBackupFile = "{AF3E056E-0514-4C56-812F-72DA192FBE0B}";
inline constexpr const char *CopyBackupFiles = "{61274FF2-EEEA-4BA0-A728-4D0B43716C24}";
inline constexpr const char *VYRRestore = "{655946FB-A52E-4ACE-8DAC-D82FCE138C06}";
inline constexpr const char *SendVYRBackupFiles = "{09385AE2-EB02-4712-A86A-91FDFC49A0E3}";
} // namespace NBackupProgressKey

} // namespace vesk::service
