/*
 * Runs a child through CreateProcessW and follows it by its process handle. The constructor merges
 * the environment, joins the arguments into one quoted command line, opens the output files and
 * throws if a step fails. The handle kept in Impl then serves wait and the destructor, which
 * terminates a child that is still running.
 */
#include <windows.h>

#include <stdexcept>

#include "process.h"
#include "veskar/unique_handle.h"
#include "veskar/utf.h"

namespace veskar::launcher::testing {
namespace {

// Quotes one argument so that the usual Windows splitting rules give it back unchanged.
// Backslashes are special only before a quote, so they are counted and written once the next
// character is known.
std::wstring quote(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the backslashes are doubled and one more escapes the quote: a\"b is written
    // as "a\\\"b".
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    out.push_back(c);
    backslashes = 0;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled or they would escape
  // it.
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

UniqueHandle open_output(const std::string &path) {
  if (path.empty()) return {};
  // The TRUE makes the handle inheritable, without which the child could not use it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h =
      CreateFileW(veskar::utf8_to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  return UniqueHandle{h};
}

}  // namespace

struct Process::Impl {
  UniqueHandle process;
  unsigned long pid = 0;
};

Process::Process(const ProcessSpec &what) : impl_(std::make_unique<Impl>()) {
  // The environment block: ours with the changes, sorted as Windows keeps it.
  std::map<std::wstring, std::wstring> env;
  wchar_t *block = GetEnvironmentStringsW();
  for (wchar_t *p = block; *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    // The search starts at 1 because Windows keeps entries such as =C:=C:\dir, whose names begin
    // with an equals sign.
    auto eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (auto &[k, v] : what.env) {
    auto key = veskar::utf8_to_wide(k);
    // Variable names ignore case on Windows, so every spelling goes before the new value is set:
    // changing PATH also removes Path.
    for (auto it = env.begin(); it != env.end();) {
      it = _wcsicmp(it->first.c_str(), key.c_str()) == 0 ? env.erase(it) : std::next(it);
    }
    if (v) env[key] = veskar::utf8_to_wide(*v);
  }
  std::wstring env_block;
  // Each entry ends in a null and one more ends the block: A=1, null, B=2, null, null.
  for (auto &[k, v] : env) env_block += k + L"=" + v + L'\0';
  env_block += L'\0';

  std::wstring line;
  for (std::size_t i = 0; i < what.args.size(); ++i) {
    if (i) line += L' ';
    line += quote(veskar::utf8_to_wide(what.args[i]));
  }
  // The child has its own copies once it is started; ours close on return.
  UniqueHandle out = open_output(what.out_path), err = open_output(what.err_path);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION info{};
  std::wstring program = veskar::utf8_to_wide(what.program), cwd = veskar::utf8_to_wide(what.cwd);
  // The command line is passed as line.data() because CreateProcessW may write into that buffer.
  BOOL ok = CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, env_block.data(), cwd.empty() ? nullptr : cwd.c_str(),
                           &si, &info);
  if (!ok) {
    throw std::runtime_error("CreateProcessW " + what.program + " failed: " + std::to_string(GetLastError()));
  }
  UniqueHandle{info.hThread}.reset();
  // Holding this handle keeps the exit code readable and the id from being reused after the child
  // ends.
  impl_->process.reset(info.hProcess);
  impl_->pid = info.dwProcessId;
}

Process::~Process() {
  if (WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0)
    TerminateProcess(impl_->process.get(), 99);
}

unsigned long Process::pid() const {
  return impl_->pid;
}

std::optional<Exit> Process::wait(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(impl_->process.get(), &code);
  // Codes above the int range turn negative: 0xC0000005 reads as -1073741819.
  return Exit{static_cast<int>(code), 0};
}

void Process::send_signal(int) {}

std::string native_path(const std::string &build_path) {
  std::string p = build_path;
  // /build/x becomes Z:\build\x; a relative path only has its slashes turned.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char &c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

bool process_alive(unsigned long pid) {
  UniqueHandle h{OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))};
  // A process object can outlive its process while handles to it are open, so opening it is not
  // enough; only a wait that times out shows it is running.
  return h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace veskar::launcher::testing
