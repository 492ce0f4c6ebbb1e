#pragma once
// Test helpers of the client component: a scripted maintenance server on loopback that plays one
// exchange per connection (handshake, request, canned pushes and reply), records what the client
// sent, and the byte forms of wire values.

#include "config/SettingsFile.h"
#include "platform/TcpServer.h"
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vesk::test {

// The bytes that the wire primitives write for what build writes.
inline std::string wire(const std::function<void(service::TIdIOHandlerHelper &)> &build) {
  platform::TMemoryIOHandler memory;
  memory.LargeStream = true;
  service::TIdIOHandlerHelper w(memory);
  build(w);
  return memory.Output();
}

// Reads exactly n bytes; gives up (closing the connection) when they have not come within 10 s, so
// that a client that sends too little fails its test instead of hanging it.
inline std::string readOrGiveUp(platform::TTcpConnection &c, size_t n) {
  std::atomic<bool> done{false};
  std::thread guard([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) c.Abort();
  });
  std::string bytes(n, '\0');
  try {
    c.ReadBytes(bytes.data(), n);
  } catch (const std::exception &) {
    bytes = "<too few bytes>";
  }
  done = true;
  guard.join();
  return bytes;
}

// A server that answers every connection with the same script. The handshake is played by the
// server: identity (accepted unless refuseWith is set), then the command number, accepted unless
// the script says CMD_UNSUPPORTED. Then exchange runs with the connection.
class ScriptedServer {
public:
  // Gets the connection and the command number that the client sent.
  using TExchange = std::function<void(service::TIdIOHandlerHelper &, platform::TTcpConnection &, int64_t)>;

  ScriptedServer() {
    server_.OnExecute = [this](platform::TTcpConnection &c) { serve(c); };
    server_.Listen("127.0.0.1", 0);
  }
  ~ScriptedServer() { server_.Stop(); }

  void Script(TExchange exchange, int64_t commandReply = service::CMD_OK) {
    std::lock_guard lock(mutex_);
    exchange_ = std::move(exchange);
    commandReply_ = commandReply;
  }
  void RefuseWith(const std::string &reason) {
    std::lock_guard lock(mutex_);
    refuseWith_ = reason;
  }
  uint16_t Port() const { return server_.Port(); }
  int64_t LastCommand() {
    std::lock_guard lock(mutex_);
    return lastCommand_;
  }
  int Connections() const { return connections_; }

private:
  void serve(platform::TTcpConnection &c) {
    ++connections_;
    c.LargeStream = true;
    service::TIdIOHandlerHelper io(c);
    TExchange exchange;
    int64_t commandReply;
    std::string refuse;
    {
      std::lock_guard lock(mutex_);
      exchange = exchange_;
      commandReply = commandReply_;
      refuse = refuseWith_;
    }
    try {
      if (io.ReadGUID() != service::TComSignature::Signature()) throw std::runtime_error("wrong identity");
      if (!refuse.empty()) {
        io.WriteError(refuse);
      } else {
        io.WriteOK();
        const int64_t command = io.ReadInt64();
        {
          std::lock_guard lock(mutex_);
          lastCommand_ = command;
        }
        io.WriteInt64(commandReply);
        if (commandReply == service::CMD_OK && exchange) exchange(io, c, command);
      }
      // Closing with unread request bytes would reset the connection and could cost the client the
      // reply; so the server ends its side and waits for the client to close.
      c.ShutdownWrite();
      drain(c);
    } catch (const std::exception &) {
    }
    c.Close();
  }

  static void drain(platform::TTcpConnection &c) {
    std::atomic<bool> done{false};
    std::thread guard([&] {
      for (int i = 0; i < 200 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!done) c.Abort();
    });
    char buffer[4096];
    try {
      for (;;)
        c.ReadSome(buffer, sizeof buffer);
    } catch (const std::exception &) {
    }
    done = true;
    guard.join();
  }

  std::mutex mutex_;
  TExchange exchange_;
  int64_t commandReply_ = service::CMD_OK;
  std::string refuseWith_;
  int64_t lastCommand_ = -1;
  std::atomic<int> connections_{0};
  platform::TTcpServer server_;
};

// Settings file, key file and machine key store of one test, in a folder of its own; the service's
// temporary folder (where transfer streams live) is tmp() in it.
class ClientEnvironment {
public:
  ClientEnvironment() {
    ::setenv("VESK_KEYFILE", (dir_ / "keys.conf").c_str(), 1);
    ::setenv("VESK_KEYSTORE_ROOT", (dir_ / "keystore").c_str(), 1);
    std::filesystem::create_directories(tmp());
    service::TGlobals::SetDSSettingsFile((dir_ / "DSSettings.dat").string());
    Save([](config::TSettingsFile &) {});
  }
  ~ClientEnvironment() { service::TGlobals::SetDSSettingsFile(""); }
  void Save(const std::function<void(config::TSettingsFile &)> &edit) {
    config::TSettingsFile s;
    s.BackupRestoreSettings.SetTempDirectory(tmp().string());
    edit(s);
    s.SaveToFile(dir_ / "DSSettings.dat");
  }
  const TempDir &dir() const { return dir_; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }
  // Entries left in the temporary folder.
  size_t tmpEntries() const {
    size_t n = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(tmp()))
      ++n;
    return n;
  }

private:
  TempDir dir_{"vesk-client"};
};

} // namespace vesk::test
