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
  Result<void> read_exact(char *buf, std::size_t n) override {
    std::string error;
    if (!client_->read_exact(buf, n, error)) return Error{0, std::move(error)};
    return {};
  }
  void cancel() override { client_->cancel(); }

 private:
  std::unique_ptr<PipeClient> client_;
};

class ClientCommandPipe : public CommandPipe {
 public:
  explicit ClientCommandPipe(std::unique_ptr<PipeClient> client) : client_(std::move(client)) {}
  Result<void> write_message(std::string_view text) override {
    std::string error;
    if (!client_->write_message(text, error)) return Error{0, std::move(error)};
    return {};
  }

 private:
  std::unique_ptr<PipeClient> client_;
};

}  // namespace

Result<std::unique_ptr<StatePipe>> open_state_pipe() {
  auto opened = PipeClient::open(wire::Pipe::state, {.wait_offered = std::chrono::milliseconds(1000)});
  if (!opened) return opened.error();
  return std::unique_ptr<StatePipe>(std::make_unique<ClientStatePipe>(std::move(opened).value()));
}

Result<std::unique_ptr<CommandPipe>> open_command_pipe() {
  auto opened = PipeClient::open(wire::Pipe::command);
  if (!opened) return opened.error();
  return std::unique_ptr<CommandPipe>(std::make_unique<ClientCommandPipe>(std::move(opened).value()));
}

}  // namespace veskar::overlay
