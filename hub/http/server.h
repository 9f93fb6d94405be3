// The network side of the hub: listeners, HTTP sessions, and the WebSocket sessions of overlays and
// web pages. Connections live on an io_context run by a few threads, each connection on its own
// strand; requests that touch the storage or hash a password run on a separate blocking pool and
// come back to the connection's strand with their answer. start() and stop() from the main thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/api.h"
#include "http/live_state.h"
#include "storage/storage.h"

namespace veskar::hub {

struct ServerOptions {
  std::string listen_host = "127.0.0.1";
  unsigned short listen_port = 8080;
  std::string tls_cert;  // PEM files; both or neither
  std::string tls_key;
  int io_threads = 2;
  int blocking_threads = 4;
};

class Server {
 public:
  Server(boost::asio::io_context &io, ServerOptions options, Api &api, LiveState &live, Storage &storage);
  ~Server();

  // Binds and starts accepting; answers the port bound (the one asked for, or the one the system
  // chose for port 0). Throws on a bind or TLS set-up failure.
  unsigned short start();
  // Stops accepting and tells every open WebSocket that the hub is going away.
  void stop_accepting();
  // Connections still open (HTTP and WebSocket).
  std::size_t open_connections() const;

  boost::asio::thread_pool &blocking() { return blocking_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  boost::asio::thread_pool blocking_;
};

}  // namespace veskar::hub
