/*
 * Fills the start buffers for nbackup backup and restore and makes ServiceStart block until the
 * server is done. Both builders clear the buffer first, so nothing of an earlier request is sent
 * again, then write the action byte ahead of its items.
 */
#include "firebird/IBX.FBServices.NBackup.h"

namespace vesk::firebird {

namespace {
constexpr uint8_t kActionNBackup = 20;  // isc_action_svc_nbak
constexpr uint8_t kActionNRestore = 21; // isc_action_svc_nrest
constexpr uint8_t kDatabaseName = 106;  // isc_spb_dbname
constexpr uint8_t kOptions = 108;       // isc_spb_options
constexpr uint8_t kLevel = 5;           // isc_spb_nbk_level
constexpr uint8_t kFile = 6;            // isc_spb_nbk_file
constexpr uint8_t kDirect = 7;          // isc_spb_nbk_direct
constexpr int32_t kNoTriggers = 1;      // isc_spb_nbk_no_triggers
} // namespace

void TFBNBak_CustomBackupAndRestoreService::ServiceStart() {
  TFB_CustomControlAndQueryService::ServiceStart();
  // The steps after an nbackup use its files: wait for the server to finish.
  WaitForServiceEnd();
}

void TFBNBak_CustomBackupService::PrepareServiceStart() {
  SetServiceAction(kActionNBackup);
  startBuffer_.Clear();
  startBuffer_.AddByte(kActionNBackup);
  startBuffer_.AddString(kDatabaseName, FDatabaseName);
  // The options item is sent in both cases, with 0 when database triggers may fire.
  startBuffer_.AddInteger(kOptions, FSuppressDatabaseTriggers ? kNoTriggers : 0);
  startBuffer_.AddString(kFile, FBackupFile);
  startBuffer_.AddInteger(kLevel, FBackupLevel);
  startBuffer_.AddString(kDirect, FDirectIO ? "on" : "off");
}

void TFBNBak_CustomRestoreService::PrepareServiceStart() {
  SetServiceAction(kActionNRestore);
  startBuffer_.Clear();
  startBuffer_.AddByte(kActionNRestore);
  startBuffer_.AddString(kDatabaseName, FDatabaseName);
  // A list holding full.nbk and then level1.nbk becomes two file items in that order. Sorting or
  // merging the lines would change the order in which the levels are applied.
  for (const std::string &line : FBackupFile.Lines())
    startBuffer_.AddString(kFile, line);
}

} // namespace vesk::firebird
