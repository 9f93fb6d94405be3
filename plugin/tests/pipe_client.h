// A minimal client of the plugin's two pipes for tests: opens, writes one message, reads one message,
// through the one pipe client of veskar/pipe_client.h. One test thread owns it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pipe_server.h"
#include "veskar/pipe_client.h"

namespace veskar::plugin::testing {

class PipeClient {
 public:
  // One attempt; false when the pipe is absent or busy.
  bool try_open(PipeKind kind) {
    auto opened = veskar::PipeClient::open(kind);
    client_ = opened ? std::move(opened).value() : nullptr;
    return client_ != nullptr;
  }

  // Retries until the server offers the pipe (generous for a loaded machine).
  bool open(PipeKind kind, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!try_open(kind)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  bool write(const std::string &message) { return client_ && client_->write_message(message); }

  // One whole message; false when the server closed its end (or sent nothing for a minute).
  bool read(std::string &message) {
    return client_ && client_->read_message(message, std::chrono::minutes(1)) == veskar::ReadStatus::ok;
  }

  void close() { client_.reset(); }

 private:
  std::unique_ptr<veskar::PipeClient> client_;
};

}  // namespace veskar::plugin::testing
