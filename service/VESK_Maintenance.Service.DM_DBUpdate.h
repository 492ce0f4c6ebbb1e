#pragma once
// TVESK_Maintenance_Service_DM_DBUpdate: the maintenance service's update module, the update engine
// as it stands. Each database action owns one (FUpd) and wires its progress, message and logging
// events to the action's client.

#include "firebird/DM_DBUpdate_Unit.h"

namespace vesk::service {

class TVESK_Maintenance_Service_DM_DBUpdate : public firebird::TDM_DBUpdate {
public:
  using firebird::TDM_DBUpdate::TDM_DBUpdate;
  std::string ClassName() const override { return "TVESK_Maintenance_Service_DM_DBUpdate"; }
};

} // namespace vesk::service
