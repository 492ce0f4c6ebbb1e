#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"

#include "base/Prj_Debug.h"
#include "config/IPV4_Unit.h"
#include "service/protocol/TBackupServer_Callback.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/TDSServer_Information.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace vesk::service {

namespace {

// The commands that sessions serve; null until a harness sets its own: then every unit's.
struct TServedCommands {
  std::mutex Lock;
  std::shared_ptr<const TCommandRegistry> Commands;
};
TServedCommands &servedCommands() {
  static TServedCommands served;
  return served;
}

std::shared_ptr<const TCommandRegistry> currentCommands() {
  TServedCommands &served = servedCommands();
  {
    std::lock_guard lock(served.Lock);
    if (served.Commands) return served.Commands;
  }
  return TCommandRegistry::AllUnits();
}

std::atomic<std::chrono::milliseconds> &loginGraceTime() {
  static std::atomic<std::chrono::milliseconds> grace{TBackupServer_Session::LoginGraceTime};
  return grace;
}

} // namespace

TBackupServer_Session::TBackupServer_Session(platform::TIOHandler *AContext)
    : TCustomServerSessionImpl(AContext), FCB(std::make_shared<TBackupServer_Callback>(*AContext)) {}

bool TBackupServer_Session::ValidateSession(std::vector<std::string> &AMessages) {
  if (!TCustomServerSessionImpl::ValidateSession(AMessages)) return false;
  // Raises "Not a valid IPV4 Address!" for a peer that is no dotted IPv4 address.
  config::TIPV4Address address = config::TIPV4Address::FromString(FContext->PeerIP());
  if (!TDSServer_Custom::DSServerInfo().IPRangeList().IPAllowed(address)) {
    AMessages.push_back("Ihre IP(" + address.ToString() + ") wurde vom Wartungsdienst nicht akzeptiert.");
    return false;
  }
  return true;
}

void TBackupServer_Session::HandleContext() {
  TIdIOHandlerHelper io(*FContext);
  // Until identity and command number are in, a peer holds a connection slot for free.
  FContext->SetReadDeadline(std::chrono::steady_clock::now() + loginGraceTime().load());
  std::vector<std::string> messages;
  if (!ValidateSession(messages)) {
    std::string text;
    for (const auto &m : messages)
      text += m + "\r\n";
    io.WriteError(text);
    FContext->Close();
    return;
  }
  base::DebugTrace("CMD_OK");
  io.WriteOK();
  const int64_t command = io.ReadInt64();
  FContext->SetReadDeadline(std::nullopt);
  // From here each request value (and each part of an upload) must come within the time-out: a peer
  // that stops sending closes its request instead of holding a connection slot.
  FContext->SetReadIdleTimeout(RequestValueTimeOut);
  dispatch(command);
}

void TBackupServer_Session::SetLoginGraceTime(std::chrono::milliseconds AGrace) {
  loginGraceTime().store(AGrace);
}

void TBackupServer_Session::SetCommands(std::shared_ptr<const TCommandRegistry> ACommands) {
  TServedCommands &served = servedCommands();
  std::lock_guard lock(served.Lock);
  served.Commands = std::move(ACommands);
}

void TBackupServer_Session::dispatch(int64_t command) {
  TIdIOHandlerHelper io(*FContext);
  const std::shared_ptr<const TCommandRegistry> commands = currentCommands();
  const TCommandRegistry::TCommand *served = commands->Find(command);
  if (served == nullptr) {
    io.WriteUnsupported();
    return;
  }
  io.WriteOK();
  served->Handler(TCommandContext{io, FCB, served->Row.Exc});
}

void TBackupServer_Session::ServeRequest(platform::TIOHandler &AConnection) {
  IServerSessionPtr session = CreateServerSession<TBackupServer_Session>(&AConnection);
  session->HandleContext();
}

} // namespace vesk::service
