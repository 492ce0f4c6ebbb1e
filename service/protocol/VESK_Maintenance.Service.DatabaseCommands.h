#pragma once
// The database commands of the maintenance protocol: the jobs on one database (updates 7 and 21,
// creation 9 and 23, events 10, full backup 11, backup with reorganisation 14, function-library
// check 18, ending attachments 31, header repair 32 and its test 96) and the database properties (52,
// 58 to 86, 94, 95, 97). Each runs on a TDSServer_DatabaseAction made with the session's callback in
// the database frame of CommandFrame.h: the request values are read first, then ActionDatabaseFile
// is set (which connects), the engine call runs, the action is freed before the end marker (for 52
// after the reply) and the reply follows, as the command's exception class says. Runs on the
// connection's thread.

#include "service/protocol/VESK_Maintenance.Service.CommandTable.h"

namespace vesk::service {

void AddDatabaseCommands(TCommandRegistry &ARegistry);

} // namespace vesk::service
