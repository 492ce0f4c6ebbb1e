#include "service/protocol/VESK_Maintenance.Service.TCPServer.Base.h"

#include "base/Prj_Debug.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"

namespace vesk::service {

TCustomServerSessionImpl::TCustomServerSessionImpl(platform::TIOHandler *AContext)
    : FSessionGUID(platform::TGUID::Create()), FContext(AContext) {
  if (FContext) FContext->LargeStream = true;
}

bool TCustomServerSessionImpl::ValidateSession(std::vector<std::string> &AMessages) {
  platform::TGUID received = TIdIOHandlerHelper(*FContext).ReadGUID();
  base::DebugTrace(received.ToString());
  // All 16 wire bytes count, so compare the byte images rather than the fields.
  if (received.ToBytes() != TComSignature::Signature().ToBytes()) {
    AMessages.push_back("Ungültige Signatur.");
    return false;
  }
  return true;
}

} // namespace vesk::service
