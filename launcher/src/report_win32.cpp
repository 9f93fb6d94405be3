#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "report.h"

namespace veskar::launcher {

// Not veskar::system_error_text: that one asks for the user's language, turns the text into UTF-8 and
// adds its own "(error <code>)". The launcher's line is fixed: the code once, as "[Error <code>]", and
// the system's US English text (language 1033) as the ANSI call returns it, so it keeps its own call.
void fatal_system_error(const char *text, long code) {
  char *system_text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      static_cast<DWORD>(code), 1033, reinterpret_cast<char *>(&system_text), 0, nullptr);
  // The process ends right after; the system's buffer is not given back.
  const char *shown = (n > 0 && system_text) ? system_text : "";
  if (system_text) {
    while (n > 0 && (system_text[n - 1] == '\r' || system_text[n - 1] == '\n')) system_text[--n] = '\0';
  }
  std::fprintf(stderr, "%s ([Error %ld] %s)\n", text, code, shown);
  std::exit(2);
}

}  // namespace veskar::launcher
