#pragma once
// The server-level commands of the maintenance protocol: listings of aliases (1), folder entries (2),
// backups (3, 22), document destination paths (17) and log files (30), deletion of a backup (4) and
// the incremental backup files of a database (44). Each runs on a TDSServer_Action made with the
// session's callback, in the frame of a served command (request values first, the action freed
// before the end marker, exception class F: the end marker and the value so far, then the
// connection ends).
//
// The session's dispatcher asks FindServerLevelCommand for numbers of its own table it does not
// serve; the returned command runs after CMD_OK. Runs on the connection's thread.

#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "service/VESK_Maintenance.Interfaces.h"

#include <cstdint>
#include <functional>

namespace vesk::service {

using TServerLevelCommand = std::function<void(TIdIOHandlerHelper &, const IDS_CallbackPtr &)>;

// The command of that number, or null when it is no server-level command.
const TServerLevelCommand *FindServerLevelCommand(int64_t ACommand);

} // namespace vesk::service
