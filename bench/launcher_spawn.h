// What the launcher benchmark needs from the system: run this program again with arguments, and this
// process's peak resident memory. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veskar::bench {

// Runs this program with `args` and waits; its exit code.
int run_self(const std::vector<std::string> &args);

std::uint64_t peak_resident_bytes();

}  // namespace veskar::bench
