/*
 * Runs the restore, reorganisation, look-up and information commands, each as a closure kept in a
 * constant table. Five of them go through databaseJob, which reads the request, connects an action
 * to the named database, runs the job and replies; 28 builds its own frame because its request
 * names no database. The jobs of 53 and 88 have no result to report, so their reply only says that
 * they came to an end.
 */
#include "service/VESK_Maintenance.Service.RestoreCommands.h"

#include "service/TDSServer_CustomDatabaseAction.h"
#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Service.DBInfoActions.h"
#include "service/VESK_Maintenance.Service.RestoreActions.h"

#include <map>
#include <memory>

namespace vesk::service {

namespace {

// Passed to RunCommand as the writer of the answer, so the frame itself need not know the result
// type's wire format.
void writeBool(TIdIOHandlerHelper &io, const bool &v) {
  io.WriteBoolean(v);
}
void writeStr(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteString(v);
}

using TJob = std::function<bool(TDSServer_DatabaseAction &)>;

// A database command: the request values (the database first), the action connected to the
// database, the job, the action freed, then the reply. AAlwaysTrue answers True whenever the job
// returned.
TServerLevelCommand databaseJob(TCommandExcClass AExc, bool AAlwaysTrue,
                                std::function<TJob(TIdIOHandlerHelper &)> AReadRequest) {
  // The reader is copied into the closure, since the factory's parameters are gone when a request
  // arrives.
  return [=](TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
    RunCommand<bool>(
        io, AExc, false, false,
        [&](bool &r) {
          auto action = std::make_unique<TDSServer_DatabaseAction>(cb);
          const std::string database = io.ReadString();
          const TJob job = AReadRequest(io);
          // Connecting comes after AReadRequest so that a failure here leaves no request value
          // unread; under class C the same connection goes on to read its next command.
          action->SetActionDatabaseFile(database);
          // The job runs in a statement of its own. Written as AAlwaysTrue || job(*action), the
          // expression would skip the job of 53 and 88 altogether.
          const bool result = job(*action);
          action.reset();
          // With 12 a job result of false is answered False; with 53 it would still be True. An
          // exception passes this line by in both cases.
          r = AAlwaysTrue || result;
        },
        writeBool);
  };
}

// Filled once, on first use, even if several connection threads get here together, and not changed
// after that.
const std::map<int64_t, TServerLevelCommand> &table() {
  static const std::map<int64_t, TServerLevelCommand> commands = {
      {12, databaseJob(TCommandExcClass::C, false,
                       [](TIdIOHandlerHelper &io) -> TJob {
                         // Named locals keep the reads in wire order; the job then takes copies,
                         // as it runs after this reader has returned.
                         const std::string alias = io.ReadString();
                         const std::string subStruct = io.ReadString();
                         const std::string backupFileName = io.ReadString();
                         const bool simpleMode = io.ReadBoolean();
                         return [=](TDSServer_DatabaseAction &a) {
                           return TDSServer_RestoreActions::Restore(a, alias, subStruct, backupFileName,
                                                                    simpleMode, false, "");
                         };
                       })},
      {13, databaseJob(TCommandExcClass::C, false,
                       [](TIdIOHandlerHelper &io) -> TJob {
                         const bool simpleMode = io.ReadBoolean();
                         return [=](TDSServer_DatabaseAction &a) {
                           return TDSServer_RestoreActions::Reorg(a, simpleMode);
                         };
                       })},
      {24, databaseJob(TCommandExcClass::C, false,
                       [](TIdIOHandlerHelper &io) -> TJob {
                         const std::string alias = io.ReadString();
                         const std::string subStruct = io.ReadString();
                         const std::string backupFileName = io.ReadString();
                         const bool simpleMode = io.ReadBoolean();
                         // The one value that 24 carries beyond those of 12. It goes to the same
                         // Restore call, with the flag before it true where 12 passes false.
                         const std::string vyrConnection = io.ReadString();
                         return [=](TDSServer_DatabaseAction &a) {
                           return TDSServer_RestoreActions::Restore(a, alias, subStruct, backupFileName,
                                                                    simpleMode, true, vyrConnection);
                         };
                       })},
      {28,
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
         RunCommand<std::string>(
             io, TCommandExcClass::C, "0.0.0.0", "0.0.0.0",
             [&](std::string &r) {
               // An action without a database, as the command table has it; the look-up needs none.
               auto action = std::make_unique<TDSServer_DatabaseAction>(cb);
               const std::string host = io.ReadString();
               const int64_t port = io.ReadInt64();
               // The port travels as 64 bits and is narrowed for the call; the valid ports, up to
               // 65535, come through unchanged.
               r = TDSServer_DBInfoActions::IPFromHostWithCheck(*action, host, int32_t(port));
               action.reset();
             },
             writeStr);
       }},
      {53, databaseJob(TCommandExcClass::F, true,
                       [](TIdIOHandlerHelper &) -> TJob {
                         // Nothing is read here because the request ends with the database name.
                         // The true below only satisfies TJob's signature.
                         return [](TDSServer_DatabaseAction &a) {
                           TDSServer_DBInfoActions::SendDBInfo(a, false);
                           return true;
                         };
                       })},
      {88, databaseJob(TCommandExcClass::F, true,
                       [](TIdIOHandlerHelper &) -> TJob {
                         return [](TDSServer_DatabaseAction &a) {
                           TDSServer_DBInfoActions::SendExtendedUserInfo(a);
                           return true;
                         };
                       })},
  };
  return commands;
}

} // namespace

// None of the numbers in this table is also in the one behind FindDatabaseCommand, so the order in
// which the two are asked does not matter. A new command must keep it that way, or the table asked
// first would hide the other's entry.
const TServerLevelCommand *FindRestoreCommand(int64_t ACommand) {
  const auto &commands = table();
  auto it = commands.find(ACommand);
  // Points into the static table, so the caller may keep it but does not own it.
  return it == commands.end() ? nullptr : &it->second;
}

} // namespace vesk::service
