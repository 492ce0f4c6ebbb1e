#pragma once
// TTCPServerThread: the maintenance service's listener. It owns the TCP server and activates it on
// every tenth tick of one second (so about nine seconds after the start, and again every ten seconds
// whenever it is not listening), at the port "RemoteServicePort" of "../firebird.conf" (relative to
// the current folder) plus 5, 3055 without that line, on the IPv4 address of the deployment value
// VESK_LISTEN_ADDRESS (an environment variable; every local IPv4 address without it). Every
// connection gets a thread of the server that serves one request after the other
// (TBackupServer_Session::ServeRequest) while the connection is open.
//
// Connections: the descriptor limit is raised to its hard limit when the listener is made, and
// half of the descriptors (platform::TTcpServer's rule) bound the open connections, of which one peer
// address may hold half (one more is closed at once); a failure to accept
// or start one is written to the event log once per burst and the listener goes on; accepted
// sockets get the clients' TCP keepalive; a write that the peer takes no byte of for
// PushWriteTimeout ends that connection (a client that stopped reading holds nobody else up).
//
// A port that cannot be bound is written to the event log (once, until listening succeeds, which is
// logged too) and tried again at the next activation tick; the thread goes on.
//
// Ownership: the creator owns the thread (base::TThreadPtr); freeing it terminates it, stops the
// server (which closes every open connection and joins their threads) and joins the thread.
// Raises from the constructor: platform::EConvertError when the configured port is no decimal
// integer or leaves no valid port, or when VESK_LISTEN_ADDRESS is set but no dotted IPv4 address.

#include "base/qv_Thread.h"
#include "platform/TcpServer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk::service {

class TTCPServerThread : public base::Tqv_Thread {
public:
  // Requires: AEventSource names the service whose event log gets the listener's failures.
  explicit TTCPServerThread(bool CreateSuspended = true,
                            std::string AEventSource = "VESK_MaintenanceService");
  ~TTCPServerThread() override;

  // The value after the first "=" of the first line of "../firebird.conf" whose text before that
  // "=" equals AParamName without regard to case. False when there is none or the file cannot be
  // read.
  static bool ConfigurationParam(const std::string &AParamName, std::string &AParamValue);
  // The port to listen on: RemoteServicePort (3050 without it) plus 5.
  static uint16_t ListenPort();
  // The address to listen on: VESK_LISTEN_ADDRESS, "0.0.0.0" (every IPv4 address) when it is unset
  // or empty. Raises platform::EConvertError for any other text than a dotted IPv4 address.
  static std::string ListenAddress();
  static constexpr const char *ListenAddressVariable = "VESK_LISTEN_ADDRESS";

  uint16_t Port() const { return FPort; }
  const std::string &Address() const { return FAddress; }
  // True while the server listens (any thread).
  bool Listening() const { return FTCPServer->Active(); }

  // No bound of its own: the descriptors decide.
  static constexpr size_t MaxConnections = SIZE_MAX;
  static constexpr std::chrono::milliseconds PushWriteTimeout{60000};

  static constexpr int ActivationTicks = 10;
  static constexpr int TickMilliseconds = 1000;

protected:
  void Execute() override;
  // Deactivates the server: no more listening, every open connection closed.
  void DoTerminate();
  // Makes the server listen when it does not; false when binding failed (logged).
  bool ActivateServer();

  void TCPServerExecute(platform::TTcpConnection &AContext);
  void TCPServerConnect(platform::TTcpConnection &AContext);
  void TCPServerDisconnect(platform::TTcpConnection &AContext);

private:
  std::unique_ptr<platform::TTcpServer> FTCPServer;
  uint16_t FPort;
  std::string FAddress;
  std::string FEventSource;
  bool FBindFailureLogged = false;
};

} // namespace vesk::service
