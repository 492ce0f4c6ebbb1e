#pragma once
// The server-level commands of the maintenance protocol: listings of aliases (1), folder entries (2),
// backups (3, 22), document destination paths (17) and log files (30), deletion of a backup (4) and
// the incremental backup files of a database (44). Each runs on a TDSServer_Action made with the
// session's callback, in the frame of a served command (CommandFrame.h: request values first, the
// action freed before the end marker). Runs on the connection's thread.

#include "service/protocol/VESK_Maintenance.Service.CommandTable.h"

namespace vesk::service {

void AddServerLevelCommands(TCommandRegistry &ARegistry);

} // namespace vesk::service
