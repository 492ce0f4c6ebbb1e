/*
 * The constructor binds the listener and starts an accept thread, which gives each accepted client
 * a relay thread of its own. A relay connects to the target port and copies bytes both ways until
 * one side ends, a send fails or stop_ is set. The accept and relay loops wait in poll for at most
 * 100 ms at a time, so they notice stop_ even when no traffic arrives.
 */
#pragma once
// Test helper: a TCP forwarder on a loopback address and port that relays every connection to
// another loopback port and counts the connections it took (a client that went elsewhere leaves
// the count at 0). Stops and joins its threads on destruction.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vesk::test {

class TcpForwarder {
public:
  // Listens on address:port (0: a free port) and relays to 127.0.0.1:targetPort.
  TcpForwarder(const std::string &address, uint16_t port, uint16_t targetPort) : target_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) {
      ::close(listener_);
      throw std::runtime_error("the forwarder cannot listen on " + address + ":" + std::to_string(port));
    }
    // With port 0 the system picks the port during bind, so the real one is read back here for
    // Port().
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TcpForwarder() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor ends first because it alone adds to relays_; after this join the list is final
    // and every relay in it can be joined.
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (std::thread &t : relays_)
      t.join();
  }
  TcpForwarder(const TcpForwarder &) = delete;
  TcpForwarder &operator=(const TcpForwarder &) = delete;

  uint16_t Port() const { return port_; }
  int Connections() const { return connections_; }

private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Counted before the relay tries the target, so a client still counts when that connect
      // fails.
      ++connections_;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(target_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[65536];
      while (!stop_) {
        if (::poll(p, 2, 100) < 0) break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
          // Data read from p[i] goes to p[1 - i]. End of stream (0), a read error or a failed send
          // on either side ends both directions.
          closed = n <= 0 || !sendAll(p[1 - i].fd, buffer, size_t(n));
        }
        if (closed) break;
      }
    }
    ::close(server);
    ::close(client);
  }
  // send may take only part of the data, so the loop advances until size is 0. MSG_NOSIGNAL makes
  // a vanished peer a false result instead of a SIGPIPE, which by default ends the test process.
  static bool sendAll(int fd, const char *data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  uint16_t target_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::list<std::thread> relays_;
  std::thread acceptor_;
};

} // namespace vesk::test
