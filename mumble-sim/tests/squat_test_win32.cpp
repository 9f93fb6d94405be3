// Another process that holds the pipes' names first: the plugin joins none of its pipes, says so once
// in Mumble's log, and takes the names as soon as they are free.
#include <windows.h>

#include "sim_fixture.h"
#include "veskar/pipe_client.h"
#include "veskar/unique_handle.h"
#include "veskar/wire.h"

namespace sim_test {
namespace {

using veskar::UniqueHandle;
using veskar::wire::Pipe;

TEST_F(PluginTest, PipeNamesHeldByAnotherProcessAreToldOnceAndTakenBackWhenFreed) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring command_line = L"\"" + std::wstring(VESKAR_SQUATTER) + L"\"";
  ASSERT_TRUE(
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << GetLastError();
  UniqueHandle squatter(pi.hProcess);
  UniqueHandle squatter_thread(pi.hThread);
  struct Ender {
    HANDLE process;
    ~Ender() { TerminateProcess(process, 0); }
  } ender{squatter.get()};
  ASSERT_TRUE(eventually([] {
    return WaitNamedPipeW(veskar::wire::windows_pipe_path_w(Pipe::state), 0) &&
           WaitNamedPipeW(veskar::wire::windows_pipe_path_w(Pipe::command), 0);
  }));
  // The system names the process behind a pipe: what the overlay's client checks before it trusts one.
  {
    UniqueHandle h(CreateFileW(veskar::wire::windows_pipe_path_w(Pipe::state), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h) << GetLastError();
    ULONG server = 0;
    ASSERT_TRUE(GetNamedPipeServerProcessId(h.get(), &server)) << GetLastError();
    EXPECT_EQ(server, pi.dwProcessId);
    // Under one account the squatter is of the same user, and so passes the check the overlay's client
    // makes; what the check reads (another process's token) is there.
    std::string why;
    EXPECT_TRUE(veskar::process_of_current_user(server, &why)) << why;
  }

  start();
  ASSERT_TRUE(eventually([&] { return sim_->host().log_lines().size() >= 2; }));
  std::this_thread::sleep_for(1200ms);  // two more refused attempts of each worker
  const auto lines = sim_->host().log_lines();
  ASSERT_EQ(lines.size(), 2u) << "told once per pipe, not once per attempt";
  std::string both = lines[0] + "\n" + lines[1];
  EXPECT_NE(both.find("another program holds the pipe \\\\.\\pipe\\VeskarState"), std::string::npos) << both;
  EXPECT_NE(both.find("another program holds the pipe \\\\.\\pipe\\VeskarCmd"), std::string::npos) << both;

  ASSERT_TRUE(TerminateProcess(squatter.get(), 0));
  ASSERT_EQ(WaitForSingleObject(squatter.get(), 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(eventually([] { return mumble_sim::state_pipe_serves_new_client(1s); }, 10s));
  auto cmd = PipeClient::open_with_retry(PipeName::command, 10s);
  EXPECT_TRUE(cmd) << "the command pipe is the plugin's again";
}

}  // namespace
}  // namespace sim_test
