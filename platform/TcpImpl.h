#pragma once
// Internal to the TCP layer: the asio objects behind TTcpConnection and TTcpServer. Not for callers.

#include "platform/TcpConnection.h"

#include <asio.hpp>
#include <mutex>
#include <sys/socket.h>

namespace vesk::platform {

struct TTcpConnection::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  std::mutex closing; // Close against Abort from another thread
};

} // namespace vesk::platform
