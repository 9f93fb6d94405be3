// The web page's files, built into the program (web/embed.cmake writes the table), so the hub serves
// its page with nothing beside it. Read-only data, any thread.
#pragma once

#include <string_view>

namespace veskar::hub {

struct WebAsset {
  std::string_view path;  // "/app.js"
  std::string_view content_type;
  std::string_view data;
};

// None for a path that is not one of the files.
const WebAsset *find_web_asset(std::string_view path);

}  // namespace veskar::hub
