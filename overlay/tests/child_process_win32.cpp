/*
 * Starts a child with CreateProcessW and follows it through its process handle. start builds the
 * environment block and one quoted command line, then gives the handle to a Win32Child, whose wait
 * stores the exit code that kill and the destructor check first. set_env changes this process's
 * environment, which the next start copies.
 */
#include <windows.h>

#include <cstdlib>

#include "child_process.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar::overlay::test {
namespace {

class Win32Child : public ChildProcess {
 public:
  Win32Child(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  ~Win32Child() override {
    if (!code_) {
      kill();
      wait(std::chrono::seconds(5));
    }
  }
  std::uint32_t pid() const override { return pid_; }
  std::optional<int> wait(std::chrono::milliseconds timeout) override {
    if (code_) return code_;
    // A timeout leaves code_ empty, so wait can be called again later.
    if (WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    code_ = static_cast<int>(code);
    return code_;
  }
  void kill() override {
    // 99 becomes the exit code that wait reports for a child ended this way.
    if (!code_) TerminateProcess(process_.get(), 99);
  }

 private:
  veskar::UniqueHandle process_;
  DWORD pid_;
  std::optional<int> code_;
};

std::wstring quote(const std::wstring &arg) {
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    // An inner quote gets a backslash, so a"b is passed as "a\"b".
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::filesystem::path &program,
                                                  const std::vector<std::string> &args,
                                                  const std::map<std::string, std::string> &env) {
  // The child's block: ours, with the given variables set over it.
  std::wstring block;
  wchar_t *current = GetEnvironmentStringsW();
  if (!current) return nullptr;
  for (const wchar_t *p = current; *p; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    // The search for '=' begins at index 1 because Windows keeps entries such as =C:=C:\dir, whose
    // names start with '='; from index 0 such a name would come out empty.
    const std::string name = veskar::wide_to_utf8(entry.substr(0, entry.find(L'=', 1)));
    if (env.count(name)) continue;
    block += entry;
    block += L'\0';
  }
  FreeEnvironmentStringsW(current);
  for (const auto &[k, v] : env) {
    block += veskar::utf8_to_wide(k + "=" + v);
    block += L'\0';
  }
  // The block is a run of null-terminated strings, and this extra null marks its end.
  block += L'\0';
  std::wstring cmd = quote(program.wstring());
  for (const auto &a : args) cmd += L" " + quote(veskar::utf8_to_wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer; the flag tells it
  // that the block holds wide characters.
  if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), nullptr, &si, &pi))
    return nullptr;
  veskar::UniqueHandle thread(pi.hThread);
  return std::make_unique<Win32Child>(pi.hProcess, pi.dwProcessId);
}

void set_env(const std::string &name, const std::optional<std::string> &value) {
  const std::wstring w = veskar::utf8_to_wide(name);
  const std::wstring v = value ? veskar::utf8_to_wide(*value) : std::wstring();
  // Windows and the C runtime each keep an environment: start reads the first, getenv the second.
  // Without a value, the null pointer here and the empty string below remove the variable from
  // both.
  SetEnvironmentVariableW(w.c_str(), value ? v.c_str() : nullptr);
  _wputenv_s(w.c_str(), v.c_str());
}

}  // namespace veskar::overlay::test
