/*
 * Connects a database action to a maintenance client: each wrapper owns one client service, points
 * it at the host and port taken from the connection string, and passes the client's events on to
 * the action. The connection string has to be set first, because the calls on a database derive
 * its file from that string. Backup takes archive files from the client into a working folder and
 * can add their paths to the action's zip; restore looks for such files in its folder, names them
 * to the client and fills the streams it asks for.
 */
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "platform/PathNames.h"

#include "config/ConnectionStrings.h"
#include "platform/PathDelimiter.h"
#include "platform/ServerFiles.h"
#include "platform/Wildcard.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/VESK_Maintenance.VYRHost.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vesk::service {

namespace fs = std::filesystem;

namespace {

constexpr size_t TransferBlockSize = 1024 * 1024;

// Copies a regular file (never through a link, never blocking on a FIFO) into the stream; false
// when it cannot be opened as one.
bool copyRegularFile(const std::string &file, platform::TStream &target) {
  // O_NONBLOCK makes the open of a FIFO return at once; the fstat below then turns it down. The
  // type is checked on the open descriptor, so the file checked is the file read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<char> block(ok ? TransferBlockSize : 0);
  while (ok) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero is the end of the file and counts as success; a negative result is a read error and
      // gives false.
      ok = got == 0;
      break;
    }
    target.WriteBuffer(block.data(), size_t(got));
  }
  ::close(fd);
  // False can also follow a read error after some blocks have reached the target, so the caller
  // has to cut the target back itself.
  return ok;
}

// Loops because write may take less than it was given: of 1048576 bytes with 1000000 taken, the
// next round offers the remaining 48576. A result of zero is treated as an error, since retrying
// it could go on forever.
void writeAll(int fd, const char *data, size_t size, const std::string &file) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw platform::EWriteError("Cannot write " + file + ": " + std::strerror(errno));
    data += put;
    size -= size_t(put);
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCustomMaintenanceServiceWrapper

TCustomMaintenanceServiceWrapper::TCustomMaintenanceServiceWrapper(TDSServer_CustomDatabaseAction *AAction)
    : fAction(AAction), FService(TVESK_MaintenanceServices::CreateService("", 0)) {
  FService->SetConnectionTimeOut(ConnectionTimeOutMs);
  // These handlers capture the action pointer itself and need the action to live as long as the
  // service can raise events.
  TDSServer_CustomDatabaseAction *action = fAction;
  FService->SetOnEnumAliases(
      [action](void *s, const std::string &alias) { action->DoEnumAliases(s, alias); });
  FService->SetOnParseFolder([action](void *s, const std::string &name, int32_t time, int64_t size,
                                      int32_t attr) { action->DoParseFolder(s, name, time, size, attr); });
  FService->SetOnGBAKProgress(
      [action](void *s, const std::string &line) { action->DoGBAKProgress(s, line); });
  FService->SetOnZipProgress([action](void *s, int64_t max, int64_t pos, const std::string &msg) {
    action->DoZipProgress(s, max, pos, msg);
  });
  FService->SetOnProcessMessages([action](void *s) { action->DoProcessMessages(s); });
  FService->SetOnEnumBackupFiles([action](void *s, const std::string &alias, const std::string &sub,
                                          const std::string &file, const std::string &name, TDateTime date) {
    action->DoEnumBackupFiles(s, alias, sub, file, name, date);
  });
  FService->SetOnDBInfo([action](void *s, std::unique_ptr<platform::TStream> info) {
    // The handler owns the stream and the action only borrows it; it is freed when the handler
    // returns, so the action must take what it needs during the call.
    if (info) action->DoDBInfo(s, *info);
  });
  FService->SetOnConnectionError([action](void *s) { action->DoConnectionError(s); });
  FService->SetOnAccessDenied([action](void *s, const std::string &msg) { action->DoAccessDenied(s, msg); });
  // Files go through this wrapper and not straight to the action, because the backup and restore
  // services have their own ReceiveFile and SendFile.
  FService->SetOnReceiveFile(
      [this](void *s, const std::string &name, platform::TStream &stream) { ReceiveFile(s, name, stream); });
  FService->SetOnSendFile([this](void *s, const std::string &id, std::unique_ptr<platform::TStream> &stream) {
    SendFile(s, id, stream);
  });
}

TCustomMaintenanceServiceWrapper::~TCustomMaintenanceServiceWrapper() = default;

void TCustomMaintenanceServiceWrapper::SetConnectionString(const std::string &Value) {
  // An unchanged value returns early and leaves the service's host and port as they are.
  if (Value == fConnectionString) return;
  fConnectionString = Value;
  const TVYRServiceAddress address = VYRServiceAddress(Value);
  FService->SetServer(address.Host);
  FService->SetPort(address.Port);
}

std::string TCustomMaintenanceServiceWrapper::DatabaseFile() const {
  return config::ConnectionStringDatabase(fConnectionString);
}

bool TCustomMaintenanceServiceWrapper::DBFileExists() {
  return FService->DBFileExists(DatabaseFile());
}

bool TCustomMaintenanceServiceWrapper::IsThisMachine() {
  // The callback ignores the address it is given: SetConnectionString has already pointed the
  // service at that host, so its GUID is the one to compare.
  return VYRDatabaseIsHere(fConnectionString,
                           [this](const TVYRServiceAddress &) { return FService->GetMachineGUID(); });
}

// Does the same as the handler set in the constructor. The other Relay methods follow this pattern
// and keep no state.
void TCustomMaintenanceServiceWrapper::RelayParseFolder(void *Sender, const std::string &Name, int32_t Time,
                                                        int64_t Size, int32_t Attr) {
  fAction->DoParseFolder(Sender, Name, Time, Size, Attr);
}
// Takes the stream by reference, so unlike in the constructor's handler it stays with the caller.
void TCustomMaintenanceServiceWrapper::RelayDBInfo(void *Sender, platform::TStream &DBInfo) {
  fAction->DoDBInfo(Sender, DBInfo);
}
void TCustomMaintenanceServiceWrapper::RelayEnumAliases(void *Sender, const std::string &Alias) {
  fAction->DoEnumAliases(Sender, Alias);
}
void TCustomMaintenanceServiceWrapper::RelayGBAKProgress(void *Sender, const std::string &Line) {
  fAction->DoGBAKProgress(Sender, Line);
}
void TCustomMaintenanceServiceWrapper::RelayZipProgress(void *Sender, int64_t Max, int64_t Position,
                                                        const std::string &Msg) {
  fAction->DoZipProgress(Sender, Max, Position, Msg);
}
void TCustomMaintenanceServiceWrapper::RelayEnumBackupFiles(void *Sender, const std::string &Alias,
                                                            const std::string &SubStruct,
                                                            const std::string &BackupFileName,
                                                            const std::string &BackupName,
                                                            TDateTime FileDate) {
  fAction->DoEnumBackupFiles(Sender, Alias, SubStruct, BackupFileName, BackupName, FileDate);
}
void TCustomMaintenanceServiceWrapper::RelayProcessMessages(void *Sender) {
  fAction->DoProcessMessages(Sender);
}
void TCustomMaintenanceServiceWrapper::RelayConnectionError(void *Sender) {
  fAction->DoConnectionError(Sender);
}
void TCustomMaintenanceServiceWrapper::RelayAccessDenied(void *Sender, const std::string &Msg) {
  fAction->DoAccessDenied(Sender, Msg);
}
void TCustomMaintenanceServiceWrapper::ReceiveFile(void *Sender, const std::string &AFileName,
                                                   platform::TStream &AFileStream) {
  fAction->DoReceiveFile(Sender, AFileName, AFileStream);
}
// Leaves the stream as it came; TVYRRestoreService has the version that fills it.
void TCustomMaintenanceServiceWrapper::SendFile(void *, const std::string &,
                                                std::unique_ptr<platform::TStream> &) {}

// ---------------------------------------------------------------------------------------------
// The small wrappers

bool TVYRConfigService::GetDatabaseForcedWrites() {
  // Asked of the service on each call and not kept here; the other three accessors work the same
  // way.
  return FService->GetForcedWrites(DatabaseFile());
}
void TVYRConfigService::SetDatabaseForcedWrites(bool Value) {
  FService->SetForcedWrites(DatabaseFile(), Value);
}
int32_t TVYRConfigService::GetDatabaseSweepInterval() {
  return FService->GetSweepInterval(DatabaseFile());
}
void TVYRConfigService::SetDatabaseSweepInterval(int32_t Value) {
  FService->SetSweepInterval(DatabaseFile(), Value);
}

std::string TVYRUpdateService::UpdateDatabaseFile() const {
  // The update database is looked for beside the database itself. The folder has to end in a
  // delimiter, as the name is appended directly.
  return platform::FolderWithDelimiterOf(DatabaseFile()) + UpdateDatabaseName;
}
bool TVYRUpdateService::DoUpdates() {
  return FService->DBUpdate(DatabaseFile(), UpdateDatabaseFile(), false);
}
bool TVYRUpdateService::UpdateDBExists() {
  return FService->DBFileExists(UpdateDatabaseFile());
}

bool TVYRCreateVYRDBService::Create_VYR_DB(bool ASilent) {
  return FService->CreateVYRDB(DatabaseFile(), ASilent);
}
bool TVYRCreateVYRDBService::CheckConnection() {
  // The text "n/a" is taken as no connection; any other answer counts as connected.
  return FService->GetMachineGUID() != "n/a";
}

TVYRDBInfoService::TVYRDBInfoService(TDSServer_CustomDatabaseAction *AAction)
    : TCustomMaintenanceServiceWrapper(AAction) {
  // The base constructor has just wired the action in. Default handlers replace those entries
  // first and the own OnDBInfo handler is set last; the other way round it would be cleared as
  // well.
  TVESK_ClientHandlers none;
// An entry with Property OnDBInfo, for example, expands to FService->SetOnDBInfo(none.Field).
#define VESK_WRAPPER_CLEAR(Type, Property, Field) FService->Set##Property(none.Field);
  VESK_CLIENT_EVENTS(VESK_WRAPPER_CLEAR)
  VESK_CLIENT_ACTIONS(VESK_WRAPPER_CLEAR)
#undef VESK_WRAPPER_CLEAR
  FService->SetOnDBInfo([this](void *, std::unique_ptr<platform::TStream> info) {
    if (!info) return;
    info->SetPosition(0);
    fDBInfo.ReadFromStream(*info);
  });
}

const TDBInfo_Wrapper &TVYRDBInfoService::DBInfo() {
  // The answer arrives through the OnDBInfo handler, which must have run before this call returns.
  // The result refers to the member, so a later call changes what an earlier caller still holds.
  FService->ReadDBInfo(DatabaseFile());
  return fDBInfo;
}

// ---------------------------------------------------------------------------------------------
// Backup and restore

TVYRBackupService::TVYR_BackupFiles::~TVYR_BackupFiles() {
  // The files go first, since the folder is removed only when it is empty. Folder checks and
  // removal use error codes, so their failure does not throw out of the destructor.
  Clear();
  std::error_code ec;
  const std::string folder = config::NormalizeConnectionPath(fService->GetWorkingDir());
  if (!folder.empty() && fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
}

std::string TVYRBackupService::TVYR_BackupFiles::FullPath(const std::string &AFileName) const {
  // The working folder is read anew on each call and only names are stored. If it changes while
  // files are listed, their paths change with it.
  return platform::WithDelimiter(config::NormalizeConnectionPath(fService->GetWorkingDir())) + AFileName;
}

// Lists a file under its transfer name and, given a stream, writes it to the working folder. A
// name that comes out empty is ignored.
void TVYRBackupService::TVYR_BackupFiles::AddFile(const std::string &AFileName, platform::TStream *AStream) {
  const std::string name = TDSServer_VYRActions::TransferFileName(AFileName);
  if (name.empty()) return;
  const auto known = std::find(fNames.begin(), fNames.end(), name);
  // The earlier entry is dropped first, so a name is listed only once.
  if (known != fNames.end()) Delete(size_t(known - fNames.begin()));
  // Without a stream only the name is recorded and nothing is written.
  if (AStream != nullptr) {
    const std::string target = FullPath(name);
    fs::create_directories(fs::path(target).parent_path());
    // Written beside its target and renamed only when complete: a half file never carries the name.
    const std::string partial = target + ".part";
    std::error_code ec;
    fs::remove(partial, ec);
    int fd = platform::CreateServerDataFile(partial);
    // The whole stream is copied from its start, wherever it stands. The caller's position is put
    // back on success and on failure.
    const int64_t position = AStream->GetPosition();
    try {
      AStream->SetPosition(0);
      std::vector<char> block(TransferBlockSize);
      for (size_t got; (got = AStream->Read(block.data(), block.size())) > 0;)
        writeAll(fd, block.data(), got, partial);
      // The data is flushed before the rename, so that the final name does not reach the disk
      // ahead of its contents.
      if (::fsync(fd) != 0)
        throw platform::EWriteError("Cannot write " + partial + ": " + std::strerror(errno));
      ::close(fd);
      // Marks the descriptor as closed: if the rename throws, the handler below must not close
      // that number again.
      fd = -1;
      fs::rename(partial, target);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      fs::remove(partial, ec);
      AStream->SetPosition(position);
      throw;
    }
    AStream->SetPosition(position);
  }
  // Reached only after the rename, so a failed copy leaves no entry in the list.
  fNames.push_back(name);
}

void TVYRBackupService::TVYR_BackupFiles::Delete(size_t Index) {
  std::error_code ec;
  // An index out of range throws here, before anything is removed.
  const std::string file = FullPath(fNames.at(Index));
  // symlink_status does not follow links, so a link under this name stays on disk. The entry is
  // erased in any case, even when the file is missing or cannot be removed.
  if (fs::is_regular_file(fs::symlink_status(file, ec))) fs::remove(file, ec);
  fNames.erase(fNames.begin() + std::ptrdiff_t(Index));
}

void TVYRBackupService::TVYR_BackupFiles::Clear() {
  // Deleting from the end means no remaining names have to be shifted.
  while (!fNames.empty())
    Delete(fNames.size() - 1);
}

TVYRBackupService::TVYRBackupService(TDSServer_CustomDatabaseAction *AAction)
    : TVYRCustomBackupRestoreService(AAction), fFiles(std::make_unique<TVYR_BackupFiles>(this)) {}

TVYRBackupService::~TVYRBackupService() {
  // The file set asks this object for its working folder while it is being destroyed, so it goes
  // while the object is still whole.
  fFiles.reset();
}

bool TVYRBackupService::Backup() {
  return FService->BackupAndReceiveBackupFile(DatabaseFile(), true);
}

void TVYRBackupService::Collect(const std::string &AFileName) {
  // For a file that already lies in the working folder: the null stream makes AddFile record the
  // name alone.
  fFiles->AddFile(platform::BareName(AFileName), nullptr);
}

// Appends to the zip's list and keeps what is there. Only paths are handed over, and the files are
// deleted with this service, so it has to outlive the packing.
void TVYRBackupService::AddToZip() {
  TDS_Server_CustomZipFile *zip = fAction->GetZipFile();
  std::vector<std::string> list = zip->FilesList();
  for (const std::string &file : FilePaths())
    list.push_back(file);
  zip->SetFilesList(list);
}

std::vector<std::string> TVYRBackupService::FilePaths() const {
  std::vector<std::string> paths;
  for (size_t i = 0; i < fFiles->Count(); ++i)
    paths.push_back(fFiles->FullPath(fFiles->FileName(i)));
  return paths;
}

bool TVYRBackupService::IsVYRArchiveName(const std::string &AFileName) {
  const std::string stem = "VYR_BACKUP.";
  if (AFileName == stem + "zip") return true;
  // The stem has 11 characters, so at least 14 are needed: the z and two digits. "VYR_BACKUP.z01"
  // and "VYR_BACKUP.z100" pass, "VYR_BACKUP.z1" is too short and "VYR_BACKUP.zab" fails the digit
  // test.
  if (AFileName.size() < stem.size() + 3 || AFileName.compare(0, stem.size() + 1, stem + "z") != 0)
    return false;
  return std::all_of(AFileName.begin() + std::ptrdiff_t(stem.size() + 1), AFileName.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

void TVYRBackupService::ReceiveFile(void *, const std::string &AFileName, platform::TStream &AFileStream) {
  if (!IsVYRArchiveName(AFileName)) {
    // A host that lies must not get files of its choosing into the product's backup set.
    fAction->DoMessage("Die Datei \"" + TDSServer_ServerActions::SingleLine(AFileName) +
                       "\" gehört nicht zur VYR-Sicherung und wird verworfen!");
    return;
  }
  // Without the lock the file is dropped silently and there is nothing to release. Once taken, the
  // lock is released on both ways out, also when AddFile throws.
  if (!TVESK_Maintenance_Tools::LockClient()) return;
  try {
    fFiles->AddFile(AFileName, &AFileStream);
  } catch (...) {
    TVESK_Maintenance_Tools::UnLockClient();
    throw;
  }
  TVESK_Maintenance_Tools::UnLockClient();
}

std::vector<std::string> TVYRRestoreService::ArchiveFiles() const {
  std::vector<std::string> volumes;
  std::string archive;
  const std::string folder = platform::WithDelimiter(config::NormalizeConnectionPath(fWorkingDir));
  for (const fs::path &file : platform::FilesMatchingMask(folder, "VYR_BACKUP*.z*")) {
    if (file.filename() == "VYR_BACKUP.zip")
      archive = file.string();
    else
      volumes.push_back(file.string());
  }
  // The main archive goes last, after its volumes: with z01 and zip present the list is z01, zip.
  // Without a main archive only the volumes are returned.
  if (!archive.empty()) volumes.push_back(archive);
  return volumes;
}

bool TVYRRestoreService::Restore() {
  // Has to be set before the service call, because SendFile serves only files found in this list.
  fSent = ArchiveFiles();
  std::string list;
  // Joins the full paths with commas and no spaces, such as "/w/VYR_BACKUP.z01,/w/VYR_BACKUP.zip".
  for (const std::string &file : fSent)
    list += (list.empty() ? "" : ",") + file;
  return FService->SendAndRestoreBackupFile(DatabaseFile(), list, true);
}

void TVYRRestoreService::SendFile(void *, const std::string &AFileID,
                                  std::unique_ptr<platform::TStream> &AFileStream) {
  if (!AFileStream) return;
  // The client hands over the names this call sent as they are and any other as a bare name.
  const auto own = std::find_if(fSent.begin(), fSent.end(), [&](const std::string &f) {
    // An empty id is kept from matching by bare name.
    return f == AFileID || (!AFileID.empty() && platform::BareName(f) == AFileID);
  });
  // A file that was not offered is not sent, and the stream stays untouched.
  if (own == fSent.end()) return;
  const int64_t start = AFileStream->GetPosition();
  if (!copyRegularFile(*own, *AFileStream)) {
    // A failed copy may have written part of the file; the stream is cut back to its starting
    // length, so no fragment is left in it.
    AFileStream->SetSize(start);
    AFileStream->SetPosition(start);
  }
}

} // namespace vesk::service
