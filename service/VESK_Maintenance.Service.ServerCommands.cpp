/*
 * Maps the numbers of the server-level commands to functions that read a request, call
 * TDSServer_ServerActions and write the reply. FindServerLevelCommand only looks up the function;
 * the caller runs it with its connection and callback. Most entries go through listing, which
 * answers with a bool and leaves the data itself to the callback, while command 44 returns its
 * data as the reply.
 */
#include "service/VESK_Maintenance.Service.ServerCommands.h"

#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Service.ServerActions.h"

#include <map>
#include <memory>

namespace vesk::service {

namespace {

using TActions = TDSServer_ServerActions;

void writeBool(TIdIOHandlerHelper &io, const bool &v) {
  io.WriteBoolean(v);
}
void writeStr(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteString(v);
}

// A listing: request values, then the engine call on an action that is freed before the reply; the
// reply is True whenever the call returned.
TServerLevelCommand
listing(std::function<std::function<void(TDSServer_Action &)>(TIdIOHandlerHelper &)> readRequest) {
  return [readRequest](TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
    RunCommand<bool>(
        io, TCommandExcClass::F, false, false,
        [&](bool &r) {
          auto action = std::make_unique<TDSServer_Action>(cb);
          const auto call = readRequest(io);
          call(*action);
          // An explicit reset, because the action must be gone before RunCommand goes on to the
          // reply; r is set last so that it also covers the action's destructor.
          action.reset();
          r = true;
        },
        writeBool);
  };
}

const std::map<int64_t, TServerLevelCommand> &table() {
  static const std::map<int64_t, TServerLevelCommand> commands = {
      {1, listing([](TIdIOHandlerHelper &io) {
         const bool withoutReadOnly = io.ReadBoolean();
         return [=](TDSServer_Action &a) { TActions::EnumAliases(a, withoutReadOnly); };
       })},
      {2, listing([](TIdIOHandlerHelper &io) {
         const std::string alias = io.ReadString();
         const std::string subFolder = io.ReadString();
         const std::string mask = io.ReadString();
         const int32_t attr = io.ReadInt32();
         return [=](TDSServer_Action &a) { TActions::ParseFolder(a, alias, subFolder, mask, attr); };
       })},
      {3, listing([](TIdIOHandlerHelper &io) {
         const std::string alias = io.ReadString();
         const std::string subStruct = io.ReadString();
         return [=](TDSServer_Action &a) { TActions::EnumBackupFiles(a, alias, subStruct, false); };
       })},
      {4, listing([](TIdIOHandlerHelper &io) {
         const std::string alias = io.ReadString();
         const std::string subStruct = io.ReadString();
         const std::string name = io.ReadString();
         return [=](TDSServer_Action &a) { TActions::DeleteBackupFile(a, alias, subStruct, name); };
       })},
      {17, listing([](TIdIOHandlerHelper &) {
         return [](TDSServer_Action &a) { TActions::EnumDocDestPaths(a); };
       })},
      {22, listing([](TIdIOHandlerHelper &io) {
         const std::string alias = io.ReadString();
         const std::string subStruct = io.ReadString();
         return [=](TDSServer_Action &a) { TActions::EnumBackupFiles(a, alias, subStruct, true); };
       })},
      {30,
       listing([](TIdIOHandlerHelper &) { return [](TDSServer_Action &a) { TActions::EnumLogFiles(a); }; })},
      {44,
       [](TIdIOHandlerHelper &io, const IDS_CallbackPtr &cb) {
         RunCommand<std::string>(
             io, TCommandExcClass::F, "", "",
             [&](std::string &r) {
               // The call below does not use the action, which lives until this lambda ends and so
               // is freed before the reply is written.
               auto action = std::make_unique<TDSServer_Action>(cb);
               const std::string identifier = io.ReadString();
               r = TActions::Incr_GetBackupFilesData(identifier);
             },
             writeStr);
       }},
  };
  return commands;
}

} // namespace

// The returned pointer stays valid until the process ends, since the table is built once, on first
// use, and not changed afterwards. For the same reason connection threads can search it without a
// lock.
const TServerLevelCommand *FindServerLevelCommand(int64_t ACommand) {
  const auto &commands = table();
  const auto it = commands.find(ACommand);
  return it == commands.end() ? nullptr : &it->second;
}

} // namespace vesk::service
