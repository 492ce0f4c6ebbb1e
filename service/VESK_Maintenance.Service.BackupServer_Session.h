#pragma once
// TBackupServer_Session: one request of the maintenance protocol. After the identity check it
// checks the peer's address against the allowed ranges of the thread's settings, answers CMD_OK or
// CMD_ERROR with the reasons (and closes the connection), reads the command number and runs the
// command: CMD_OK, the request values, the engine call with pushes through CB, CMD_END and the
// reply. Unknown numbers get CMD_UNSUPPORTED.
//
// Each command has an exception class: C answers its failure value and serves on; F sends the end
// marker and the value so far, then ends the connection; N ends it at once. An error of the
// connection layer (a broken connection, a refused size, a half-moved stream) always ends the
// connection, since the peers are then out of step.
//
// A peer must send its identity and command number within the login grace time (as sshd's); a
// read beyond it ends the connection. Command 6's extra targets, which live as long as the
// connection, are held to MaxExtraTargets names of MaxExtraTargetBytes together; one more is
// refused with a progress line and the reply False.
//
// Runs on the connection's thread; raises what ends the connection (the caller closes it).

#include "service/VESK_Maintenance.Interfaces.h"
#include "service/VESK_Maintenance.Service.TCPServer.Base.h"

#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"

#include <chrono>
#include <functional>

namespace vesk::service {

// The exception classes of commands (see above).
enum class TCommandExcClass { C, F, N };

// The frame of a served command after CMD_OK: runs body (request values and engine call) with the
// reply so far, then sends CMD_END and the reply as the class says; failValue is class C's answer.
template <class T>
void RunCommand(TIdIOHandlerHelper &io, TCommandExcClass exc, T reply, const T &failValue,
                const std::function<void(T &)> &body,
                const std::function<void(TIdIOHandlerHelper &, const T &)> &write) {
  try {
    body(reply);
  } catch (const platform::ETcpError &) {
    throw;
  } catch (...) {
    if (exc == TCommandExcClass::N) throw;
    io.WriteEnd();
    if (exc == TCommandExcClass::C) {
      write(io, failValue);
      return;
    }
    write(io, reply);
    throw;
  }
  io.WriteEnd();
  write(io, reply);
}

class TBackupServer_Session : public TCustomServerSessionImpl {
public:
  explicit TBackupServer_Session(platform::TIOHandler *AContext);

  bool ValidateSession(std::vector<std::string> &AMessages) override;
  void HandleContext() override;

  const IDS_CallbackPtr &CB() const { return FCB; }

  // One request on the connection: a new session, HandleContext, release. What a connection thread
  // runs for as long as its connection is open.
  static void ServeRequest(platform::TIOHandler &AConnection);

  // Whether the commands of the units beyond the session's own table (server-level, database and
  // restore commands, which reach the Firebird server) are served; on by default. A harness that must
  // stay off the database server, such as the protocol fuzzer, turns them off; they then answer
  // CMD_UNSUPPORTED. Any thread.
  static void SetServeCommandUnits(bool AServe);

  static constexpr std::chrono::milliseconds LoginGraceTime{30000};
  // For tests: the grace time of requests that start from now on. Any thread.
  static void SetLoginGraceTime(std::chrono::milliseconds AGrace);
  static constexpr size_t MaxExtraTargets = 64;
  static constexpr size_t MaxExtraTargetBytes = 64 * 1024;

private:
  void dispatch(int64_t command);
  IDS_CallbackPtr FCB;
};

} // namespace vesk::service
