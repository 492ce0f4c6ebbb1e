#include "service/jobs/VESK_Maintenance.Service.NBackup.Classes.h"
#include "platform/PathNames.h"

#include "base/OXmlPDOM.Helper.h"
#include "base/OXmlReadWrite.Helper.h"
#include "base/xProcs.h"
#include "config/TextConvert.h"
#include "config/VESK_Maintenance.Classes.h"
#include "platform/Guid.h"
#include "platform/OleDate.h"
#include "platform/ServerFiles.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBSQL.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/VESK_Maintenance.VYRHost.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace vesk::service {

namespace fs = std::filesystem;
using TTools = TVESK_Maintenance_Tools;
using H = base::TXMLWriterElementHelper;

namespace {

std::string boolText(bool v) {
  return v ? "True" : "False";
}

std::string withoutDelimiter(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    folder.pop_back();
  return folder;
}

std::string join(const std::string &folder, const std::string &name) {
  return withoutDelimiter(folder) + "/" + name;
}

bool regularFile(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::symlink_status(path, ec));
}

// The server writes the level files and the restored database into the run's folder.
void makeRunFolder(const std::string &folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder))
    TNBackup_Tools::RaiseNBackupException("Der Ordner \"%s\" konnte nicht angelegt werden!", {folder});
  if (!platform::MakeServerWritableFolder(folder))
    TNBackup_Tools::RaiseNBackupException("Der Ordner \"%s\" konnte nicht freigegeben werden!", {folder});
}

// Level files are kept like every backup: mode 0640 and the server's group, so the server can read
// them back and no other account can.
void keepAsBackup(const std::string &file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" konnte nicht geöffnet werden!", {file});
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) platform::MakeServerDataFile(fd);
  ::close(fd);
  if (!regular) TNBackup_Tools::RaiseNBackupException("\"%s\" ist keine reguläre Datei!", {file});
}

// The local protocol ignores a server name and would reach this machine's server instead.
void useTcpForNamedServer(vesk::fb::TIBCustomService &service) {
  if (service.Protocol == vesk::fb::TProtocol::Local && !service.ServerName.empty())
    service.Protocol = vesk::fb::TProtocol::TCP;
}

// The 8-bit text form of a written document, ended by CR LF like a saved line list.
std::string documentText(const platform::TMemoryStream &stream) {
  return platform::Cp1252ToUtf8(stream.DataString() + "\r\n");
}

template <class Body> std::string writeDocument(const char *root, const Body &body) {
  platform::TMemoryStream stream;
  base::TXMLWriter writer(stream);
  writer.XMLDeclaration("1.0", "utf-8");
  base::TXMLWriterElement element = writer.OpenElementR(root);
  body(element);
  element.CloseElement(false);
  writer.Finish();
  return documentText(stream);
}

struct DocumentReader {
  base::TOXmlPDOM_XMLReader reader;
  std::string root;
  bool text(const char *name, std::string &field) const {
    return reader.TryGetElementValue("/" + root + "/" + name, field);
  }
  template <class Int> void integer(const char *name, Int &field) const {
    std::string v;
    if (!text(name, v)) return;
    if (const auto n = config::TryStrToInt(v)) field = Int(*n);
  }
  void boolean(const char *name, bool &field) const {
    std::string v;
    if (text(name, v)) field = config::StrToBool(v);
  }
};

template <class Field, class Value>
void setChanged(Field &field, const Value &value, const std::function<void()> &changed) {
  if (field == value) return;
  field = value;
  changed();
}

std::unique_ptr<TFBDatabaseInfo> infoFor(const vesk::firebird::TFB_CustomControlAndQueryService &s,
                                         const std::string &database) {
  auto info = std::make_unique<TFBDatabaseInfo>();
  info->ServerName = s.ServerName;
  info->Protocol = s.Protocol;
  info->Params = s.Params;
  info->LoginPrompt = false;
  info->SetDatabaseName(database);
  return info;
}

// One connection and transaction on the service's database for the duration of body.
template <class Body> void onDatabase(vesk::firebird::TFB_CustomControlAndQueryService &s, const Body &body) {
  vesk::fb::TIBDatabase db;
  db.DatabaseName = s.ConnectionDatabaseName();
  db.Params = s.Params;
  db.LoginPrompt = false;
  vesk::fb::TIBTransaction tr;
  tr.SetDefaultDatabase(&db);
  db.Open();
  tr.StartTransaction();
  body(db, tr);
  tr.Commit();
  db.Close();
}

constexpr const char *kIdentifierBlock =
    "EXECUTE BLOCK RETURNS (OUT_VALUE VARCHAR(64) CHARACTER SET UTF8, OUT_IS_VESK SMALLINT) AS "
    "DECLARE S VARCHAR(1024) CHARACTER SET UTF8; DECLARE I INTEGER = 1; DECLARE P INTEGER = 0; "
    "DECLARE V BIGINT; "
    "BEGIN "
    "  IF (EXISTS(SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'GEN$VESK_MANDANTNR')) THEN "
    "  BEGIN "
    "    EXECUTE STATEMENT 'SELECT GEN_ID(GEN$VESK_MANDANTNR, 0) FROM RDB$DATABASE' INTO :V; "
    "    OUT_VALUE = V; OUT_IS_VESK = 1; "
    "  END ELSE BEGIN "
    "    SELECT MON$DATABASE_NAME FROM MON$DATABASE INTO :S; "
    "    WHILE (I <= CHAR_LENGTH(S)) DO BEGIN "
    "      IF (SUBSTRING(S FROM I FOR 1) IN ('/', '\\')) THEN P = I; "
    "      I = I + 1; "
    "    END "
    "    S = SUBSTRING(S FROM P + 1); "
    "    IF (POSITION('.' IN S) > 0) THEN S = LEFT(S, POSITION('.' IN S) - 1); "
    "    OUT_VALUE = S; OUT_IS_VESK = 0; "
    "  END "
    "  SUSPEND; "
    "END";

constexpr const char *kVYRConnectionColumnExists =
    "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE UPPER(TRIM(RDB$RELATION_NAME)) = 'MAND' "
    "AND UPPER(TRIM(RDB$FIELD_NAME)) = 'CONNECTIONSTRING_TUVI'";

constexpr const char *kVYRConnectionRead =
    "EXECUTE BLOCK RETURNS (OUT_VALUE VARCHAR(200) CHARACTER SET UTF8) AS "
    "BEGIN "
    "  OUT_VALUE = NULL; "
    "  IF (EXISTS(SELECT 1 FROM RDB$RELATION_FIELDS WHERE UPPER(TRIM(RDB$RELATION_NAME)) = 'MAND' "
    "      AND UPPER(TRIM(RDB$FIELD_NAME)) = 'CONNECTIONSTRING_TUVI')) THEN "
    "    FOR EXECUTE STATEMENT 'SELECT FIRST 1 CONNECTIONSTRING_TUVI FROM MAND' INTO :OUT_VALUE DO "
    "      BREAK; "
    "  OUT_VALUE = COALESCE(OUT_VALUE, ''); "
    "  SUSPEND; "
    "END";

} // namespace

// ---- the VYR host

namespace {

// The body of a VYR thread: its component on this machine's server with the thread's account and
// events, set up, run and detached; an error goes to the thread's OnException and no further.
template <class TService, class TThread>
void runVYRComponent(TThread &t, const std::function<void(TService &)> &setUp,
                     const std::function<void(TService &)> &done = {}) {
  try {
    TService s;
    s.Params = fb::TParamList{"user_name=" + t.UserName, "password=" + t.Password};
    s.LoginPrompt = false;
    s.ServerName = t.ServerName;
    s.Protocol = fb::TProtocol::TCP;
    setUp(s);
    s.SetOnProgress(t.OnProgress);
    s.OnStateChanged = t.OnStateChanged;
    while (!s.Active())
      s.Attach();
    s.ServiceStart();
    while (s.Active())
      s.Detach();
    if (done) done(s);
  } catch (const std::exception &e) {
    if (t.OnException) t.OnException(&t, typeid(e).name(), e.what());
  }
}

} // namespace

std::shared_ptr<IVESK_MaintenanceServices> CreateVYRClient(const std::string &aConnectionString) {
  const TVYRServiceAddress address = VYRServiceAddress(aConnectionString);
  return TVESK_MaintenanceServices::CreateService(address.Host, address.Port);
}

bool IsLocalVYR(const std::string &aConnectionString) {
  return VYRDatabaseIsHere(aConnectionString);
}

// ---- options

TCustomBackupRestoreOptions::TCustomBackupRestoreOptions()
    : FWorkingDirectory(base::ExpandEnvironmentPath("%TMP%")) {}

void TCustomBackupRestoreOptions::Changed() {
  if (OnChanged) OnChanged(this);
}

void TCustomBackupRestoreOptions::SetWorkingDirectory(const std::string &Value) {
  setChanged(FWorkingDirectory, Value, [this] { Changed(); });
}

void TCustomBackupRestoreOptions::SetDatabaseName(const std::string &Value) {
  setChanged(FDatabaseName, Value, [this] { Changed(); });
}

void TCustomBackupRestoreOptions::Assign(const TCustomBackupRestoreOptions &Source) {
  FWorkingDirectory = Source.FWorkingDirectory;
  FDatabaseName = Source.FDatabaseName;
  Changed();
}

void TBackupOptions::SetCompressionMode(uint8_t Value) {
  FCompressionMode = Value;
  Changed();
}
void TBackupOptions::SetBackupLevel(int32_t Value) {
  setChanged(FBackupLevel, Value, [this] { Changed(); });
}
void TBackupOptions::SetSuppressDatabaseTriggers(bool Value) {
  FSuppressDatabaseTriggers = Value;
  Changed();
}
void TBackupOptions::SetBackupDescription(const std::string &Value) {
  FBackupDescription = Value;
  Changed();
}
void TBackupOptions::SetBackupName(const std::string &Value) {
  FBackupName = Value;
  Changed();
}
void TBackupOptions::SetBackupDirectory(const std::string &Value) {
  FBackupDirectory = Value;
  Changed();
}

void TBackupOptions::Assign(const TCustomBackupRestoreOptions &Source) {
  if (const auto *s = dynamic_cast<const TBackupOptions *>(&Source)) {
    FCompressionMode = s->FCompressionMode;
    FBackupLevel = s->FBackupLevel;
    FSuppressDatabaseTriggers = s->FSuppressDatabaseTriggers;
    FBackupDescription = s->FBackupDescription;
    FBackupName = s->FBackupName;
    FBackupDirectory = s->FBackupDirectory;
    UseDatabaseIDSubStructure = s->UseDatabaseIDSubStructure;
  }
  TCustomBackupRestoreOptions::Assign(Source);
}

std::string TBackupOptions::GetAsXML() const {
  return writeDocument("BackupOptions", [&](base::TXMLWriterElement root) {
    H::AddTextElement(root, "DatabaseName", FDatabaseName);
    H::AddTextElement(root, "WorkingDirectory", FWorkingDirectory);
    H::AddTextElement(root, "CompressionMode", std::to_string(FCompressionMode));
    H::AddTextElement(root, "BackupLevel", std::to_string(FBackupLevel));
    H::AddTextElement(root, "SuppressDatabaseTriggers", boolText(FSuppressDatabaseTriggers));
    H::AddTextElement(root, "BackupDescription", FBackupDescription);
    H::AddTextElement(root, "BackupName", FBackupName);
    H::AddTextElement(root, "BackupDirectory", FBackupDirectory);
    H::AddTextElement(root, "UseDatabaseIDSubStructure", boolText(UseDatabaseIDSubStructure));
  });
}

void TBackupOptions::SetAsXMLText(const std::string &Value) {
  DocumentReader d{{}, "BackupOptions"};
  d.reader.LoadFromXML(Value);
  d.text("DatabaseName", FDatabaseName);
  d.text("WorkingDirectory", FWorkingDirectory);
  int32_t mode = FCompressionMode;
  d.integer("CompressionMode", mode);
  FCompressionMode = uint8_t(mode & 0xFF);
  d.integer("BackupLevel", FBackupLevel);
  d.boolean("SuppressDatabaseTriggers", FSuppressDatabaseTriggers);
  d.text("BackupDescription", FBackupDescription);
  d.text("BackupName", FBackupName);
  d.text("BackupDirectory", FBackupDirectory);
  d.boolean("UseDatabaseIDSubStructure", UseDatabaseIDSubStructure);
  Changed();
}

void TRestoreOptions::SetBackupFile(const std::string &Value) {
  setChanged(FBackupFile, Value, [this] { Changed(); });
}
void TRestoreOptions::SetVYRConnectionString(const std::string &Value) {
  setChanged(FVYRConnectionString, Value, [this] { Changed(); });
}
void TRestoreOptions::SetForceCloseConnections(bool Value) {
  setChanged(FForceCloseConnections, Value, [this] { Changed(); });
}

void TRestoreOptions::Assign(const TCustomBackupRestoreOptions &Source) {
  if (const auto *s = dynamic_cast<const TRestoreOptions *>(&Source)) {
    FBackupFile = s->FBackupFile;
    FVYRConnectionString = s->FVYRConnectionString;
    FForceCloseConnections = s->FForceCloseConnections;
  }
  TCustomBackupRestoreOptions::Assign(Source);
}

std::string TRestoreOptions::GetAsXML() const {
  return writeDocument("RestoreOptions", [&](base::TXMLWriterElement root) {
    H::AddTextElement(root, "DatabaseName", FDatabaseName);
    H::AddTextElement(root, "WorkingDirectory", FWorkingDirectory);
    H::AddTextElement(root, "BackupFile", FBackupFile);
    H::AddTextElement(root, "VYRConnectionString", FVYRConnectionString);
    H::AddTextElement(root, "ForceCloseConnections", boolText(FForceCloseConnections));
  });
}

void TRestoreOptions::SetAsXMLText(const std::string &Value) {
  DocumentReader d{{}, "RestoreOptions"};
  d.reader.LoadFromXML(Value);
  d.text("DatabaseName", FDatabaseName);
  d.text("WorkingDirectory", FWorkingDirectory);
  d.text("BackupFile", FBackupFile);
  d.text("VYRConnectionString", FVYRConnectionString);
  d.boolean("ForceCloseConnections", FForceCloseConnections);
  Changed();
}

// ---- progress

void TProgressDictionary::InitProgress(const std::string &aKey) {
  std::lock_guard lock(FLock);
  FItems[aKey] = 0;
}

void TProgressDictionary::UpdateProgress(const std::string &aKey, int64_t aPosition) {
  std::lock_guard lock(FLock);
  const auto found = FItems.find(aKey);
  if (found != FItems.end() && found->second == aPosition) return;
  FItems[aKey] = aPosition;
  ReportProgress();
}

void TProgressDictionary::DeleteProgress(const std::string &aKey) {
  std::lock_guard lock(FLock);
  FItems.erase(aKey);
  ReportProgress();
}

int64_t TProgressDictionary::Percentage() const {
  std::lock_guard lock(FLock);
  if (FItems.empty()) return 0;
  int64_t sum = 0;
  for (const auto &[key, position] : FItems)
    sum += position;
  return sum * 100 / (int64_t(FItems.size()) * 100);
}

void TProgressDictionary::ReportProgress() {
  std::lock_guard lock(FLock);
  if (OnProgress) OnProgress(this, 100, Percentage());
}

void TProgressDictionary::ReportDone() {
  std::lock_guard lock(FLock);
  if (OnProgress) OnProgress(this, 100, 100);
}

// ---- database information

std::pair<std::string, bool> TFBDatabaseInfo::identifier() {
  std::pair<std::string, bool> result;
  onDatabase(*this, [&](vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr) {
    vesk::fb::TIBSQL q(&db, &tr);
    q.SetSQL(kIdentifierBlock);
    q.ExecQuery();
    if (q.Eof()) return;
    result.first = q.FieldByName("OUT_VALUE").AsString();
    result.second = q.FieldByName("OUT_IS_VESK").AsInteger() == 1;
  });
  return result;
}

std::string TFBDatabaseInfo::DatabaseIdentifier() {
  return identifier().first;
}

bool TFBDatabaseInfo::IsVeskDatabase() {
  return identifier().second;
}

std::string TFBDatabaseInfo::VYRConnectionString() {
  std::string value;
  onDatabase(*this, [&](vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr) {
    vesk::fb::TIBSQL q(&db, &tr);
    q.SetSQL(kVYRConnectionRead);
    q.ExecQuery();
    if (!q.Eof()) value = q.Fields(0).AsString();
  });
  return value;
}

void TFBDatabaseInfo::writeVYRConnectionString(const std::optional<std::string> &Value) {
  onDatabase(*this, [&](vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr) {
    vesk::fb::TIBSQL exists(&db, &tr);
    exists.SetSQL(kVYRConnectionColumnExists);
    exists.ExecQuery();
    if (exists.Fields(0).AsInteger() == 0) return;
    // Only prepared where the column exists; the text is bound, never part of the statement.
    vesk::fb::TIBSQL update(&db, &tr);
    update.SetSQL("UPDATE MAND SET CONNECTIONSTRING_TUVI = :VALUE");
    if (Value)
      update.ParamByName("VALUE").SetAsString(*Value);
    else
      update.ParamByName("VALUE").Clear();
    update.ExecQuery();
  });
}

void TFBDatabaseInfo::SetVYRConnectionString(const std::string &Value) {
  writeVYRConnectionString(Value);
}

void TFBDatabaseInfo::ClearVYRConnectionString() {
  writeVYRConnectionString(std::nullopt);
}

// ---- backup

TNBackup_CustomBackupService::TNBackup_CustomBackupService()
    : FBackupOptions(std::make_unique<TBackupOptions>()),
      FProgressDict(std::make_unique<TProgressDictionary>()) {
  FBackupOptions->OnChanged = [this](void *) { BackupOptionsChanged(); };
}

TNBackup_CustomBackupService::~TNBackup_CustomBackupService() = default;

std::string TNBackup_CustomBackupService::BackupFileName() const {
  return join(FBackupDirectory, platform::BareName(NBackupFile()));
}

void TNBackup_CustomBackupService::DoStateChanged(TBackupRestoreState aState, const std::string &aInfo) {
  if (OnStateChanged) OnStateChanged(this, aState, aInfo);
}

void TNBackup_CustomBackupService::ServiceStart() {
  PrepareBackup();
  InitProgressSteps();
  StartVYRBackup();
  RunBackup();
  CompressBackupFile();
  MoveBackupFile();
  CleanupBackup();
  WaitForVYRBackup();
  FinishBackup();
}

void TNBackup_CustomBackupService::BackupOptionsChanged() {
  FDatabaseIdentifier.clear();
}

void TNBackup_CustomBackupService::PrepareBackup() {
  DoStateChanged(TBackupRestoreState::brsInit);
  FWorkingDirectory = join(FBackupOptions->WorkingDirectory(), platform::NewGuidText());
  makeRunFolder(FWorkingDirectory);
  FBackupFile = join(FWorkingDirectory, FBackupFileBare);
  FBackupDirectory = FBackupOptions->BackupDirectory();
  useTcpForNamedServer(*this);
}

void TNBackup_CustomBackupService::InitProgressSteps() {
  FProgressDict->InitProgress(NBackupProgressKey::MoveBackupFile);
}

void TNBackup_CustomBackupService::RunBackup() {
  DoStateChanged(TBackupRestoreState::brsBackup, platform::BareName(FBackupFile));
  TNBackup_Tools::CheckBackupRequest(FDatabaseName, FBackupFile, FDirectIO);
  StartNBackupRequest();
}

void TNBackup_CustomBackupService::StartNBackupRequest() {
  TFBNBak_CustomBackupAndRestoreService::ServiceStart();
}

void TNBackup_CustomBackupService::MoveBackupFile() {
  const std::string name = platform::BareName(FBackupFile);
  if (platform::FolderOf(FBackupFile) == withoutDelimiter(FBackupDirectory)) {
    keepAsBackup(FBackupFile);
    FProgressDict->UpdateProgress(NBackupProgressKey::MoveBackupFile, 100);
    return;
  }
  DoStateChanged(TBackupRestoreState::brsMoveFile, name);
  const std::string target = join(FBackupDirectory, name);
  const bool moved = TTools::SHMoveFile(FBackupFile, target, [this](void *, int64_t, int64_t position) {
    FProgressDict->UpdateProgress(NBackupProgressKey::MoveBackupFile, position);
  });
  if (!moved || !regularFile(target))
    TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" konnte nicht nach \"%s\" verschoben werden!",
                                          {FBackupFile, target});
  keepAsBackup(target);
}

void TNBackup_CustomBackupService::CleanupBackup() {
  DoStateChanged(TBackupRestoreState::brsCleanup);
  TTools::DeleteDirectory(FWorkingDirectory);
}

void TNBackup_CustomBackupService::FinishBackup() {
  DoStateChanged(TBackupRestoreState::brsFinished);
}

std::string TNBackup_CustomBackupService::DatabaseIdentifierText() {
  if (FDatabaseIdentifier.empty()) FDatabaseIdentifier = infoFor(*this, FDatabaseName)->DatabaseIdentifier();
  return FDatabaseIdentifier;
}

namespace {

using HistoryPair = std::pair<std::string, std::string>; // RDB$GUID, RDB$FILE_NAME

struct HistoryRow {
  int64_t id = 0;
  HistoryPair entry;
};

// The newest history entry of the level, or of those older than the entry `olderThan`; nullopt
// when none.
std::optional<HistoryRow> newestHistoryRow(vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr,
                                           int32_t aLevel, std::optional<int64_t> olderThan = {}) {
  vesk::fb::TIBSQL q(&db, &tr);
  q.SetSQL("SELECT FIRST 1 RDB$BACKUP_ID, RDB$GUID, RDB$FILE_NAME FROM RDB$BACKUP_HISTORY WHERE "
           "RDB$BACKUP_LEVEL = " +
           std::to_string(aLevel) + (olderThan ? " AND RDB$BACKUP_ID < " + std::to_string(*olderThan) : "") +
           " ORDER BY RDB$BACKUP_ID DESC");
  q.ExecQuery();
  if (q.Eof() || q.Fields(1).IsNull()) return std::nullopt;
  return HistoryRow{q.Fields(0).AsInt64(), {q.Fields(1).AsString(), q.Fields(2).AsString()}};
}

// The entries a new backup of aLevel builds on, levels 0 .. aLevel - 1: the server bases a level on
// the newest entry of the level below, and that entry on the newest one below it that is older than
// itself (a newer level 0 is not the base of an older level 1). Empty when the chain has a gap.
std::vector<HistoryPair> historyChain(vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr,
                                      int32_t aLevel) {
  std::vector<HistoryPair> chain(aLevel > 0 ? size_t(aLevel) : 0);
  std::optional<int64_t> olderThan;
  for (int32_t below = aLevel - 1; below >= 0; --below) {
    const auto row = newestHistoryRow(db, tr, below, olderThan);
    if (!row) return {};
    chain[size_t(below)] = row->entry;
    olderThan = row->id;
  }
  return chain;
}

// Lowers aLevel until the chain it builds on is complete and accepts(level, entry) holds for each of
// its entries, on the database at aConnection.
int32_t lowerLevel(int32_t aLevel, const std::string &aConnection, const fb::TParamList &aParams,
                   const std::function<bool(int32_t, const HistoryPair &)> &accepts) {
  if (aLevel <= 0) return aLevel;
  vesk::fb::TIBDatabase db;
  db.DatabaseName = aConnection;
  db.Params = aParams;
  db.LoginPrompt = false;
  vesk::fb::TIBTransaction tr;
  tr.SetDefaultDatabase(&db);
  db.Open();
  tr.StartTransaction();
  auto complete = [&](int32_t level) {
    const auto chain = historyChain(db, tr, level);
    if (chain.empty()) return false;
    for (int32_t below = 0; below < level; ++below)
      if (!accepts(below, chain[size_t(below)])) return false;
    return true;
  };
  while (aLevel > 0 && !complete(aLevel))
    --aLevel;
  tr.Commit();
  db.Close();
  return aLevel;
}

bool sameGuidText(const std::string &a, const std::string &b) {
  return !a.empty() && platform::SameTextAscii(config::Trim(a), config::Trim(b));
}

} // namespace

std::optional<std::pair<std::string, std::string>>
TNBackup_CustomBackupService::HistoryEntry(int32_t aLevel) {
  std::optional<std::pair<std::string, std::string>> entry;
  onDatabase(*this, [&](vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr) {
    if (const auto row = newestHistoryRow(db, tr, aLevel)) entry = row->entry;
  });
  return entry;
}

std::vector<std::pair<std::string, std::string>> TNBackup_CustomBackupService::HistoryChain(int32_t aLevel) {
  std::vector<HistoryPair> chain;
  onDatabase(*this, [&](vesk::fb::TIBDatabase &db, vesk::fb::TIBTransaction &tr) {
    chain = historyChain(db, tr, aLevel);
  });
  return chain;
}

int32_t TNBackup_CustomBackupService::AvailableLevel(int32_t aLevel, const std::string &aConnection,
                                                     const fb::TParamList &aParams) {
  return lowerLevel(aLevel, aConnection, aParams, [](int32_t, const auto &) { return true; });
}

int32_t TNBackup_VeskBackupService::VYRChainLevel(int32_t aLevel, const std::string &aConnection,
                                                  const fb::TParamList &aParams, const std::string &aFolder) {
  return lowerLevel(aLevel, aConnection, aParams, [&](int32_t, const HistoryPair &e) {
    const std::string name = platform::BareName(e.second);
    const std::string file = join(aFolder, name);
    if (!platform::SameTextAscii(fs::path(name).extension().string(), ".DS") || !regularFile(file))
      return false;
    try {
      config::TBackupInfo info;
      info.SetAsXML(TTools::ReadZipComment(file));
      return sameGuidText(info.GetBackupID(), e.first);
    } catch (const std::exception &) {
      return false;
    }
  });
}

std::shared_ptr<config::IBackupInfo> TNBackup_CustomBackupService::GetBackupInfo() {
  auto info = config::TBackupInfo::Create();
  info->SetDatabaseIdentifier(DatabaseIdentifierText());
  info->SetIsVeskDB(infoFor(*this, FDatabaseName)->IsVeskDatabase());
  info->SetBackupFileName(platform::BareName(FBackupFile));
  info->SetBackupName(FBackupOptions->BackupName());
  info->SetBackupDescription(FBackupOptions->BackupDescription());
  info->SetBackupTimeStamp(platform::Now());
  const int32_t level = FBackupOptions->BackupLevel();
  info->SetBackupLevel(int16_t(level));
  if (const auto own = HistoryEntry(level)) info->SetBackupID(own->first);
  // The chain below this run's own entry, which is the newest of its level now.
  const auto chain = HistoryChain(level);
  for (int32_t i = 0; i < int32_t(chain.size()); ++i)
    info->GetBackupHistory()->AddNew(chain[size_t(i)].first, platform::BareName(chain[size_t(i)].second),
                                     int16_t(i));
  return info;
}

void TNBackup_VeskBackupService::PrepareBackup() {
  TNBackup_CustomBackupService::PrepareBackup();
  SetDatabaseName(TTools::ExtractDatabaseFile(FBackupOptions->DatabaseName()));
  int32_t level = FBackupOptions->BackupLevel();
  while (level > 0 && !HistoryEntry(level - 1))
    --level;
  const std::string id = config::Trim(DatabaseIdentifierText());
  if (FBackupOptions->UseDatabaseIDSubStructure) FBackupDirectory = join(FBackupDirectory, id);
  FVYRConnection = VYRConnection();
  if (!FVYRConnection.empty()) level = PrepareVYRLevel(level);
  if (level != FBackupOptions->BackupLevel()) {
    FBackupOptions->SetBackupLevel(level);
    DoStateChanged(TBackupRestoreState::brsUpdBackupLevel, std::to_string(level));
  }
  FBackupFileBare = "L" + std::to_string(level) + "_" +
                    platform::FormatDateTime("yyyymmdd_hhnnsszzz", platform::Now()) + "_" + id + ".BS";
  FBackupFile = join(FWorkingDirectory, FBackupFileBare);
  FSuppressDatabaseTriggers = FBackupOptions->SuppressDatabaseTriggers();
  FBackupLevel = FBackupOptions->BackupLevel();
}

int32_t TNBackup_VeskBackupService::PrepareVYRLevel(int32_t aLevel) {
  const auto client = CreateVYRClient(FVYRConnection);
  // A VYR host whose service does not answer costs the run its VYR part, never the product's level.
  if (client->GetMachineGUID() == "n/a") {
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "Keine Verbindung zum Wartungsdienst auf \"%s\": die Sicherung enthält keine VYR-Datenbank!",
        TTools::ExtractServerName(FVYRConnection).c_str());
    DoStateChanged(TBackupRestoreState::brsInfo, line);
    FVYRConnection.clear();
    return aLevel;
  }
  if (aLevel <= 0) return aLevel;
  try {
    // Both level files of a run restore together: the VYR part builds only on level files that this
    // service took and keeps beside the product's, whatever else has extended the VYR database's
    // history.
    return VYRChainLevel(
        aLevel, FVYRConnection,
        fb::TParamList{"user_name=" + client->DBUserName(), "password=" + client->DBUserPW()},
        FBackupDirectory);
  } catch (const std::exception &e) {
    DropVYRPart(e.what());
    return aLevel;
  }
}

void TNBackup_VeskBackupService::DropVYRPart(const std::string &aCause) {
  FVYRConnection.clear();
  FProgressDict->DeleteProgress(NBackupProgressKey::VYRBackup);
  DoStateChanged(TBackupRestoreState::brsInternalException, aCause);
  DoStateChanged(TBackupRestoreState::brsInfo, "VYR-Sicherung konnte nicht erstellt werden!");
}

void TNBackup_VeskBackupService::InitProgressSteps() {
  TNBackup_CustomBackupService::InitProgressSteps();
  FProgressDict->InitProgress(NBackupProgressKey::CompressBackupFile);
  if (!FVYRConnection.empty()) FProgressDict->InitProgress(NBackupProgressKey::VYRBackup);
}

std::shared_ptr<config::IBackupInfo> TNBackup_VeskBackupService::GetBackupInfo() {
  auto info = TNBackup_CustomBackupService::GetBackupInfo();
  if (!FVYRConnection.empty() && !FBackupFileBare.empty())
    info->SetVYRBackupFileName(fs::path(FBackupFileBare).replace_extension(".DS").string());
  return info;
}

std::string TNBackup_VeskBackupService::VYRConnection() {
  return infoFor(*this, FDatabaseName)->VYRConnectionString();
}

void TNBackup_VeskBackupService::StartVYRBackup() {
  if (FVYRConnection.empty()) return;
  FVYRBackupThread.reset(new TNBackup_VYRBackupService_Thread());
  TNBackup_VYRBackupService_Thread &t = *FVYRBackupThread;
  t.BackupOptions.Assign(*FBackupOptions);
  t.BackupOptions.SetDatabaseName(FVYRConnection);
  t.BackupOptions.SetBackupDirectory(FBackupDirectory);
  t.DirectIO = FDirectIO;
  t.UserName = Params.Values("user_name");
  t.Password = Params.Values("password");
  t.ServerName = ServerName;
  t.BackupFile = fs::path(FBackupFileBare).replace_extension(".DS").string();
  t.OnProgress = [this](void *, int64_t, int64_t position) {
    FProgressDict->UpdateProgress(NBackupProgressKey::VYRBackup, position);
  };
  t.OnStateChanged = [this](void *, TBackupRestoreState aState, const std::string &aInfo) {
    DoStateChanged(aState, aInfo);
  };
  t.OnException = [this](void *, const std::string &, const std::string &aInfo) {
    std::lock_guard lock(FVYRErrorLock);
    FVYRError = aInfo.empty() ? std::string("Fehler bei der Sicherung der VYR-Datenbank!") : aInfo;
  };
  t.Start();
  FVYRStarted = true;
}

void TNBackup_VeskBackupService::WaitForVYRBackup() {
  if (!FVYRStarted) return;
  FVYRBackupThread->WaitFor();
  std::string error;
  {
    std::lock_guard lock(FVYRErrorLock);
    error = FVYRError;
  }
  // The product's level stands, as a full backup does without its VYR part: its level file restores
  // alone (the restore takes a VYR part only when its file is there).
  if (!error.empty()) DropVYRPart(error);
}

void TNBackup_VYRBackupService_Thread::Execute() {
  FEof = false;
  runVYRComponent<TNBackup_VYRBackupService>(*this, [&](TNBackup_VYRBackupService &s) {
    s.SetBackupOptions(BackupOptions);
    s.SetBackupFile(BackupFile);
    s.SetDirectIO(DirectIO);
  });
  FEof = true;
}

std::string TNBackup_VYRBackupService::BackupFile() const {
  return join(FBackupOptions->BackupDirectory(), FBackupFileBare);
}

void TNBackup_VYRBackupService::SetBackupFile(const std::string &Value) {
  FBackupFileBare = platform::BareName(Value);
  const std::string folder = platform::FolderOf(Value);
  if (!folder.empty() && FBackupOptions->BackupDirectory().empty())
    FBackupOptions->SetBackupDirectory(folder);
}

void TNBackup_VYRBackupService::PrepareBackup() {
  TNBackup_CustomBackupService::PrepareBackup();
  const std::string &connection = FBackupOptions->DatabaseName();
  FLocal = IsLocalVYR(connection);
  if (FLocal) {
    SetDatabaseName(TTools::ExtractDatabaseFile(connection));
  } else {
    while (Active())
      Detach();
    int32_t port = TTools::ExtractServerPort(connection);
    if (port <= 0) port = 3050;
    ServerName = TTools::ExtractServerName(connection) + "/" + std::to_string(port);
    Protocol = fb::TProtocol::TCP;
    SetDatabaseName(TTools::ExtractDatabaseFile(connection));
    const auto client = CreateVYRClient(connection);
    Params = fb::TParamList{"user_name=" + client->DBUserName(), "password=" + client->DBUserPW()};
    LoginPrompt = false;
    Attach();
  }
  FBackupOptions->SetBackupLevel(
      AvailableLevel(FBackupOptions->BackupLevel(), ConnectionDatabaseName(), Params));
  FBackupFile = join(FWorkingDirectory, FBackupFileBare);
  FSuppressDatabaseTriggers = FBackupOptions->SuppressDatabaseTriggers();
  FBackupLevel = FBackupOptions->BackupLevel();
}

void TNBackup_VYRBackupService::InitProgressSteps() {
  TNBackup_CustomBackupService::InitProgressSteps();
  FProgressDict->InitProgress(NBackupProgressKey::CompressBackupFile);
  if (!FLocal) FProgressDict->InitProgress(NBackupProgressKey::ReceiveVYRBackupFile);
}

void TNBackup_VYRBackupService::RunBackup() {
  if (FLocal) return TNBackup_CustomBackupService::RunBackup();
  DoStateChanged(TBackupRestoreState::brsBackup, FBackupFileBare);
  const auto client = CreateVYRClient(FBackupOptions->DatabaseName());
  bool received = false;
  client->SetOnZipProgress([this](void *, int64_t max, int64_t position, const std::string &) {
    FProgressDict->UpdateProgress(NBackupProgressKey::ReceiveVYRBackupFile,
                                  max > 0 ? position * 100 / max : 0);
  });
  client->SetOnReceiveFile([&](void *, const std::string &aName, platform::TStream &aStream) {
    if (received || platform::BareName(aName) != FBackupFileBare) return;
    platform::TFileStream file(FBackupFile, platform::FileMode::CreateNew, 0640);
    if (aStream.GetSize() > 0) file.CopyFrom(aStream, 0);
    file.Flush();
    file.Close();
    received = true;
  });
  // The host is given its own path of the database.
  const bool done = client->Incr_BackupAndReceiveBackupFile(FDatabaseName, FBackupFileBare,
                                                            uint8_t(FBackupOptions->BackupLevel()),
                                                            FBackupOptions->SuppressDatabaseTriggers());
  if (!done || !received || fs::file_size(FBackupFile) == 0)
    TNBackup_Tools::RaiseNBackupException("Die Sicherung der VYR-Datenbank \"%s\" ist fehlgeschlagen!",
                                          {FBackupOptions->DatabaseName()});
}

void TNBackup_VYRBackupService::CompressBackupFile() {
  PackLevelFile(0);
}

void TNBackup_CustomBackupService::PackLevelFile(uint8_t aCompressionMode) {
  DoStateChanged(TBackupRestoreState::brsCompressEncrypt, platform::BareName(FBackupFile));
  const std::string comment = GetBackupInfo()->GetAsXML();
  const bool packed = TTools::CompressFile(
      FBackupFile, aCompressionMode, comment,
      [this](void *, int64_t, int64_t position) {
        FProgressDict->UpdateProgress(NBackupProgressKey::CompressBackupFile, position);
      },
      true);
  if (!packed)
    TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" konnte nicht gepackt werden!", {FBackupFile});
}

void TNBackup_VeskBackupService::CompressBackupFile() {
  PackLevelFile(FBackupOptions->CompressionMode());
}

// ---- restore

TNBackup_CustomRestoreService::TNBackup_CustomRestoreService()
    : FRestoreOptions(std::make_unique<TRestoreOptions>()),
      FProgressDict(std::make_unique<TProgressDictionary>()) {
  FRestoreOptions->OnChanged = [this](void *) { RestoreOptionsChanged(); };
  RestoreOptionsChanged();
}

TNBackup_CustomRestoreService::~TNBackup_CustomRestoreService() = default;

void TNBackup_CustomRestoreService::DoStateChanged(TBackupRestoreState aState, const std::string &aInfo) {
  if (OnStateChanged) OnStateChanged(this, aState, aInfo);
}

void TNBackup_CustomRestoreService::CheckCanceled() {
  if (!FCanceled) return;
  FProgressDict->ReportDone();
  TNBackup_Tools::RaiseNBackupException("Aktion abgebrochen!");
}

void TNBackup_CustomRestoreService::RestoreOptionsChanged() {
  if (!FRestoreOptions->WorkingDirectory().empty()) {
    if (!FWorkingDirectory.empty() && fs::is_directory(FWorkingDirectory))
      TTools::DeleteDirectory(FWorkingDirectory);
    FWorkingDirectory = join(FRestoreOptions->WorkingDirectory(), platform::NewGuidText());
  }
  if (!FRestoreOptions->BackupFile().empty())
    FBackupDirectory = platform::FolderOf(FRestoreOptions->BackupFile());
}

void TNBackup_CustomRestoreService::ServiceStart() {
  FCanceled = false;
  FSwapped = false;
  try {
    PrepareRestore();
    InitProgressSteps();
    StartVYRRestore();
    CopyBackupFiles();
    RunRestore();
    FinishVYRRestore();
    if (OnSwapDatabase) {
      CheckCanceled();
      if (!OnSwapDatabase(FRestoredDatabaseFile, FTargetDatabaseFile))
        TNBackup_Tools::RaiseNBackupException("Die Datenbank \"%s\" wurde nicht ersetzt!",
                                              {FTargetDatabaseFile});
      FSwapped = true;
      SetDatabaseName(FTargetDatabaseFile);
    }
    FinishRestore();
  } catch (...) {
    std::error_code ec;
    if (!FSwapped && !FRestoredDatabaseFile.empty()) fs::remove(FRestoredDatabaseFile, ec);
    forgetRestoredFile(false);
    CleanupRestore();
    throw;
  }
  // Swapped in, or left to the caller under its own name.
  forgetRestoredFile(true);
  CleanupRestore();
}

void TNBackup_CustomRestoreService::forgetRestoredFile(bool aKept) {
  std::error_code ec;
  if (FRestoredRecord.empty()) return;
  if (!aKept && fs::exists(fs::symlink_status(FRestoredDatabaseFile, ec))) return;
  TDSServer_JobLeftovers::Forget(FRestoredRecord);
  FRestoredRecord.clear();
}

void TNBackup_CustomRestoreService::AddFile(const std::string &aFileName) {
  const std::string name = platform::BareName(aFileName);
  const std::string path = join(FBackupDirectory, name);
  if (name.empty()) TNBackup_Tools::RaiseHistoryException(path);
  TNBackup_Tools::CheckHistoryFile(path);
  FBackupFiles.push_back(name);
}

std::string TNBackup_CustomRestoreService::FullWorkingDirPath(const std::string &aFileName) const {
  for (const std::string &name : FBackupFiles)
    if (name == aFileName) return join(FWorkingDirectory, name);
  return {};
}

void TNBackup_CustomRestoreService::PrepareRestore() {
  CheckCanceled();
  DoStateChanged(TBackupRestoreState::brsInit);
  const std::string &backupFile = FRestoreOptions->BackupFile();
  if (backupFile.empty()) TNBackup_Tools::RaiseNBackupException("BackupFile is missing!");
  TNBackup_Tools::CheckHistoryFile(backupFile);
  FBackupComment = TTools::ReadZipComment(backupFile);

  // The whole chain must be at hand before anything is copied or replaced: the request would fail on
  // the server otherwise.
  config::TBackupInfo info;
  info.SetAsXML(FBackupComment);
  FBackupFiles.clear();
  const int level = info.GetBackupLevel();
  if (level < 0) TNBackup_Tools::RaiseHistoryException("");
  if (level > 0) {
    const auto history = info.GetBackupHistory();
    if (history->GetCount() != level) TNBackup_Tools::RaiseHistoryException("");
    for (int i = 0; i < history->GetCount(); ++i)
      AddFile(history->GetItem(i)->GetBackupFileName());
  }
  AddFile(info.GetBackupFileName());

  makeRunFolder(FWorkingDirectory);
  FTargetDatabaseFile = TTools::ExtractDatabaseFile(FRestoreOptions->DatabaseName());
  SetDatabaseName(FTargetDatabaseFile);
  useTcpForNamedServer(*this);
  FBackupFile.Clear();
  for (const std::string &name : FBackupFiles)
    FBackupFile.Add(join(FWorkingDirectory, name));
  if (FRestoreOptions->ForceCloseConnections() && regularFile(FTargetDatabaseFile)) {
    if (OnCloseConnections) {
      if (!OnCloseConnections()) TNBackup_Tools::RaiseNBackupException("Sicherungsaktion abgebrochen!");
    } else {
      ExecSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
              "MON$SYSTEM_FLAG = 0");
    }
  }
}

void TNBackup_CustomRestoreService::InitProgressSteps() {
  CheckCanceled();
  FProgressDict->InitProgress(NBackupProgressKey::CopyBackupFiles);
}

void TNBackup_CustomRestoreService::CopyBackupFiles() {
  CheckCanceled();
  TProgressDictionary steps;
  steps.OnProgress = [this](void *, int64_t, int64_t position) {
    FProgressDict->UpdateProgress(NBackupProgressKey::CopyBackupFiles, position);
  };
  for (const std::string &name : FBackupFiles) {
    steps.InitProgress("Copy_" + name);
    steps.InitProgress("Unzip_" + name);
  }
  for (const std::string &name : FBackupFiles) {
    const std::string target =
        join(FWorkingDirectory, fs::path(name).replace_extension().string() + "." + platform::NewGuidText());
    CheckCanceled();
    DoStateChanged(TBackupRestoreState::brsCopyFile, name);
    const std::string source = join(FBackupDirectory, name);
    if (!TTools::SHCopyFile(source, target, [&](void *, int64_t, int64_t position) {
          steps.UpdateProgress("Copy_" + name, position);
        }))
      TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" konnte nicht kopiert werden!", {source});
    CheckCanceled();
    DoStateChanged(TBackupRestoreState::brsDecompressDecrypt, name);
    if (!TTools::DecompressFile(target, [&](void *, int64_t, int64_t position) {
          steps.UpdateProgress("Unzip_" + name, position);
        }))
      TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" ist kein gültiges Archiv!", {source});
  }
}

void TNBackup_CustomRestoreService::RunRestore() {
  CheckCanceled();
  DoStateChanged(TBackupRestoreState::brsRestore, platform::BareName(FRestoreOptions->BackupFile()));
  const fs::path database(FTargetDatabaseFile);
  FRestoredDatabaseFile = (database.parent_path() / (database.stem().string() + platform::NewGuidText() +
                                                     database.extension().string()))
                              .string();
  TNBackup_Tools::CheckRestoreRequest(FBackupFile.Lines(), FRestoredDatabaseFile);
  // A service killed from here on leaves the new file for the next start to remove.
  FRestoredRecord = TDSServer_JobLeftovers::RecordFile(FRestoredDatabaseFile);
  SetDatabaseName(FRestoredDatabaseFile);
  StartNBackupRequest();
}

void TNBackup_CustomRestoreService::StartNBackupRequest() {
  TFBNBak_CustomBackupAndRestoreService::ServiceStart();
}

std::unique_ptr<TFBDatabaseInfo> TNBackup_CustomRestoreService::RestoredDatabase() {
  return infoFor(*this, FDatabaseName);
}

void TNBackup_CustomRestoreService::FinishRestore() {
  CheckCanceled();
  DoStateChanged(TBackupRestoreState::brsFinished);
}

void TNBackup_CustomRestoreService::CleanupRestore() {
  DoStateChanged(TBackupRestoreState::brsCleanup);
  if (!FWorkingDirectory.empty() && fs::is_directory(FWorkingDirectory))
    TTools::DeleteDirectory(FWorkingDirectory);
}

void TNBackup_VeskRestoreService::PrepareRestore() {
  TNBackup_CustomRestoreService::PrepareRestore();
  config::TBackupInfo info;
  info.SetAsXML(FBackupComment);
  // The comment's name is taken as a bare name: it must not lead out of the backup folder.
  const std::string name = platform::BareName(info.GetVYRBackupFileName());
  FVYRBackupFileName = name.empty() ? std::string() : join(FBackupDirectory, name);
  if (!regularFile(FVYRBackupFileName)) FVYRBackupFileName.clear();
}

bool TNBackup_VeskRestoreService::withVYR() const {
  return !FRestoreOptions->VYRConnectionString().empty() && !FVYRBackupFileName.empty();
}

void TNBackup_VeskRestoreService::InitProgressSteps() {
  TNBackup_CustomRestoreService::InitProgressSteps();
  if (withVYR()) FProgressDict->InitProgress(NBackupProgressKey::VYRRestore);
}

void TNBackup_VeskRestoreService::StartVYRRestore() {
  CheckCanceled();
  if (!withVYR()) return;
  FVYRRestoreThread.reset(new TNBackup_VYRRestoreService_Thread());
  TNBackup_VYRRestoreService_Thread &t = *FVYRRestoreThread;
  t.RestoreOptions.Assign(*FRestoreOptions);
  t.RestoreOptions.SetDatabaseName(FRestoreOptions->VYRConnectionString());
  t.RestoreOptions.SetBackupFile(FVYRBackupFileName);
  t.UserName = Params.Values("user_name");
  t.Password = Params.Values("password");
  t.ServerName = ServerName;
  t.OnProgress = [this](void *, int64_t, int64_t position) {
    FProgressDict->UpdateProgress(NBackupProgressKey::VYRRestore, position);
  };
  t.OnStateChanged = [this](void *, TBackupRestoreState aState, const std::string &aInfo) {
    DoStateChanged(aState, aInfo);
  };
  t.OnException = [this](void *, const std::string &, const std::string &aInfo) {
    FProgressDict->DeleteProgress(NBackupProgressKey::VYRRestore);
    DoStateChanged(TBackupRestoreState::brsInternalException, aInfo);
    Cancel();
  };
  t.Start();
  FVYRStarted = true;
}

void TNBackup_VeskRestoreService::FinishVYRRestore() {
  CheckCanceled();
  if (FRestoreOptions->VYRConnectionString().empty()) {
    RestoredDatabase()->ClearVYRConnectionString();
    return;
  }
  if (!withVYR()) {
    // A chain without its VYR part: the link to the VYR database stays, as a full restore keeps it.
    RestoredDatabase()->SetVYRConnectionString(FRestoreOptions->VYRConnectionString());
    DoStateChanged(TBackupRestoreState::brsInfo, "VYR-Sicherung konnte nicht zurück geschrieben werden!");
    return;
  }
  FVYRRestoreThread->WaitFor();
  CheckCanceled();
  // A VYR database of this machine waits beside its place; it goes in before the product database,
  // whose connection string names it.
  if (!FVYRRestoreThread->RestoredDatabaseFile.empty()) {
    if (!OnSwapDatabase)
      TNBackup_Tools::RaiseNBackupException("Die VYR-Datenbank \"%s\" wurde nicht ersetzt!",
                                            {FVYRRestoreThread->TargetDatabaseFile});
    if (!OnSwapDatabase(FVYRRestoreThread->RestoredDatabaseFile, FVYRRestoreThread->TargetDatabaseFile))
      TNBackup_Tools::RaiseNBackupException("Die VYR-Datenbank \"%s\" wurde nicht ersetzt!",
                                            {FVYRRestoreThread->TargetDatabaseFile});
    FVYRSwapped = true;
  }
  RestoredDatabase()->SetVYRConnectionString(FRestoreOptions->VYRConnectionString());
}

void TNBackup_VeskRestoreService::CleanupRestore() {
  if (FVYRStarted) {
    FVYRRestoreThread->WaitFor();
    const std::string &restored = FVYRRestoreThread->RestoredDatabaseFile;
    std::error_code ec;
    if (!FVYRSwapped && !restored.empty()) fs::remove(restored, ec);
  }
  TNBackup_CustomRestoreService::CleanupRestore();
}

TNBackup_VYRRestoreService_Thread::TNBackup_VYRRestoreService_Thread()
    : base::Tqv_Thread(true, "TNBackup_VYRRestoreService_Thread") {}

TNBackup_VYRRestoreService_Thread::~TNBackup_VYRRestoreService_Thread() {
  TerminateAndWait();
}

void TNBackup_VYRRestoreService_Thread::Execute() {
  FEof = false;
  runVYRComponent<TNBackup_VYRRestoreService>(
      *this, [&](TNBackup_VYRRestoreService &s) { s.SetRestoreOptions(RestoreOptions); },
      [&](TNBackup_VYRRestoreService &s) {
        if (!s.Local()) return;
        RestoredDatabaseFile = s.RestoredDatabaseFile();
        TargetDatabaseFile = s.TargetDatabaseFile();
      });
  FEof = true;
}

void TNBackup_VYRRestoreService::PrepareRestore() {
  FLocal = IsLocalVYR(FRestoreOptions->DatabaseName());
  // The other attachments of a database on another machine are its service's to end.
  if (!FLocal) FRestoreOptions->SetForceCloseConnections(false);
  TNBackup_CustomRestoreService::PrepareRestore();
}

void TNBackup_VYRRestoreService::InitProgressSteps() {
  TNBackup_CustomRestoreService::InitProgressSteps();
  if (!FLocal) FProgressDict->InitProgress(NBackupProgressKey::SendVYRBackupFiles);
}

void TNBackup_VYRRestoreService::RunRestore() {
  if (FLocal) return TNBackup_CustomRestoreService::RunRestore();
  CheckCanceled();
  DoStateChanged(TBackupRestoreState::brsRestore, platform::BareName(FRestoreOptions->BackupFile()));
  TProgressDictionary files;
  files.OnProgress = [this](void *, int64_t, int64_t position) {
    FProgressDict->UpdateProgress(NBackupProgressKey::SendVYRBackupFiles, position);
  };
  std::string names;
  for (const std::string &name : FBackupFiles) {
    files.InitProgress(name);
    names += (names.empty() ? "" : ",") + name;
  }
  const auto client = CreateVYRClient(FRestoreOptions->DatabaseName());
  client->SetOnZipProgress([&](void *, int64_t max, int64_t position, const std::string &aName) {
    files.UpdateProgress(aName, max > 0 ? position * 100 / max : 0);
  });
  client->SetOnSendFile(
      [this](void *, const std::string &aFileID, std::unique_ptr<platform::TStream> &aStream) {
        const std::string path = FullWorkingDirPath(aFileID);
        if (path.empty() || !regularFile(path)) return;
        platform::TFileStream file(path, platform::FileMode::OpenRead);
        aStream->CopyFrom(file, 0);
      });
  if (!client->Incr_SendAndRestoreBackupFile(FTargetDatabaseFile, names))
    TNBackup_Tools::RaiseNBackupException(
        "Die Wiederherstellung der VYR-Datenbank \"%s\" ist fehlgeschlagen!",
        {FRestoreOptions->DatabaseName()});
}

void TNBackup_VeskRestoreService::FinishRestore() {
  TNBackup_CustomRestoreService::FinishRestore();
  try {
    ExecSQL("DELETE FROM RDB$BACKUP_HISTORY");
  } catch (const std::exception &) {
    // Firebird 3 refuses it for a system table; the history then stays.
  }
}

} // namespace vesk::service
