/*
 * Turns a command number into a closure that reads the request off the connection, runs one engine
 * call on a fresh database action and sends the answer. The factories for reads, writes, dates and
 * jobs all end in dbCommand, which fixes the order of the steps; 52 alone does these by hand. A
 * request passes through two closures: the first takes the values off the stream in wire order,
 * the second holds them by value and runs once the database is set. Between requests nothing is
 * kept but the constant table, so a command has no memory of an earlier one.
 */
#include "service/VESK_Maintenance.Service.DatabaseCommands.h"

#include "platform/TextEncoding.h"
#include "service/TDSServer_CustomDatabaseAction.h"
#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Service.DBInfoActions.h"
#include "service/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Service.VYRActions.h"

#include <functional>
#include <map>
#include <memory>

namespace vesk::service {

namespace {

using TAction = TDSServer_DatabaseAction;
using TExc = TCommandExcClass;

// A call that is prepared while the request is read and run later on the connected action. It has
// to own its values, since the locals of the reader are gone by the time it runs.
template <class T> using TEngineCall = std::function<T(TAction &)>;
// Reads the request values after the database and answers the engine call to run with them.
template <class T> using TRequestReader = std::function<TEngineCall<T>(TIdIOHandlerHelper &)>;

// The general template has no body, so a command whose result type has no specialisation below
// does not build.
template <class T> void writeValue(TIdIOHandlerHelper &io, const T &v);
template <> void writeValue<bool>(TIdIOHandlerHelper &io, const bool &v) {
  io.WriteBoolean(v);
}
template <> void writeValue<int32_t>(TIdIOHandlerHelper &io, const int32_t &v) {
  io.WriteInt32(v);
}
// A double is sent as a date-time here. A plain fractional number would need a type of its own, or
// the client would get it in the date format.
template <> void writeValue<double>(TIdIOHandlerHelper &io, const double &v) {
  io.WriteDateTime(v);
}
template <> void writeValue<std::string>(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteString(v);
}

// The frame of a database command: action, database, request values, database connection, engine
// call, the action freed, then the end marker and the reply (RunCommand).
template <class T> TServerLevelCommand dbCommand(TExc exc, T failValue, TRequestReader<T> readRequest) {
  // The copies of exc, failValue and readRequest live in the command table for as long as the
  // program runs. The inner closure holds references to io and cb, so it is good only during this
  // one call.
  return [=](TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
    RunCommand<T>(
        io, exc, T{}, failValue,
        [&](T &r) {
          // Owned by a unique_ptr, so the action is also freed when a read, the connection or the
          // engine call throws.
          auto action = std::make_unique<TAction>(cb);
          const std::string database = io.ReadString();
          const TEngineCall<T> call = readRequest(io);
          // This connects, so it waits until the whole request has been read. If it ran right
          // after the database name and failed, the remaining values would stay in the stream, and
          // a connection that serves on (class C) would take them for the next command.
          action->SetActionDatabaseFile(database);
          // r is assigned only when the call returns; an exception before that leaves it at the
          // value RunCommand gave it.
          r = call(*action);
          action.reset();
        },
        writeValue<T>);
  };
}

// T has to be exactly the getter's return type and the getter must be a non-const member, because
// member pointers do not convert: read<int32_t> refuses a getter that returns int64_t.
template <class T> TServerLevelCommand read(TExc exc, T failValue, T (TAction::*getter)()) {
  return dbCommand<T>(exc, failValue, [getter](TIdIOHandlerHelper &) {
    return [getter](TAction &a) { return (a.*getter)(); };
  });
}

// A property write answering True; V is the wire type of the value.
template <class V> V readValue(TIdIOHandlerHelper &io);
// Three wire types are enough for write. Dates go through setDate, whose setters give an answer of
// their own.
template <> bool readValue<bool>(TIdIOHandlerHelper &io) {
  return io.ReadBoolean();
}
template <> int32_t readValue<int32_t>(TIdIOHandlerHelper &io) {
  return io.ReadInt32();
}
template <> std::string readValue<std::string>(TIdIOHandlerHelper &io) {
  return io.ReadString();
}

// V is named by the caller because it decides what is read from the wire, while Setter is deduced,
// so a setter may take its parameter by value or by const reference. Whatever the setter returns
// is dropped: the client sees a failure only if the setter throws.
template <class V, class Setter> TServerLevelCommand write(TExc exc, Setter setter) {
  return dbCommand<bool>(exc, false, [setter](TIdIOHandlerHelper &io) {
    const V value = readValue<V>(io);
    return [setter, value](TAction &a) {
      (a.*setter)(value);
      return true;
    };
  });
}

// Unlike write, this passes on the setter's own bool, so False can also mean that the setter ran
// and declined.
TServerLevelCommand setDate(bool (TAction::*setter)(platform::TDateTime)) {
  return dbCommand<bool>(TExc::C, false, [setter](TIdIOHandlerHelper &io) {
    const double value = io.ReadDateTime();
    return [setter, value](TAction &a) { return (a.*setter)(value); };
  });
}

// 11 and 14: Str alias, Str sub-structure, Str name, Str title, Bool SimpleMode (20 and 29: then
// Bool AIncludeVYR).
TServerLevelCommand backupJob(bool reorg, bool readIncludeVYR = false) {
  // One reader serves four commands: (false, false) is 11, (true, false) is 14, (false, true) is
  // 20 and (true, true) is 29.
  return dbCommand<bool>(TExc::C, false, [reorg, readIncludeVYR](TIdIOHandlerHelper &io) {
    // Each value is read in a statement of its own, because C++ does not fix the order in which
    // call arguments are evaluated and the wire order must hold.
    const std::string alias = io.ReadString();
    const std::string subStruct = io.ReadString();
    // Name and title become lines of the description file and of the archive comment.
    const std::string name = TDSServer_ServerActions::SingleLine(io.ReadString());
    const std::string title = TDSServer_ServerActions::SingleLine(io.ReadString());
    const bool simpleMode = io.ReadBoolean();
    // The order of the operands matters: for 11 and 14 the left side is false and ReadBoolean is
    // not called. Swapped, the line would try to read a value that these requests do not carry.
    const bool includeVYR = readIncludeVYR && io.ReadBoolean();
    return [=](TAction &a) {
      return reorg ? a.BackupReorg(alias, subStruct, name, title, simpleMode, includeVYR)
                   : a.Backup(alias, subStruct, name, title, simpleMode, includeVYR);
    };
  });
}

// 7 and 21: Str update database file (21: then Bool AIncludeVYR).
TServerLevelCommand updateJob(bool readIncludeVYR) {
  return dbCommand<bool>(TExc::C, false, [readIncludeVYR](TIdIOHandlerHelper &io) {
    const std::string updateFile = io.ReadString();
    const bool includeVYR = readIncludeVYR && io.ReadBoolean();
    return [=](TAction &a) {
      // DoUpdates2 is not given the file as an argument, so it must be set on the action first.
      // The database itself was already set by dbCommand.
      a.SetActionUpdateDatabaseFile(updateFile);
      return a.DoUpdates2(includeVYR);
    };
  });
}

// 9 and 23: Bool Silent.
TServerLevelCommand createJob(bool (TAction::*create)(bool)) {
  // Both creation methods have the same signature, so the member pointer is all that tells 9 from
  // 23.
  return dbCommand<bool>(TExc::F, false, [create](TIdIOHandlerHelper &io) {
    const bool silent = io.ReadBoolean();
    return [=](TAction &a) { return (a.*create)(silent); };
  });
}

// 52: the count goes out before the action is freed; any error ends the connection.
void connectedUsersCount(TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
  auto action = std::make_unique<TAction>(cb);
  const std::string database = io.ReadString();
  action->SetActionDatabaseFile(database);
  const int32_t count = action->ConnectedUsersCount();
  // The marker precedes the value, as in the other replies. The count is already in a local, so an
  // error while counting leaves before either of them is written.
  io.WriteEnd();
  io.WriteInt32(count);
}

// Built on the first call and constant afterwards. The language guarantees that connection threads
// arriving together build it once, and look-ups then need no lock. A number entered twice would
// silently keep only one of its entries.
const std::map<int64_t, TServerLevelCommand> &table() {
  static const std::map<int64_t, TServerLevelCommand> commands = {
      {7, updateJob(false)},
      {8, dbCommand<bool>(TExc::N, false,
                          [](TIdIOHandlerHelper &) {
                            return [](TAction &a) { return TDSServer_VYRActions::Sweep(a); };
                          })},
      {9, createJob(&TAction::CreateDatabase)},
      {10, dbCommand<bool>(TExc::F, false,
                           [](TIdIOHandlerHelper &io) {
                             const std::string eventName = io.ReadString();
                             return [eventName](TAction &a) { return a.DBFireEvent(eventName); };
                           })},
      {11, backupJob(false)},
      {14, backupJob(true)},
      {18, read<bool>(TExc::F, false, &TAction::DoDll_CheckLoad)},
      {19, dbCommand<bool>(TExc::F, false,
                           [](TIdIOHandlerHelper &io) {
                             const bool simpleMode = io.ReadBoolean();
                             return [simpleMode](TAction &a) {
                               return TDSServer_VYRActions::VYRBackupAndSendBackupFile(a, simpleMode);
                             };
                           })},
      {20, backupJob(false, true)},
      {21, updateJob(true)},
      {23, createJob(&TAction::CreateVYRDatabase)},
      {25, dbCommand<bool>(TExc::F, false,
                           [](TIdIOHandlerHelper &io) {
                             const std::string files = io.ReadString();
                             const bool simpleMode = io.ReadBoolean();
                             return [files, simpleMode](TAction &a) {
                               return TDSServer_VYRActions::VYRReceiveAndRestoreBackupFile(a, files,
                                                                                           simpleMode);
                             };
                           })},
      {29, backupJob(true, true)},
      {31, dbCommand<bool>(TExc::F, false,
                           [](TIdIOHandlerHelper &io) {
                             const std::string address = io.ReadString();
                             const int64_t processId = io.ReadInt64();
                             return [=](TAction &a) { return a.CloseConnections(address, processId); };
                           })},
      {32, dbCommand<bool>(TExc::F, false,
                           [](TIdIOHandlerHelper &io) {
                             const bool setReadOnly = io.ReadBoolean();
                             return [=](TAction &a) { return a.FixUp(setReadOnly); };
                           })},
      {52, connectedUsersCount},
      {58, write<int32_t>(TExc::C, &TAction::SetMandantNr)},
      {59, read<int32_t>(TExc::C, 0, &TAction::MandantNr)},
      {60, dbCommand<bool>(TExc::C, false,
                           [](TIdIOHandlerHelper &io) {
                             // The answer is the state read back after the change, not a fixed
                             // True as write gives: a request with False that takes effect is
                             // answered False.
                             const bool value = io.ReadBoolean();
                             return [=](TAction &a) {
                               a.SetLoggingEnabled(value);
                               return a.LoggingEnabled();
                             };
                           })},
      {61, read<bool>(TExc::F, false, &TAction::LoggingEnabled)},
      {62, write<bool>(TExc::F, &TAction::SetUpdatesForbidden)},
      {63, read<bool>(TExc::F, false, &TAction::UpdatesForbidden)},
      {64, setDate(&TAction::DBSetLastBackup)},
      {65, read<double>(TExc::C, 0.0, &TAction::DBGetLastBackup)},
      {66, setDate(&TAction::DBSetLastReorg)},
      {67, read<double>(TExc::C, 0.0, &TAction::DBGetLastReorg)},
      {68, setDate(&TAction::DBSetLastRestore)},
      {69, read<double>(TExc::C, 0.0, &TAction::DBGetLastRestore)},
      {70, write<bool>(TExc::C, &TAction::SetOnline)},
      {71, read<bool>(TExc::C, false, &TAction::Online)},
      {72, write<int32_t>(TExc::C, &TAction::SetBackupWeekDays)},
      {73, read<int32_t>(TExc::C, 0, &TAction::BackupWeekDays)},
      {74, write<int32_t>(TExc::C, &TAction::SetReorgWeekDays)},
      {75, read<int32_t>(TExc::C, 0, &TAction::ReorgWeekDays)},
      {76, write<bool>(TExc::F, &TAction::SetDatabaseForcedWrites)},
      {77, read<bool>(TExc::F, false, &TAction::DatabaseForcedWrites)},
      {78, write<int32_t>(TExc::C, &TAction::SetLifeTimeCycle)},
      {79, read<int32_t>(TExc::C, 0, &TAction::LifeTimeCycle)},
      {80, write<int32_t>(TExc::C, &TAction::SetDatabaseSweepInterval)},
      {81, read<int32_t>(TExc::C, 0, &TAction::DatabaseSweepInterval)},
      {82, read<int32_t>(TExc::C, 0, &TAction::KYVLimitUploadKiB)},
      {83, write<int32_t>(TExc::C, &TAction::SetKYVLimitUploadKiB)},
      {84, read<int32_t>(TExc::C, 0, &TAction::KYVLimitDownloadKiB)},
      {85, write<int32_t>(TExc::C, &TAction::SetKYVLimitDownloadKiB)},
      {86, read<std::string>(TExc::F, {}, &TAction::VYRConnectionString)},
      // A blank string clears without a check; another is stored only when its VYR host answers.
      {87, dbCommand<bool>(TExc::F, false,
                           [](TIdIOHandlerHelper &io) {
                             const std::string value = io.ReadString();
                             return [value](TAction &a) {
                               // The order spares a blank value the check, because the right side
                               // of the || runs only for text that has something in it.
                               const bool ok = platform::Trim(value).empty() ||
                                               TDSServer_DBInfoActions::CheckVYRConnectionString(a, value);
                               // When the check fails, the setter is not called and the client
                               // gets False as a normal answer, not as an error.
                               if (ok) a.SetVYRConnectionString(value);
                               return ok;
                             };
                           })},
      {90, write<bool>(TExc::F, &TAction::SetVYRForcedWrites)},
      {91, read<bool>(TExc::F, false, &TAction::VYRForcedWrites)},
      {92, write<int32_t>(TExc::C, &TAction::SetVYRSweepInterval)},
      {93, read<int32_t>(TExc::C, 0, &TAction::VYRSweepInterval)},
      {94, read<std::string>(TExc::F, {}, &TAction::TestEmailAddress)},
      {95, write<std::string>(TExc::F, &TAction::SetTestEmailAddress)},
      {96, read<bool>(TExc::F, false, &TAction::FixupRequired)},
      {97, write<bool>(TExc::F, &TAction::SetBackupMode)},
  };
  return commands;
}

} // namespace

// The pointer leads into the static table: it stays valid until the program ends and must not be
// freed. For example, 11 is found, while 12 gives null.
const TServerLevelCommand *FindDatabaseCommand(int64_t ACommand) {
  const auto &commands = table();
  const auto it = commands.find(ACommand);
  return it == commands.end() ? nullptr : &it->second;
}

} // namespace vesk::service
