/*
 * Gathers the state of a database through an action's connection and passes it to the client side
 * as streams, and tests whether a host accepts a VYR connection. SendDBInfo lets LoadDBInfo fill a
 * record, serializes it and hands it to the action; SendExtendedUserInfo does the same with an XML
 * list of attachments. IPFromHostWithCheck tries each resolved address through
 * CheckVYRConnectionString. That check can be replaced at run time, and the replacement is the
 * only state shared between calls, guarded by a mutex.
 */
#include "service/jobs/VESK_Maintenance.Service.DBInfoActions.h"

#include "firebird/qv_TransactionHelper.h"
#include "platform/IOHandler.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBDatabaseInfo.h"
#include "platform/fb/IBError.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDSServer_Information.h"

#include <algorithm>
#include <mutex>

namespace vesk::service {

namespace {

using TVT = firebird::TCustomVeskTransaction;

// Used only to test that the table exists; dbInfoSelect spells the name out itself, so both must
// change together.
constexpr const char *kDBInfoTable = "VESK$DBINFO";

// Removes a single occurrence, compared exactly: taking A from A, B, A leaves B, A. A user with
// several connections therefore stays listed for the others. An absent name changes nothing.
void eraseFirst(std::vector<std::string> &names, const std::string &name) {
  if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) names.erase(it);
}

// Both arguments are pasted into the SQL without quoting, so pass fixed literals only, as the
// callers here do. The key matches regardless of case.
std::string dbInfoSelect(const char *column, const char *key) {
  return std::string("SELECT VESK$DBINFO.") + column +
         " FROM VESK$DBINFO WHERE UPPER(VESK$DBINFO.PROPERTY) = UPPER('" + key + "')";
}

std::mutex gCheckLock;
// Empty means that CheckVYRConnectionString uses the service class; access it only while holding
// gCheckLock.
TDSServer_DBInfoActions::TConnectionCheck gCheck;

} // namespace

// The component's values must be loaded first, because they supply the user list that is pruned
// next. Optional parts are skipped when their table or field is absent, and the record then keeps
// what it held. An exception is turned into a message for the action, and values set before it
// remain in the record.
void TDSServer_DBInfoActions::LoadDBInfo(TDSServer_CustomDatabaseAction &AAction, TDBInfo_Wrapper &ADBInfo,
                                         bool AWithVYRValues) {
  TDatabaseConnectScope scope(AAction);
  fb::TIBTransaction &tr = AAction.Transaction();
  ReportFailures(
      [&] {
        {
          // The block ends the component's lifetime before the queries below run.
          fb::TIBDatabaseInfo info(&AAction.Database());
          ADBInfo.LoadFromDBInfo(&info);
        }
        std::vector<std::string> users = ADBInfo.UserNames();
        // Drops one entry for the service's own connection.
        eraseFirst(users, TDSServer_Custom::DSServerInfo().User().GetUserName());
        // Firebird 3 lists its own workers (garbage collector, cache writer) as attachments; they are
        // nobody a client has to wait for.
        TVT::UseQuery(tr, "SELECT A.MON$USER FROM MON$ATTACHMENTS A WHERE A.MON$SYSTEM_FLAG <> 0",
                      [&](fb::TIBQuery &q) {
                        // MON$USER is padded with blanks, which would defeat the exact comparison.
                        // Each system attachment removes one entry.
                        for (; !q.Eof(); q.Next())
                          eraseFirst(users, platform::Trim(q.Fields(0).AsString()));
                      });
        ADBInfo.SetUserNames(users);

        ADBInfo.SetTransactionInLimboState(AAction.TransactionsInLimboState());
        if (TVT::DBHasTable(tr, kDBInfoTable)) {
          auto readDate = [&](const char *key) {
            platform::TDateTime value = 0;
            TVT::UseQuery(tr, dbInfoSelect("V_TIMESTAMP", key), [&](fb::TIBQuery &q) {
              // A missing row or a NULL leaves 0, which the stream writer treats as no date and
              // omits.
              if (!q.Eof() && !q.Fields(0).IsNull()) value = q.Fields(0).AsDateTime();
            });
            return value;
          };
          ADBInfo.SetLastReorg(readDate("last_reorg"));
          ADBInfo.SetLastBackup(readDate("last_backup"));
          ADBInfo.SetLastRestore(readDate("last_restore"));
          std::string address;
          TVT::UseQuery(tr, dbInfoSelect("V_MEMO", "test_mail_address"), [&](fb::TIBQuery &q) {
            if (!q.Eof()) address = q.Fields(0).AsString();
          });
          ADBInfo.SetTestEmailAddress(address);
        }

        ADBInfo.SetOnline(AAction.Online() ? 1 : 0);

        // For other databases these properties keep their previous values, which in a new record
        // means 1 for BackupWeekDays and 8 for ReorgWeekDays.
        if (AAction.IsVeskDB()) {
          ADBInfo.SetBackupWeekDays(AAction.BackupWeekDays());
          ADBInfo.SetReorgWeekDays(AAction.ReorgWeekDays());
          ADBInfo.SetKYVLimitUploadKiB(AAction.KYVLimitUploadKiB());
          ADBInfo.SetKYVLimitDownloadKiB(AAction.KYVLimitDownloadKiB());
          if (TVT::DBHasTable(tr, "DBVERSION")) {
            int32_t version = 0;
            TVT::UseQuery(tr, "SELECT MAX(DBVERSION.UPDATED_VERSION) FROM DBVERSION", [&](fb::TIBQuery &q) {
              // MAX over an empty table still returns one row, holding NULL, so testing Eof alone
              // would not be enough.
              if (!q.Eof() && !q.Fields(0).IsNull()) version = q.Fields(0).AsInteger();
            });
            ADBInfo.SetDBVersion(version);
          }
          ADBInfo.SetLogging(AAction.LoggingEnabled() ? 1 : 0);
          ADBInfo.SetUpdateForbidden(AAction.UpdatesForbidden() ? 1 : 0);
          ADBInfo.SetVYRConnectionString(AAction.VYRConnectionString());
          if (AWithVYRValues) {
            ADBInfo.SetVYRFileSize(AAction.VYRFileSize());
            ADBInfo.SetVYRSweepInterval(AAction.VYRSweepInterval());
            ADBInfo.SetVYRForcedWrites(AAction.VYRForcedWrites() ? 1 : 0);
          }
          if (TVT::DBTableHasField(tr, "DOCUMENTS", "BLOBDATA")) {
            // The query leaves out documents dated yesterday or later: run on the 10th, it counts
            // those up to the 8th. With no match SUM is NULL and the size stays 0.
            int64_t bytes = 0;
            TVT::UseQuery(tr,
                          "SELECT SUM(CAST(OCTET_LENGTH(DOCUMENTS.BLOBDATA) AS BIGINT)) FROM DOCUMENTS WHERE "
                          "(DOCUMENTS.DBDATE < (CURRENT_DATE - 1)) AND (N2INT(DOCUMENTS.AUSGELAGERT)=0)",
                          [&](fb::TIBQuery &q) {
                            if (!q.Eof() && !q.Fields(0).IsNull()) bytes = q.Fields(0).AsInt64();
                          });
            ADBInfo.SetDocumentsSizeExt(bytes);
            // Whole mebibytes, rounded down: 5000000 bytes give 4, and anything below 1048576
            // gives 0.
            ADBInfo.SetDocumentsSize(bytes / 1048576);
          }
          const int32_t client = AAction.MandantNr();
          // A negative number stands for no value, while 0 is shown as "0".
          ADBInfo.SetInternalClientNo(client < 0 ? "n/a" : std::to_string(client));
          const int32_t cycle = AAction.LifeTimeCycle();
          ADBInfo.SetLifeTimeCycle(cycle < 0 ? "n/a" : std::to_string(cycle));
        }

        ADBInfo.SetBackupMode(AAction.BackupMode());
        ADBInfo.SetDeltaFileName(AAction.DeltaFileName());
      },
      [&](const std::exception &e) {
        // The pointer form of dynamic_cast gives null for other exceptions instead of throwing, so
        // it can choose the prefix.
        const char *kind = dynamic_cast<const fb::EIBError *>(&e) != nullptr ? "IBError: " : "Fehler: ";
        AAction.DoMessage(kind + std::string(e.what()));
      });
}

void TDSServer_DBInfoActions::SendDBInfo(TDSServer_CustomDatabaseAction &AAction, bool aSimpleMode) {
  AAction.SetSimpleMode(aSimpleMode);
  TDBInfo_Wrapper record;
  LoadDBInfo(AAction, record);
  platform::TMemoryStream stream;
  record.WriteToStream(stream);
  // Writing leaves the position at the end; without the rewind a receiver reading from there would
  // find no data.
  stream.SetPosition(0);
  AAction.DoDBInfo(&AAction, stream);
}

// Attachments are grouped by remote address and process id, so a process with three connections
// gives one row with ConnectionsCount 3 and the lowest attachment id. The connection running the
// query is excluded. Failures are not turned into messages here but reach the caller.
void TDSServer_DBInfoActions::SendExtendedUserInfo(TDSServer_CustomDatabaseAction &AAction) {
  TDatabaseConnectScope scope(AAction);
  std::vector<TExtendedUserInfoRow> rows;
  TVT::UseQuery(AAction.Transaction(),
                "SELECT   MIN(ATT.MON$ATTACHMENT_ID) AS \"Id\",   MIN(ATT.MON$USER) AS \"UserName\",   "
                "ATT.MON$REMOTE_ADDRESS AS \"RemoteAddress\",   ATT.MON$REMOTE_PID AS \"RemotePid\",   "
                "MIN(ATT.MON$REMOTE_PROCESS) AS \"RemoteProcess\",   MIN(ATT.MON$TIMESTAMP) AS "
                "\"ConnectionTimeStamp\",   COUNT(ATT.MON$ATTACHMENT_ID) AS \"ConnectionsCount\" FROM "
                "MON$ATTACHMENTS ATT WHERE   ATT.MON$ATTACHMENT_ID <> CURRENT_CONNECTION GROUP BY   "
                "ATT.MON$REMOTE_ADDRESS,   ATT.MON$REMOTE_PID",
                [&](fb::TIBQuery &q) {
                  for (; !q.Eof(); q.Next()) {
                    TExtendedUserInfoRow row;
                    // The quoted column aliases of the query become the XML element names.
                    for (int i = 0; i < q.FieldCount(); ++i)
                      row.emplace_back(q.Fields(i).Name(), q.Fields(i).AsString());
                    rows.push_back(std::move(row));
                  }
                });
  platform::TMemoryStream stream(ExtendedUserInfoXML(rows));
  stream.SetPosition(0);
  // The callback is tested first, so no lock is taken when there is nobody to call. If the lock is
  // refused, the list is dropped silently. Once it is held, each path below must release it.
  if (!AAction.Callback() || !TVESK_Maintenance_Tools::LockClient()) return;
  try {
    AAction.Callback()->CB_DBExtendedUserInfo(stream);
  } catch (...) {
    TVESK_Maintenance_Tools::UnLockClient();
    throw;
  }
  TVESK_Maintenance_Tools::UnLockClient();
}

std::string TDSServer_DBInfoActions::IPFromHostWithCheck(TDSServer_CustomDatabaseAction &AAction,
                                                         const std::string &AHostName, int32_t APort) {
  std::string result = "0.0.0.0";
  std::vector<std::string> addresses;
  if (!TDSServer_Custom::IPsFromHost(AHostName, &addresses)) return result;
  for (const auto &address : addresses)
    if (CheckVYRConnectionString(AAction, address + "/" + std::to_string(APort) + ":D:\\TEST.DB"))
      return address;
  return result;
}

// Passing an empty function restores the check through the service class.
void TDSServer_DBInfoActions::SetConnectionCheck(TConnectionCheck ACheck) {
  std::lock_guard<std::mutex> lock(gCheckLock);
  gCheck = std::move(ACheck);
}

bool TDSServer_DBInfoActions::CheckVYRConnectionString(TDSServer_CustomDatabaseAction &AAction,
                                                       const std::string &AVYRConnectionString) {
  TConnectionCheck check;
  {
    std::lock_guard<std::mutex> lock(gCheckLock);
    // The function is copied so that it runs without the lock: a slow check blocks nobody, and a
    // check that calls SetConnectionCheck does not deadlock.
    check = gCheck;
  }
  try {
    if (check) return check(AVYRConnectionString);
    TVYRCreateVYRDBService service(&AAction);
    service.SetConnectionString(AVYRConnectionString);
    return service.CheckConnection();
  } catch (const std::exception &) {
    // A check that throws counts as a failed connection, which lets IPFromHostWithCheck go on to
    // the next address.
    return false;
  }
}

} // namespace vesk::service
