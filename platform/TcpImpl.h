#pragma once
// Internal to the TCP layer: the asio objects behind TTcpConnection and TTcpServer. Not for callers.

#include "platform/TcpConnection.h"

#include <asio.hpp>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace vesk::platform {

struct TTcpConnection::Impl {
  // A connection that connects out has an event loop of its own; the connections of a server share
  // the server's, so that a connection costs one descriptor, its socket.
  Impl() : io(std::make_shared<asio::io_context>()) {}
  explicit Impl(std::shared_ptr<asio::io_context> shared) : io(std::move(shared)) {}
  std::shared_ptr<asio::io_context> io; // declared first: outlives the socket
  asio::ip::tcp::socket socket{*io};
  std::mutex closing; // Close against Abort from another thread
};

} // namespace vesk::platform
