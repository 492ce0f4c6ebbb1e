// The VYR database's properties on the action of its product database: the connection string kept
// in MAND, and the VYR database's size, forced writes and sweep interval, which the maintenance
// service of the VYR host reads and changes through the VYR wrappers.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TCustomMaintenanceServiceWrapper.h"

#include "firebird/qv_TransactionHelper.h"
#include "platform/TextEncoding.h"

#include <memory>

namespace vesk::service {

namespace {

using TVT = firebird::TCustomVeskTransaction;

// A wrapper of this action pointed at the VYR host of AConnection.
template <class TWrapper>
std::shared_ptr<TWrapper> vyrService(TDSServer_CustomDatabaseAction &AAction,
                                     const std::string &AConnection) {
  auto wrapper = std::make_shared<TWrapper>(&AAction);
  wrapper->SetConnectionString(AConnection);
  return wrapper;
}

} // namespace

void TDSServer_CustomDatabaseAction::SetVYRConnectionString(const std::string &Value) {
  TDatabaseConnectScope frame(*this);
  if (!hasColumn("MAND", "CONNECTIONSTRING_TUVI")) return;
  const bool blank = platform::Trim(Value).empty();
  TVT::UseNewQuery(*FTransaction, [&](fb::TIBQuery &q) {
    q.SetSQL("UPDATE MAND SET CONNECTIONSTRING_TUVI = :CONNECTIONSTRING_TUVI");
    if (blank)
      q.ParamByName("CONNECTIONSTRING_TUVI").Clear();
    else
      q.ParamByName("CONNECTIONSTRING_TUVI").SetAsString(Value);
    q.ExecSQL();
  });
  // Stored before the VYR host is asked: its answer does not decide what the database keeps.
  CommitRetaining();
  if (!blank) vyrService<TVYRCreateVYRDBService>(*this, Value)->Create_VYR_DB(true);
}

int64_t TDSServer_CustomDatabaseAction::VYRFileSize() {
  const std::string connection = VYRConnectionString();
  if (connection.empty()) return 0;
  const auto service = vyrService<TVYRDBInfoService>(*this, connection);
  const TDBInfo_Wrapper &info = service->DBInfo(); // owned by the service
  return int64_t(info.PageSize()) * info.Allocation();
}

bool TDSServer_CustomDatabaseAction::VYRForcedWrites() {
  const std::string connection = VYRConnectionString();
  return !connection.empty() && vyrService<TVYRConfigService>(*this, connection)->GetDatabaseForcedWrites();
}

void TDSServer_CustomDatabaseAction::SetVYRForcedWrites(bool Value) {
  const std::string connection = VYRConnectionString();
  if (!connection.empty()) vyrService<TVYRConfigService>(*this, connection)->SetDatabaseForcedWrites(Value);
}

int32_t TDSServer_CustomDatabaseAction::VYRSweepInterval() {
  const std::string connection = VYRConnectionString();
  return connection.empty() ? 0
                            : vyrService<TVYRConfigService>(*this, connection)->GetDatabaseSweepInterval();
}

void TDSServer_CustomDatabaseAction::SetVYRSweepInterval(int32_t Value) {
  const std::string connection = VYRConnectionString();
  if (!connection.empty()) vyrService<TVYRConfigService>(*this, connection)->SetDatabaseSweepInterval(Value);
}

} // namespace vesk::service
