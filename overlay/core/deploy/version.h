// Dotted version texts ("2.1.9") as reported by the plugin over the state pipe.
// Pure functions, callable from any thread.
#pragma once

#include <string_view>

namespace veskar::deploy {

// True when `version` is older than `than`, compared as sequences of whole numbers ("2.10" is newer
// than "2.9", "2.2" equals "2.2.0"). A version that does not parse counts as older, so a plugin that
// reports garbage gets replaced.
bool older(std::string_view version, std::string_view than);

}  // namespace veskar::deploy
