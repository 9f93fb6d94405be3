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
  PipeClient::OpenFailure failure;
  auto client =
      PipeClient::open(wire::Pipe::state, {.wait_offered = std::chrono::milliseconds(1000)}, &failure);
  if (!client) {
    error_code = failure.error.code;
    return nullptr;
  }
  return std::make_unique<ClientStatePipe>(std::move(client));
}

std::unique_ptr<CommandPipe> open_command_pipe(std::string &error) {
  PipeClient::OpenFailure failure;
  auto client = PipeClient::open(wire::Pipe::command, &failure);
  if (!client) {
    error = failure.error.text;
    return nullptr;
  }
  return std::make_unique<ClientCommandPipe>(std::move(client));
}

}  // namespace veskar::overlay
