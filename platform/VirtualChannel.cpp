/*
 * Offers named channels over Unix stream sockets and chooses the process-wide backend. Open
 * connects a socket, checks who serves it and files the connection under a new handle; Read and
 * Write look the handle up and then work without the lock. Connections are shared pointers, so
 * Close can drop one from the table and shut it down while a reader still holds it. The chosen
 * backend is kept in currentApi under its own mutex and is created at the first request.
 */
#include "platform/VirtualChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vesk::platform {

// Owns the descriptor: it is closed when the last shared pointer goes, which may be in a Read that
// outlasts Close.
struct TLocalSocketChannelApi::Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // Ends every read and write in progress; the descriptor stays open (so that its number cannot be
  // reused under a reader) until the last user lets go of the connection.
  void Shutdown() {
    // Set before the shutdown, so that a reader woken by it finds the flag and does not hand out
    // data still buffered in the socket.
    closed = true;
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  std::atomic<bool> closed{false};
};

TLocalSocketChannelApi::TLocalSocketChannelApi(std::filesystem::path folder) : folder_(std::move(folder)) {}

TLocalSocketChannelApi::~TLocalSocketChannelApi() {
  std::lock_guard lock(mutex_);
  for (auto &[handle, connection] : connections_)
    connection->Shutdown();
}

// Without "/" and "." in a name, the joined path cannot leave the folder.
bool TLocalSocketChannelApi::ValidChannelName(std::string_view name) {
  if (name.empty() || name.size() > 50) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

bool TLocalSocketChannelApi::AcceptedPeer(uint32_t peerUid) {
  return peerUid == 0 || peerUid == ::getuid();
}

TChannelHandle TLocalSocketChannelApi::Open(std::string_view name) {
  if (!ValidChannelName(name)) return 0;
  const std::string path = (folder_ / std::string(name)).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison with >= leaves room for the terminating zero, which the copy below includes.
  if (path.size() >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Taking ownership before the connect means that each failure return below also closes the
  // descriptor.
  auto connection = std::make_shared<Connection>(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return 0;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return 0;
  if (!AcceptedPeer(peer.uid)) return 0;

  std::lock_guard lock(mutex_);
  // Numbers ascend and skip those in use, so a handle just closed is not given out again at once:
  // after Open gives 1 and Close(1), the next Open gives 2.
  TChannelHandle handle = next_;
  while (handle <= 0 || connections_.count(handle) != 0)
    handle = handle <= 0 ? 1 : handle + 1;
  next_ = handle == INT32_MAX ? 1 : handle + 1;
  connections_.emplace(handle, std::move(connection));
  return handle;
}

// The lock covers the lookup alone, so a Read that waits for data does not hold up Close or other
// channels.
std::shared_ptr<TLocalSocketChannelApi::Connection> TLocalSocketChannelApi::find(TChannelHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(handle);
  return it == connections_.end() ? nullptr : it->second;
}

bool TLocalSocketChannelApi::Read(TChannelHandle handle, uint32_t timeoutMs, void *buffer, size_t size,
                                  size_t &bytesRead) {
  bytesRead = 0;
  auto connection = find(handle);
  if (!connection || connection->closed) return false;
  // Has to be answered here, because recv returns 0 for an empty buffer, which would look like a
  // closed peer.
  if (size == 0) return true;
  // A fixed end time keeps interrupted waits from adding up: with 250 ms and a signal after 100,
  // the next poll waits about 150.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{connection->fd, POLLIN, 0};
    // Clamped at 0 because poll takes a negative time-out as waiting without end.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (connection->closed) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) return true; // the time-out passed without data
    const ssize_t got = ::recv(connection->fd, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false; // closed by the peer, or broken
    bytesRead = static_cast<size_t>(got);
    return true;
  }
}

bool TLocalSocketChannelApi::Write(TChannelHandle handle, const void *buffer, size_t length,
                                   size_t &bytesWritten) {
  bytesWritten = 0;
  auto connection = find(handle);
  if (!connection || connection->closed) return false;
  const char *data = static_cast<const char *>(buffer);
  while (bytesWritten < length) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process. A partial send continues at the next unsent byte.
    const ssize_t sent = ::send(connection->fd, data + bytesWritten, length - bytesWritten, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0 || connection->closed) return false;
    bytesWritten += static_cast<size_t>(sent);
  }
  return true;
}

// Removal under the lock lets one of several concurrent callers win; the others get false.
bool TLocalSocketChannelApi::Close(TChannelHandle handle) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(handle);
    if (it == connections_.end()) return false;
    connection = std::move(it->second);
    connections_.erase(it);
  }
  connection->Shutdown();
  return true;
}

namespace {

std::mutex apiMutex;
IVirtualChannelApiPtr currentApi;

IVirtualChannelApiPtr apiFromEnvironment() {
  const char *folder = std::getenv("VESK_TERMINAL_CHANNELS");
  if (folder != nullptr && *folder != '\0') {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return std::make_shared<TLocalSocketChannelApi>(folder);
  }
  return std::make_shared<TNoVirtualChannelApi>();
}

} // namespace

// The lock spans the creation, so concurrent first callers get the same backend. A caller's shared
// pointer keeps it alive after a replacement.
IVirtualChannelApiPtr VirtualChannelApi() {
  std::lock_guard lock(apiMutex);
  if (!currentApi) currentApi = apiFromEnvironment();
  return currentApi;
}

void SetVirtualChannelApi(IVirtualChannelApiPtr api) {
  std::lock_guard lock(apiMutex);
  currentApi = std::move(api);
}

} // namespace vesk::platform
