/*
 * Turns the backup settings into a list of "key=value" texts and back. On load, LoadFromStream
 * hands each text to applyEntry, which splits it, looks up the key and converts the value, with a
 * fallback for unusable numbers. On save, SaveToStream collects the fields as texts and writes one
 * entry per key. Key, kKeys and that array of texts are tied by position alone, so a new setting
 * needs the same place in all three and a case in applyEntry.
 */
#include "config/VESK_Maintenance.BackupRestoreSettings.h"

#include "config/SettingsSecrets.h"
#include "config/TextConvert.h"
#include "config/ValueStream.h"
#include "platform/PathDelimiter.h"
#include "platform/TextEncoding.h"

#include <filesystem>
#include <system_error>

namespace vesk::config {
namespace {

// Flips bit 7 of a code unit: 'A' (0x41) becomes 0xC1 and back. The high byte stays, so a
// surrogate remains in its own half and pairs survive the conversion to UTF-8.
constexpr char16_t kSMTPMask = 0x80;

// Each value is an index into kKeys and into the array built by SaveToStream. kKeyCount must stay
// last: it sizes both arrays and also means "no such key" in applyEntry.
enum Key {
  kMultiFileDBS,
  kMaxFileSizeMB,
  kMaxBackupFileSizeMB,
  kSegmentCount,
  kPageSize,
  kPageBuffers,
  kTempDir,
  kVerifyBackup,
  kShutdownDB,
  kCompressionLevel,
  kProcessPriorityClass,
  kActivateNotification,
  kErrorNotificationOnly,
  kErrorNotificationHighPriority,
  kServerPort,
  kServerForceShutdown,
  kUseServerCopy,
  kUseEncryption,
  kIncrementalBackupDir,
  kIncrementalBackupUseDatabaseIDSubStructure,
  kDirectIO,
  kSMTPAuthenticationType,
  kSMTPUserName,
  kSMTPPassword,
  kSMTPHost,
  kSMTPEmail,
  kSMTPPort,
  kMessageFrom,
  kMessageDefaultRecipients,
  kKeyCount
};

// Same order as Key. A name left out would still compile, but would shift the later names and
// leave a null pointer in the last place, which the key search would then use.
constexpr std::array<const char *, kKeyCount> kKeys = {"MultiFileDBS",
                                                       "MaxFileSizeMB",
                                                       "MaxBackupFileSizeMB",
                                                       "SegmentCount",
                                                       "PageSize",
                                                       "PageBuffers",
                                                       "TempDir",
                                                       "VerifyBackup",
                                                       "ShutdownDB",
                                                       "CompressionLevel",
                                                       "Process_Priority_Class",
                                                       "Activate_Notification",
                                                       "Error_Notification_Only",
                                                       "Error_Notification_HighPriority",
                                                       "ServerPort",
                                                       "ServerForceShutdown",
                                                       "UseServerCopy",
                                                       "UseEncryption",
                                                       "IncrementalBackupDir",
                                                       "IncrementalBackupUseDatabaseIDSubStructure",
                                                       "DirectIO",
                                                       "SMTP_AuthenticationType",
                                                       "SMTP_UserName",
                                                       "SMTP_Password",
                                                       "SMTP_Host",
                                                       "SMTP_Email",
                                                       "SMTP_Port",
                                                       "Message_From",
                                                       "Message_Default_Recipients"};

std::string systemTempDirectory() {
  // With an error code the call reports failure through ec instead of throwing, so the constructor
  // gets a usable path even when the system names no temporary directory.
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty()) dir = "/tmp";
  return dir;
}

// The integer form that boolOr reads back. DirectIO is saved as a word instead and does not use
// this pair.
const char *boolText(bool v) {
  return v ? "1" : "0";
}

// An integer value, or the fallback when the text is none.
int32_t intOr(const std::string &value, int32_t fallback) {
  return TryStrToInt(value).value_or(fallback);
}

// Booleans are stored as integers; only their low-order byte counts.
bool boolOr(const std::string &value, bool fallback) {
  const auto v = TryStrToInt(value);
  // The cast makes the mask work on the bit pattern: "-1" has low byte 255 and is true, "256" has
  // low byte 0 and is false.
  return v ? (static_cast<uint32_t>(*v) & 0xFF) != 0 : fallback;
}

} // namespace

// Serves both directions: applyEntry restores the user name with it and SaveToStream scrambles it
// again.
std::string ScrambleSMTPText(const std::string &text) {
  std::u16string units = platform::Utf8ToUtf16(text);
  for (char16_t &u : units)
    u = static_cast<char16_t>(u ^ kSMTPMask);
  return platform::Utf16ToUtf8(units);
}

// The temporary directory is the one default that depends on the machine; the other fields start
// with the values given in the class.
TBackupRestoreSettings::TBackupRestoreSettings()
    : fTempDirectory(platform::WithDelimiter(systemTempDirectory())) {}

std::unique_ptr<TBackupRestoreSettings> TBackupRestoreSettings::CreateFromStream(platform::TStream *AStream) {
  auto settings = std::make_unique<TBackupRestoreSettings>();
  settings->LoadFromStream(AStream);
  return settings;
}

void TBackupRestoreSettings::SetPageSize(int32_t v) {
  // A value that matches no entry falls through the loop without any report: 8192 is taken, 1024
  // is dropped.
  for (int32_t size : PageSizes)
    if (size == v) fPageSize = v;
}

void TBackupRestoreSettings::SetTempDirectory(const std::string &v) {
  fTempDirectory = platform::WithDelimiter(v);
}

int32_t TBackupRestoreSettings::ProcessPriorityClass() const {
  // SetProcessPriorityClass stores its argument unchecked, so the range is enforced here on each
  // read. A stored 7 gives 3, which selects the idle class, and since SaveToStream also calls this
  // method, the file receives 0 to 3.
  return fProcessPriorityClass >= 0 && fProcessPriorityClass < static_cast<int32_t>(PriorityClasses.size())
             ? fProcessPriorityClass
             : 3;
}

void TBackupRestoreSettings::LoadFromStream(platform::TStream *AStream) {
  // Nothing is reset before reading, here or below: a setting whose key is absent from the block
  // keeps the value the object already had.
  if (AStream == nullptr || AStream->GetPosition() >= AStream->GetSize()) return;
  TValueReader reader(*AStream);
  reader.ReadListBegin();
  while (!reader.EndOfList())
    applyEntry(reader.ReadString());
  reader.ReadListEnd();
  reader.FinishReading();
}

void TBackupRestoreSettings::applyEntry(const std::string &entry) {
  // The first '=' separates key and value, so a value may contain more of them: "TempDir=/a=b"
  // gives the value "/a=b".
  const size_t eq = entry.find('=');
  if (eq == std::string::npos || eq == 0) return;
  const std::string key = entry.substr(0, eq);
  const std::string value = entry.substr(eq + 1);
  // An entry with a blank value changes nothing. SaveToStream writes "SMTP_Host=" for an empty
  // host, and on load that leaves the field as it is.
  if (Trim(key).empty() || Trim(value).empty()) return;
  int k = 0;
  // The search ends at kKeyCount when no name matches, and that value leads to the default branch.
  while (k < kKeyCount && !platform::SameTextAscii(key, kKeys[k]))
    ++k;
  switch (k) {
  case kMultiFileDBS:
    // The stored text is not looked at; like SetMultiFileDBS, loading accepts nothing but false.
    fMultiFileDBS = false;
    break;
  case kMaxFileSizeMB:
    fMaxFileSizeMB = intOr(value, 2000);
    break;
  case kMaxBackupFileSizeMB:
    // The fallback is not the initial value: without this key the field keeps 750, while text that
    // is no integer gives 2000.
    fMaxBackupFileSizeMB = intOr(value, 2000);
    break;
  case kSegmentCount:
    fSegmentCount = intOr(value, 16);
    break;
  case kPageSize:
    fPageSize = intOr(value, 16384);
    break;
  case kPageBuffers:
    fPageBuffers = intOr(value, 3000);
    break;
  case kTempDir:
    fTempDirectory = value;
    break;
  case kVerifyBackup:
    fVerifyBackup = boolOr(value, true);
    break;
  case kShutdownDB:
    fShutdownDB = false;
    break;
  case kCompressionLevel:
    fCompressionLevel = intOr(value, 6);
    break;
  case kProcessPriorityClass: {
    const int32_t v = intOr(value, 3);
    // Valid indexes into PriorityClasses pass unchanged; -1 and 4 both become 3, the same
    // substitute the getter uses.
    fProcessPriorityClass = v >= 0 && v <= 3 ? v : 3;
    break;
  }
  case kActivateNotification:
    // Here too the fallback differs from the initial value: a missing key leaves notification off,
    // but a text that is no integer turns it on.
    fActivate_Notification = boolOr(value, true);
    break;
  case kErrorNotificationOnly:
    fErrorNotificationOnly = boolOr(value, true);
    break;
  case kErrorNotificationHighPriority:
    fErrorNotificationHighPriority = boolOr(value, true);
    break;
  case kServerPort:
    fServerPort = intOr(value, 3052);
    break;
  case kServerForceShutdown:
    fServerForceShutdown = boolOr(value, false);
    break;
  case kUseServerCopy:
    fUseServerCopy = boolOr(value, false);
    break;
  case kUseEncryption:
    fUseEncryption = boolOr(value, false);
    break;
  case kIncrementalBackupDir:
    fIncrementalBackupDir = value;
    break;
  case kIncrementalBackupUseDatabaseIDSubStructure:
    fIncrementalBackupUseDatabaseIDSubStructure = boolOr(value, false);
    break;
  case kDirectIO:
    // Saved as "True" or "False", so it is read as a boolean word and not through boolOr, which
    // expects an integer.
    fDirectIO = TryStrToBool(value).value_or(true);
    break;
  case kSMTPAuthenticationType:
    fSMTP_AuthenticationType = intOr(value, 0);
    break;
  case kSMTPUserName:
    fSMTP_UserName = ScrambleSMTPText(value);
    break;
  case kSMTPPassword:
    // Needs the settings key, and a failure to get it leaves LoadFromStream as an exception. A
    // blank password was already turned away above and never comes here.
    fSMTP_Password = DecipherSettingsPassword(value);
    break;
  case kSMTPHost:
    fSMTP_Host = value;
    break;
  case kSMTPEmail:
    fSMTP_EMail = value;
    break;
  case kSMTPPort:
    fSMTP_Port = intOr(value, 25);
    break;
  case kMessageFrom:
    fMessage_From = value;
    break;
  case kMessageDefaultRecipients:
    fMessage_Default_Recipients = SplitCommaText(value);
    // Reverses the JoinCommaText call in SaveToStream; both must use the same list format.
    break;
  default:
    break; // unknown keys are ignored
  }
}

void TBackupRestoreSettings::SaveToStream(platform::TStream &Stream) const {
  // The texts stand in the order of Key. One too few would still compile and pair the following
  // values with the wrong names.
  const std::array<std::string, kKeyCount> values = {boolText(fMultiFileDBS),
                                                     std::to_string(fMaxFileSizeMB),
                                                     std::to_string(fMaxBackupFileSizeMB),
                                                     std::to_string(fSegmentCount),
                                                     std::to_string(fPageSize),
                                                     std::to_string(fPageBuffers),
                                                     fTempDirectory,
                                                     boolText(fVerifyBackup),
                                                     boolText(fShutdownDB),
                                                     std::to_string(fCompressionLevel),
                                                     std::to_string(ProcessPriorityClass()),
                                                     boolText(fActivate_Notification),
                                                     boolText(fErrorNotificationOnly),
                                                     boolText(fErrorNotificationHighPriority),
                                                     std::to_string(fServerPort),
                                                     boolText(fServerForceShutdown),
                                                     boolText(fUseServerCopy),
                                                     boolText(fUseEncryption),
                                                     fIncrementalBackupDir,
                                                     boolText(fIncrementalBackupUseDatabaseIDSubStructure),
                                                     fDirectIO ? "True" : "False",
                                                     std::to_string(fSMTP_AuthenticationType),
                                                     ScrambleSMTPText(fSMTP_UserName),
                                                     EncipherSettingsPassword(fSMTP_Password),
                                                     fSMTP_Host,
                                                     fSMTP_EMail,
                                                     std::to_string(fSMTP_Port),
                                                     fMessage_From,
                                                     JoinCommaText(fMessage_Default_Recipients)};
  // Created only after all values are ready, so if enciphering the password raises an error, no
  // part of the block has been written.
  TValueWriter writer(Stream);
  writer.WriteListBegin();
  for (int k = 0; k < kKeyCount; ++k)
    writer.WriteString(std::string(kKeys[k]) + "=" + values[k]);
  writer.WriteListEnd();
}

} // namespace vesk::config
