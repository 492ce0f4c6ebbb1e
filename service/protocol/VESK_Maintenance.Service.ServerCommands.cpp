/*
 * Fills the command table for the server-level commands. Each entry supplies a reader that takes
 * its values off the connection and returns a closure for the engine call. For all but 44, listing
 * wraps that closure, which returns nothing, into a job that returns true, so the reply tells
 * completion and not what was found. 44 goes to the frame directly because its result is itself
 * the reply.
 */
#include "service/protocol/VESK_Maintenance.Service.ServerCommands.h"

#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"

namespace vesk::service {

namespace {

using TActions = TDSServer_ServerActions;
using TListingCall = std::function<void(TDSServer_Action &)>;

// A listing: request values, then the engine call on an action that is freed before the reply; the
// reply is True whenever the call returned.
TCommandHandler listing(std::function<TListingCall(TIdIOHandlerHelper &)> readRequest) {
  // The reader is captured by value because the handler stays in the registry and is called again
  // for later requests, long after listing has returned.
  return ActionCommand<TDSServer_Action, bool>(false, [readRequest](TIdIOHandlerHelper &io) {
    // Must run here and not inside the returned closure: this is the stage in which the connection
    // may be read, and the closure does not hold io.
    const TListingCall call = readRequest(io);
    return [call](TDSServer_Action &a) {
      // An exception from the call skips the return below, so a failed call never produces the
      // true.
      call(a);
      return true;
    };
  });
}

} // namespace

void AddServerLevelCommands(TCommandRegistry &ARegistry) {
  ARegistry.Add(
      TCommandUnit::ServerLevel,
      {
          {1, listing([](TIdIOHandlerHelper &io) {
             const bool withoutReadOnly = io.ReadBoolean();
             return [=](TDSServer_Action &a) { TActions::EnumAliases(a, withoutReadOnly); };
           })},
          {2, listing([](TIdIOHandlerHelper &io) {
             // Three strings and then a 32-bit integer, in the order of the request; the separate
             // statements keep that order fixed.
             const std::string alias = io.ReadString();
             const std::string subFolder = io.ReadString();
             const std::string mask = io.ReadString();
             const int32_t attr = io.ReadInt32();
             return [=](TDSServer_Action &a) { TActions::ParseFolder(a, alias, subFolder, mask, attr); };
           })},
          {3, listing([](TIdIOHandlerHelper &io) {
             const std::string alias = io.ReadString();
             const std::string subStruct = io.ReadString();
             // 3 and 22 have the same request layout and engine call; only this last flag tells
             // them apart, so a change to one reader usually belongs in both.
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
          {30, listing([](TIdIOHandlerHelper &) {
             return [](TDSServer_Action &a) { TActions::EnumLogFiles(a); };
           })},
          // The look-up needs no action; one is made all the same, as for every server-level command.
          {44, ActionCommand<TDSServer_Action, std::string>("",
                                                            [](TIdIOHandlerHelper &io) {
                                                              // Registered without listing, which would drop the
                                                              // returned text and answer a bool instead.
                                                              const std::string identifier = io.ReadString();
                                                              return [identifier](TDSServer_Action &) {
                                                                return TActions::Incr_GetBackupFilesData(
                                                                    identifier);
                                                              };
                                                            })},
      });
}

} // namespace vesk::service
