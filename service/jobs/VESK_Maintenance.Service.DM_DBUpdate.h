#pragma once
// TVESK_Maintenance_Service_DM_DBUpdate: the maintenance service's update module, the update engine
// as it stands. Each database action owns one (FUpd) and wires its progress, message and logging
// events to the action's client. The update lock it takes is a job leftover: recorded before it is
// taken and forgotten once given back (a failed unlock keeps the record), so that the next start
// gives back what a killed run held.

#include "firebird/DM_DBUpdate_Unit.h"

#include <string>

namespace vesk::service {

class TVESK_Maintenance_Service_DM_DBUpdate : public firebird::TDM_DBUpdate {
public:
  using firebird::TDM_DBUpdate::TDM_DBUpdate;
  std::string ClassName() const override { return "TVESK_Maintenance_Service_DM_DBUpdate"; }

protected:
  void DoUpdateLockTaking() override;
  void DoUpdateLockReleased() override;

private:
  std::string FLockRecord;
};

} // namespace vesk::service
