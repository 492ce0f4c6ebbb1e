/*
 * Runs the listener: the constructor settles port and address and hooks the server's callbacks,
 * Execute periodically makes sure the server listens, and each connection's requests are passed on
 * to TBackupServer_Session. Port and address are read once, so a changed configuration takes
 * effect only with a new thread object. FBindFailureLogged carries the outcome of the last attempt
 * to the next one, so that repeated failures are logged once.
 */
#include "service/protocol/VESK_Maintenance.Service.TCPServer.h"

#include "base/Prj_Debug.h"
#include "platform/EventLog.h"
#include "platform/OleDate.h"
#include "platform/TextEncoding.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/client/VESK_Maintenance.Service.Client.CallThread.h"

#include <arpa/inet.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vesk::service {

namespace {

// A decimal integer with optional leading blanks and sign, nothing after it.
int64_t decimalValue(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects empty text, blanks alone and a lone sign, none of which leave a digit to read.
  if (i == text.size()) throw platform::EConvertError("'" + text + "' is not a valid integer value");
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    // The bound is tested before the multiplication, so the value can reach at most 1000000000 *
    // 10 + 9, far below the int64_t limit. Slightly oversized numbers therefore pass here and are
    // left to the caller's range check.
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || value > 1000000000)
      throw platform::EConvertError("'" + text + "' is not a valid integer value");
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

} // namespace

TTCPServerThread::TTCPServerThread(bool CreateSuspended, std::string AEventSource)
    : base::Tqv_Thread(CreateSuspended, "TTCPServerThread"),
      FTCPServer(std::make_unique<platform::TTcpServer>()), FPort(ListenPort()), FAddress(ListenAddress()),
      FEventSource(std::move(AEventSource)) {
  // The callbacks hold a plain this, so the server has to be stopped before the object's members
  // go away; the destructor sees to that.
  FTCPServer->OnExecute = [this](platform::TTcpConnection &c) { TCPServerExecute(c); };
  FTCPServer->OnConnect = [this](platform::TTcpConnection &c) { TCPServerConnect(c); };
  FTCPServer->OnDisconnect = [this](platform::TTcpConnection &c) { TCPServerDisconnect(c); };
  FTCPServer->OnAcceptError = [this](const std::string &reason) {
    platform::LogEvent(FEventSource, platform::EventType::Warning,
                       "Verbindung kann nicht angenommen werden: " + reason +
                           " (weitere Fehler dieser Folge werden nicht gemeldet)");
  };
  platform::TTcpServer::RaiseDescriptorLimit();
  FTCPServer->MaxConnections = MaxConnections;
  // A peer that vanishes without a word (a machine switched off) is noticed as by the clients.
  FTCPServer->KeepAliveIdleSeconds =
      TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::KeepAliveIdleSeconds;
  FTCPServer->KeepAliveIntervalSeconds =
      TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::KeepAliveIntervalSeconds;
  FTCPServer->KeepAliveProbeCount =
      TVESK_MaintenanceServices::TCustom_VESK_MaintenanceServiceThread::KeepAliveProbeCount;
  FTCPServer->WriteTimeout = PushWriteTimeout;
}

TTCPServerThread::~TTCPServerThread() {
  // The thread is ended first, since a running Execute could otherwise make the server listen
  // again after the Stop. The Stop that follows also covers a thread that never reached
  // DoTerminate.
  TerminateAndWait();
  FTCPServer->Stop();
}

bool TTCPServerThread::ConfigurationParam(const std::string &AParamName, std::string &AParamValue) {
  try {
    std::ifstream in("../firebird.conf", std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      // The file is opened in binary mode, so lines ending in CR LF keep their CR; left in place,
      // it would make decimalValue reject "3050".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto eq = line.find('=');
      // The name is compared untrimmed and in full, so a line such as "#RemoteServicePort=3060"
      // does not match and is passed over.
      if (eq == std::string::npos || !platform::SameTextAscii(line.substr(0, eq), AParamName)) continue;
      AParamValue = line.substr(eq + 1);
      return true;
    }
  } catch (const std::exception &) {
  }
  return false;
}

uint16_t TTCPServerThread::ListenPort() {
  int64_t port = 3050;
  std::string value;
  if (ConfigurationParam("RemoteServicePort", value)) port = decimalValue(value);
  // The range is checked on the sum, because that is the port actually used: 65530 gives 65535 and
  // passes, 65531 is refused. The check also makes the narrowing cast below lossless.
  if (port + 5 < 1 || port + 5 > 65535)
    throw platform::EConvertError("RemoteServicePort " + std::to_string(port) + " leaves no valid port");
  return static_cast<uint16_t>(port + 5);
}

std::string TTCPServerThread::ListenAddress() {
  const char *value = std::getenv(ListenAddressVariable);
  if (value == nullptr || *value == '\0') return "0.0.0.0";
  in_addr parsed{};
  // Used purely as a syntax check; the parsed form is dropped and the text itself is returned.
  // Host names and IPv6 addresses fail here.
  if (::inet_pton(AF_INET, value, &parsed) != 1)
    throw platform::EConvertError(std::string(ListenAddressVariable) + " '" + value + "' is no IPv4 address");
  return value;
}

void TTCPServerThread::Execute() {
  int counter = 0;
  while (!Terminated()) {
    // The count restarts after each attempt, and ActivateServer returns at once while the server
    // is active, so the same call serves as first start and as retry.
    if (++counter >= ActivationTicks) {
      counter = 0;
      ActivateServer();
    }
    // Sleep the tick in small steps so that a stop ends the thread at once.
    const auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(TickMilliseconds);
    // The steady clock keeps the tick's length independent of changes to the system time.
    while (!Terminated() && std::chrono::steady_clock::now() < wake)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Runs after the loop on this same thread, so no further activation can follow it.
  DoTerminate();
}

void TTCPServerThread::DoTerminate() {
  FTCPServer->Stop();
}

bool TTCPServerThread::ActivateServer() {
  if (FTCPServer->Active()) return true;
  try {
    FTCPServer->Listen(FAddress, FPort);
  } catch (const std::exception &e) {
    if (!FBindFailureLogged)
      platform::LogEvent(FEventSource, platform::EventType::Error,
                         "Port " + std::to_string(FPort) + " kann nicht geöffnet werden: " + e.what() +
                             " (neuer Versuch alle 10 Sekunden)");
    FBindFailureLogged = true;
    return false;
  }
  // Success is logged only after a logged failure. If two attempts fail and the third succeeds,
  // the log gets one error and one information entry; a first attempt that succeeds writes
  // nothing.
  if (FBindFailureLogged)
    platform::LogEvent(FEventSource, platform::EventType::Information,
                       "Port " + std::to_string(FPort) + " ist jetzt geöffnet");
  FBindFailureLogged = false;
  return true;
}

void TTCPServerThread::TCPServerExecute(platform::TTcpConnection &AContext) {
  TBackupServer_Session::ServeRequest(AContext);
}

void TTCPServerThread::TCPServerConnect(platform::TTcpConnection &AContext) {
  base::DebugTrace("Verbindung mit " + AContext.PeerIP());
}

void TTCPServerThread::TCPServerDisconnect(platform::TTcpConnection &AContext) {
  base::DebugTrace("Verbindungsabbruch " + AContext.PeerIP());
}

} // namespace vesk::service
