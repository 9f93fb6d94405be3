// A small HTTP/1.1 file server for the update tests, on 127.0.0.1 and a port of the system's choice.
// It serves what the test put(), honours "Range: bytes=N-" unless told not to, and can cut a response
// short. One thread of its own answers one connection at a time; put() and requests() take mutex_.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veskar::overlay::test {

class TestHttpServer {
 public:
  struct File {
    File() = default;
    File(std::string b, std::optional<std::size_t> cut = std::nullopt, bool r = true)
        : body(std::move(b)), cut_after(cut), ranges(r) {}
    std::string body;
    std::optional<std::size_t> cut_after;    // bytes of the body sent before the connection is closed
    bool ranges = true;                      // false: a Range request gets the whole file with 200
    std::optional<std::size_t> pause_after;  // bytes of the body sent before a pause of pause_ms
    int pause_ms = 0;
  };

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer &) = delete;
  TestHttpServer &operator=(const TestHttpServer &) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string &path) const;
  void put(const std::string &path, File file);
  void remove(const std::string &path);
  // One line per request: "<target>" or "<target> range=<value>".
  std::vector<std::string> requests() const;

 private:
  void run();
  void serve(std::intptr_t client);

  std::intptr_t listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace veskar::overlay::test
