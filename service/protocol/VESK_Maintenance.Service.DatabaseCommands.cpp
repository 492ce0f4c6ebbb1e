/*
 * Builds the handlers of the database commands and adds them to a registry. A row is made once, at
 * registration, and splits its work in two: an outer function reads the request values from the
 * connection in wire order and returns an inner function holding copies of what it needs, which
 * the frame runs once it has set the database on the action. Small builders cover the rows that
 * share a shape (property reads and writes, dates, backups, updates, creation); the others spell
 * out both functions in place. Number 52 goes round the frame and writes its own reply.
 */
#include "service/protocol/VESK_Maintenance.Service.DatabaseCommands.h"

#include "platform/TextEncoding.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.DBInfoActions.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/jobs/VESK_Maintenance.Service.VYRActions.h"

#include <functional>
#include <memory>

namespace vesk::service {

namespace {

// What a request reader returns: the call still to be made on the action. T is its result and also
// the type that goes out on the wire.
template <class T> using TCall = TEngineCall<TDatabaseCommandAction, T>;

// The frame of a database command (CommandFrame.h): action, database, request values, database
// connection, engine call, the action freed, then the end marker and the reply.
template <class T>
TCommandHandler dbCommand(T failValue, TRequestReader<TDatabaseCommandAction, T> readRequest) {
  return DatabaseCommand<TDatabaseCommandAction, T>(failValue, readRequest);
}

// Builds a command that takes nothing but the database and replies with what the getter returns.
// failValue is the answer when connecting or the getter raises something other than a
// connection-layer error: read<int32_t>(0, ...) then sends 0, which looks the same to the client
// as a stored 0.
template <class T> TCommandHandler read(T failValue, T (TDatabaseCommandAction::*getter)()) {
  return dbCommand<T>(failValue, [getter](TIdIOHandlerHelper &) -> TCall<T> {
    return [getter](TDatabaseCommandAction &a) { return (a.*getter)(); };
  });
}

// A property write answering True; V is the wire type of the value.
template <class V, class Setter> TCommandHandler write(Setter setter) {
  // The caller names V and the setter's type is deduced, so V alone decides how the value is read;
  // it has to match what the client sends for that number.
  return dbCommand<bool>(false, [setter](TIdIOHandlerHelper &io) -> TCall<bool> {
    const V value = ReadValue<V>(io);
    // The value is captured by copy because the reading function has returned, and its locals are
    // gone, by the time the frame makes this call.
    return [setter, value](TDatabaseCommandAction &a) {
      (a.*setter)(value);
      // Reached only if the setter did not raise. A raise is answered with the false given above,
      // and for a ReplyAndClose row the connection then ends as well.
      return true;
    };
  });
}

// Unlike write, the setter's own result is the reply, so false can come from a setter that
// returned it as well as from one that raised.
TCommandHandler setDate(bool (TDatabaseCommandAction::*setter)(platform::TDateTime)) {
  return dbCommand<bool>(false, [setter](TIdIOHandlerHelper &io) -> TCall<bool> {
    const double value = io.ReadDateTime();
    return [setter, value](TDatabaseCommandAction &a) { return (a.*setter)(value); };
  });
}

// 11 and 14: Str alias, Str sub-structure, Str name, Str title, Bool SimpleMode (20 and 29: then
// Bool AIncludeVYR).
TCommandHandler backupJob(bool reorg, bool readIncludeVYR = false) {
  // Two flags fixed at registration give four commands: (false, false) is 11, (true, false) is 14,
  // (false, true) is 20 and (true, true) is 29.
  return dbCommand<bool>(false, [reorg, readIncludeVYR](TIdIOHandlerHelper &io) -> TCall<bool> {
    // Each value is read in a statement of its own because C++ leaves the evaluation order of
    // function arguments open; reads placed inside the call's argument list could swap alias and
    // sub-structure.
    const std::string alias = io.ReadString();
    const std::string subStruct = io.ReadString();
    // Name and title become lines of the description file and of the archive comment.
    const std::string name = TDSServer_ServerActions::SingleLine(io.ReadString());
    const std::string title = TDSServer_ServerActions::SingleLine(io.ReadString());
    const bool simpleMode = io.ReadBoolean();
    // The && keeps the second Bool out of 11 and 14: with readIncludeVYR false nothing is read and
    // includeVYR is false. A read there would wait for a value that those requests do not carry.
    const bool includeVYR = readIncludeVYR && io.ReadBoolean();
    return [=](TDatabaseCommandAction &a) {
      // Both jobs take the same six arguments, so a change to the request values has to reach both
      // branches.
      return reorg ? a.BackupReorg(alias, subStruct, name, title, simpleMode, includeVYR)
                   : a.Backup(alias, subStruct, name, title, simpleMode, includeVYR);
    };
  });
}

// 7 and 21: Str update database file (21: then Bool AIncludeVYR).
TCommandHandler updateJob(bool readIncludeVYR) {
  return dbCommand<bool>(false, [readIncludeVYR](TIdIOHandlerHelper &io) -> TCall<bool> {
    const std::string updateFile = io.ReadString();
    // As in backupJob, the flag decides whether the Bool is read at all: 7 stops after the file
    // name, 21 reads one value more.
    const bool includeVYR = readIncludeVYR && io.ReadBoolean();
    return [=](TDatabaseCommandAction &a) {
      // The update file has to be on the action before DoUpdates2, which is given only the flag.
      // The frame has set the action's own database by then.
      a.SetActionUpdateDatabaseFile(updateFile);
      return a.DoUpdates2(includeVYR);
    };
  });
}

// 9 and 23: Bool Silent.
TCommandHandler createJob(bool (TDatabaseCommandAction::*create)(bool)) {
  // The frame hands the database name to the action before create runs, so create is given only
  // the flag; its result is the reply.
  return dbCommand<bool>(false, [create](TIdIOHandlerHelper &io) -> TCall<bool> {
    const bool silent = io.ReadBoolean();
    return [=](TDatabaseCommandAction &a) { return (a.*create)(silent); };
  });
}

// 52: the count goes out before the action is freed; any error ends the connection.
void connectedUsersCount(const TCommandContext &c) {
  // Does without ServeCommand, so c.Exc is not looked at and nothing is caught here: whatever
  // raises passes on to the caller.
  TIdIOHandlerHelper &io = c.IO;
  auto action = std::make_unique<TDatabaseCommandAction>(c.CB);
  const std::string database = io.ReadString();
  action->SetActionDatabaseFile(database);
  // The count is taken before anything is written, so a raise leaves the client with neither end
  // marker nor number, not with a marker that no value follows.
  const int32_t count = action->ConnectedUsersCount();
  io.WriteEnd();
  io.WriteInt32(count);
}

} // namespace

void AddDatabaseCommands(TCommandRegistry &ARegistry) {
  // Add raises std::logic_error for a number that the table does not give to the Database unit, so
  // each row here needs its line there. The handlers are built now and only called later, from the
  // connection threads, so they hold just values fixed here and keep nothing between requests.
  ARegistry.Add(
      TCommandUnit::Database,
      {
          {7, updateJob(false)},
          {8, dbCommand<bool>(false,
                              [](TIdIOHandlerHelper &) -> TCall<bool> {
                                // No value follows the database. The table makes this row
                                // CloseAtOnce, so if Sweep raises, the client gets neither end
                                // marker nor reply.
                                return
                                    [](TDatabaseCommandAction &a) { return TDSServer_VYRActions::Sweep(a); };
                              })},
          {9, createJob(&TDatabaseCommandAction::CreateDatabase)},
          {10, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const std::string eventName = io.ReadString();
                                 return [eventName](TDatabaseCommandAction &a) {
                                   // The result is the reply. A returned false does not end the
                                   // connection although the row is ReplyAndClose, since the class
                                   // acts on exceptions alone.
                                   return a.DBFireEvent(eventName);
                                 };
                               })},
          {11, backupJob(false)},
          {14, backupJob(true)},
          {18, read<bool>(false, &TDatabaseCommandAction::DoDll_CheckLoad)},
          {19, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const bool simpleMode = io.ReadBoolean();
                                 return [simpleMode](TDatabaseCommandAction &a) {
                                   // Whatever this call pushes to the client goes out before the
                                   // end marker, which the frame writes only after the call has
                                   // returned and the action is freed.
                                   return TDSServer_VYRActions::VYRBackupAndSendBackupFile(a, simpleMode);
                                 };
                               })},
          {20, backupJob(false, true)},
          {21, updateJob(true)},
          {23, createJob(&TDatabaseCommandAction::CreateVYRDatabase)},
          {25, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 // The file names arrive as one string and are passed on unsplit.
                                 const std::string files = io.ReadString();
                                 const bool simpleMode = io.ReadBoolean();
                                 return [files, simpleMode](TDatabaseCommandAction &a) {
                                   return TDSServer_VYRActions::VYRReceiveAndRestoreBackupFile(a, files,
                                                                                               simpleMode);
                                 };
                               })},
          {29, backupJob(true, true)},
          {31, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 // Wire order is the address, then the process id as an Int64,
                                 // which is also the order in which CloseConnections takes them.
                                 const std::string address = io.ReadString();
                                 const int64_t processId = io.ReadInt64();
                                 return [=](TDatabaseCommandAction &a) {
                                   return a.CloseConnections(address, processId);
                                 };
                               })},
          {32, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const bool setReadOnly = io.ReadBoolean();
                                 // If FixUp raises, the client first gets false, the value the
                                 // reply starts from, and then loses the connection, as the row is
                                 // ReplyAndClose.
                                 return [=](TDatabaseCommandAction &a) { return a.FixUp(setReadOnly); };
                               })},
          {40, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const std::string name = io.ReadString();
                                 const std::string title = io.ReadString();
                                 // The level is passed on as sent. One that makes Incr_Backup
                                 // raise is answered with false and the connection serves on, as
                                 // the row is ServeOn.
                                 const int32_t level = io.ReadInt32();
                                 return [=](TDatabaseCommandAction &a) {
                                   return a.Incr_Backup(name, title, level);
                                 };
                               })},
          {41, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const std::string file = io.ReadString();
                                 // This string has its place in the request even when it is empty;
                                 // a client that left it out would have its Bool read as the start
                                 // of a string.
                                 const std::string vyr = io.ReadString();
                                 const bool force = io.ReadBoolean();
                                 return [=](TDatabaseCommandAction &a) {
                                   return a.Incr_Restore(file, vyr, force);
                                 };
                               })},
          {42, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const std::string file = io.ReadString();
                                 const int32_t level = io.ReadInt32();
                                 const bool noTriggers = io.ReadBoolean();
                                 return [=](TDatabaseCommandAction &a) {
                                   // Runs inside the frame's keep-alive scope, so the client still
                                   // gets pushes while the backup itself is silent.
                                   return a.Incr_VYRBackupAndSendBackupFile(file, level, noTriggers);
                                 };
                               })},
          {43, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 // Unlike 25, no Bool follows the file names; this string ends the
                                 // request.
                                 const std::string files = io.ReadString();
                                 return [=](TDatabaseCommandAction &a) {
                                   return a.Incr_VYRReceiveAndRestoreBackupFile(files);
                                 };
                               })},
          {52, connectedUsersCount},
          {58, write<int32_t>(&TDatabaseCommandAction::SetMandantNr)},
          {59, read<int32_t>(0, &TDatabaseCommandAction::MandantNr)},
          {60, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const bool value = io.ReadBoolean();
                                 return [=](TDatabaseCommandAction &a) {
                                   // Write and read back run on the same action, so the reply is
                                   // the state after the write and not a success flag: switching
                                   // logging off successfully replies false, the same answer as a
                                   // raise.
                                   a.SetLoggingEnabled(value);
                                   return a.LoggingEnabled();
                                 };
                               })},
          {61, read<bool>(false, &TDatabaseCommandAction::LoggingEnabled)},
          {62, write<bool>(&TDatabaseCommandAction::SetUpdatesForbidden)},
          {63, read<bool>(false, &TDatabaseCommandAction::UpdatesForbidden)},
          {64, setDate(&TDatabaseCommandAction::DBSetLastBackup)},
          {65, read<double>(0.0, &TDatabaseCommandAction::DBGetLastBackup)},
          {66, setDate(&TDatabaseCommandAction::DBSetLastReorg)},
          {67, read<double>(0.0, &TDatabaseCommandAction::DBGetLastReorg)},
          {68, setDate(&TDatabaseCommandAction::DBSetLastRestore)},
          {69, read<double>(0.0, &TDatabaseCommandAction::DBGetLastRestore)},
          {70, write<bool>(&TDatabaseCommandAction::SetOnline)},
          {71, read<bool>(false, &TDatabaseCommandAction::Online)},
          {72, write<int32_t>(&TDatabaseCommandAction::SetBackupWeekDays)},
          {73, read<int32_t>(0, &TDatabaseCommandAction::BackupWeekDays)},
          {74, write<int32_t>(&TDatabaseCommandAction::SetReorgWeekDays)},
          {75, read<int32_t>(0, &TDatabaseCommandAction::ReorgWeekDays)},
          {76, write<bool>(&TDatabaseCommandAction::SetDatabaseForcedWrites)},
          {77, read<bool>(false, &TDatabaseCommandAction::DatabaseForcedWrites)},
          {78, write<int32_t>(&TDatabaseCommandAction::SetLifeTimeCycle)},
          {79, read<int32_t>(0, &TDatabaseCommandAction::LifeTimeCycle)},
          {80, write<int32_t>(&TDatabaseCommandAction::SetDatabaseSweepInterval)},
          {81, read<int32_t>(0, &TDatabaseCommandAction::DatabaseSweepInterval)},
          {82, read<int32_t>(0, &TDatabaseCommandAction::KYVLimitUploadKiB)},
          {83, write<int32_t>(&TDatabaseCommandAction::SetKYVLimitUploadKiB)},
          {84, read<int32_t>(0, &TDatabaseCommandAction::KYVLimitDownloadKiB)},
          {85, write<int32_t>(&TDatabaseCommandAction::SetKYVLimitDownloadKiB)},
          {86, read<std::string>({}, &TDatabaseCommandAction::VYRConnectionString)},
          // A blank string clears without a check; another is stored only when its VYR host answers.
          {87, dbCommand<bool>(false,
                               [](TIdIOHandlerHelper &io) -> TCall<bool> {
                                 const std::string value = io.ReadString();
                                 return [value](TDatabaseCommandAction &a) {
                                   // Trim only decides whether the check is skipped: two spaces
                                   // trim to nothing, so ok is true and the host is not asked. The
                                   // setter still gets the value as sent, spaces included.
                                   const bool ok =
                                       platform::Trim(value).empty() ||
                                       TDSServer_DBInfoActions::CheckVYRConnectionString(a, value);
                                   // When the check returns false the setter is not called and
                                   // false is the reply; as nothing was raised, the connection
                                   // stays open for the next request.
                                   if (ok) a.SetVYRConnectionString(value);
                                   return ok;
                                 };
                               })},
          {90, write<bool>(&TDatabaseCommandAction::SetVYRForcedWrites)},
          {91, read<bool>(false, &TDatabaseCommandAction::VYRForcedWrites)},
          {92, write<int32_t>(&TDatabaseCommandAction::SetVYRSweepInterval)},
          {93, read<int32_t>(0, &TDatabaseCommandAction::VYRSweepInterval)},
          {94, read<std::string>({}, &TDatabaseCommandAction::TestEmailAddress)},
          {95, write<std::string>(&TDatabaseCommandAction::SetTestEmailAddress)},
          {96, read<bool>(false, &TDatabaseCommandAction::FixupRequired)},
          {97, write<bool>(&TDatabaseCommandAction::SetBackupMode)},
          {98, read<std::string>({}, &TDatabaseCommandAction::DatabaseIdentifier)},
      });
}

} // namespace vesk::service
