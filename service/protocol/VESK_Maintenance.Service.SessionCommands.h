#pragma once
// The commands that need no engine action and no database: the connection's extra backup targets
// (5, 6), files of the server (15, 16, 57), host look-up (26), the service's version (51), the
// configured users (54, 55, 56) and the machine's identity (1000).
//
// Command 6's extra targets, which live as long as the connection, are held to
// TBackupServer_Session::MaxExtraTargets names of MaxExtraTargetBytes together; one more is refused
// with a progress line and the reply False. Runs on the connection's thread.

#include "service/protocol/VESK_Maintenance.Service.CommandTable.h"

namespace vesk::service {

void AddSessionCommands(TCommandRegistry &ARegistry);

} // namespace vesk::service
