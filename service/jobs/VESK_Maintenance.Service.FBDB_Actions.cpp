/*
 * Runs one backup or restore through the database server's service interface and passes its output
 * lines to OnGetNextLine. ExecAction fills the service component with server, login and options
 * and hands it to RunService, which attaches, starts, reads to the end and detaches. A restore
 * first compares the server's version with the backup's to decide on the fix-fss parameters.
 * Exceptions travel up to ExecAction, which turns them into client lines and false. Login and
 * backup file list live in the base classes and must be set before ExecAction.
 */
#include "service/jobs/VESK_Maintenance.Service.FBDB_Actions.h"

#include "platform/Dispatcher.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "service/VESK_Maintenance.IDS_Callback_DoCallback.h"

#include <cctype>
#include <stdexcept>

namespace vesk::service {

namespace {

// Lets work queued for this thread run between two service calls, since the loops in RunService
// hold the thread for the whole request.
void pumpMessages() {
  platform::TDispatcher::Current()->ProcessMessages();
}

// The next number of a dotted version text; the text loses it and its ".". A used-up text gives 0.
int64_t nextVersionComponent(std::string &text) {
  // "2.5.9" gives 2 and leaves "5.9". Without a dot npos takes the whole rest and the text becomes
  // empty, which ends the loop in BackupVersionAtLeast.
  const size_t dot = text.find('.');
  std::string part = platform::Trim(text.substr(0, dot));
  text = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // The 0 pads a shorter version: "3" compared with "3.0" counts as 3.0.
  if (part.empty()) return 0;
  for (char c : part)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      throw std::invalid_argument("'" + part + "' is not a valid integer value");
  // A run of digits too long for 64 bits makes stoll raise out_of_range; callers get the same
  // invalid_argument as for a non-digit.
  try {
    return std::stoll(part);
  } catch (const std::exception &) {
    throw std::invalid_argument("'" + part + "' is not a valid integer value");
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------

TCustomFBDB_Action::TCustomFBDB_Action(const std::string &ADatabaseFileName, IDS_CallbackPtr CB,
                                       const std::string &AServerName, int32_t APort)
    : FServerName(AServerName), FServerPort(APort), FDatabaseFileName(ADatabaseFileName),
      ICallBackInterface(std::move(CB)) {}

TCustomFBDB_Action::~TCustomFBDB_Action() = default;

// Not called by this class's constructor, where a virtual call would not reach a derived override;
// the final classes call it from theirs.
void TCustomFBDB_Action::CreateServices() {
  FServerProperties = std::make_unique<fb::TIBServerProperties>();
}

void TCustomFBDB_Action::FreeServices() {
  FServerProperties.reset();
}

fb::TParamList TCustomFBDB_Action::GetDBParams(const fb::TParamList &AParams) {
  try {
    fb::TParamList result = AParams;
    result.Add("user_name=" + FUserName);
    result.Add("password=" + FPassword);
    return result;
  } catch (const std::exception &e) {
    // The client gets this line first; the raised error then also ends the calling request or
    // version query.
    Message(std::string("GetDBParams->") + e.what());
    throw;
  }
}

std::string TCustomFBDB_Action::ServiceServerName() const {
  return FServerName + "/" + std::to_string(FServerPort);
}

void TCustomFBDB_Action::Message(const std::string &Text) const {
  DoCallback(Text, ICallBackInterface);
}

// Starts from a detached component, because it is reused for every version query and the settings
// are meant for the next Attach.
void TCustomFBDB_Action::PrepareServerProperties() {
  FServerProperties->Detach();
  FServerProperties->ServerName = ServiceServerName();
  FServerProperties->Protocol = fb::TProtocol::TCP;
  FServerProperties->LoginPrompt = false;
  FServerProperties->Params = GetDBParams({});
}

// The guard stands before the first call that can raise, so a failed Attach or fetch also ends
// detached. The answer is computed before the guard runs.
bool TCustomFBDB_Action::IsMinimumServerVersion(const std::string &AVersion) {
  struct Detacher {
    fb::TIBServerProperties &p;
    ~Detacher() { p.Detach(); }
  } detacher{*FServerProperties};
  PrepareServerProperties();
  FServerProperties->Attach();
  FServerProperties->FetchVersionInfo();
  return FServerProperties->VersionInfo().IsMinimumVersion(AVersion);
}

std::string TCustomFBDB_Action::GetServerVersion() {
  struct Detacher {
    fb::TIBServerProperties &p;
    ~Detacher() { p.Detach(); }
  } detacher{*FServerProperties};
  PrepareServerProperties();
  FServerProperties->Attach();
  FServerProperties->FetchVersionInfo();
  // The text is copied into the result before the guard detaches the component.
  return FServerProperties->VersionInfo().ServerVersion;
}

// ---------------------------------------------------------------------------------------------

bool TFBDB_CustomBackupRestoreAction::Verbose() {
  fb::TIBBackupRestoreService *service = GetService();
  return service ? service->Verbose : false;
}

// Without a service component, as with the base GetService, the setting is dropped and Verbose
// answers false.
void TFBDB_CustomBackupRestoreAction::SetVerbose(bool v) {
  if (fb::TIBBackupRestoreService *service = GetService()) service->Verbose = v;
}

void TFBDB_CustomBackupRestoreAction::DoGetNextLine(const std::string &Line) {
  // Without a handler the line is dropped, but RunService still reads the output to its end.
  if (OnGetNextLine) OnGetNextLine(GetService(), Line, ICallBackInterface);
}

void TFBDB_CustomBackupRestoreAction::RunService(fb::TIBBackupRestoreService &Service,
                                                 const std::string &StartLine,
                                                 const fb::TIBControlAndQueryService::TInputReader &AInput) {
  try {
    // An exception from Attach leaves the loop at once; only an Attach that returns without making
    // the service active is repeated.
    while (!Service.Active()) {
      Service.Attach();
      pumpMessages();
    }
    // Taken over this late because a restore from a reader has by then replaced the list with
    // "stdin".
    Service.BackupFile = FBackupFile;
    Message(StartLine);
    Service.ServiceStart();
    // Feeding comes before the read loop; output arriving meanwhile takes the same way through
    // DoGetNextLine, and the loop reads what remains.
    if (AInput) Service.FeedInput(AInput, [this](const std::string &line) { DoGetNextLine(line); });
    while (!Service.Eof()) {
      DoGetNextLine(Service.GetNextLine());
      pumpMessages();
    }
  } catch (...) {
    // The closing line and the detach come before the error goes on, so a failed request does not
    // stay attached while ExecAction reports it.
    Message("gbak wird beendet");
    while (Service.Active()) {
      Service.Detach();
      pumpMessages();
    }
    throw;
  }
  Message("gbak wird beendet");
  while (Service.Active()) {
    Service.Detach();
    pumpMessages();
  }
}

// ---------------------------------------------------------------------------------------------

TFBDB_BackupAction::TFBDB_BackupAction(const std::string &ADatabaseFileName, IDS_CallbackPtr CB,
                                       const std::string &AServerName, int32_t APort)
    : TFBDB_CustomBackupRestoreAction(ADatabaseFileName, std::move(CB), AServerName, APort) {
  CreateServices();
}

TFBDB_BackupAction::~TFBDB_BackupAction() {
  FreeServices();
}

void TFBDB_BackupAction::CreateServices() {
  TFBDB_CustomBackupRestoreAction::CreateServices();
  FBackupService = std::make_unique<fb::TIBBackupService>();
}

// Undoes CreateServices in reverse order: the own component first, then the base's.
void TFBDB_BackupAction::FreeServices() {
  FBackupService.reset();
  TFBDB_CustomBackupRestoreAction::FreeServices();
}

bool TFBDB_BackupAction::ExecAction() {
  Message("gbak wird gestartet ( Backup )");
  try {
    fb::TIBBackupService &svc = *FBackupService;
    svc.LoginPrompt = false;
    svc.ServerName = ServiceServerName();
    svc.DatabaseName = FDatabaseFileName;
    svc.Protocol = fb::TProtocol::TCP;
    svc.Params.Clear();
    svc.Params = GetDBParams({});
    // Transactions in limbo are skipped, old record versions are left uncollected, the file is
    // bound to the platform's data format, and external tables become ordinary ones.
    svc.Options = {fb::TBackupOption::IgnoreLimbo, fb::TBackupOption::NoGarbageCollection,
                   fb::TBackupOption::NonTransportable, fb::TBackupOption::ConvertExtTables};
    RunService(svc, "gbak erstellt Sicherungsdatei");
    return true;
  } catch (const fb::EIBError &e) {
    Message(std::string("Fehler: BackupService -->") + e.what());
  } catch (const std::exception &e) {
    Message(std::string("Fehler: ") + e.what());
  }
  Message("Fehler beim Erstellen der Backup-Datei ( gbak )!");
  return false;
}

// ---------------------------------------------------------------------------------------------

void TIBRestoreServiceExt::PrepareServiceStart() {
  // The base call fills the start buffer first, then the two parameters are appended. With an
  // empty character set the request stays that of the base class.
  fb::TIBRestoreService::PrepareServiceStart();
  if (!FFixFssCharacterSet.empty()) {
    constexpr uint8_t isc_spb_res_fix_fss_data = 13;
    constexpr uint8_t isc_spb_res_fix_fss_metadata = 14;
    ServiceStartBuffer().AddString(isc_spb_res_fix_fss_data, FFixFssCharacterSet);
    ServiceStartBuffer().AddString(isc_spb_res_fix_fss_metadata, FFixFssCharacterSet);
  }
}

TFBDB_RestoreAction::TFBDB_RestoreAction(const std::string &ADatabaseFileName, IDS_CallbackPtr CB,
                                         const std::string &AServerName, int32_t APort)
    : TFBDB_CustomBackupRestoreAction(ADatabaseFileName, std::move(CB), AServerName, APort) {
  CreateServices();
}

TFBDB_RestoreAction::~TFBDB_RestoreAction() {
  FreeServices();
}

void TFBDB_RestoreAction::CreateServices() {
  TFBDB_CustomBackupRestoreAction::CreateServices();
  FRestoreService = std::make_unique<TIBRestoreServiceExt>();
  // Set once at creation; ExecAction leaves them alone, so options changed through GBAKService
  // stay in force.
  FRestoreService->Options = {fb::TRestoreOption::Replace, fb::TRestoreOption::CreateNewDB};
}

void TFBDB_RestoreAction::FreeServices() {
  FRestoreService.reset();
  TFBDB_CustomBackupRestoreAction::FreeServices();
}

void TFBDB_RestoreAction::SetBackupFileServerVersion(const std::string &v) {
  // An unknown origin counts as an old server, so on a 2.5 or newer server the restore adapts the
  // data.
  FBackupFileServerVersion = v.empty() ? "Firebird 1.5" : v;
}

// Each round shifts both sides by 1000 and adds the next number. "LI-V2.1.7" against "2.5": 2 >=
// 2, then 2001 < 2005, so false. "Firebird 3.0" against "2.5": 3 >= 2, then 3000 >= 2005, so true.
// The loop stops when the given version is used up, so further backup numbers are not read.
bool TFBDB_RestoreAction::BackupVersionAtLeast(const std::string &AVersion) {
  const std::string backupVersion = GetBackupFileServerVersion();
  Message("BackupFileServerVersion: " + backupVersion);
  size_t firstDigit = 0;
  while (firstDigit < backupVersion.size() &&
         !std::isdigit(static_cast<unsigned char>(backupVersion[firstDigit])))
    ++firstDigit;
  std::string backupSide = platform::Trim(backupVersion.substr(firstDigit));
  std::string givenSide = AVersion;
  // A backup text without a digit answers false, which ExecAction treats as an old backup.
  if (backupSide.empty() || platform::Trim(givenSide).empty()) return false;
  int64_t backupAcc = 0, givenAcc = 0;
  bool answer = false;
  do {
    backupAcc = backupAcc * 1000 + nextVersionComponent(backupSide);
    givenAcc = givenAcc * 1000 + nextVersionComponent(givenSide);
    answer = backupAcc >= givenAcc;
  } while (answer && !givenSide.empty());
  return answer;
}

bool TFBDB_RestoreAction::ExecAction() {
  Message("gbak wird gestartet ( Restore )");
  try {
    TIBRestoreServiceExt &svc = *FRestoreService;
    // The order matters: a plain restore is decided without connecting for the version, and a
    // server below 2.5 is not sent the fix-fss parameters.
    if (FPlainRestore || !IsMinimumServerVersion("2.5")) {
      svc.SetFixFssCharacterSet({});
    } else if (!BackupVersionAtLeast("2.5")) {
      // Example: a 3.0 server and a backup from "Firebird 1.5" stop at 1 < 2, so the character set
      // is set and PrepareServiceStart sends it for data and metadata.
      Message("Backupdaten werden an neuere Serverversion angepasst!");
      svc.SetFixFssCharacterSet("ISO8859_1");
    }
    svc.LoginPrompt = false;
    svc.ServerName = ServiceServerName();
    // The restore takes a list of database files; clearing it keeps a second run from naming the
    // file twice.
    svc.DatabaseName.Clear();
    svc.DatabaseName.Add(FDatabaseFileName);
    svc.Protocol = fb::TProtocol::TCP;
    svc.Params.Clear();
    svc.Params = GetDBParams({});
    svc.Verbose = false;
    // The reader replaces the files for good: BackupFile then holds only "stdin".
    if (FInput) {
      FBackupFile.Clear();
      FBackupFile.Add("stdin");
    }
    RunService(svc, "gbak erstellt Datenbank", FInput);
    return true;
  } catch (const fb::EIBError &e) {
    // The banner goes out first so that it stands above the error text in the client's output.
    DoCallbackErrorBanner(ICallBackInterface);
    Message(std::string("Fehler: RestoreService -->") + e.what());
  } catch (const std::exception &e) {
    DoCallbackErrorBanner(ICallBackInterface);
    Message(std::string("Fehler: ") + e.what());
  }
  Message("Fehler beim Zurückschreiben der Backup-Datei ( gbak )!");
  return false;
}

} // namespace vesk::service
