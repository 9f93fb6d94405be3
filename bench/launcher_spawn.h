// What the launcher benchmark needs from the system: run this program again with arguments, this
// process's peak resident memory, and how much of a mapped range is resident. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veskar::bench {

// Runs this program with `args` and waits; its exit code.
int run_self(const std::vector<std::string> &args);

std::uint64_t peak_resident_bytes();

// Bytes of the whole pages inside `range` that are in this process's memory now.
std::uint64_t resident_bytes(std::span<const unsigned char> range);

}  // namespace veskar::bench
