// The short names Veskar's Asio and Beast code writes, in one block so that `http`, `ssl` or `tcp`
// mean the same in every file that takes them. A file brings them in with
// `using namespace veskar::asio_names;` inside its own namespace. Names only; no state.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>

namespace boost::asio::ssl {}
namespace boost::beast::http {}
namespace boost::beast::websocket {}

namespace veskar::asio_names {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

}  // namespace veskar::asio_names
