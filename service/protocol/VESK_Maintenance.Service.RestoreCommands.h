#pragma once
// The protocol commands of restores, reorganisations and the database information: restore (12),
// reorganisation (13), the address of a host whose maintenance service answers (28), the database
// information record (53, push 5007) and the extended user information (88, push 5012); backup with
// reorganisation (14) is served with the backups. Each runs on a TDSServer_DatabaseAction made with
// the session's callback, in the frame of CommandFrame.h: every request value is read first, the
// action is freed before the end marker. Runs on the connection's thread.

#include "service/protocol/VESK_Maintenance.Service.CommandTable.h"

namespace vesk::service {

void AddRestoreCommands(TCommandRegistry &ARegistry);

} // namespace vesk::service
