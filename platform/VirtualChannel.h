#pragma once
// IVirtualChannelApi: the remote-desktop session and its static virtual channels, as the terminal
// bridge needs them: whether the process runs in a remote session, and channels opened by name,
// read with a time-out, written and closed. Handles are positive integers; 0 means none.
//
// Backends:
// - TNoVirtualChannelApi (the default): not a remote session; every open fails.
// - TLocalSocketChannelApi: when the environment value VESK_TERMINAL_CHANNELS names a folder, the
//   process counts as a remote session and the channel "NAME" is the Unix stream socket
//   "<folder>/NAME", served by whatever stands for the user's client there. Each open is one
//   connection. Names are letters, digits and "_" (at most 50); any other name fails to open. A peer
//   that is neither this process's user nor root (SO_PEERCRED) is refused.
//
// Read semantics (as the session channels have them): true with bytesRead 0 when nothing came within
// the time-out; false when the channel is closed (by either side) or broken. Write sends all bytes
// or fails. Close of a handle that another thread is reading ends that read at once (it answers
// false); the handle is invalid afterwards.
//
// Threads: every call may come from any thread; one handle may be read by one thread while another
// closes it. Nothing here raises.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk::platform {

using TChannelHandle = int32_t;

class IVirtualChannelApi {
public:
  virtual ~IVirtualChannelApi() = default;
  virtual bool IsRemoteSession() const = 0;
  // 0 when the channel cannot be opened (no session, no listener, a bad name, a refused peer).
  virtual TChannelHandle Open(std::string_view name) = 0;
  virtual bool Read(TChannelHandle handle, uint32_t timeoutMs, void *buffer, size_t size,
                    size_t &bytesRead) = 0;
  virtual bool Write(TChannelHandle handle, const void *buffer, size_t length, size_t &bytesWritten) = 0;
  virtual bool Close(TChannelHandle handle) = 0;
};
using IVirtualChannelApiPtr = std::shared_ptr<IVirtualChannelApi>;

class TNoVirtualChannelApi : public IVirtualChannelApi {
public:
  bool IsRemoteSession() const override { return false; }
  TChannelHandle Open(std::string_view) override { return 0; }
  bool Read(TChannelHandle, uint32_t, void *, size_t, size_t &bytesRead) override {
    bytesRead = 0;
    return false;
  }
  bool Write(TChannelHandle, const void *, size_t, size_t &bytesWritten) override {
    bytesWritten = 0;
    return false;
  }
  bool Close(TChannelHandle) override { return false; }
};

class TLocalSocketChannelApi : public IVirtualChannelApi {
public:
  explicit TLocalSocketChannelApi(std::filesystem::path folder);
  ~TLocalSocketChannelApi() override;

  bool IsRemoteSession() const override { return true; }
  TChannelHandle Open(std::string_view name) override;
  bool Read(TChannelHandle handle, uint32_t timeoutMs, void *buffer, size_t size, size_t &bytesRead) override;
  bool Write(TChannelHandle handle, const void *buffer, size_t length, size_t &bytesWritten) override;
  bool Close(TChannelHandle handle) override;

  const std::filesystem::path &Folder() const { return folder_; }
  static bool ValidChannelName(std::string_view name);
  // Whether a peer with this user id may serve a channel: our own user or root.
  static bool AcceptedPeer(uint32_t peerUid);

private:
  struct Connection;
  std::shared_ptr<Connection> find(TChannelHandle handle);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::unordered_map<TChannelHandle, std::shared_ptr<Connection>> connections_;
  TChannelHandle next_ = 1;
};

// The process's channel API: the local-socket backend when VESK_TERMINAL_CHANNELS names a folder at
// the first call, else TNoVirtualChannelApi. SetVirtualChannelApi replaces it (tests); null restores
// the choice from the environment at the next call.
IVirtualChannelApiPtr VirtualChannelApi();
void SetVirtualChannelApi(IVirtualChannelApiPtr api);

} // namespace vesk::platform
