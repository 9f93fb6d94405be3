// The parts of the pipe client that are the same on every platform.
#include <thread>

#include "veskar/pipe_client.h"

namespace veskar {

std::unique_ptr<PipeClient> PipeClient::open_with_retry(wire::Pipe pipe, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto opened = open(pipe)) return std::move(opened).value();
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace veskar
