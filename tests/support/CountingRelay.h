#pragma once
// Test helper: a TCP relay on loopback that forwards every connection it accepts to one target and
// counts them. Put it between a client and a service to see how many connections the client made
// (for the maintenance protocol: one per request). Bytes go both ways unchanged; when one side
// closes its sending half, the other side's sending half is closed too, and the pair ends when both
// directions are done or either side fails. A connection whose target does not answer is counted
// and closed at once.
//
// Threads: one accepting thread and one per relayed connection; the destructor ends and joins them
// all. Raises std::runtime_error from the constructor when it cannot listen.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace vesk::test {

class CountingRelay {
public:
  // listenPort 0 takes a free port.
  CountingRelay(std::string targetHost, uint16_t targetPort, const std::string &listenHost = "127.0.0.1",
                uint16_t listenPort = 0)
      : targetHost_(std::move(targetHost)), targetPort_(targetPort) {
    address(targetHost_, targetPort_); // a bad target fails here, not in a relaying thread
    sockaddr_in a = address(listenHost, listenPort);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("relay: no pipe");
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    if (listen_ >= 0) ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
      closeAll();
      throw std::runtime_error("relay: cannot listen on " + listenHost + ": " + std::strerror(errno));
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~CountingRelay() {
    (void)!::write(stop_[1], "x", 1);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      // A send that waits for a peer which stopped reading ends here too.
      for (const int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
    }
    // No thread is added once the acceptor has ended.
    for (std::thread &t : pairs_)
      t.join();
    closeAll();
  }
  CountingRelay(const CountingRelay &) = delete;
  CountingRelay &operator=(const CountingRelay &) = delete;

  uint16_t Port() const { return port_; }
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }

private:
  static sockaddr_in address(const std::string &host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
      throw std::runtime_error("relay: no IPv4 address: " + host);
    return a;
  }
  bool stopping() const {
    pollfd p{stop_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void acceptLoop() {
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[0].revents != 0) return;
      if ((p[1].revents & POLLIN) == 0) continue;
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      sockets_.insert(client);
      pairs_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = address(targetHost_, targetPort_);
    if (target >= 0) {
      std::lock_guard lock(mutex_);
      sockets_.insert(target);
    }
    auto finish = [&] {
      std::lock_guard lock(mutex_);
      for (const int fd : {client, target})
        if (fd >= 0) sockets_.erase(fd), ::close(fd);
    };
    if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
      return finish();
    const int fds[2] = {client, target};
    bool open[2] = {true, true}; // whether fds[i] still sends
    char buffer[65536];
    while ((open[0] || open[1]) && !stopping()) {
      pollfd p[3] = {
          {stop_[0], POLLIN, 0}, {open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[0].revents != 0) break;
      bool failed = false;
      for (int i = 0; i < 2 && !failed; ++i) {
        if (!open[i] || p[i + 1].revents == 0) continue;
        const ssize_t got = ::recv(fds[i], buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          failed = got < 0;
          open[i] = false;
          ::shutdown(fds[1 - i], SHUT_WR);
          continue;
        }
        for (ssize_t sent = 0; sent < got && !failed;) {
          const ssize_t put = ::send(fds[1 - i], buffer + sent, size_t(got - sent), MSG_NOSIGNAL);
          if (put < 0 && errno == EINTR) continue;
          failed = put <= 0;
          sent += put > 0 ? put : 0;
        }
      }
      if (failed) break;
    }
    finish();
  }
  void closeAll() {
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    for (int &fd : stop_)
      if (fd >= 0) ::close(fd), fd = -1;
  }

  std::string targetHost_;
  uint16_t targetPort_;
  uint16_t port_ = 0;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::list<std::thread> pairs_;
  std::set<int> sockets_; // open sockets of the relayed pairs
  std::thread acceptor_;
};

} // namespace vesk::test
