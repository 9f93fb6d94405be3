/*
 * Makes a randomly named folder under the system's temporary directory, deletes it with its
 * contents in the destructor, and reads and writes files byte for byte.
 */
#include "test_dirs.h"

#include <fstream>
#include <random>
#include <sstream>

namespace veskar::overlay::test {
namespace fs = std::filesystem;

TempDir::TempDir(Access access) {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("veskar-ov-" + std::to_string(rd()) + std::to_string(rd()));
    // False means the folder already exists, so a name clash draws new numbers instead of sharing
    // it.
    if (fs::create_directory(path_)) break;
  }
  if (access == Access::owner_only) fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error_code, a failed removal does not throw out of the destructor.
  fs::remove_all(path_, ec);
}

std::string read_text(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path &file, const std::string &text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace veskar::overlay::test
