// The overlay's ends of the plugin's two pipes (core/platform.h), carried by the one pipe client of
// each platform (veskar/pipe_client.h): the state pipe read one exact message at a time, the command
// pipe written one message per call.
#include <utility>

#include "core/platform.h"
#include "veskar/pipe_client.h"

namespace veskar::overlay {
namespace {

class ClientStatePipe : public StatePipe {
 public:
  explicit ClientStatePipe(std::unique_ptr<PipeClient> client) : client_(std::move(client)) {}
  bool read_exact(char *buf, std::size_t n, std::string &error) override {
    return client_->read_exact(buf, n, error);
  }
  void cancel() override { client_->cancel(); }

 private:
  std::unique_ptr<PipeClient> client_;
};

class ClientCommandPipe : public CommandPipe {
 public:
  explicit ClientCommandPipe(std::unique_ptr<PipeClient> client) : client_(std::move(client)) {}
  bool write_message(std::string_view text, std::string &error) override {
    return client_->write_message(text, error);
  }

 private:
  std::unique_ptr<PipeClient> client_;
};

}  // namespace

std::unique_ptr<StatePipe> open_state_pipe(std::uint32_t &error_code) {
  auto opened = PipeClient::open(wire::Pipe::state, {.wait_offered = std::chrono::milliseconds(1000)});
  if (!opened) {
    error_code = opened.error().code;
    return nullptr;
  }
  return std::make_unique<ClientStatePipe>(std::move(opened).value());
}

std::unique_ptr<CommandPipe> open_command_pipe(std::string &error) {
  auto opened = PipeClient::open(wire::Pipe::command);
  if (!opened) {
    error = opened.error().text;
    return nullptr;
  }
  return std::make_unique<ClientCommandPipe>(std::move(opened).value());
}

}  // namespace veskar::overlay
