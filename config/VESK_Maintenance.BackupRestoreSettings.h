#pragma once
// Block 3 of the settings file: the options for backups, restores, incremental backups and archives,
// the process priority of jobs, and the SMTP and notification settings, stored as a list of
// "key=value" texts. Values are held as their types; SMTP user name and password are held in clear;
// in the file the user name is scrambled (ScrambleSMTPText) and the password enciphered with the
// settings key (SettingsSecrets.h).
//
// One object belongs to one thread. Loading never stops at a bad value (the setting takes its
// fallback); a block that does not follow the layout raises EValueReadError, and the settings read
// before stay in the object. Loading and saving raise platform::EKeyTextError when the settings key
// cannot be had.

#include "platform/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::config {

inline constexpr std::array<int32_t, 3> PageSizes = {4096, 8192, 16384};
// Windows priority classes realtime, high, normal and idle, indexed by ProcessPriorityClass.
inline constexpr std::array<int32_t, 4> PriorityClasses = {256, 128, 32, 64};
inline constexpr std::array<const char *, 4> PriorityClassNames = {"Echtzeit", "Hoch", "Normal", "Niedrig"};

// The default sender address of notification mails.
inline constexpr const char *DefaultSMTPSender = "noreply@localhost";

// XOR of the low byte of every UTF-16 code unit with a fixed mask; its own inverse. Obscures, does
// not protect.
std::string ScrambleSMTPText(const std::string &text);

class TBackupRestoreSettings {
public:
  TBackupRestoreSettings();

  static std::unique_ptr<TBackupRestoreSettings> CreateFromStream(platform::TStream *AStream);
  // Reads block 3 at the stream's position; nothing is read at its end (the defaults stay).
  void LoadFromStream(platform::TStream *AStream);
  void SaveToStream(platform::TStream &Stream) const;

  bool MultiFileDBS() const { return fMultiFileDBS; }
  void SetMultiFileDBS(bool) { fMultiFileDBS = false; } // multi-file databases are not offered
  int32_t MaxFileSizeMB() const { return fMaxFileSizeMB; }
  void SetMaxFileSizeMB(int32_t v) { fMaxFileSizeMB = v; }
  int32_t MaxBackupFileSizeMB() const { return fMaxBackupFileSizeMB; }
  void SetMaxBackupFileSizeMB(int32_t v) { fMaxBackupFileSizeMB = v; }
  int32_t SegmentCount() const { return fSegmentCount; }
  void SetSegmentCount(int32_t v) { fSegmentCount = v; }
  int32_t PageSize() const { return fPageSize; }
  void SetPageSize(int32_t v); // only one of PageSizes; others leave the setting unchanged
  int32_t PageBuffers() const { return fPageBuffers; }
  void SetPageBuffers(int32_t v) { fPageBuffers = v; }
  const std::string &TempDirectory() const { return fTempDirectory; }
  void SetTempDirectory(const std::string &v); // appends a path delimiter when missing
  bool VerifyBackup() const { return fVerifyBackup; }
  void SetVerifyBackup(bool v) { fVerifyBackup = v; }
  bool ShutdownDB() const { return fShutdownDB; }
  void SetShutdownDB(bool v) { fShutdownDB = v; }
  int32_t CompressionLevel() const { return fCompressionLevel; }
  void SetCompressionLevel(int32_t v) { fCompressionLevel = v; }
  // Always an index 0 to 3 into PriorityClasses; a stored value outside gives 3.
  int32_t ProcessPriorityClass() const;
  void SetProcessPriorityClass(int32_t v) { fProcessPriorityClass = v; }
  bool Activate_Notification() const { return fActivate_Notification; }
  void SetActivate_Notification(bool v) { fActivate_Notification = v; }
  bool ErrorNotificationOnly() const { return fErrorNotificationOnly; }
  void SetErrorNotificationOnly(bool v) { fErrorNotificationOnly = v; }
  bool ErrorNotificationHighPriority() const { return fErrorNotificationHighPriority; }
  void SetErrorNotificationHighPriority(bool v) { fErrorNotificationHighPriority = v; }
  int32_t ServerPort() const { return fServerPort; }
  void SetServerPort(int32_t v) { fServerPort = v; }
  bool ServerForceShutdown() const { return fServerForceShutdown; }
  void SetServerForceShutdown(bool v) { fServerForceShutdown = v; }
  bool UseServerCopy() const { return fUseServerCopy; }
  void SetUseServerCopy(bool v) { fUseServerCopy = v; }
  bool UseEncryption() const { return fUseEncryption; }
  void SetUseEncryption(bool v) { fUseEncryption = v; }
  const std::string &IncrementalBackupDir() const { return fIncrementalBackupDir; }
  void SetIncrementalBackupDir(const std::string &v) { fIncrementalBackupDir = v; }
  bool IncrementalBackupUseDatabaseIDSubStructure() const {
    return fIncrementalBackupUseDatabaseIDSubStructure;
  }
  void SetIncrementalBackupUseDatabaseIDSubStructure(bool v) {
    fIncrementalBackupUseDatabaseIDSubStructure = v;
  }
  bool DirectIO() const { return fDirectIO; }
  void SetDirectIO(bool v) { fDirectIO = v; }
  int32_t SMTP_AuthenticationType() const { return fSMTP_AuthenticationType; }
  void SetSMTP_AuthenticationType(int32_t v) { fSMTP_AuthenticationType = v; }
  const std::string &SMTP_UserName() const { return fSMTP_UserName; }
  void SetSMTP_UserName(const std::string &v) { fSMTP_UserName = v; }
  const std::string &SMTP_Password() const { return fSMTP_Password; }
  void SetSMTP_Password(const std::string &v) { fSMTP_Password = v; }
  const std::string &SMTP_Host() const { return fSMTP_Host; }
  void SetSMTP_Host(const std::string &v) { fSMTP_Host = v; }
  const std::string &SMTP_EMail() const { return fSMTP_EMail; }
  void SetSMTP_EMail(const std::string &v) { fSMTP_EMail = v; }
  int32_t SMTP_Port() const { return fSMTP_Port; }
  void SetSMTP_Port(int32_t v) { fSMTP_Port = v; }
  const std::string &Message_From() const { return fMessage_From; }
  void SetMessage_From(const std::string &v) { fMessage_From = v; }
  const std::vector<std::string> &Message_Default_Recipients() const { return fMessage_Default_Recipients; }
  void SetMessage_Default_Recipients(const std::vector<std::string> &v) { fMessage_Default_Recipients = v; }

  bool operator==(const TBackupRestoreSettings &) const = default;

private:
  void applyEntry(const std::string &entry);

  bool fMultiFileDBS = false;
  int32_t fMaxFileSizeMB = 2000;
  int32_t fMaxBackupFileSizeMB = 750;
  int32_t fSegmentCount = 16;
  int32_t fPageSize = 16384;
  int32_t fPageBuffers = 3000;
  std::string fTempDirectory;
  bool fVerifyBackup = true;
  bool fShutdownDB = false;
  int32_t fCompressionLevel = 6;
  int32_t fProcessPriorityClass = 3;
  bool fActivate_Notification = false;
  bool fErrorNotificationOnly = true;
  bool fErrorNotificationHighPriority = true;
  int32_t fServerPort = 3052;
  bool fServerForceShutdown = false;
  bool fUseServerCopy = false;
  bool fUseEncryption = false;
  std::string fIncrementalBackupDir;
  bool fIncrementalBackupUseDatabaseIDSubStructure = false;
  bool fDirectIO = true;
  int32_t fSMTP_AuthenticationType = 0;
  std::string fSMTP_UserName;
  std::string fSMTP_Password;
  std::string fSMTP_Host;
  std::string fSMTP_EMail = DefaultSMTPSender;
  int32_t fSMTP_Port = 25;
  std::string fMessage_From = "Backup-Server";
  std::vector<std::string> fMessage_Default_Recipients;
};

} // namespace vesk::config
