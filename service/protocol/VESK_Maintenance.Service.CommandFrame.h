#pragma once
// The frame that every served command shares after CMD_OK (the typed values of the wire,
// ReadValue and WriteValue, are the wire primitives' own: VESK_Maintenance.Helpers.IdIOHandler.h).
//
// Each command has an exception class (the command table gives it) that says what a failing command
// does: ServeOn answers its failure value and serves on; ReplyAndClose sends the end marker and the
// value so far, then ends the connection; CloseAtOnce ends it at once. An error of the connection layer (a
// broken connection, a refused size, a half-moved stream) always ends the connection, since the peers are
// then out of step.
//
// The action frames below are the shape of nearly every command: the action made with the
// session's callback, every request value read before anything else happens (so a failing database
// connection never leaves request bytes unread), the engine call (with keep-alive pushes while it is
// silent), the action freed, then the end marker and the reply. Runs on the connection's thread.

#include "service/protocol/TBackupServer_Callback.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "service/VESK_Maintenance.Interfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk::service {

enum class TCommandExcClass { ServeOn, ReplyAndClose, CloseAtOnce };

class TDSServer_DatabaseAction;
// The engine action of the database commands (service/jobs/TDSServer_CustomDatabaseAction.h).
using TDatabaseCommandAction = TDSServer_DatabaseAction;

template <class T> void WriteReply(TIdIOHandlerHelper &io, const T &v) {
  WriteValue(io, v);
}

// Runs body (request values and engine call) with the reply so far, then sends CMD_END and the
// reply as the class says; failValue is the answer of ServeOn.
template <class T>
void RunCommand(TIdIOHandlerHelper &io, TCommandExcClass exc, T reply, const T &failValue,
                const std::function<void(T &)> &body,
                const std::function<void(TIdIOHandlerHelper &, const T &)> &write) {
  try {
    body(reply);
  } catch (const platform::ETcpError &) {
    throw;
  } catch (...) {
    if (exc == TCommandExcClass::CloseAtOnce) throw;
    io.WriteEnd();
    if (exc == TCommandExcClass::ServeOn) {
      write(io, failValue);
      return;
    }
    write(io, reply);
    throw;
  }
  io.WriteEnd();
  write(io, reply);
}

// What a command's handler is given: the connection after CMD_OK, the session's callback (for the
// actions it makes) and the exception class of its row in the command table.
struct TCommandContext {
  TIdIOHandlerHelper &IO;
  const IDS_CallbackPtr &CB;
  TCommandExcClass Exc;
};
using TCommandHandler = std::function<void(const TCommandContext &)>;

// RunCommand with the context's class and the reply's wire type. failValue is what the client gets
// when the body raises: the answer of ServeOn, and the value a ReplyAndClose reply starts from (the body sets
// the reply only once the engine call has returned).
template <class T>
void ServeCommand(const TCommandContext &c, const T &failValue, const std::function<void(T &)> &body,
                  const std::function<void(TIdIOHandlerHelper &, const T &)> &write = WriteReply<T>) {
  RunCommand<T>(c.IO, c.Exc, failValue, failValue, body, write);
}

// The engine call to run on the action, with the request values already read.
template <class TAction, class T> using TEngineCall = std::function<T(TAction &)>;
// Reads the request values (after the database, for a database command) and answers the engine
// call to run with them.
template <class TAction, class T>
using TRequestReader = std::function<TEngineCall<TAction, T>(TIdIOHandlerHelper &)>;

// A command on an action without a database: action, request values, engine call, the action
// freed, reply.
template <class TAction, class T>
TCommandHandler ActionCommand(T failValue, TRequestReader<TAction, T> readRequest) {
  return [failValue, readRequest](const TCommandContext &c) {
    ServeCommand<T>(c, failValue, [&](T &r) {
      auto action = std::make_unique<TAction>(c.CB);
      const TEngineCall<TAction, T> call = readRequest(c.IO);
      {
        const TBackupServer_Callback::TKeepAliveScope keepAlive(c.CB);
        r = call(*action);
      }
      action.reset();
    });
  };
}

// A command on a database: action, the database, the further request values, the database set on
// the action (which connects), engine call, the action freed, reply.
template <class TAction, class T>
TCommandHandler DatabaseCommand(T failValue, TRequestReader<TAction, T> readRequest) {
  return [failValue, readRequest](const TCommandContext &c) {
    ServeCommand<T>(c, failValue, [&](T &r) {
      auto action = std::make_unique<TAction>(c.CB);
      const std::string database = c.IO.ReadString();
      const TEngineCall<TAction, T> call = readRequest(c.IO);
      const TBackupServer_Callback::TKeepAliveScope keepAlive(c.CB);
      action->SetActionDatabaseFile(database);
      r = call(*action);
      action.reset();
    });
  };
}

} // namespace vesk::service
