// Test helper for the Windows tests run under Wine: the build hands in host paths (UI_FONTS_DIR and the
// like), which Wine sees below drive Z:. host_path turns one into the Windows path of the same file.
#pragma once

#include <string>

namespace veskar::overlay::ui {

inline std::wstring host_path(const char *p) {
  std::wstring w = L"Z:";
  for (const char *c = p; *c; ++c) w.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
  return w;
}

}  // namespace veskar::overlay::ui
