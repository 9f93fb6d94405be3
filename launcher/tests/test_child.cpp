// A child for the launcher's tests: writes what it was started with (arguments as the system splits
// them, the launcher's environment variables, its parent) as JSON to $VESKAR_TEST_REPORT, then
//   - with $VESKAR_TEST_HOLD set, waits (up to 120 s) until the file "<report>.release" exists;
//   - with $VESKAR_TEST_SLEEP_MS set, sleeps that long;
// writes "<report>.done" and exits with $VESKAR_TEST_EXIT, else argument 1 when that is a number, else 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include "veskar/utf.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

const char *const VARIABLES[] = {"PAKLET_ONEFILE_PARENT",    "PAKLET_ONEFILE_START",
                                 "PAKLET_ONEFILE_TIME_US",   "PAKLET_ONEFILE_RANDOM",
                                 "PAKLET_ONEFILE_DIRECTORY", "PAKLET_ORIGINAL_ARGV0"};

std::optional<std::string> get_env(const char *name) {
#ifdef _WIN32
  std::wstring wide(name, name + std::strlen(name));
  std::wstring value(32768, L'\0');
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  value.resize(n);
  return veskar::wide_to_utf8(value);
#else
  const char *v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

std::vector<std::string> arguments(int argc, char **argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t **parsed = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 0; parsed && i < n; ++i) out.push_back(veskar::wide_to_utf8(parsed[i]));
  if (parsed) LocalFree(parsed);
#else
  out.assign(argv, argv + argc);
#endif
  return out;
}

void write_file(const std::filesystem::path &path, const std::string &text) {
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temp, path);
}

int run(int argc, char **argv) {
  auto args = arguments(argc, argv);
  int code = 0;
  if (args.size() > 1 && !args[1].empty() && args[1].find_first_not_of("0123456789") == std::string::npos) {
    code = std::atoi(args[1].c_str());
  }
  if (auto forced = get_env("VESKAR_TEST_EXIT")) code = std::atoi(forced->c_str());
  auto report = get_env("VESKAR_TEST_REPORT");
  if (report) {
    nlohmann::json j;
    j["args"] = args;
    for (const char *name : VARIABLES) {
      auto v = get_env(name);
      j["env"][name] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    }
#ifdef _WIN32
    j["pid"] = GetCurrentProcessId();
#else
    j["pid"] = ::getpid();
    j["ppid"] = ::getppid();
#endif
    std::filesystem::path path = std::filesystem::u8path(*report);
    write_file(path, j.dump());
    if (get_env("VESKAR_TEST_HOLD")) {
      auto release = path;
      release += ".release";
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (auto ms = get_env("VESKAR_TEST_SLEEP_MS")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms->c_str())));
    }
    auto done = path;
    done += ".done";
    write_file(done, "done");
  }
#ifndef _WIN32
  // A death by signal, to show how the launcher reports it.
  if (auto sig = get_env("VESKAR_TEST_SIGNAL")) ::raise(std::atoi(sig->c_str()));
#endif
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int, wchar_t **) {
  return run(0, nullptr);
}
#else
int main(int argc, char **argv) {
  return run(argc, argv);
}
#endif
