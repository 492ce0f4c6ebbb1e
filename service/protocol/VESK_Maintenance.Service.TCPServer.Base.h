#pragma once
// Server sessions of the maintenance protocol. A session serves exactly one request on one
// connection: TCustomServerSessionImpl reads and checks the protocol identity; descendants add
// their own checks and the command dispatcher (HandleContext). The listener makes a session per
// request with CreateServerSession, calls HandleContext and drops it.
//
// A session belongs to its connection's thread; the connection (context) is not owned and outlives
// it. ECom_Exception is the protocol layer's own error.

#include "platform/Guid.h"
#include "platform/IOHandler.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::service {

class ECom_Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Diagnostic text of a session; nothing in the system raises it.
using TServerSessionVerbose = std::function<void(void *Sender, const std::string &AText)>;

class ICustomSession {
public:
  virtual ~ICustomSession() = default;
  // The connection's I/O handler; null without a connection.
  virtual platform::TIOHandler *IOHandler() const = 0;
};

class IServerSession : public ICustomSession {
public:
  virtual TServerSessionVerbose ServerSessionVerbose() const = 0;
  virtual void SetServerSessionVerbose(TServerSessionVerbose value) = 0;
  // Serves one request. Raises what breaks the connection (which the caller then closes).
  virtual void HandleContext() = 0;
};

using IServerSessionPtr = std::shared_ptr<IServerSession>;

class TCustomServerSessionImpl : public IServerSession {
public:
  // Switches the connection to 64-bit stream sizes.
  explicit TCustomServerSessionImpl(platform::TIOHandler *AContext);

  platform::TIOHandler *IOHandler() const override { return FContext; }
  TServerSessionVerbose ServerSessionVerbose() const override { return FServerSessionVerbose; }
  void SetServerSessionVerbose(TServerSessionVerbose value) override {
    FServerSessionVerbose = std::move(value);
  }
  const platform::TGUID &SessionGUID() const { return FSessionGUID; }

  // Reads the 16-byte identity and compares it with TComSignature::Signature; on a difference
  // appends "Ungültige Signatur." and answers false.
  virtual bool ValidateSession(std::vector<std::string> &AMessages);

  template <class TSession> static IServerSessionPtr CreateServerSession(platform::TIOHandler *AContext) {
    return std::make_shared<TSession>(AContext);
  }
  [[noreturn]] static void RaiseComException(const std::string &AMsg) { throw ECom_Exception(AMsg); }

protected:
  TServerSessionVerbose FServerSessionVerbose;
  platform::TGUID FSessionGUID;
  platform::TIOHandler *FContext;
};

} // namespace vesk::service
