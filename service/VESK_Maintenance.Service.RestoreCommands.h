#pragma once
// The protocol commands of restores, reorganisations and the database information: restore (12),
// reorganisation (13), the address of a host whose maintenance service answers (28), the database
// information record (53, push 5007) and the extended user information (88, push 5012); backup with
// reorganisation (14) is served with the backups. Each runs on a TDSServer_DatabaseAction made with the session's
// callback, in the frame of a served command: every request value is read first, the action is
// freed before the end marker. Exception classes: 12, 13 and 28 C (failure value False, or
// "0.0.0.0"), 53 and 88 F.
//
// The session's dispatcher asks FindRestoreCommand for numbers it does not serve itself; the
// returned command runs after CMD_OK. Runs on the connection's thread.

#include "service/VESK_Maintenance.Service.ServerCommands.h"

#include <cstdint>

namespace vesk::service {

// The command of that number, or null when it is none of the above.
const TServerLevelCommand *FindRestoreCommand(int64_t ACommand);

} // namespace vesk::service
