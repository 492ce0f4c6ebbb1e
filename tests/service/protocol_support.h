#pragma once
// Test helper: the two ends of one real loopback TCP connection, both driven by the test's thread
// (the server end is handed over by its connection thread, which waits until the pair is freed).

#include "platform/TcpServer.h"

#include <future>
#include <memory>

namespace vesk::test {

class LoopbackPair {
public:
  LoopbackPair() {
    std::promise<platform::TTcpConnection *> handed;
    auto handedFuture = handed.get_future();
    server_.OnExecute = [this, p = std::make_shared<std::promise<platform::TTcpConnection *>>(
                                   std::move(handed))](platform::TTcpConnection &c) {
      p->set_value(&c);
      released_.wait();
      c.Close();
    };
    server_.Listen("127.0.0.1", 0);
    client_ = platform::TTcpConnection::Connect("127.0.0.1", server_.Port());
    serverEnd_ = handedFuture.get();
    client_->LargeStream = serverEnd_->LargeStream = true;
  }
  ~LoopbackPair() {
    release_.set_value();
    server_.Stop();
  }
  platform::TTcpConnection &client() { return *client_; }
  platform::TTcpConnection &server() { return *serverEnd_; }

private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  platform::TTcpServer server_;
  std::unique_ptr<platform::TTcpConnection> client_;
  platform::TTcpConnection *serverEnd_ = nullptr;
};

} // namespace vesk::test
