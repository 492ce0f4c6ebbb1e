#pragma once
// The database commands of the maintenance protocol: the jobs on one database (updates 7 and 21,
// creation 9 and 23, events 10, full backup 11, backup with reorganisation 14, function-library check 18, ending attachments 31,
// header repair 32 and its test 96) and the database properties (52, 58 to 86, 94, 95, 97). Each
// runs on a TDSServer_DatabaseAction made with the session's callback: the request values are read
// first, then ActionDatabaseFile is set (which connects), the engine call runs, the action is freed
// before the end marker (for 52 after the reply) and the reply follows, with the exception class of
// the command (C: the failure value and the connection serves on; F: the value so far, then the
// connection ends; N: the connection ends at once).
//
// The session's dispatcher asks FindDatabaseCommand for numbers it does not serve itself; the
// returned command runs after CMD_OK. Runs on the connection's thread.

#include "service/VESK_Maintenance.Service.ServerCommands.h"

#include <cstdint>

namespace vesk::service {

// The command of that number, or null when it is no database command.
const TServerLevelCommand *FindDatabaseCommand(int64_t ACommand);

} // namespace vesk::service
