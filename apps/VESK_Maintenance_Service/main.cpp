#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/VESK_Maintenance.Service.MAIN.h"
#include "settings/SettingsProgram.h"

int main(int argc, char **argv) {
  // The database jobs compare machine identities through the client of the maintenance protocol.
  vesk::service::TVESK_MaintenanceServices::InstallMachineGUIDReader();
  return vesk::service::ProgramEntry(argc, argv, vesk::settings::RunSettingsProgram);
}
