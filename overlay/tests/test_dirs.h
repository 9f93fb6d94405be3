// Test helpers: a fresh temporary folder per test, removed afterwards, and small file helpers.
#pragma once

#include <filesystem>
#include <string>

namespace veskar::overlay::test {

class TempDir {
 public:
  enum class Access {
    owner_only,       // this user's alone, as the program's own folders are
    others_may_enter  // the system's usual rights, for a test that runs a process as another user
  };
  explicit TempDir(Access access = Access::owner_only);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path &file);
void write_text(const std::filesystem::path &file, const std::string &text);

}  // namespace veskar::overlay::test
