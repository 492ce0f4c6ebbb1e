/*
 * Holds the maintenance service's own settings and the state its jobs share: the server address,
 * the list of admitted addresses, the alias folders and the current working folder. Construction
 * picks the address and loads the settings file; when that file is absent or unreadable, only
 * loopback addresses are offered for admission. WorkingDir creates the working folder on first use
 * and records it as a job leftover, and the record is dropped only once the folder is gone.
 * TWorkingFolderScope ties that folder to one job, and the last methods query the database server
 * for its version through a service connection.
 */
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include "base/Prj_Debug.h"
#include "config/ConnectionStrings.h"
#include "platform/PathDelimiter.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBServices.h"
#include "service/VESK_Maintenance.Tools.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

// The first IPv4 address of this machine's adapters that does not begin with "0."; 127.0.0.1
// when there is none.
std::string firstLocalIPv4() {
  std::string found;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs *a = list; a && found.empty(); a = a->ifa_next) {
      // An adapter without an address has a null ifa_addr, so this test must come before the
      // family is read.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text))
        continue;
      if (std::string(text).rfind("0.", 0) == 0) continue;
      found = text;
    }
    freeifaddrs(list);
  }
  return found.empty() ? "127.0.0.1" : found;
}

// The whole text as a decimal integer, or false.
bool readsAsInteger(const std::string &text, long long &value) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    // stoll throws on text without digits and on values beyond long long; both count as "not a
    // number" here.
    value = std::stoll(text, &used, 10);
  } catch (...) {
    return false;
  }
  // stoll stops at the first foreign character: for "12a" it yields 12 with used = 2, and the size
  // 3 exposes the rest.
  return used == text.size();
}

// The length test keeps size() - 4 from wrapping round on short names. A file named just ".bfd"
// passes, but its empty stem is then rejected by readsAsInteger.
bool endsWithBfd(const std::string &name) {
  if (name.size() < 4) return false;
  return platform::SameTextAscii(name.substr(name.size() - 4), ".bfd");
}

} // namespace

TDSServer_Information::TDSServer_Information()
    : TDSServer_Custom(nullptr), FServerProperties(std::make_unique<fb::TIBServerProperties>()) {
  FServerName = firstLocalIPv4();
  FInitialized = true;
  std::filesystem::path file;
  try {
    file = TGlobals::DSSettingsFile();
  } catch (...) {
    // An empty path does not exist, so load then falls back to the loopback list instead of
    // failing construction.
    file.clear();
  }
  load(file);
}

TDSServer_Information::TDSServer_Information(const fs::path &settingsFile)
    : TDSServer_Custom(nullptr), FServerProperties(std::make_unique<fb::TIBServerProperties>()) {
  FServerName = firstLocalIPv4();
  FInitialized = true;
  load(settingsFile);
}

void TDSServer_Information::load(const fs::path &settingsFile) {
  // Built before the file is looked at, so both failure paths below already have a complete list
  // for IPRangeList to return.
  FLoopbackOnly.SetAllowAll(false);
  config::TIPRange &loopback = FLoopbackOnly.NewItem();
  loopback.FromIP = {127, 0, 0, 0};
  loopback.ToIP = {127, 255, 255, 255};
  loopback.Description = "loopback";
  std::error_code ec;
  if (!fs::exists(settingsFile, ec)) {
    // The defaults would admit every address; nobody has decided that yet.
    FSettingsReadable = false;
    return;
  }
  try {
    FSettings.LoadFromFile(settingsFile);
  } catch (...) {
    // The defaults stay (a failed load keeps them), but no other machine is let in on the strength
    // of a file we could not read.
    FSettingsReadable = false;
  }
}

TDSServer_Information::~TDSServer_Information() {
  try {
    CleanupWorkingDir();
  } catch (...) {
  }
}

const config::TIPRangeList &TDSServer_Information::IPRangeList() const {
  return FSettingsReadable ? FSettings.IPRangeList : FLoopbackOnly;
}

std::string TDSServer_Information::FullServerName() const {
  char port[16];
  std::snprintf(port, sizeof port, "%.2d", FPort);
  return FServerName + "/" + port;
}

std::string TDSServer_Information::Incr_BackupDirectory() const {
  return FSettings.BackupRestoreSettings.IncrementalBackupDir();
}

// The comparison is exact, including case, and the first match wins. An unknown alias gives an
// empty string, which callers must treat as "no folder".
std::string TDSServer_Information::GetPath(const std::string &AliasName) {
  for (const auto &alias : FSettings.AliasList)
    if (alias.Alias == AliasName) return alias.Path;
  return {};
}

// Takes the highest number in use plus one, so gaps are never refilled: with 00000003.bfd and
// 00000007.bfd the answer is "00000008", and a folder without numbered files gives "00000001". The
// result has no extension.
std::string TDSServer_Information::NextBackupFileName(const std::string &SaveDir) {
  long long best = 0;
  std::error_code ec;
  std::string folder = platform::WithDelimiter(platform::Trim(SaveDir));
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    std::string name = it->path().filename().string();
    if (!endsWithBfd(name)) continue;
    std::string stem = name.substr(0, name.size() - 4);
    long long value;
    if (readsAsInteger(stem, value)) best = std::max(best, value);
    // Sets marked "Defekt_" keep their number occupied: "Defekt_00000012" counts as 12. At most
    // ten characters after the prefix are read and all must form the number, so
    // "Defekt_00000012_x" is ignored.
    if (stem.size() > 7 && platform::StartsTextAscii(stem, "Defekt_") &&
        readsAsInteger(stem.substr(7, 10), value))
      best = std::max(best, value);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.8lld", best + 1);
  return text;
}

std::string TDSServer_Information::WorkingDir() {
  if (FWorkingDir.empty()) {
    // The GUID gives each job a folder of its own below the shared temp directory.
    FWorkingDir = platform::WithDelimiter(
                      config::NormalizeConnectionPath(FSettings.BackupRestoreSettings.TempDirectory())) +
                  GUID().ToString();
    fs::create_directories(FWorkingDir);
    try {
      FWorkingDirRecord = TDSServer_JobLeftovers::RecordFolder(FWorkingDir);
    } catch (const std::exception &) {
      // Without the record only a killed job's folder would stay; the job itself still cleans up.
    }
  }
  return FWorkingDir;
}

void TDSServer_Information::SetWorkingDir(const std::string &Value) {
  // Must run before the members change, because it checks the old path. If the old folder still
  // exists, its stored record stays and only this object's reference to it is cleared.
  forgetWorkingDirWhenGone();
  FWorkingDirRecord.clear();
  FWorkingDir = Value;
}

void TDSServer_Information::forgetWorkingDirWhenGone() {
  std::error_code ec;
  if (FWorkingDirRecord.empty() || fs::exists(FWorkingDir, ec)) return;
  TDSServer_JobLeftovers::Forget(FWorkingDirRecord);
  FWorkingDirRecord.clear();
}

std::string TDSServer_Information::WorkingDirTempFileName() {
  std::string pattern = platform::WithDelimiter(platform::Trim(DSServerInfo().WorkingDir())) + "IBDSXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd >= 0) {
    close(fd);
    fs::remove(pattern);
  }
  return pattern;
}

std::string TDSServer_Information::TempDirectory() {
  return GetTempDirectory();
}

// Retries up to six times, three seconds apart, so a folder that cannot be deleted holds the
// caller for about 18 seconds. FWorkingDir keeps its value afterwards; WorkingDir makes a new
// folder only after SetWorkingDir has emptied it.
void TDSServer_Information::CleanupWorkingDir() {
  if (FWorkingDir.empty()) return;
  std::error_code ec;
  if (!fs::exists(FWorkingDir, ec)) return forgetWorkingDirWhenGone();
  TVESK_Maintenance_Tools::DeleteDirectory(FWorkingDir);
  for (int attempt = 0; attempt < 6 && fs::exists(FWorkingDir, ec); ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    TVESK_Maintenance_Tools::DeleteDirectory(FWorkingDir);
  }
  forgetWorkingDirWhenGone();
  if (fs::exists(FWorkingDir, ec))
    DoMessage("Das Arbeitsverzeichnis \"" + FWorkingDir + "\" konnte nicht gelöscht werden!");
  else
    DoMessage("Das Arbeitsverzeichnis \"" + FWorkingDir + "\" wurde erfolgreich gelöscht!");
}

TWorkingFolderScope::TWorkingFolderScope(TDSServer_Information &AInfo, TStart AStart)
    : FInfo(AInfo), FStart(AStart) {
  // Emptying the path makes the next WorkingDir call create a new folder, so the job does not
  // inherit one from earlier work.
  if (FStart == TStart::Fresh) FInfo.SetWorkingDir({});
}

TWorkingFolderScope::~TWorkingFolderScope() {
  try {
    if (FStart == TStart::Fresh) {
      FInfo.CleanupWorkingDir();
    } else {
      const std::string folder = FInfo.WorkingDir();
      std::error_code ec;
      if (fs::exists(folder, ec)) TVESK_Maintenance_Tools::DeleteDirectory(folder);
    }
    // Comes after the deletion, so that SetWorkingDir finds the folder gone and can drop its
    // leftover record.
    FInfo.SetWorkingDir({});
  } catch (...) {
  }
}

void TDSServer_Information::AddAliasToAliasNames(const std::string &AAlias) {
  try {
    FAliasNames.push_back(AAlias);
  } catch (...) {
  }
}

std::vector<std::string> TDSServer_Information::GetDBParams(bool WithCharset) {
  std::vector<std::string> params = {"user_name=" + FSettings.User.GetUserName(),
                                     "password=" + FSettings.User.GetPassWord()};
  if (WithCharset) params.push_back("lc_ctype=iSO8859_1");
  return params;
}

void TDSServer_Information::ConnectServerProperties() {
  // The connection is closed first and the parameters rebuilt, so every version query attaches
  // anew with the current user, address and port.
  FServerProperties->SetActive(false);
  FServerProperties->Params.Clear();
  for (const auto &line : GetDBParams(false))
    FServerProperties->Params.Add(line);
  FServerProperties->Protocol = fb::TProtocol::TCP;
  FServerProperties->ServerName = FullServerName();
  FServerProperties->LoginPrompt = false;
  FServerProperties->SetActive(true);
}

std::string TDSServer_Information::ServerVersion() {
  ConnectServerProperties();
  FServerProperties->FetchVersionInfo();
  return FServerProperties->VersionInfo().ServerVersion;
}

std::string TDSServer_Information::ServerImplementation() {
  ConnectServerProperties();
  FServerProperties->FetchVersionInfo();
  return FServerProperties->VersionInfo().ServerImplementation;
}

} // namespace vesk::service
