// The system's failure codes as text on Windows: the system's own message through FormatMessageW.
#include <windows.h>

#include <cstdio>

#include "veskar/system_error.h"
#include "veskar/utf.h"

namespace veskar {
namespace {

// The system's message for a code, without its line end; empty when it has none.
std::string system_message(DWORD code) {
  wchar_t *buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    text = wide_to_utf8(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  return text;
}

}  // namespace

std::string system_error_text(std::uint32_t code) {
  const std::string message = system_message(code);
  const std::string number = "error " + std::to_string(code);
  return message.empty() ? number : message + " (" + number + ")";
}

std::string last_error_text() {
  return system_error_text(GetLastError());
}

Error last_error() {
  const DWORD code = GetLastError();
  return Error{code, system_error_text(code)};
}

std::string hresult_text(const char *what, long hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr) & 0xffffffffUL);
  const std::string message = system_message(static_cast<DWORD>(hr));
  return std::string(what) + " failed: " + buf + (message.empty() ? "" : " (" + message + ")");
}

}  // namespace veskar
