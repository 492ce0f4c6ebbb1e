#pragma once
// TBackupServer_Session: one request of the maintenance protocol. After the identity check it
// checks the peer's address against the allowed ranges of the thread's settings, answers CMD_OK or
// CMD_ERROR with the reasons (and closes the connection), reads the command number and looks it up
// in the command registry (CommandTable.h says what each number does): a served number gets CMD_OK
// and its handler runs in the frame of CommandFrame.h, with the exception class of its table row.
// Unknown numbers get CMD_UNSUPPORTED.
//
// A peer must send its identity and command number within the login grace time (as sshd's); a
// read beyond it ends the connection. After that, each request value must follow within
// RequestValueTimeOut of the last byte.
//
// Runs on the connection's thread; raises what ends the connection (the caller closes it).

#include "service/VESK_Maintenance.Interfaces.h"
#include "service/protocol/VESK_Maintenance.Service.CommandFrame.h"
#include "service/protocol/VESK_Maintenance.Service.CommandTable.h"
#include "service/protocol/VESK_Maintenance.Service.TCPServer.Base.h"

#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"

#include <chrono>
#include <memory>

namespace vesk::service {

class TBackupServer_Session : public TCustomServerSessionImpl {
public:
  explicit TBackupServer_Session(platform::TIOHandler *AContext);

  bool ValidateSession(std::vector<std::string> &AMessages) override;
  void HandleContext() override;

  const IDS_CallbackPtr &CB() const { return FCB; }

  // One request on the connection: a new session, HandleContext, release. What a connection thread
  // runs for as long as its connection is open.
  static void ServeRequest(platform::TIOHandler &AConnection);

  // The commands that requests from now on are served with; null (the default) serves every unit's
  // (TCommandRegistry::AllUnits). A harness that registers only some units gets CMD_UNSUPPORTED for
  // the numbers of the others. Any thread.
  static void SetCommands(std::shared_ptr<const TCommandRegistry> ACommands);

  static constexpr std::chrono::milliseconds LoginGraceTime{30000};
  // For tests: the grace time of requests that start from now on. Any thread.
  static void SetLoginGraceTime(std::chrono::milliseconds AGrace);
  // After the command number, a read that gets no byte for this long ends the request (values that
  // stop arriving, a stalled upload).
  static constexpr std::chrono::milliseconds RequestValueTimeOut{60000};
  // Command 6's extra targets, which live as long as the connection, are held to MaxExtraTargets
  // names of MaxExtraTargetBytes together.
  static constexpr size_t MaxExtraTargets = 64;
  static constexpr size_t MaxExtraTargetBytes = 64 * 1024;

private:
  void dispatch(int64_t command);
  IDS_CallbackPtr FCB;
};

} // namespace vesk::service
