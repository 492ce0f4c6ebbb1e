/*
 * Keeps a stored record for as long as the engine holds its update lock; the record's id lives in
 * FLockRecord between the two hooks.
 */
#include "service/jobs/VESK_Maintenance.Service.DM_DBUpdate.h"

#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

namespace vesk::service {

void TVESK_Maintenance_Service_DM_DBUpdate::DoUpdateLockTaking() {
  FLockRecord = TDSServer_JobLeftovers::RecordUpdateLock(IBD_Data.DatabaseName, UpdateLockProcedureName);
}

void TVESK_Maintenance_Service_DM_DBUpdate::DoUpdateLockReleased() {
  TDSServer_JobLeftovers::Forget(FLockRecord);
  FLockRecord.clear();
}

} // namespace vesk::service
