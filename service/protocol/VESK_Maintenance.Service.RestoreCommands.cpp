/*
 * Fills the command table for restores, reorganisation, the host look-up and the two information
 * pushes. Each entry works in two stages: a reader takes the request values off the connection,
 * then returns a closure that holds them and makes the engine call once the frame supplies an
 * action. Because the readers capture nothing, requests share no state through them.
 */
#include "service/protocol/VESK_Maintenance.Service.RestoreCommands.h"

#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/VESK_Maintenance.Service.DBInfoActions.h"
#include "service/jobs/VESK_Maintenance.Service.RestoreActions.h"

namespace vesk::service {

namespace {

using TJob = TEngineCall<TDatabaseCommandAction, bool>;

// A database job answering its own result (CommandFrame.h's database frame).
TCommandHandler databaseJob(TRequestReader<TDatabaseCommandAction, bool> AReadRequest) {
  return DatabaseCommand<TDatabaseCommandAction, bool>(false, AReadRequest);
}

} // namespace

// Only registers handlers; nothing is read or run here. The reader lambdas run later, once per
// request.
void AddRestoreCommands(TCommandRegistry &ARegistry) {
  ARegistry.Add(TCommandUnit::Restore,
                {
                    {12, databaseJob([](TIdIOHandlerHelper &io) -> TJob {
                       // Reading consumes the connection, so these statements must keep the order
                       // in which the client sends the values. Folding the reads into the argument
                       // list of the engine call would leave their order to the compiler, since
                       // C++ does not fix the evaluation order of function arguments.
                       const std::string alias = io.ReadString();
                       const std::string subStruct = io.ReadString();
                       const std::string backupFileName = io.ReadString();
                       const bool simpleMode = io.ReadBoolean();
                       // Captures by value because the job runs after the reader has returned;
                       // references to these locals would dangle by then.
                       return [=](TDatabaseCommandAction &a) {
                         // Shares the engine call with 24; the false and the empty string fill the
                         // two arguments in which 24 differs.
                         return TDSServer_RestoreActions::Restore(a, alias, subStruct, backupFileName,
                                                                  simpleMode, false, "");
                       };
                     })},
                    {13, databaseJob([](TIdIOHandlerHelper &io) -> TJob {
                       const bool simpleMode = io.ReadBoolean();
                       return [=](TDatabaseCommandAction &a) {
                         return TDSServer_RestoreActions::Reorg(a, simpleMode);
                       };
                     })},
                    {24, databaseJob([](TIdIOHandlerHelper &io) -> TJob {
                       const std::string alias = io.ReadString();
                       const std::string subStruct = io.ReadString();
                       const std::string backupFileName = io.ReadString();
                       const bool simpleMode = io.ReadBoolean();
                       // Read last: the request of 24 is that of 12 with this one string appended.
                       const std::string vyrConnection = io.ReadString();
                       return [=](TDatabaseCommandAction &a) {
                         return TDSServer_RestoreActions::Restore(a, alias, subStruct, backupFileName,
                                                                  simpleMode, true, vyrConnection);
                       };
                     })},
                    // An action without a database, as the command table has it; the look-up needs none.
                    {28, ActionCommand<TDatabaseCommandAction, std::string>(
                             "0.0.0.0",
                             [](TIdIOHandlerHelper &io) {
                               const std::string host = io.ReadString();
                               // Read as 64 bits because that is its width in the request, and
                               // narrowed to 32 bits only for the call. A shorter read would leave
                               // bytes behind for the next read to misinterpret.
                               const int64_t port = io.ReadInt64();
                               return [=](TDatabaseCommandAction &a) {
                                 return TDSServer_DBInfoActions::IPFromHostWithCheck(a, host, int32_t(port));
                               };
                             })},
                    // 53 and 88 answer True whenever the push went out.
                    {53, databaseJob([](TIdIOHandlerHelper &) -> TJob {
                       return [](TDatabaseCommandAction &a) {
                         // An exception from the push leaves the job before the return, so True is
                         // answered only after a normal return.
                         TDSServer_DBInfoActions::SendDBInfo(a, false);
                         return true;
                       };
                     })},
                    {88, databaseJob([](TIdIOHandlerHelper &) -> TJob {
                       return [](TDatabaseCommandAction &a) {
                         TDSServer_DBInfoActions::SendExtendedUserInfo(a);
                         return true;
                       };
                     })},
                });
}

} // namespace vesk::service
