// The system's failure codes as text, one wording for every program: on Windows the system's own
// message for a GetLastError code or an HRESULT, on POSIX strerror for an errno value. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "veskar/result.h"

namespace veskar {

// Windows: "<the system's message> (error <code>)", or "error <code>" when the system has none.
// POSIX: strerror(code).
std::string system_error_text(std::uint32_t code);
// The calling thread's last error (GetLastError or errno) as text.
std::string last_error_text();
// The calling thread's last error as an Error, its code and its text.
Error last_error();
// "<what> failed: 0x<the HRESULT in 8 hex digits>" followed by the system's message where it has one.
std::string hresult_text(const char *what, long hr);

}  // namespace veskar
