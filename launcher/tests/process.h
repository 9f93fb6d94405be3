// Starts a program for the end-to-end tests with a changed environment, a current folder and its
// standard output and error in files; waits with a limit. Test thread only; the destructor ends a
// process that is still running.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veskar::launcher::testing {

struct ProcessSpec {
  std::string program;            // UTF-8 path; on Windows may be empty (taken from the command line)
  std::vector<std::string> args;  // argument 0 included
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  std::string cwd;                                        // empty: the test's own
  std::string out_path, err_path;                         // files for standard output and error
};

struct Exit {
  int code = -1;   // the exit code; a POSIX signal death reads as 128 + signal
  int signal = 0;  // POSIX: the signal that ended the process, else 0
};

class Process {
 public:
  explicit Process(const ProcessSpec &what);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  unsigned long pid() const;
  std::optional<Exit> wait(std::chrono::milliseconds limit);
  void send_signal(int signal);  // POSIX only

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// This platform's form of a path the build gave us (Windows under Wine: Z: and backslashes).
std::string native_path(const std::string &build_path);
// Whether a process with this id still exists.
bool process_alive(unsigned long pid);

}  // namespace veskar::launcher::testing
